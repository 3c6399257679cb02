#include "ZelvoProgram.h"

#include <pthread.h>
#include <signal.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <thread>

#include "app/KOVSettings.h"
#include "app/PListUtils.h"
#include "app/ViewController.h"
#include "app/displays/KOVCoarseTuningViewController.h"
#include "app/displays/KOVTuningViewController.h"
#include "audio/AudioBackend.h"
#include "services/BaseUtils.h"
#include "audio/AudioSession.h"
#include "audio_engine/AGAudioController.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "foundation/Timer.h"
#include "sys/HostTime.h"
#include "tuner/KOVSoundEngine.h"
#include "tuner/KOVTunerUtils.h"
#include "ui/UILabel.h"
#include "ui/UIScreen.h"
#include "ui/UIWindow.h"
#include "ui/ViewRenderer.h"
#include "window/Window.h"

namespace {

// How often a real-time run looks whether the recording has ended.
constexpr double kEndPoll = 0.05;

// The colour words of the tiles' colours.
const char* colourWord(const plat::Color& c) {
  if (c == KOVNoteViewController::kGreen) return "green";
  if (c == KOVNoteViewController::kAmber) return "amber";
  if (c == KOVNoteViewController::kRed) return "red";
  if (c == plat::Color::white(1)) return "white";
  return "other";
}

std::string textOf(const plat::UILabel* l) { return l != nullptr ? l->text() : std::string(); }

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

ZelvoProgram::ZelvoProgram(ZelvoCommandLine commandLine) : line_(std::move(commandLine)) {}

ZelvoProgram::~ZelvoProgram() = default;

int ZelvoProgram::run(const std::shared_ptr<ViewController>& screen) {
  plat::NotificationCenter::defaultCenter().addObserver(
      this, [this](const plat::Notification&) { published_ = true; }, kEvTunerListening);
  inputStart_ = plat::hostTimeSeconds();
  screen->setTickObserver([this, &screen = *screen](bool accepted) {
    // The forced first pass shows whatever the tuner holds, before it heard anything.
    if (!accepted || !published_) return;
    const std::string text = tileLine(plat::hostTimeSeconds() - inputStart_, screen);
    if (!text.empty()) std::printf("%s\n", text.c_str());
  });
  if (root_) root_->setRootViewController(screen);

  if (line_.input.empty()) {
    runLive();
  } else if (window_) {
    runRealTime();
  } else {
    runPaced();
  }
  screen->stopMonitor();
  screen->setTickObserver({});
  plat::NotificationCenter::defaultCenter().removeObserver(this);
  KOVSoundEngine::sharedSoundEngine().mainAudioController().stop();
  std::fflush(stdout);
  if (!line_.snapshot.empty() && !writeSnapshot(*screen)) return 1;
  return 0;
}

std::string ZelvoProgram::tileLine(double seconds, const ViewController& screen) {
  const auto* tile = dynamic_cast<const KOVNoteViewController*>(screen.ttClr());
  if (tile == nullptr || tile->lblNote() == nullptr) return {};
  std::string note = textOf(tile->lblNote());
  if (const std::string mark = textOf(tile->lblSharp()); mark != " ") note += mark;
  note += textOf(tile->lblOct());
  char time[32];
  std::snprintf(time, sizeof time, "%.2f", seconds);
  std::string out = std::string(time) + "  " + note;
  if (const auto* needle = dynamic_cast<const KOVTuningViewController*>(tile)) {
    out += "  " + textOf(needle->lblCent()) + " " + textOf(needle->lblCentUnit());
    out += "  " + textOf(needle->lblFreq()) + " " + textOf(needle->lblFreqUnit());
  } else if (const auto* coarse = dynamic_cast<const KOVCoarseTuningViewController*>(tile)) {
    out += "  " + textOf(coarse->lblTuningStatus());
  }
  return out + "  " + colourWord(tile->lblNote()->textColor());
}

bool ZelvoProgram::writeSnapshot(ViewController& screen) {
  // Let the last moves of the marker and the segments settle first.
  plat::RunLoop::main().runFor(0.5);
  plat::UIView& view = root_ ? static_cast<plat::UIView&>(*root_) : *screen.view();
  if (!plat::writeViewPNG(view, line_.scale, line_.snapshot)) return fail("cannot write " + line_.snapshot), false;
  return true;
}

bool ZelvoProgram::openWindow() {
  plat::UIScreen::mainScreen().configure({320, static_cast<double>(line_.screenHeight)}, 2.0);
  if (line_.noWindow) return false;
  root_ = std::make_shared<plat::UIWindow>(plat::UIScreen::mainScreen().bounds());
  window_ = std::make_unique<plat::Window>(*root_, plat::Window::Options{"Zelvo", static_cast<double>(line_.scale)});
  if (window_->isHeadless()) {
    window_.reset();
    root_.reset();
    return false;
  }
  return true;
}

bool ZelvoProgram::storeSettings() {
  KOVSettings& settings = KOVSettings::defaultSettings();
  // A stored temperament choice may still need its one-time move to the
  // current group numbering; it happens on the first read, which must come
  // before a new choice is stored, or the new one would be moved instead.
  // The defaults the main screen stores on a first start and on a new
  // version's first start come before the options, as they would come
  // before the user reached the settings pages.
  ViewController::storeFirstRunDefaults();
  if (ViewController::storeNewVersionDefaults()) BaseUtils::recordVersion();
  settings.ipTemperament();
  if (line_.tile) settings.setTilesIndex(*line_.tile);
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
    backend.paced = !window_;
    backend.realTime = window_ != nullptr;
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

void ZelvoProgram::runPaced() {
  plat::RunLoop& loop = plat::RunLoop::main();
  while (const auto end = plat::AudioBackend::nextPacedCycle()) loop.runUntil(plat::hostTicksToSeconds(*end));
}

void ZelvoProgram::runRealTime() {
  auto poll = plat::Timer::schedule(kEndPoll, true, [](plat::Timer&) {
    if (plat::AudioBackend::finished()) plat::RunLoop::main().stop();
  });
  plat::RunLoop::main().run();
  poll->invalidate();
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
