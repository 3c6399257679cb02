#pragma once
// The zelvo-render command line:
//   zelvo-render [--bank NAME] (--notes N,N,... | --midi FILE) [--a4 HZ]
//                [--seconds S] -o OUTPUT
// Plays MIDI notes one after another (S seconds each, default 1.5), or a
// Standard MIDI File, on a sampler loaded with the bundle's sound bank NAME
// (default Piano3) tuned to A4 = HZ (default 440), and writes what sounds
// to OUTPUT (.wav, .aif, .caf or .flac) through the file audio back end.
// Answers the exit status: 0 done, 1 the rendering failed, 2 a mistake on
// the command line (said on err).

#include <iosfwd>
#include <string>
#include <vector>

int runZelvoRender(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
