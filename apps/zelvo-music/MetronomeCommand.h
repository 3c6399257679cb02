#pragma once
// The "metronome" command of zelvo-music: renders bars of clicks into a WAV
// file.
//
//   metronome --bpm N --beats N --bars N [--acc S] [--subdivision S]
//             [--poly S/S] [--sounds DIR] --out FILE.wav
//
// --poly plays the beat-based poly-rhythm of the two voices; --sounds takes
// click-accent.wav, click-beat.wav and click-sub.wav from DIR instead of the
// bundle.

#include <iosfwd>
#include <string>
#include <vector>

// Returns the exit status: 0 done, 1 the file could not be written, 2 a
// usage error.
int runMetronomeCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
