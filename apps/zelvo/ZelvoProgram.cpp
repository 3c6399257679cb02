#include "ZelvoProgram.h"

#include <pthread.h>
#include <signal.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "app/KOVSettings.h"
#include "app/PListUtils.h"
#include "audio/AudioBackend.h"
#include "audio/AudioSession.h"
#include "audio_engine/AGAudioController.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "foundation/Timer.h"
#include "sys/HostTime.h"
#include "tuner/KOVSoundEngine.h"
#include "tuner/KOVTunerUtils.h"

namespace {

constexpr double kDisplayInterval = 0.1;

}  // namespace

int ZelvoProgram::fail(const std::string& message) {
  std::fprintf(stderr, "zelvo: %s\n", message.c_str());
  return 1;
}

int ZelvoProgram::run() {
  plat::NotificationCenter::defaultCenter().addObserver(
      this, [this](const plat::Notification&) { published_ = true; }, kEvTunerListening);
  inputStart_ = plat::hostTimeSeconds();
  auto display = plat::Timer::schedule(kDisplayInterval, true, [this](plat::Timer&) { displayTick(); });

  uint64_t cycles = 0;
  if (line_.input.empty()) {
    runLive();
  } else {
    cycles = runPaced();
  }
  display->invalidate();
  plat::NotificationCenter::defaultCenter().removeObserver(this);
  KOVSoundEngine::sharedSoundEngine().mainAudioController().stop();
  // Results that could not be written (a full disk, a closed pipe) are a
  // failure, not a quiet success.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    return fail(std::string("cannot write the results: ") + std::strerror(errno));
  }
  if (!line_.input.empty() && cycles == 0) return fail(line_.input + " holds no samples");
  return 0;
}

bool ZelvoProgram::storeSettings() {
  KOVSettings& settings = KOVSettings::defaultSettings();
  // A stored temperament choice may still need its one-time move to the
  // current group numbering; it happens on the first read, which must come
  // before a new choice is stored, or the new one would be moved instead.
  settings.ipTemperament();
  // A first run stores the concert pitch the main screen would.
  if (!(settings.a4() > 0)) settings.setA4(440.0f);
  // Values out of range (an edited or damaged file) go back to the default,
  // said once, as a damaged file is.
  for (const std::string& repaired : settings.repairStoredValues()) {
    std::fprintf(stderr, "zelvo: warning: %s\n", repaired.c_str());
  }
  // The command line was checked as a whole before anything is stored.
  if (line_.a4) settings.setA4(*line_.a4);
  if (line_.transposition) settings.setTranspose(*line_.transposition);
  if (line_.temperament) settings.setIpTemperament(*line_.temperament);
  if (line_.notation) settings.setIpNotation(*line_.notation);
  return true;
}

bool ZelvoProgram::selectBackend() {
  plat::AudioBackend backend;
  if (line_.input.empty()) {
    backend.kind = plat::AudioBackend::Kind::Live;
  } else {
    backend.kind = plat::AudioBackend::Kind::File;
    backend.inputFile = line_.input;
    backend.paced = true;
  }
  if (plat::AudioBackend::select(backend) != noErr) {
    const std::string why = plat::AudioBackend::lastError();
    if (line_.input.empty()) return fail("no audio input device: " + why), false;
    return fail("cannot read " + line_.input + ": " + why), false;
  }
  if (!plat::AudioSession::shared().inputAvailable()) {
    return fail(line_.input.empty() ? "the default audio device offers no input" : line_.input + " holds no audio"),
           false;
  }
  return true;
}

bool ZelvoProgram::audioStarted() {
  AGAudioController& controller = KOVSoundEngine::sharedSoundEngine().mainAudioController();
  if (!controller.running()) {
    std::string why = plat::AudioBackend::lastError();
    if (why.empty() && controller.lastError()) why = controller.lastError()->localizedDescription();
    return fail("cannot start the audio device: " + why), false;
  }
  return true;
}

void ZelvoProgram::displayTick() {
  if (!published_) return;
  published_ = false;
  const TuningRST r = KOVTunerUtils::sharedTunerUtils().result();
  const auto name = PListUtils::getCurrentNoteString(r.note);
  const auto mark = PListUtils::getCurrentSharpString(r.note);
  if (!name) return;
  std::string note = *name;
  if (mark && *mark != " ") note += *mark;
  note += std::to_string(r.octave);
  // Rounded to a tenth, a deviation just below zero reads +0.0, not -0.0.
  const float cents = std::fabs(r.cent) < 0.05f ? 0.0f : r.cent;
  std::printf("%.2f  %s  %+.1f Cents  %.1f Hz\n", plat::hostTimeSeconds() - inputStart_, note.c_str(), cents, r.freq);
}

uint64_t ZelvoProgram::runPaced() {
  plat::RunLoop& loop = plat::RunLoop::main();
  uint64_t cycles = 0;
  while (const auto end = plat::AudioBackend::nextPacedCycle()) {
    ++cycles;
    loop.runUntil(plat::hostTicksToSeconds(*end));
  }
  return cycles;
}

void ZelvoProgram::runLive() {
  // Ctrl-C (or a termination request) ends the main loop; a thread of its
  // own waits for the signal, since a signal handler could not stop the loop
  // safely. main() blocked the signals in every thread.
  std::thread([] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    int signal = 0;
    sigwait(&set, &signal);
    plat::RunLoop::main().stop();
  }).detach();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  plat::RunLoop::main().run();
}
