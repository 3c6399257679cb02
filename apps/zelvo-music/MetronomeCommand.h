#pragma once
// The "metronome" command of zelvo-music: plays the metronome through the
// audio engine, into a WAV file or on the live device.
//
//   metronome --bpm N --beats N [--acc S] [--subdivision S] [--poly S/S]
//             [--tone N] (--bars N --out FILE.wav | --play)
//
// --poly plays the beat-based poly-rhythm of the two voices; --tone picks a
// sound set of the bundle's "Sounds" table (0 by default; 999 is silence);
// --play plays until Ctrl-C.

#include <iosfwd>
#include <string>
#include <vector>

// Returns the exit status: 0 done, 1 the file could not be written or the
// device not started, 2 a usage error (nothing is written then).
int runMetronomeCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
