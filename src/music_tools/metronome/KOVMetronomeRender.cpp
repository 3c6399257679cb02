#include "music_tools/metronome/KOVMetronomeRender.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "audio/ExtAudioFile.h"
#include "foundation/Bundle.h"
#include "music_tools/metronome/KOVMetronomeData.h"
#include "music_tools/metronome/KOVMetronomeSettings.h"
#include "music_tools/metronome/Looper.h"

namespace {

constexpr uint32_t kBufferSizes[] = {512, 17, 4099, 1000, 256, 3};
constexpr uint32_t kLargestBuffer = 4099;

// 8.24 to float, clamped: a clip may hold more than full scale.
float toFloat(int32_t sample) { return std::clamp(static_cast<float>(sample) / 16777216.0f, -1.0f, 1.0f); }

std::string soundPath(const std::string& directory, const char* name) {
  if (!directory.empty()) return directory + "/" + name;
  return plat::Bundle::mainBundle().pathForResource(name, "");
}

}  // namespace

std::optional<uint64_t> KOVRenderMetronomeClicks(KOVMetronomeData& data, KOVMetronomeSettings& settings, uint64_t bars,
                                                 const std::string& soundsDirectory, const std::string& path,
                                                 std::string& error) {
  Looper looper(data, settings);
  looper.loadSounds({soundPath(soundsDirectory, "click-accent.wav"), soundPath(soundsDirectory, "click-beat.wav"),
                     soundPath(soundsDirectory, "click-sub.wav")});
  // Clicks asked for by name must be the ones heard, not the fallback pulse.
  if (!soundsDirectory.empty() && !looper.loadErrors().empty()) {
    error.clear();
    for (const std::string& why : looper.loadErrors()) error += (error.empty() ? "" : "; ") + why;
    return std::nullopt;
  }
  looper.setPlay(true);

  const double rate = settings.sampleRate();
  const uint64_t barFrames =
      static_cast<uint64_t>(60.0 / static_cast<double>(data.bpm()) * static_cast<double>(data.beat()) * rate);
  const uint64_t total = barFrames * bars;

  std::unique_ptr<plat::ExtAudioFile> file;
  std::string message;
  const auto fileFormat = makeLinearPCMFormat(rate, 2, 16, kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked);
  if (plat::ExtAudioFile::create(path, kAudioFileWAVEType, fileFormat, file, &message) != 0 ||
      file->setClientDataFormat(makeLinearPCMFormat(rate, 2, 32, kAudioFormatFlagsNativeFloatPacked)) != 0) {
    error = "cannot write " + path + ": " + message;
    return std::nullopt;
  }

  std::vector<int32_t> left(kLargestBuffer), right(kLargestBuffer);
  std::vector<float> interleaved(2 * kLargestBuffer);
  uint64_t done = 0;
  for (size_t call = 0; done < total; ++call) {
    const uint32_t frames =
        static_cast<uint32_t>(std::min<uint64_t>(kBufferSizes[call % std::size(kBufferSizes)], total - done));
    looper.fillLeftBuffer(left.data(), right.data(), frames);
    for (uint32_t f = 0; f < frames; ++f) {
      interleaved[2 * f] = toFloat(left[f]);
      interleaved[2 * f + 1] = toFloat(right[f]);
    }
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0] = {2, frames * 2 * static_cast<UInt32>(sizeof(float)), interleaved.data()};
    if (file->write(frames, list) != 0) {
      error = "cannot write " + path;
      return std::nullopt;
    }
    looper.postPendingNotices();
    done += frames;
  }
  if (file->close() != 0) {
    error = "cannot write " + path;
    return std::nullopt;
  }
  return total;
}
