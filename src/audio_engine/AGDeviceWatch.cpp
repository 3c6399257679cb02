#include "audio_engine/AGDeviceWatch.h"

#include "audio/AudioBackend.h"
#include "audio/AudioGraph.h"
#include "audio_engine/AGAudioController.h"

namespace {

// Seconds without a cycle after which the server is asked: once a cycle
// came, and after a start (a loaded machine may be slow to begin).
constexpr double kSilentDevice = 2.0;
constexpr double kSilentStart = 5.0;
// How long the server has to answer. With the silence before the question
// it stays well inside kSilentLimit, and it outlasts a server held for a
// few seconds (a machine that swaps, a server stopped and let go on).
constexpr double kAnswerWait = 4.0;
// A server that answers while the stream delivers nothing for this long
// does not leave the run silent for ever.
constexpr double kSilentLimit = 10.0;
// How often a server that answered is asked again while the silence lasts.
constexpr double kAskAgain = 1.0;
// Two looks further apart than this saw no silence between them: the
// process was stopped or starved, and the count starts anew.
constexpr double kLookGap = 0.5;

}  // namespace

AGDeviceWatch::Verdict AGDeviceWatch::look(double now) {
  if (!controller_.running()) {
    meant_ = false;
    return controller_.hasSystemError() ? Verdict::RestartFailed : Verdict::Paused;
  }
  const uint64_t cycles = plat::AudioBackend::deliveredCycles();
  const bool gap = now - lastLook_ > kLookGap;
  lastLook_ = now;
  if (!meant_ || cycles != cycles_ || gap) {
    any_ = meant_ && (any_ || cycles != cycles_);
    meant_ = true;
    cycles_ = cycles;
    since_ = now;
    asked_ = false;
  }
  // The device says its stream failed or stopped.
  const plat::AudioGraph* graph = controller_.audioGraph();
  if (graph != nullptr && !graph->isRunning()) return Verdict::Lost;
  const double silent = now - since_;
  if (silent < (any_ ? kSilentDevice : kSilentStart)) return Verdict::Runs;
  if (silent >= kSilentLimit) return Verdict::Lost;
  if (asked_) {
    switch (plat::AudioBackend::deviceHealth()) {
      case plat::DeviceHealth::Gone:
      case plat::DeviceHealth::CannotTell:
        // A device whose server cannot be asked has only its silence.
        return Verdict::Lost;
      case plat::DeviceHealth::Asking:
        return now - askedAt_ < kAnswerWait ? Verdict::Runs : Verdict::Lost;
      case plat::DeviceHealth::Serves:
        if (now - askedAt_ < kAskAgain) return Verdict::Runs;
        break;
    }
  }
  plat::AudioBackend::askDevice();
  asked_ = true;
  askedAt_ = now;
  return Verdict::Runs;
}
