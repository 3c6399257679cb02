#pragma once
// The program's command line.

#include <optional>
#include <string>
#include <vector>

struct ZelvoCommandLine {
  bool help = false;
  // Empty: the live input.
  std::string input;
  // Settings to store before the tuner starts, as the settings pages would.
  std::optional<float> a4;
  std::optional<std::string> temperament;
  std::optional<int> transposition;
  std::optional<std::string> notation;

  // Parses argv; on a mistake answers nullopt and says why in *error.
  static std::optional<ZelvoCommandLine> parse(const std::vector<std::string>& args, std::string* error);
  // The --help text; it lists the temperaments and notations of the tables.
  static std::string usage();
};
