// zelvo-render: sound-bank notes or a MIDI file rendered to an audio file.

#include <iostream>
#include <string>
#include <vector>

#include "ZelvoRenderProgram.h"
#include "foundation/StandardOutput.h"

int main(int argc, char** argv) {
  watchRenderInterrupts();
  // A closed pipe ends the run with a line and status 1, not by SIGPIPE.
  plat::keepRunningOnClosedOutput();
  const int status = runZelvoRender(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
  if (const int signal = renderInterruptSignal()) {
    std::cerr.flush();
    endByRenderInterrupt(signal);
  }
  return plat::finishStandardOutput("zelvo-render", status);
}
