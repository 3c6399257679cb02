// zelvo-music: the notes of a chord, its fingerings on guitar or ukulele,
// chords into a file, and the metronome.

#include <iostream>
#include <string>
#include <vector>

#include "ZelvoInterrupt.h"
#include "ZelvoMusicProgram.h"
#include "audio/AudioBackend.h"
#include "audio/SoundLibraryOutput.h"
#include "foundation/StandardOutput.h"

int main(int argc, char** argv) {
  // A closed pipe ends the run with a line and status 1, not by SIGPIPE.
  plat::keepRunningOnClosedOutput();
  // Before any other thread: Ctrl-C ends a metronome that plays cleanly.
  watchInterrupts();
  // The audio library's own lines never flood standard error while the
  // metronome plays.
  plat::holdSoundLibraryOutput(false);
  const int status = runZelvoMusic(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
  return plat::AudioBackend::exitStatus(plat::finishStandardOutput("zelvo-music", status));
}
