#include "ZelvoProgram.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "ZelvoInterrupt.h"
#include "ZelvoLog.h"
#include "app/KOVInputViewController.h"
#include "app/KOVSettings.h"
#include "app/KOVViewControlerForiPad.h"
#include "app/PListUtils.h"
#include "app/ViewController.h"
#include "app/settings/KOVCalibView.h"
#include "app/settings/KOVSettingNavView.h"
#include "app/displays/KOVCoarseTuningViewController.h"
#include "app/displays/KOVDisplayAssets.h"
#include "app/displays/KOVFFTViewController.h"
#include "app/displays/KOVSpectrogramViewController.h"
#include "app/displays/KOVTuningViewController.h"
#include "app/displays/KOVWaveLabelView.h"
#include "audio/AudioBackend.h"
#include "audio/AudioGraph.h"
#include "audio/AudioSession.h"
#include "audio_engine/AGAudioController.h"
#include "audio_engine/AGDeviceWatch.h"
#include "audio_engine/AGAudioFileWriter.h"
#include "audio_engine/AGMixerBuffer.h"
#include "audio_engine/AGRecorder.h"
#include "foundation/Bundle.h"
#include "foundation/Files.h"
#include "foundation/Format.h"
#include "app/StringWrapper.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "foundation/StandardOutput.h"
#include "foundation/Timer.h"
#include "foundation/UserDefaults.h"
#include "services/notices/KOVNotifController.h"
#include "services/notices/KOVNotifHost.h"
#include "sys/HostTime.h"
#include "tuner/KOVSoundEngine.h"
#include "tuner/KOVSoundEngineSettings.h"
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

// The capture device `wanted` names: the one called so in any case, else
// the only one whose name holds it. nullopt with the reason in *error.
std::optional<plat::AudioSessionPort> findCaptureDevice(const std::vector<plat::AudioSessionPort>& devices,
                                                        const std::string& wanted, std::string* error) {
  const std::string name = lowerCase(wanted);
  std::vector<plat::AudioSessionPort> fitting;
  for (const plat::AudioSessionPort& device : devices) {
    if (lowerCase(device.name) == name) return device;
    if (lowerCase(device.name).find(name) != std::string::npos) fitting.push_back(device);
  }
  if (fitting.size() == 1) return fitting.front();
  if (fitting.empty()) {
    *error = "no capture device is called \"" + wanted + "\"" + (devices.empty() ? " (none was found)" : "");
  } else {
    *error = "\"" + wanted + "\" fits several capture devices:";
    for (const plat::AudioSessionPort& device : fitting) *error += " \"" + device.name + "\"";
  }
  return std::nullopt;
}

// The input page as the settings would show it, made before the launch:
// no channel is chosen yet.
std::unique_ptr<KOVInputViewController> inputPage() {
  auto page = std::make_unique<KOVInputViewController>(false);
  page->view();
  return page;
}

OSStatus selectLive() {
  plat::AudioBackend backend;
  backend.kind = plat::AudioBackend::Kind::Live;
  // The input reaches the engine once the run begins (runLive): the tuner
  // and a take then hear it from the same first frame, from which the
  // times printed count.
  backend.holdInput = true;
  return plat::AudioBackend::select(backend);
}

}  // namespace

int ZelvoProgram::fail(const std::string& message) {
  std::fprintf(stderr, "zelvo: %s\n", message.c_str());
  return 1;
}

ZelvoProgram::ZelvoProgram(ZelvoCommandLine commandLine) : line_(std::move(commandLine)) {}

ZelvoProgram::~ZelvoProgram() = default;

int ZelvoProgram::run(const std::shared_ptr<ViewController>& screen) {
  runStarted();
  plat::NotificationCenter::defaultCenter().addObserver(
      this, [this](const plat::Notification&) { published_ = true; }, kEvTunerListening);
  inputStart_ = plat::hostTimeSeconds();
  screen->setTickObserver([this, &screen = *screen](bool accepted) {
    // The forced first pass shows whatever the tuner holds, before it heard anything.
    if (!accepted || !published_ || line_.learnA4) return;
    const std::string text = tileLine(inputSeconds(), screen);
    if (text.empty()) return;
    std::printf("%s\n", text.c_str());
    stopWhenUnread();
  });
  if (plat::UIScreen::userInterfaceIdiom() == plat::UserInterfaceIdiom::Pad) {
    container_ = KOVViewControlerForiPad::containing(screen);
  }
  if (line_.learnA4 && !root_) {
    // The page and its overlay live in a window, seen or not.
    root_ = std::make_shared<plat::UIWindow>(plat::UIScreen::mainScreen().bounds());
    root_->makeKeyAndVisible();
  }
  if (root_) {
    if (container_) {
      root_->setRootViewController(container_);
    } else {
      root_->setRootViewController(screen);
    }
  }
  if (line_.tone) {
    // As a tap on the tone mode's play button.
    screen->switchToTone();
    if (!screen->playing()) screen->changePlaying();
  }
  if (line_.learnA4) {
    openCalibration(screen);
  } else if (newVersion_) {
    screen->openWhatsNew();
  }

  uint64_t cycles = 0;
  if (line_.input.empty()) {
    runLive();
  } else if (window_ || line_.realTimeWithoutWindow()) {
    // Each line as it comes, for whoever watches another program's tone.
    if (!window_) std::setvbuf(stdout, nullptr, _IOLBF, 0);
    runRealTime();
    // What the window cost, for scripts/frame-cost.
    if (line_.verbose && window_) std::fprintf(stderr, "zelvo: %d frames presented\n", window_->framesDrawn());
  } else {
    cycles = runPaced();
  }
  runEnding();
  const int learnt = line_.learnA4 ? finishLearning() : 0;
  screen->stopMonitor();
  screen->setTickObserver({});
  const bool recorded = finishRecording();
  plat::NotificationCenter::defaultCenter().removeObserver(this);
  AGAudioController& controller = KOVSoundEngine::sharedSoundEngine().mainAudioController();
  // The run is the process's last: its device's stream is left to the exit
  // rather than ended under a sound server that may be going with it.
  plat::AudioBackend::leaveDevicesToExit();
  controller.stop();
  if (!restartFailure_.empty()) return fail(restartFailure_);
  if (deviceLost_) {
    // The screen as it stood then, as after a signal.
    if (!line_.snapshot.empty()) writeSnapshot(*screen, false);
    return fail(AGDeviceWatch::kLostLine);
  }
  if (!recorded) return 1;
  // Results that could not be written (a full disk, a closed pipe) are a
  // failure, not a quiet success.
  if (const std::string failure = plat::standardOutputFailure(); !failure.empty()) {
    return fail("cannot write the results: " + failure);
  }
  // Interrupted, the run stops with the lines printed so far, and the
  // snapshot shows the screen as it stood then (a live run ends no other way).
  if (interruptSignal() != 0) return line_.snapshot.empty() || writeSnapshot(*screen, false) ? 0 : 1;
  // Frames the recording could not give ended it: that is said, not taken
  // for its end.
  if (const std::string why = plat::AudioBackend::lastError(); !line_.input.empty() && !why.empty()) {
    return fail("cannot read " + line_.input + ": " + why);
  }
  if (!line_.input.empty() && !window_ && !line_.realTimeWithoutWindow() && cycles == 0) return fail(line_.input + " holds no samples");
  if (!line_.snapshot.empty() && !writeSnapshot(*screen, true)) return 1;
  return learnt;
}

void ZelvoProgram::openCalibration(const std::shared_ptr<ViewController>& screen) {
  auto flow = std::make_shared<KOVSettingNavView>();
  flow->setModalPresentationStyle(plat::ModalPresentationStyle::FormSheet);
  screen->presentViewController(flow, false);
  calibration_ = std::make_shared<KOVCalibView>(&KOVTunerUtils::sharedTunerUtils());
  flow->pushViewController(calibration_, false);
  calibration_->setOverlayObserver([this](const std::string& label) {
    std::printf("%.2f  %s\n", inputSeconds(), label.c_str());
    stopWhenUnread();
  });
  calibration_->setLearntObserver([this](float hz) {
    learnt_ = hz;
    stopEarly_ = true;  // nothing more to hear
    plat::RunLoop::main().stop();
  });
  calibration_->doDetect();
}

double ZelvoProgram::inputSeconds() const {
  // Unseen, a recording's cycles move the virtual clock: its time is the
  // input's own, to the tick.
  if (plat::Clock::isVirtual()) return plat::hostTimeSeconds() - inputStart_;
  // Otherwise the frames the tuner was given since the run began (the
  // input is held back until then): neither the start-up before the run
  // (long on a busy machine) nor a pause counts.
  return double(plat::AudioBackend::capturedFrames()) / plat::AudioSession::shared().currentSampleRate();
}

int ZelvoProgram::finishLearning() {
  // A recording that ends while the reading zooms away still lets it land.
  if (calibration_->isDetecting() && !learnt_) plat::RunLoop::main().runFor(1.0);
  KOVSettings& settings = KOVSettings::defaultSettings();
  if (!learnt_) {
    calibration_->doConfirm();
    std::printf("no steady A heard; A4 stays %.1f Hz\n", double(settings.a4()));
    return 1;
  }
  const double entry = StringWrapper::leadingDecimal(calibration_->txtA4() ? calibration_->txtA4()->text() : "");
  calibration_->doConfirm();
  if (entry > kSettingsMinA4 && entry < kSettingsMaxA4) {
    // A home that cannot take it (read-only, full) keeps it for this run.
    if (const std::string failure = plat::UserDefaults::standardUserDefaults().writeFailure(); !failure.empty()) {
      std::printf("A4 %.1f Hz for this run only: cannot store it: %s\n", double(settings.a4()), failure.c_str());
      return 1;
    }
    std::printf("A4 %.1f Hz stored\n", double(settings.a4()));
    return 0;
  }
  std::printf("A4 %.1f Hz refused (outside %.0f to %.0f Hz); A4 stays %.1f Hz\n", entry, double(kSettingsMinA4),
              double(kSettingsMaxA4), double(settings.a4()));
  return 1;
}

std::string ZelvoProgram::tileLine(double seconds, const ViewController& screen) {
  char time[32];
  std::snprintf(time, sizeof time, "%.2f", seconds);
  const auto* tile = dynamic_cast<const KOVNoteViewController*>(screen.ttClr());
  if (tile == nullptr) return spectrumTileLine(time, screen);
  if (tile->lblNote() == nullptr) return {};
  std::string note = textOf(tile->lblNote());
  if (const std::string mark = textOf(tile->lblSharp()); mark != " ") note += mark;
  note += textOf(tile->lblOct());
  std::string out = std::string(time) + "  " + note;
  if (const auto* needle = dynamic_cast<const KOVTuningViewController*>(tile)) {
    out += "  " + textOf(needle->lblCent()) + " " + textOf(needle->lblCentUnit());
    out += "  " + textOf(needle->lblFreq()) + " " + textOf(needle->lblFreqUnit());
  } else if (const auto* coarse = dynamic_cast<const KOVCoarseTuningViewController*>(tile)) {
    out += "  " + textOf(coarse->lblTuningStatus());
  } else if (tile->lblCent() != nullptr && tile->lblFreq() != nullptr) {
    // The strobe's labels carry their units.
    out += "  " + textOf(tile->lblCent()) + "  " + textOf(tile->lblFreq());
  }
  return out + "  " + colourWord(tile->lblNote()->textColor());
}

std::string ZelvoProgram::spectrumTileLine(const char* time, const ViewController& screen) {
  // A spectrum tile takes every result; a line stands for a reading the
  // needle would have shown.
  const KOVSettings& settings = KOVSettings::defaultSettings();
  const TuningRST result = settings.tunerResult();
  if (settings.smallerThanThread() || PListUtils::isErrorResult(result)) return {};
  auto line = [&](std::string note, const std::string& cents, const std::string& hz) {
    // A natural's blank mark is left out, as on the needle's lines.
    note.erase(std::remove(note.begin(), note.end(), ' '), note.end());
    return std::string(time) + "  " + note + "  " + cents + " Cents  " + hz + " Hz";
  };
  auto without = [](std::string text, const std::string& unit) {
    if (text.size() >= unit.size() && text.compare(text.size() - unit.size(), unit.size(), unit) == 0) {
      text.resize(text.size() - unit.size());
    }
    return text;
  };
  if (const auto* fft = dynamic_cast<const KOVFFTViewController*>(screen.ttClr())) {
    // What its note label shows.
    const KOVWaveLabelView* label = fft->wlView();
    if (label == nullptr || fft->locked() || label->note() > 12) return {};
    return line(label->noteText(), without(label->centText(), "Cent"), without(label->freqText(), "Hz"));
  }
  if (const auto* sptg = dynamic_cast<const KOVSpectrogramViewController*>(screen.ttClr())) {
    // It shows no note: the tuner's reading.
    if (sptg->locked()) return {};
    return line(KOVWaveLabelView::noteText(result.note, result.octave), KOVCentText(result.cent),
                plat::format("%1.1f", result.freq));
  }
  return {};
}

bool ZelvoProgram::writeSnapshot(ViewController& screen, bool settle) {
  // Let the last moves of the marker and the segments settle first.
  if (settle) plat::RunLoop::main().runFor(0.5);
  // With a window, the screen: every window shown, in level order.
  std::string why;
  const bool written =
      root_ ? plat::writeScreenPNG(*root_, line_.scale, line_.snapshot, &why)
            : plat::writeViewPNG(container_ ? *container_->view() : *screen.view(), line_.scale, line_.snapshot, &why);
  if (!written) return fail("cannot write " + line_.snapshot + ": " + why), false;
  return true;
}

int ZelvoProgram::checkOutputs() {
  struct Output {
    const char* option;
    const std::string& path;
  };
  const Output outputs[] = {{"--record", line_.record}, {"--snapshot", line_.snapshot}};
  std::string clash;
  for (const Output& output : outputs) {
    if (output.path.empty()) continue;
    // The input is read as the output is written: a recording onto its own
    // take would empty it before its first frame is heard.
    if (!line_.input.empty() && plat::sameFile(output.path, line_.input)) {
      clash = std::string(output.option) + " " + output.path + " would write over the input " + line_.input;
    } else if (const std::string own = plat::Bundle::mainBundle().fileSameAs(output.path); !own.empty()) {
      clash = std::string(output.option) + " " + output.path + " would write over the program's own " + own;
    }
    if (!clash.empty()) break;
  }
  // Neither is made yet: a dangling link from one to the other would take
  // the recording into the snapshot's file, which the picture then replaces.
  if (clash.empty() && !line_.record.empty() && !line_.snapshot.empty() &&
      plat::sameFileOnceWritten(line_.record, line_.snapshot)) {
    clash = "--snapshot " + line_.snapshot + " would write over the recording " + line_.record;
  }
  if (!clash.empty()) {
    std::fprintf(stderr, "zelvo: %s; give another file\n", clash.c_str());
    return 2;
  }
  // A FIFO would hold the run until a reader came (a take) or be replaced
  // by a file (a snapshot); a folder or a socket can take neither.
  for (const Output& output : outputs) {
    if (output.path.empty()) continue;
    if (const std::string refusal = plat::outputFileRefusal(output.path); !refusal.empty())
      return fail("cannot write " + output.path + ": " + refusal);
  }
  return 0;
}

bool ZelvoProgram::checkSnapshot() {
  std::string why;
  if (line_.snapshot.empty() || plat::canWriteFileAtomically(line_.snapshot, &why)) return true;
  return fail("cannot write " + line_.snapshot + ": " + why), false;
}

void ZelvoProgram::stopWhenUnread() {
  if (plat::standardOutputFailed()) stopEarly();
}

void ZelvoProgram::stopEarly() {
  stopEarly_ = true;
  plat::RunLoop::main().stop();
}

bool ZelvoProgram::openWindow() {
  if (line_.tablet) {
    plat::UIScreen::setUserInterfaceIdiom(plat::UserInterfaceIdiom::Pad);
    plat::UIScreen::mainScreen().configure({768, 1024}, 2.0);
  } else {
    plat::UIScreen::mainScreen().configure({320, static_cast<double>(line_.screenHeight)}, 2.0);
  }
  if (line_.noWindow) return false;
  root_ = std::make_shared<plat::UIWindow>(plat::UIScreen::mainScreen().bounds());
  root_->makeKeyAndVisible();
  window_ = std::make_unique<plat::Window>(*root_, plat::Window::Options{"Zelvo", static_cast<double>(line_.scale)});
  if (window_->isHeadless()) {
    window_.reset();
    root_.reset();
    return false;
  }
  // A close the held main thread cannot read still ends the run.
  window_->setHeldCloseHandler(closeWhileHeld);
  // Tests: the first key heard holds the main thread this many seconds, as
  // a long task would.
  const char* hold = std::getenv("ZELVO_HOLD_ON_KEY");
  window_->setKeyHandler([this, holdSeconds = hold ? std::atof(hold) : 0.0](const std::string& key) mutable {
    if (holdSeconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(std::exchange(holdSeconds, 0.0)));
    if (key == "R") turnDevice();
    if (ViewController* screen = ViewController::sharedViewController(); screen && key == "Escape") {
      screen->closeOverlay();
    }
  });
  // Pushed notices show over the window's root controller.
  KOVNotifController::sharedNotifControl().setHost(std::make_shared<KOVWindowNotifHost>(root_));
  return true;
}

void ZelvoProgram::turnDevice() {
  plat::UIViewController* root = root_ ? root_->rootViewController() : nullptr;
  if (root == nullptr) return;
  root_->setDeviceOrientation(plat::isLandscape(root->interfaceOrientation()) ? plat::InterfaceOrientation::Portrait
                                                                               : plat::InterfaceOrientation::LandscapeLeft);
}

bool ZelvoProgram::storeSettings() {
  KOVSettings& settings = KOVSettings::defaultSettings();
  // A temperament whose offsets cannot be used is a fault of the table
  // file, not of the command line: said before anything is stored.
  if (line_.temperament) {
    if (const std::string fault = KOVSettings::temperamentFault(*line_.temperament); !fault.empty()) {
      return fail(fault + " (in " + PListUtils::temperamentTablePath() + ")"), false;
    }
  }
  // A stored temperament choice may still need its one-time move to the
  // current group numbering; it happens on the first read, which must come
  // before a new choice is stored, or the new one would be moved instead.
  // The defaults the main screen stores on a first start and on a new
  // version's first start come before the options, as they would come
  // before the user reached the settings pages.
  // Storing them records the version, so that the main screen does not
  // store them again over the options; it opens what's new when the run
  // starts.
  ViewController::storeFirstRunDefaults();
  newVersion_ = ViewController::storeNewVersionDefaults();
  settings.ipTemperament();
  if (line_.tile) settings.setTilesIndex(*line_.tile);
  // Values out of range (an edited or damaged file: nan among them) go
  // back to the default, said once, as a damaged file is.
  for (const std::string& repaired : settings.repairStoredValues()) {
    std::fprintf(stderr, "zelvo: warning: %s\n", repaired.c_str());
  }
  // A first run stores the concert pitch the main screen would.
  if (settings.a4() == 0) settings.setA4(440.0f);
  // The command line was checked as a whole before anything is stored.
  if (line_.a4) settings.setA4(*line_.a4);
  if (line_.transposition) settings.setTranspose(*line_.transposition);
  if (line_.temperament) settings.setIpTemperament(*line_.temperament);
  if (line_.notation) settings.setIpNotation(*line_.notation);
  if (line_.tone) {
    // The tone page's choice of note.
    settings.setCurrentOct(line_.tone->octave);
    settings.setCurrentNote(line_.tone->note);
  }
  return true;
}

bool ZelvoProgram::settingsKept() {
  const std::string failure = plat::UserDefaults::standardUserDefaults().writeFailure();
  const bool given = line_.a4 || line_.transposition || line_.temperament || line_.notation || line_.tile || line_.tone;
  if (failure.empty() || !given) return true;
  // Said once, whether the start-up's write or the end's found it.
  if (!settingsFailureSaid_) fail("cannot store the settings: " + failure + "; the options given hold for this run only");
  settingsFailureSaid_ = true;
  return false;
}

int ZelvoProgram::listDevices() {
  // A server that does not answer may well have devices.
  if (selectLive() == kAudioSessionServerHangsError) return fail("no audio input device: " + plat::AudioBackend::lastError());
  if (const int status = chooseNamedDevice(); status != 0) return status;
  if (plat::AudioSession::shared().availableInputs().empty()) return fail("no capture device was found");
  // The input page's sections, its checked rows marked.
  const auto page = inputPage();
  KOVDataSource& rows = *page->dataSource();
  plat::UITableView& table = page->table();
  for (int64_t section = 0; section < rows.numberOfSectionsInTableView(table); ++section) {
    std::printf("%s\n", rows.titleForHeaderInSection(table, section).c_str());
    for (int64_t row = 0; row < rows.numberOfRowsInSection(table, section); ++row) {
      const auto cell = rows.cellForRowAtIndexPath(table, {section, row});
      const bool checked = cell->accessoryType() == plat::TableViewCellAccessory::Checkmark;
      std::printf("  %s %s\n", checked ? "\u2713" : " ", cell->textLabel().text().c_str());
    }
  }
  if (const std::string failure = plat::standardOutputFailure(); !failure.empty()) {
    return fail("cannot write the list: " + failure);
  }
  return 0;
}

int ZelvoProgram::chooseNamedDevice() {
  if (line_.device.empty()) return 0;
  std::string error;
  const std::vector<plat::AudioSessionPort> devices = plat::AudioSession::shared().availableInputs();
  const auto device = findCaptureDevice(devices, line_.device, &error);
  if (!device) {
    std::fprintf(stderr, "zelvo: %s\nTry 'zelvo --list-devices'.\n", error.c_str());
    return 2;
  }
  // As a tap on the device's row of the input page.
  const auto row = std::find(devices.begin(), devices.end(), *device) - devices.begin();
  const auto page = inputPage();
  page->didSelectRowAtIndexPath(page->table(), {KOVInputViewController::kDevicesSection, int64_t(row)});
  return 0;
}

int ZelvoProgram::selectLiveInput() {
  const OSStatus selection = selectLive();
  // A server that does not answer lists no devices, but may well have the
  // one named.
  if (selection == kAudioSessionServerHangsError) return fail("no audio input device: " + plat::AudioBackend::lastError());
  const bool selected = selection == noErr;
  plat::AudioSession& session = plat::AudioSession::shared();
  if (const int status = chooseNamedDevice(); status != 0) return status;
  if (!selected) return fail("no audio input device: " + plat::AudioBackend::lastError());
  if (!session.inputAvailable()) return fail("the default audio device offers no input");
  return 0;
}

int ZelvoProgram::checkChannel() {
  if (!line_.channel) return 0;
  if (!line_.input.empty()) {
    // The recording's channels as the file back end offers them; one that
    // cannot be read is said when it is selected for the run.
    plat::AudioBackend backend;
    backend.kind = plat::AudioBackend::Kind::File;
    backend.inputFile = line_.input;
    if (plat::AudioBackend::select(backend) != noErr) return 0;
  }
  const auto page = inputPage();
  const int64_t channels =
      page->dataSource()->numberOfRowsInSection(page->table(), KOVInputViewController::kChannelsSection);
  if (*line_.channel <= channels) return 0;
  const std::string input = line_.input.empty() ? "the capture device" : line_.input;
  std::fprintf(stderr, "zelvo: there is no channel %d: %s has %lld channel%s\nTry 'zelvo %s'.\n", *line_.channel,
               input.c_str(), static_cast<long long>(channels), channels == 1 ? "" : "s",
               line_.input.empty() ? "--list-devices" : "--help");
  return 2;
}

void ZelvoProgram::chooseChannel() {
  if (!line_.channel) return;
  // As a tap on the channel's row of the input page.
  const auto page = inputPage();
  page->didSelectRowAtIndexPath(page->table(), {KOVInputViewController::kChannelsSection, *line_.channel - 1});
}

bool ZelvoProgram::selectRecording() {
  plat::AudioBackend backend;
  backend.kind = plat::AudioBackend::Kind::File;
  backend.inputFile = line_.input;
  const bool realTime = window_ != nullptr || line_.realTimeWithoutWindow();
  backend.paced = !realTime;
  backend.realTime = realTime;
  // In real time the recording begins once the run does, as a paced one
  // does: the take and the lines have it from its first frame.
  backend.holdInput = realTime;
  if (plat::AudioBackend::select(backend) != noErr) {
    return fail("cannot read " + line_.input + ": " + plat::AudioBackend::lastError()), false;
  }
  if (!plat::AudioSession::shared().inputAvailable()) return fail(line_.input + " holds no audio"), false;
  // A recording is one performance: all its channels are heard until one is
  // chosen, where a device's first channel feeds the tuner.
  KOVSoundEngineSettings::sharedSoundEngineSettings().setMixInputChannels(true);
  return true;
}

namespace {

// Why the engine's start (and its attempts to recover) failed.
std::string startFailure(const AGAudioController& controller) {
  std::string why = plat::AudioBackend::lastError();
  if (why.empty() && controller.lastError()) why = controller.lastError()->localizedDescription();
  return "cannot start the audio device: " + why;
}

}  // namespace

bool ZelvoProgram::audioStarted() {
  AGAudioController& controller = KOVSoundEngine::sharedSoundEngine().mainAudioController();
  if (!controller.running()) return fail(startFailure(controller)), false;
  return true;
}

bool ZelvoProgram::startRecording() {
  if (line_.record.empty()) return true;
  AGAudioController& controller = KOVSoundEngine::sharedSoundEngine().mainAudioController();
  recorder_ = std::make_shared<AGRecorder>(controller);
  // Known from the start, so that no block waits for the audio thread's
  // request to register it.
  recorder_->mixer().setVolume(1.0f, AGAudioSourceInput);
  plat::NotificationCenter::defaultCenter().addObserver(
      this,
      [this](const plat::Notification& n) {
        const auto error = plat::Error::fromValue(n.userInfo["error"]);
        recordingFailed(error ? error->localizedDescription() : "Error while saving audio");
        // A take that holds all its format can is over, and so is the run.
        if (recorder_->writer().full()) stopEarly();
      },
      AGRecorderDidEncounterErrorNotification, recorder_.get());
  plat::Error error;
  // A file that cannot be made is said below with its reason, once.
  zelvoLogHold();
  const bool begun =
      recorder_->beginRecordingToFileAtPath(line_.record, ZelvoCommandLine::recordFileType(line_.record), &error);
  zelvoLogRelease(begun);
  if (!begun) {
    recorder_.reset();
    return fail("cannot record to " + line_.record + ": " + error.localizedDescription()), false;
  }
  if (!controller.addInputReceiver(recorder_)) {
    recorder_->finishRecording();
    recorder_.reset();
    return fail("cannot record to " + line_.record + ": the input takes no more receivers"), false;
  }
  recordingStarted(line_.record);
  return true;
}

void ZelvoProgram::recordingFailed(const std::string& why) {
  if (!recordFailed_) std::fprintf(stderr, "zelvo: %s: %s\n", line_.record.c_str(), why.c_str());
  recordFailed_ = true;
}

bool ZelvoProgram::finishRecording() {
  if (!recorder_) return true;
  // A file that could not be completed (a full disk) is said below with its
  // reason, once; the engine's own line about it only with --verbose. After
  // a lost device the log is held to the end already (runLive): what the
  // device said then stays behind the run's one line.
  const bool heldToTheEnd = deviceLost_ || !restartFailure_.empty();
  zelvoLogHold();
  // The recorder stays attached (the audio thread may have stopped and could
  // not confirm a removal); once finished it records nothing.
  recorder_->finishRecording();
  recordingFinished();
  // Failures the audio thread reported since the last turn of the loop.
  KOVSoundEngine::sharedSoundEngine().mainAudioController().pollForMessageResponses();
  const std::string failure = recorder_->writer().failure();
  if (!heldToTheEnd) zelvoLogRelease(failure.empty());
  if (!failure.empty()) recordingFailed(failure);
  return !recordFailed_;
}

uint64_t ZelvoProgram::runPaced() {
  plat::RunLoop& loop = plat::RunLoop::main();
  uint64_t cycles = 0;
  // A cycle's timers may print a line; an interrupt is looked at between cycles.
  while (interruptSignal() == 0 && !stopEarly_) {
    const auto end = plat::AudioBackend::nextPacedCycle();
    if (!end) break;
    ++cycles;
    loop.runUntil(plat::hostTicksToSeconds(*end));
    // Rendered faster than real time, the recording must not outrun its
    // file: a full queue would drop audio.
    if (recorder_) recorder_->writer().waitWhileBehind();
  }
  return cycles;
}

bool ZelvoProgram::windowClosed() const { return window_ && window_->closeRequested(); }

void ZelvoProgram::runRealTime() {
  // The window's close stops the run when it is read; kept by the window,
  // it also ends a run that the stop did not reach.
  // A hidden window pauses the recording, which reads on once it shows;
  // only its end, or a restart the engine gave up on (said in one line),
  // ends the run.
  AGAudioController& controller = KOVSoundEngine::sharedSoundEngine().mainAudioController();
  plat::AudioBackend::releaseInput();
  auto poll = plat::Timer::schedule(kEndPoll, true, [this, &controller](plat::Timer&) {
    if (!controller.running() && controller.hasSystemError()) restartFailure_ = startFailure(controller);
    if (plat::AudioBackend::finished() || windowClosed() || stopEarly_ || !restartFailure_.empty()) {
      plat::RunLoop::main().stop();
    }
  });
  plat::RunLoop::main().run();
  poll->invalidate();
}

void ZelvoProgram::runLive() {
  // Each line as it comes, for whoever watches.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // A device that stops on its own (unplugged, its sound server stopped,
  // restarted or frozen) would leave the run hearing nothing and repeating
  // its last reading: the run ends, saying so once. The device is judged
  // by what it does (AGDeviceWatch): its audio arriving, else its server's
  // answer. A restart that failed after the
  // engine's attempts (the window shown again) ends the run as a failed
  // start does. What the engine says in the meantime (its messages to an
  // audio thread that no longer runs time out, its attempts to recover)
  // shows only with --verbose: log lines wait for the next look at the
  // device, which lets them out while it runs.
  AGAudioController& controller = KOVSoundEngine::sharedSoundEngine().mainAudioController();
  plat::AudioBackend::releaseInput();
  zelvoLogHold();
  AGDeviceWatch device(controller);
  auto watch = plat::Timer::schedule(AGDeviceWatch::kLookInterval, true, [this, &controller, &device](plat::Timer&) {
    if (windowClosed() || stopEarly_) {
      plat::RunLoop::main().stop();
      return;
    }
    const AGDeviceWatch::Verdict verdict = device.look(plat::hostTimeSeconds());
    if (verdict == AGDeviceWatch::Verdict::Runs || verdict == AGDeviceWatch::Verdict::Paused) {
      zelvoLogRelease(true);
      zelvoLogHold();
      return;
    }
    // A request that came first ends the run as a request: its sound server
    // may have been ended with it (a logout).
    if (interruptSignal() == 0) {
      if (verdict == AGDeviceWatch::Verdict::RestartFailed) restartFailure_ = startFailure(controller);
      else deviceLost_ = true;
    }
    plat::RunLoop::main().stop();
  });
  plat::RunLoop::main().run();
  watch->invalidate();
  // Held on after a lost device until the program ends.
  if (!deviceLost_ && restartFailure_.empty()) zelvoLogRelease(true);
}
