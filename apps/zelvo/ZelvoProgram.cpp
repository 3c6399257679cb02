#include "ZelvoProgram.h"

#include <pthread.h>
#include <signal.h>

#include <array>
#include <cmath>
#include <cstdio>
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

// The (section, row) of the first entry of `groups` whose name is `name`.
std::optional<plat::IndexPath> find(const plat::Value& groups, const char* key, const std::string& name) {
  for (size_t s = 0; s < groups.size(); ++s) {
    for (size_t r = 0; r < groups[s].size(); ++r) {
      const plat::Value& entry = key ? groups[s][r][key] : groups[s][r];
      if (entry.stringValue() == name) return plat::IndexPath{static_cast<int64_t>(s), static_cast<int64_t>(r)};
    }
  }
  return std::nullopt;
}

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

  if (line_.input.empty()) {
    runLive();
  } else {
    runPaced();
  }
  display->invalidate();
  plat::NotificationCenter::defaultCenter().removeObserver(this);
  KOVSoundEngine::sharedSoundEngine().mainAudioController().stop();
  std::fflush(stdout);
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
  if (line_.a4) settings.setA4(*line_.a4);
  if (line_.transposition) settings.setTranspose(*line_.transposition);
  if (line_.temperament) {
    const auto ip = find(PListUtils::getTemperaments(), "Name", *line_.temperament);
    if (!ip) return fail("no temperament is called \"" + *line_.temperament + "\" (see zelvo --help)"), false;
    settings.setIpTemperament(*ip);
  }
  if (line_.notation) {
    const auto ip = find(PListUtils::getNotation(), nullptr, *line_.notation);
    if (!ip) return fail("no notation is called \"" + *line_.notation + "\" (see zelvo --help)"), false;
    settings.setIpNotation(*ip);
  }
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
  std::printf("%.2f  %s  %+.1f Cents  %.1f Hz\n", plat::hostTimeSeconds() - inputStart_, note.c_str(), cents,
              r.freq);
}

void ZelvoProgram::runPaced() {
  plat::RunLoop& loop = plat::RunLoop::main();
  while (const auto end = plat::AudioBackend::nextPacedCycle()) loop.runUntil(plat::hostTicksToSeconds(*end));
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
