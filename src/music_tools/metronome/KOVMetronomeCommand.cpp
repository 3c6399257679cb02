/*
 * Renders a metronome pattern to a stereo WAV file without an audio device. Options are checked
 * first and copied into a fresh data model, from which a Looper fills buffers of varying size.
 * Each buffer is converted to interleaved floats and written before the next is filled. The result
 * is 0 on success, 1 when the file cannot be written and 2 for bad options.
 */
#include "music_tools/metronome/KOVMetronomeCommand.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <ostream>

#include "audio/ExtAudioFile.h"
#include "foundation/Bundle.h"
#include "music_tools/metronome/KOVMetronomeData.h"
#include "music_tools/metronome/KOVMetronomeSettings.h"
#include "music_tools/metronome/Looper.h"

namespace {

constexpr const char* kUsage =
    "usage: zelvo-music metronome --bpm N --beats N --bars N [--acc S] [--subdivision S] [--poly S/S] "
    "[--sounds DIR] --out FILE.wav\n";

// Uneven buffer sizes, as a device would hand them over.
constexpr uint32_t kBufferSizes[] = {512, 17, 4099, 1000, 256, 3};

// The whole text must be a number: "120" gives 120, while "120x", an empty text or an overflowing
// value gives none.
std::optional<int64_t> number(const std::string& text) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// 8.24 to float, clamped: a clip may hold more than full scale.
float toFloat(int32_t sample) { return std::clamp(static_cast<float>(sample) / 16777216.0f, -1.0f, 1.0f); }

std::string soundPath(const std::optional<std::string>& directory, const char* name) {
  if (directory) return *directory + "/" + name;
  return plat::Bundle::mainBundle().pathForResource(name, "");
}

}  // namespace

int runMetronomeCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::map<std::string, std::string> options;
  // Options come as key and value pairs, hence the step of two. A key without a value is refused,
  // and a repeated key keeps its last value.
  for (size_t i = 0; i < args.size(); i += 2) {
    static const char* const kKnown[] = {"--bpm", "--beats", "--bars", "--acc", "--subdivision", "--poly", "--sounds",
                                         "--out"};
    if (std::find(std::begin(kKnown), std::end(kKnown), args[i]) == std::end(kKnown) || i + 1 >= args.size()) {
      err << "metronome: unknown or incomplete option \"" << args[i] << "\"\n" << kUsage;
      return 2;
    }
    options[args[i]] = args[i + 1];
  }
  // Leaves the target untouched and answers false when the option is absent or is not a number.
  auto read = [&](const char* key, int64_t& into) {
    auto it = options.find(key);
    auto value = it == options.end() ? std::nullopt : number(it->second);
    if (value) into = *value;
    return value.has_value();
  };
  int64_t bpm = 0, beats = 0, bars = 0;
  const bool given = read("--bpm", bpm) && read("--beats", beats) && read("--bars", bars);
  if (!given || !options.count("--out") || bpm <= 0 || bpm > 1000 || beats < 1 || beats > 16 || bars < 1 ||
      bars > 10000) {
    err << "metronome: --bpm (1-1000), --beats (1-16), --bars (1-10000) and --out are needed\n" << kUsage;
    return 2;
  }

  auto data = std::static_pointer_cast<KOVMetronomeData>(KOVMetronomeData::staticClass().make());
  auto settings = std::static_pointer_cast<KOVMetronomeSettings>(KOVMetronomeSettings::staticClass().make());
  data->setBpm(bpm);
  // Must come before the accents, because setBeat resizes the accent text to the new beat count.
  data->setBeat(beats);
  if (options.count("--acc")) {
    // Checked before setAcc, which would otherwise change the beat count to the text's length.
    if (options["--acc"].size() != static_cast<size_t>(beats)) {
      err << "metronome: --acc needs one accent per beat\n";
      return 2;
    }
    data->setAcc(options["--acc"]);
  }
  if (options.count("--subdivision")) {
    if (options["--subdivision"].empty()) {
      err << "metronome: --subdivision needs at least one slot\n";
      return 2;
    }
    data->setSubdivision(options["--subdivision"]);
  }
  if (options.count("--poly")) {
    const std::string& poly = options["--poly"];
    const size_t slash = poly.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == poly.size()) {
      err << "metronome: --poly takes two voices, as 444/5555\n";
      return 2;
    }
    // "444/5555" gives the voices "444" and "5555"; the checks above ensure that neither is empty.
    data->setPolyRhythmBeatBased1(poly.substr(0, slash));
    data->setPolyRhythmBeatBased2(poly.substr(slash + 1));
    data->setRhythmMode(1);
  }

  std::optional<std::string> sounds;
  if (options.count("--sounds")) sounds = options["--sounds"];
  Looper looper(*data, *settings);
  looper.loadSounds({soundPath(sounds, "click-accent.wav"), soundPath(sounds, "click-beat.wav"),
                     soundPath(sounds, "click-sub.wav")});
  looper.setPlay(true);

  const double rate = settings->sampleRate();
  // At 120 bpm, 4 beats and a rate of 44100 this is 0.5 * 4 * 44100 = 88200 frames. Any fraction
  // is dropped per bar, so the total is a whole multiple of this number.
  const uint64_t barFrames = static_cast<uint64_t>(60.0 / static_cast<double>(bpm) * static_cast<double>(beats) * rate);
  const uint64_t total = barFrames * static_cast<uint64_t>(bars);

  std::unique_ptr<plat::ExtAudioFile> file;
  std::string message;
  const auto fileFormat = makeLinearPCMFormat(rate, 2, 16, kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked);
  // The file object is used only if create succeeded, which the short-circuit ensures. The client
  // format is float while the file holds 16-bit integers, so the file object does the conversion.
  if (plat::ExtAudioFile::create(options["--out"], kAudioFileWAVEType, fileFormat, file, &message) != 0 ||
      file->setClientDataFormat(makeLinearPCMFormat(rate, 2, 32, kAudioFormatFlagsNativeFloatPacked)) != 0) {
    err << "metronome: cannot write " << options["--out"] << ": " << message << "\n";
    return 1;
  }

  // 4099 is the largest entry of kBufferSizes; a larger entry there needs larger buffers here.
  std::vector<int32_t> left(4099), right(4099);
  std::vector<float> interleaved(2 * 4099);
  uint64_t done = 0;
  for (size_t call = 0; done < total; ++call) {
    // The last buffer is cut to the frames still due, so the file ends exactly at the total.
    const uint32_t frames =
        static_cast<uint32_t>(std::min<uint64_t>(kBufferSizes[call % std::size(kBufferSizes)], total - done));
    looper.fillLeftBuffer(left.data(), right.data(), frames);
    for (uint32_t f = 0; f < frames; ++f) {
      interleaved[2 * f] = toFloat(left[f]);
      interleaved[2 * f + 1] = toFloat(right[f]);
    }
    AudioBufferList list;
    list.mNumberBuffers = 1;
    // One interleaved buffer of two channels: 512 frames take 512 * 2 * 4 = 4096 bytes.
    list.mBuffers[0] = {2, frames * 2 * static_cast<UInt32>(sizeof(float)), interleaved.data()};
    if (file->write(frames, list) != 0) {
      err << "metronome: cannot write " << options["--out"] << "\n";
      return 1;
    }
    looper.postPendingNotices();
    done += frames;
  }
  // Closing can fail too, so success is reported only after it.
  if (file->close() != 0) {
    err << "metronome: cannot write " << options["--out"] << "\n";
    return 1;
  }
  out << "wrote " << bars << " bars, " << total << " frames (" << static_cast<double>(total) / rate << " s) to "
      << options["--out"] << "\n";
  return 0;
}
