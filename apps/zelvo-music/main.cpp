// zelvo-music: the music tools from the command line.

#include <iostream>
#include <string>
#include <vector>

#include "metronome/KOVMetronomeCommand.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args.front() == "metronome") {
    return runMetronomeCommand(std::vector<std::string>(args.begin() + 1, args.end()), std::cout, std::cerr);
  }
  std::cerr << "usage: zelvo-music metronome --bpm N --beats N --bars N [--acc S] [--subdivision S] [--poly S/S] "
               "[--sounds DIR] --out FILE.wav\n";
  return 2;
}
