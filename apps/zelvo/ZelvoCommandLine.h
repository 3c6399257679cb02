#pragma once
// The program's command line.

#include <optional>
#include <string>
#include <vector>

#include "foundation/IndexPath.h"

struct ZelvoCommandLine {
  bool help = false;
  // Routine engine log lines go to stderr only when asked for.
  bool verbose = false;
  // Empty: the live input.
  std::string input;
  // Settings to store before the tuner starts, as the settings pages would;
  // every one is checked while parsing, so that a mistake stores none.
  std::optional<float> a4;
  std::optional<plat::IndexPath> temperament;
  std::optional<int> transposition;
  std::optional<plat::IndexPath> notation;

  // Parses argv; on a mistake answers nullopt and says why in *error.
  static std::optional<ZelvoCommandLine> parse(const std::vector<std::string>& args, std::string* error);
  // The --help text; it lists the temperaments and notations of the tables.
  static std::string usage();
};
