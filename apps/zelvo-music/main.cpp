// zelvo-music: the notes of a chord, and its fingerings on guitar or ukulele.

#include <iostream>
#include <string>
#include <vector>

#include "ZelvoMusicProgram.h"

int main(int argc, char** argv) {
  return runZelvoMusic(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
