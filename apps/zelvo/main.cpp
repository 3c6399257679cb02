// zelvo: the chromatic tuner on a recording or the live input.
//
// The whole start-up, in order: read the command line, refuse an output
// that would write over an input, choose the live input's device, check
// the channel asked for and the snapshot's file,
// store the options as the settings pages would, open the window when a display exists, choose the
// recording, let the application delegate launch the program's services and
// main screen, choose the channel, make the program active, then run the
// main loop until the recording ends (or Ctrl-C, or the window is closed),
// resign and announce the end. The settings the start-up stores are written once, when it
// ends, and so are those stored on resigning.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "ZelvoCommandLine.h"
#include "ZelvoInterrupt.h"
#include "ZelvoLog.h"
#include "ZelvoProgram.h"
#include "app/AppDelegate.h"
#include "app/KOVZELAudioController.h"
#include "audio/AudioBackend.h"
#include "audio/ExtAudioFile.h"
#include "audio/SoundLibraryOutput.h"
#include "foundation/PendingChanges.h"
#include "foundation/StandardOutput.h"
#include "foundation/URLOpener.h"
#include "foundation/UserDefaults.h"
#include "interapp/LBLinkbusController.h"
#include "interapp/databus/DBRegistry.h"
#include "sys/HostTime.h"
#include "ui/UIApplication.h"

namespace {

// Whether the other programs can find this one: its inter-app endpoint was
// made and its name is published (or being published) under it.
bool interAppPublished() {
  const LBLinkbusController* controller = KOVZELAudioController::sharedAudioController().linkbusController();
  return controller && !controller->registry().publishedName().empty();
}

int runZelvo(int argc, char** argv) {
  // A closed pipe ends the run with a line and status 1, not by SIGPIPE.
  plat::keepRunningOnClosedOutput();
  const std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  const auto line = ZelvoCommandLine::parse(args, &error);
  if (!line) {
    std::fprintf(stderr, "zelvo: %s\nTry 'zelvo --help'.\n", error.c_str());
    return 2;
  }
  if (line->help) {
    std::fputs(ZelvoCommandLine::usage().c_str(), stdout);
    return plat::finishStandardOutput("zelvo", 0);
  }
  // Before any other thread exists, so that every thread inherits the mask.
  watchInterrupts();
  // The audio library's own lines never flood standard error.
  plat::holdSoundLibraryOutput(line->verbose);
  // Once asked to stop, the program waits for no collector.
  onInterrupt(AppDelegate::abandonNetworkWork);
  installZelvoLog(line->verbose);
  // What the desktop's link opener says on standard error (seven lines for a
  // link nothing opens) only with --verbose.
  plat::URLOpener::setProgramErrorsShown(line->verbose);
  // Tests: a WAV or AIFF take's 4 GiB bound lowered, so that a take reaches
  // it in a second.
  if (const char* bound = std::getenv("ZELVO_TAKE_BOUND_BYTES"); bound != nullptr && *bound != '\0')
    plat::ExtAudioFile::overrideLargestFileBytes(std::strtoull(bound, nullptr, 10));
  ZelvoProgram program(*line);
  // Before anything is stored or opened for writing.
  if (const int status = program.checkOutputs(); status != 0) return status;
  // Each default would otherwise rewrite the whole file; a failed start
  // still keeps what it stored.
  std::optional<plat::UserDefaults::Batch> startup;
  startup.emplace(plat::UserDefaults::standardUserDefaults());
  if (line->listDevices) return program.listDevices();
  // An unknown device is a mistake on the command line: found before
  // anything is stored.
  if (line->input.empty()) {
    if (const int status = program.selectLiveInput(); status != 0) return status;
  }
  if (const int status = program.checkChannel(); status != 0) return status;
  if (!program.checkSnapshot()) return 1;
  if (!program.storeSettings()) return 1;
  const bool shown = program.openWindow();
  // Without a window no link is drawn: the desktop is asked about one only
  // when something checks it.
  if (!shown) plat::URLOpener::setAskingAhead(false);
  if (!line->input.empty()) {
    // Unseen, a recording runs on the virtual clock from the start, so that
    // every timer made during start-up lies on the same grid each run; one
    // that plays or hears other programs keeps their real time.
    if (!shown && !line->realTimeWithoutWindow()) plat::Clock::useVirtualTime();
    if (!program.selectRecording()) return 1;
  }

  if (line->interApp) KOVZELAudioController::setInterAppAudio(true, line->interAppName);
  AppDelegate delegate;
  // An audio device that cannot be used is said below in one line; the
  // engine's own lines about its attempts only with --verbose.
  zelvoLogHold();
  delegate.applicationDidFinishLaunchingWithOptions();
  const bool started = program.audioStarted();
  zelvoLogRelease(started);
  if (!started) return 1;
  program.chooseChannel();
  if (!program.startRecording()) return 1;
  zelvoStartupDone();

  // A window's focus moves the application from now on; without one, the
  // run is active from its start to its end.
  plat::UIApplication& application = plat::UIApplication::sharedApplication();
  application.becomeActive();
  // The start-up's one write. Options that could not be stored are said
  // by the program, in place of the writer's warning.
  zelvoLogHold();
  startup.reset();
  const bool kept = program.settingsKept();
  zelvoLogRelease(kept);
  int status = program.run(delegate.viewControllerPointer());
  // A run offered to the other programs that none could find (its publish
  // given up, said when it was) did not do what was asked.
  if (status == 0 && line->interApp && !interAppPublished()) status = 1;
  endStarted(status);
  {
    // What the services record on leaving, in one write as well.
    plat::UserDefaults::Batch leaving(plat::UserDefaults::standardUserDefaults());
    // No lock wait of the analytics' saves spends the end's bound below.
    AppDelegate::analyticsStoresWaitForNoLock();
    application.resignActive();
    // The run is over, whichever way it ended: the services finish their
    // sessions and keep what is still to be sent.
    application.willTerminate();
  }
  // Report posts in flight are answered and applied within what remains of
  // the end's bound; one cut off goes again at the next run.
  delegate.finishUploads();
  // Every store's changes another program's lock kept back (settings, own
  // temperaments, keychain items, the analytics' records) are written now,
  // within one bound for all; what is still held waits in this run's own
  // files beside the stores for the next run.
  plat::writePendingChanges(std::chrono::steady_clock::now() + plat::UserDefaults::kEndLockWait);
  // A script learns that what it asked to store was not (kept counts).
  if (status == 0 && (!kept || !program.settingsKept())) status = 1;
  // What the engine said after a run lost its device (held back then).
  zelvoLogRelease(false);
  if (status == 0 && interruptSignal() != 0) endByInterrupt(interruptSignal());
  return status;
}

}  // namespace

// Everything the run wrote is written and flushed before its end.
int main(int argc, char** argv) { return plat::AudioBackend::exitStatus(runZelvo(argc, argv)); }
