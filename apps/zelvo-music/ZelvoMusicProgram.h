#pragma once
// The zelvo-music command line:
//   zelvo-music chord NAME                              notes, inversion and name
//   zelvo-music fingering [--ukulele] [--capo N] NAME   fingerings, best first
//   zelvo-music find NOTE...                            chords the notes can be
//   zelvo-music transpose NAME N [--key K]              the chord moved N semitones
// Answers the exit status: 0 done, 1 nothing found, 2 a mistake on the
// command line (said on err). Fingerings read the bundle's chord tables.

#include <iosfwd>
#include <string>
#include <vector>

int runZelvoMusic(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
