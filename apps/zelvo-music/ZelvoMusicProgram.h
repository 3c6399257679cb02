#pragma once
// The zelvo-music command line:
//   zelvo-music chord NAME                          notes, inversion and name
//   zelvo-music fingering [--ukulele] [--capo N] NAME   fingerings, best first
// Answers the exit status: 0 done, 1 no fingering found, 2 a mistake on the
// command line (said on err).

#include <iosfwd>
#include <string>
#include <vector>

int runZelvoMusic(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
