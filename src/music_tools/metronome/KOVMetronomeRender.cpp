#include "music_tools/metronome/KOVMetronomeRender.h"

#include <memory>

#include <cstdio>

#include "audio/AudioBackend.h"
#include "audio/ExtAudioFile.h"
#include "audio_engine/AGAudioController.h"
#include "audio_engine/AGDeviceWatch.h"
#include "foundation/Bundle.h"
#include "foundation/RunLoop.h"
#include "foundation/Timer.h"
#include "music_tools/metronome/KOVMetronomeData.h"
#include "music_tools/metronome/KOVMetronomeSettings.h"
#include "music_tools/metronome/KOVMetronomeUtils.h"
#include "music_tools/metronome/Looper.h"
#include "sys/HostTime.h"

namespace {

// A controller with the metronome as its one channel, playing before the
// device starts, so that the first cycle begins the first bar.
struct Session {
  std::unique_ptr<AGAudioController> controller;
  std::shared_ptr<KOVMetronomeUtils> metronome;

  ~Session() {
    if (controller) controller->stop();
    controller.reset();
    plat::AudioBackend::select({});
  }

  bool start(KOVMetronomeData& data, KOVMetronomeSettings& settings, int32_t tone, std::string& error) {
    controller = std::make_unique<AGAudioController>(AGAudioController::nonInterleaved16BitStereoAudioDescription(),
                                                     false);
    metronome = std::make_shared<KOVMetronomeUtils>(data, settings, *controller, plat::Bundle::mainBundle());
    settings.setTone(tone);
    metronome->reload();
    // The clips asked for must be the ones heard, not the fallback pulse.
    if (tone != KOVMetronomeUtils::kMutedTone) {
      for (const std::string& why : metronome->looper().loadErrors()) error.append(error.empty() ? "" : "; ").append(why);
      if (!error.empty()) return false;
    }
    controller->addChannels({metronome});
    metronome->setPlay(true);
    if (controller->start()) return true;
    error = plat::AudioBackend::lastError();
    if (error.empty() && controller->lastError()) error = controller->lastError()->localizedDescription();
    if (error.empty()) error = "cannot start the audio device";
    return false;
  }
};

}  // namespace

std::optional<int64_t> KOVTapMetronome(KOVMetronomeData& data, KOVMetronomeSettings& settings,
                                       const std::vector<double>& taps) {
  // The taps' times are given, not waited for: the clock runs virtual for them.
  const bool wasVirtual = plat::Clock::isVirtual();
  if (!wasVirtual) plat::Clock::useVirtualTime(plat::hostTime());
  std::optional<int64_t> tempo;
  {
    // The metronome's controller is never started: only its timers run.
    AGAudioController controller(AGAudioController::nonInterleaved16BitStereoAudioDescription(), false);
    const auto metronome = std::make_shared<KOVMetronomeUtils>(data, settings, controller, plat::Bundle::mainBundle());
    plat::RunLoop& loop = plat::RunLoop::current();
    for (size_t i = 0; i < taps.size(); ++i) {
      if (i > 0) loop.runFor(taps[i] - taps[i - 1]);
      if (const int32_t set = metronome->tap()) tempo = set;
    }
  }
  if (!wasVirtual) plat::Clock::useRealTime();
  return tempo;
}

namespace {

// The frames of one bar at the records' tempo; 0 when the tempo is not above 0.
uint64_t barFramesOf(KOVMetronomeData& data, KOVMetronomeSettings& settings) {
  const Looper::RenderState state{data.playString(), data.beat(), data.note(), data.bpm(), settings.bpmMeasure};
  const int64_t bpm = Looper::bpmLooper(state);
  if (bpm <= 0) return 0;
  return static_cast<uint64_t>(60.0 / static_cast<double>(bpm) * static_cast<double>(data.beat()) *
                               settings.sampleRate());
}

std::string hoursAndMinutes(double seconds) {
  const auto minutes = static_cast<unsigned long long>(seconds / 60);
  char text[48];
  std::snprintf(text, sizeof text, "%llu h %02llu min", minutes / 60, minutes % 60);
  return text;
}

}  // namespace

std::string KOVMetronomeOutputRefusal(KOVMetronomeData& data, KOVMetronomeSettings& settings, uint64_t bars,
                                      const std::string& path) {
  const AudioFileTypeID type = plat::AudioBackend::outputFileType(path);
  // The file back end writes 16-bit stereo to a WAV or AIFF file.
  const double rate = settings.sampleRate();
  const uint64_t most = plat::ExtAudioFile::largestFileFrames(type, makeLinearPCMFormat(rate, 2, 16, 0));
  const uint64_t frames = barFramesOf(data, settings) * bars;
  if (most == 0 || frames <= most) return "";
  return "--out " + path + " would hold " + hoursAndMinutes(static_cast<double>(frames) / rate) +
         " of audio, past the 4 GiB a " + (type == kAudioFileWAVEType ? "WAV" : "AIFF") + " file holds (" +
         hoursAndMinutes(static_cast<double>(most) / rate) + " here); write a CAF or FLAC file (.caf, .flac)";
}

std::optional<uint64_t> KOVRenderMetronome(KOVMetronomeData& data, KOVMetronomeSettings& settings, uint64_t bars,
                                           int32_t tone, const std::string& path, std::string& error,
                                           const std::function<bool()>& stop) {
  const uint64_t barFrames = barFramesOf(data, settings);
  if (barFrames == 0) {
    error = "the tempo must be above 0";
    return std::nullopt;
  }
  plat::AudioBackend backend;
  backend.kind = plat::AudioBackend::Kind::File;
  backend.outputFile = path;
  backend.maxFrames = barFrames * bars;
  if (plat::AudioBackend::select(backend) != noErr) {
    error = plat::AudioBackend::lastError();
    return std::nullopt;
  }
  Session session;
  if (!session.start(data, settings, tone, error)) return std::nullopt;
  // The bar and beat notices go on while the device writes.
  plat::RunLoop& loop = plat::RunLoop::current();
  bool stopped = false;
  while (!plat::AudioBackend::waitUntilFinished(0.02)) {
    while (loop.runOnce(0)) {
    }
    if (stop && stop()) {
      stopped = true;
      break;
    }
  }
  session.controller->stop();  // closes the file, its sizes those of what it holds
  error = plat::AudioBackend::outputFailure();
  if (!error.empty() || stopped) return std::nullopt;
  return backend.maxFrames;
}

bool KOVPlayMetronome(KOVMetronomeData& data, KOVMetronomeSettings& settings, int32_t tone,
                      const std::function<void()>& started, std::string& error) {
  plat::AudioBackend backend;
  backend.kind = plat::AudioBackend::Kind::Live;
  if (plat::AudioBackend::select(backend) != noErr) {
    error = plat::AudioBackend::lastError();
    return false;
  }
  Session session;
  if (!session.start(data, settings, tone, error)) return false;
  if (started) started();
  // It plays until a signal, or until its device stops on its own.
  plat::RunLoop& loop = plat::RunLoop::current();
  AGDeviceWatch device(*session.controller);
  bool lost = false;
  auto watch = plat::Timer::schedule(AGDeviceWatch::kLookInterval, true, [&](plat::Timer&) {
    switch (device.look(plat::hostTimeSeconds())) {
      case AGDeviceWatch::Verdict::Runs:
      case AGDeviceWatch::Verdict::Paused:
        return;
      case AGDeviceWatch::Verdict::RestartFailed:
        error = plat::AudioBackend::lastError();
        if (error.empty()) error = "cannot start the audio device";
        break;
      case AGDeviceWatch::Verdict::Lost:
        error = AGDeviceWatch::kLostLine;
        break;
    }
    lost = true;
    loop.stop();
  });
  loop.run();
  watch->invalidate();
  // The play is the process's last: its device's stream is left to the
  // exit rather than ended under a sound server that may be going with it.
  plat::AudioBackend::leaveDevicesToExit();
  return !lost;
}
