// zelvo-render: sound-bank notes or a MIDI file rendered to an audio file.

#include <iostream>
#include <string>
#include <vector>

#include "ZelvoRenderProgram.h"

int main(int argc, char** argv) {
  return runZelvoRender(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
