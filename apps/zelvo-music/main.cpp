// zelvo-music: the notes of a chord, its fingerings on guitar or ukulele,
// chords into a file, and the metronome.

#include <iostream>
#include <string>
#include <vector>

#include "ZelvoInterrupt.h"
#include "ZelvoMusicProgram.h"

int main(int argc, char** argv) {
  // Before any other thread: Ctrl-C ends a metronome that plays cleanly.
  watchInterrupts();
  return runZelvoMusic(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
