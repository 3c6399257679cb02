#pragma once
// The zelvo-render command line:
//   zelvo-render [--bank NAME] (--notes N,N,... | --midi FILE | --chart CHART)
//                [--a4 HZ] [--seconds S] [--verbose] -o OUTPUT
// Plays MIDI notes one after another (S seconds each, default 1.5), or a
// Standard MIDI File, on a sampler loaded with the bundle's sound bank NAME
// (default Piano3) tuned to A4 = HZ (default 440), or a chord chart's
// accompaniment on the sound engine, and writes what sounds to OUTPUT (.wav,
// .aif, .caf or .flac) through the file audio back end; at most an hour.
// The system log is silenced while it runs unless --verbose is given.
// Answers the exit status: 0 done (or --help, on out), 1 the rendering
// failed or was refused, 2 a mistake on the command line (said on err). A
// render refused or failed before its output began removes the output it
// made; one in which no note falls in a zone of its banks is refused.

#include <iosfwd>
#include <string>
#include <vector>

int runZelvoRender(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// In main(), after watchInterrupts() (ZelvoInterrupt.h): a request cuts
// the render there; it closes its output readable and says so in one line
// (runZelvoRender answers then, and the program ends as the signal does:
// interruptSignal(), endByInterrupt()). A render that has not stopped
// within two seconds, or a second Ctrl-C or termination request, ends the
// program at once, its partial output removed and said.
void watchRenderInterrupts();
