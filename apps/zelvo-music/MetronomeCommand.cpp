#include "MetronomeCommand.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <ostream>

#include "music_tools/metronome/KOVMetronomeData.h"
#include "music_tools/metronome/KOVMetronomeRender.h"
#include "music_tools/metronome/KOVMetronomeSettings.h"

namespace {

constexpr const char* kUsage =
    "usage: zelvo-music metronome --bpm N --beats N --bars N [--acc S] [--subdivision S] [--poly S/S] "
    "[--sounds DIR] --out FILE.wav\n";

std::optional<int64_t> number(const std::string& text) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

int runMetronomeCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::map<std::string, std::string> options;
  for (size_t i = 0; i < args.size(); i += 2) {
    static const char* const kKnown[] = {"--bpm",         "--beats", "--bars",   "--acc",
                                         "--subdivision", "--poly",  "--sounds", "--out"};
    if (std::find(std::begin(kKnown), std::end(kKnown), args[i]) == std::end(kKnown) || i + 1 >= args.size()) {
      err << "metronome: unknown or incomplete option \"" << args[i] << "\"\n" << kUsage;
      return 2;
    }
    options[args[i]] = args[i + 1];
  }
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
  data->setBeat(beats);
  if (options.count("--acc")) {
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
    data->setPolyRhythmBeatBased1(poly.substr(0, slash));
    data->setPolyRhythmBeatBased2(poly.substr(slash + 1));
    data->setRhythmMode(1);
  }

  std::string error;
  const auto total = KOVRenderMetronomeClicks(*data, *settings, static_cast<uint64_t>(bars), options["--sounds"],
                                              options["--out"], error);
  if (!total) {
    err << "metronome: " << error << "\n";
    return 1;
  }
  const double rate = settings->sampleRate();
  out << "wrote " << bars << " bars, " << *total << " frames (" << static_cast<double>(*total) / rate << " s) to "
      << options["--out"] << "\n";
  return 0;
}
