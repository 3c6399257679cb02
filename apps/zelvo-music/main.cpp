// zelvo-music: the notes of a chord, its fingerings on guitar or ukulele,
// chords into a file, and the metronome.

#include <iostream>
#include <string>
#include <vector>

#include "MusicOutputInterrupt.h"
#include "ZelvoInterrupt.h"
#include "ZelvoMusicProgram.h"
#include "audio/AudioBackend.h"
#include "audio/SoundLibraryOutput.h"
#include "foundation/StandardOutput.h"

int main(int argc, char** argv) {
  // A closed pipe ends the run with a line and status 1, not by SIGPIPE.
  plat::keepRunningOnClosedOutput();
  // Before any other thread: Ctrl-C ends a metronome that plays cleanly,
  // and a command writing a file closes it readable first.
  watchInterrupts();
  watchOutputInterrupts();
  // The audio library's own lines never flood standard error while the
  // metronome plays.
  plat::holdSoundLibraryOutput(false);
  // Each of its lines in one write: a line the library's thread writes
  // meanwhile never lands inside it.
  const int status =
      runZelvoMusic(std::vector<std::string>(argv + 1, argv + argc), std::cout, plat::standardErrorLines());
  // A command cut by a request has said so: the program ends as the signal does.
  if (const int signal = interruptSignal()) {
    std::cout.flush();
    std::cerr.flush();
    endByInterrupt(signal);
  }
  return plat::AudioBackend::exitStatus(plat::finishStandardOutput("zelvo-music", status));
}
