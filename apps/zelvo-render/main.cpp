// zelvo-render: sound-bank notes or a MIDI file rendered to an audio file.

#include <iostream>
#include <string>
#include <vector>

#include "ZelvoInterrupt.h"
#include "ZelvoRenderProgram.h"
#include "foundation/StandardOutput.h"

int main(int argc, char** argv) {
  // Before any other thread: a request cuts the render, which closes its
  // output readable first.
  watchInterrupts();
  watchRenderInterrupts();
  // A closed pipe ends the run with a line and status 1, not by SIGPIPE.
  plat::keepRunningOnClosedOutput();
  const int status = runZelvoRender(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
  if (const int signal = interruptSignal()) {
    std::cerr.flush();
    endByInterrupt(signal);
  }
  return plat::finishStandardOutput("zelvo-render", status);
}
