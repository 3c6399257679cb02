/*
 * Turns the words after "metronome" into a tempo, a beat pattern and a sound set, then either
 * plays them live or renders a number of bars into a file. runMetronomeCommand() first gathers the
 * options in a map, checks them and the output file, and only then fills the data and settings
 * objects that tapping, playing and rendering share. Taps are run through those objects before the
 * sound, so a tapped tempo replaces the one given. Everything that can be refused is refused
 * before outputStarted(), which keeps a usage error from touching the file. From there until
 * outputClosed() an interrupt is a flag that the renderer polls.
 */
#include "MetronomeCommand.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <ostream>

#include "MusicOutputInterrupt.h"
#include "ZelvoInterrupt.h"
#include "audio/AudioBackend.h"
#include "foundation/Bundle.h"
#include "foundation/Files.h"
#include "music_tools/metronome/KOVMetronomeData.h"
#include "music_tools/metronome/KOVMetronomeRender.h"
#include "music_tools/metronome/KOVMetronomeSettings.h"
#include "music_tools/metronome/KOVMetronomeUtils.h"

namespace {

// The limits told here for taps are those tapTimes() enforces, so the two change together.
constexpr const char* kMetronomeUsage =
    "usage: zelvo-music metronome (--bpm N | --taps T,T,... | both) --beats N [--acc S] [--subdivision S]\n"
    "                             [--poly S/S] [--tone N] (--bars N --out FILE.wav | --play)\n"
    "--taps taps the tempo before it plays, at the times T in seconds (ascending, 0 to 600):\n"
    "five taps give the tempo of their last four intervals; without one, --bpm plays.\n";

// Tap times: seconds between commas, ascending, 0 to 600, at most 100 of them.
std::optional<std::vector<double>> tapTimes(const std::string& text) {
  // The loop runs while `from` <= size, not <, so that an empty last part is still read and
  // refused: "0,1," fails on the nothing after its last comma, and an empty text fails at once.
  // For "0,0.5" the first comma is at 1, the second part ends at the size, 5, and `from` becomes
  // 6, which ends the loop.
  std::vector<double> taps;
  for (size_t from = 0; from <= text.size();) {
    const size_t comma = std::min(text.find(',', from), text.size());
    double t = 0;
    const auto [end, ec] = std::from_chars(text.data() + from, text.data() + comma, t);
    // The range test is written as a negation so that "nan", which from_chars reads, fails it too.
    // The count is tested before the push, so the 101st time is refused. Equal neighbours pass,
    // since only a time below the one before it is out of order.
    if (ec != std::errc() || end != text.data() + comma || !(t >= 0 && t <= 600) || taps.size() == 100 ||
        (!taps.empty() && t < taps.back())) {
      return std::nullopt;
    }
    taps.push_back(t);
    from = comma + 1;
  }
  return taps;
}

// Takes the text only when all of it is one decimal integer: "12x" stops before the end and is
// refused, as are an empty text, a leading "+" and a value that does not fit 64 bits.
std::optional<int64_t> number(const std::string& text) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Hands back status 2 so that a caller can print and return in one statement.
int usage(std::ostream& err, const std::string& message) {
  err << "metronome: " << message << "\n" << kMetronomeUsage;
  return 2;
}

}  // namespace

int runMetronomeCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::map<std::string, std::string> options;
  bool live = false;
  for (size_t i = 0; i < args.size(); ++i) {
    static const char* const kKnown[] = {"--bpm",  "--beats", "--bars", "--acc", "--subdivision",
                                         "--poly", "--tone",  "--out",  "--taps"};
    if (args[i] == "--play") {
      live = true;
      continue;
    }
    // An unknown word and a known option standing last without its value share one message.
    if (std::find(std::begin(kKnown), std::end(kKnown), args[i]) == std::end(kKnown) || i + 1 >= args.size()) {
      return usage(err, std::string("unknown or incomplete option \"").append(args[i]).append("\""));
    }
    // The next word is the value whatever it looks like, so "--out --play" names a file and does
    // not start live play. An option given twice keeps its last value.
    options[args[i]] = args[i + 1];
    ++i;
  }
  // Leaves `into` as it was when the option is absent or no number, so the zeros set below still
  // mean "not given" afterwards.
  auto read = [&](const char* key, int64_t& into) {
    auto it = options.find(key);
    auto value = it == options.end() ? std::nullopt : number(it->second);
    if (value) into = *value;
    return value.has_value();
  };
  int64_t bpm = 0, beats = 0, bars = 0, tone = 0;
  const bool tapping = options.count("--taps") > 0, given = options.count("--bpm") > 0;
  // A --bpm that is present must be valid even when taps are given as well, because it is what
  // plays if the taps yield no tempo. After this test bpm is 0 exactly when only --taps was given,
  // and later steps rely on that.
  if ((given && (!read("--bpm", bpm) || bpm <= 0 || bpm > 1000)) || (!given && !tapping) || !read("--beats", beats) ||
      beats < 1 || beats > 16) {
    return usage(err, "--bpm (1-1000) or --taps, and --beats (1-16) are needed");
  }
  std::vector<double> taps;
  if (tapping) {
    auto times = tapTimes(options["--taps"]);
    if (!times) return usage(err, "--taps takes up to 100 times in seconds, ascending, 0 to 600, as 0,0.5,1");
    taps = std::move(*times);
  }
  // The two flags are equal when both or neither of --play and --out were given, and both cases
  // are refused.
  if (live == (options.count("--out") > 0)) return usage(err, "one of --out FILE.wav and --play is needed");
  if (live && options.count("--bars")) return usage(err, "--play plays until Ctrl-C; --bars goes with --out");
  // In live play bars stays 0 and is not used.
  if (!live && (!read("--bars", bars) || bars < 1 || bars > 10000)) {
    return usage(err, "--out needs --bars (1-10000)");
  }
  if (!live && plat::AudioBackend::outputFileType(options["--out"]) == 0) {
    return usage(err, "--out takes a " + plat::AudioBackend::outputFileExtensions() + " file name, not '" +
                          options["--out"] + "'");
  }
  // The clicks are the bundle's sounds: rendering over one would destroy it.
  if (const std::string own = live ? std::string() : plat::Bundle::mainBundle().fileSameAs(options["--out"]);
      !own.empty()) {
    err << "metronome: --out " << options["--out"] << " would write over the program's own " << own
        << "; give another file\n";
    // Status 2, as for a usage error: another file name mends it. The refusal below, which comes
    // from the state of the path, gives 1.
    return 2;
  }
  if (const std::string refusal = live ? std::string() : plat::outputFileRefusal(options["--out"]);
      !refusal.empty()) {
    err << "metronome: cannot write " << options["--out"] << ": " << refusal << "\n";
    return 1;
  }
  if (options.count("--tone")) {
    // The number of valid sets is read from the bundle's table, so adding a set there widens the
    // range without a change here.
    const size_t sets =
        KOVMetronomeUtils::loadDictPlistInBundle("Sounds", plat::Bundle::mainBundle())["sounds"].arrayValue().size();
    // The sign is tested before the cast, since a negative tone would turn into a huge unsigned
    // number. The muted tone lies outside the table's range and is let through by name.
    if (!read("--tone", tone) || ((tone < 0 || static_cast<uint64_t>(tone) >= sets) &&
                                  tone != KOVMetronomeUtils::kMutedTone)) {
      return usage(err, std::string("--tone takes a sound set from 0 to ")
                            .append(std::to_string(sets == 0 ? 0 : sets - 1))
                            .append(", or 999 for silence"));
    }
  }

  // static_pointer_cast checks nothing at run time, so each cast relies on the class object making
  // an instance of that same class.
  auto data = std::static_pointer_cast<KOVMetronomeData>(KOVMetronomeData::staticClass().make());
  auto settings = std::static_pointer_cast<KOVMetronomeSettings>(KOVMetronomeSettings::staticClass().make());
  // With taps alone bpm is still 0 and must not be set; the data keeps its own tempo until the
  // taps change it.
  if (bpm > 0) data->setBpm(bpm);
  data->setBeat(beats);
  if (options.count("--acc")) {
    // One character stands for one beat, so --beats 4 takes exactly four.
    if (options["--acc"].size() != static_cast<size_t>(beats)) return usage(err, "--acc needs one accent per beat");
    data->setAcc(options["--acc"]);
  }
  if (options.count("--subdivision")) {
    if (options["--subdivision"].empty()) return usage(err, "--subdivision needs at least one slot");
    data->setSubdivision(options["--subdivision"]);
  }
  if (options.count("--poly")) {
    const std::string& poly = options["--poly"];
    // Split at the first slash, with neither side empty: "444/5555" gives the voices "444" and
    // "5555", while "/5555" and "444/" are refused.
    const size_t slash = poly.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == poly.size()) {
      return usage(err, "--poly takes two voices, as 444/5555");
    }
    data->setPolyRhythmBeatBased1(poly.substr(0, slash));
    data->setPolyRhythmBeatBased2(poly.substr(slash + 1));
    data->setRhythmMode(1);
  }

  if (tapping) {
    // Works on the same data object that is played later, so a tempo found here is already in
    // place for the sound.
    const auto tapped = KOVTapMetronome(*data, *settings, taps);
    if (!tapped && bpm == 0) {
      // The limits themselves are excluded, hence one above the least and one below the greatest.
      return usage(err, std::string("the taps give no tempo (it takes five taps, ")
                            .append(std::to_string(settings->minBpm + 1))
                            .append(" to ")
                            .append(std::to_string(settings->maxBpm - 1))
                            .append(" bpm) and there is no --bpm"));
    }
    if (tapped) {
      out << "taps: " << *tapped << " bpm\n";
    } else {
      out << "taps: no tempo, " << bpm << " bpm\n";
    }
    // Read back from the data, so that the line printed below names the tempo that plays, whether
    // it came from the taps or from --bpm.
    bpm = data->bpm();
  }

  std::string error;
  if (live) {
    const bool played = KOVPlayMetronome(
        *data, *settings, static_cast<int32_t>(tone),
        [&] {
          // Flushed because the play then goes on until Ctrl-C, and a buffered line would stay
          // unseen all that time.
          out << "playing " << bpm << " bpm in " << beats << "; Ctrl-C stops\n" << std::flush;
          runStarted();
        },
        error);
    // A request ends the play as a request, also when the device went with
    // it (a logout ends the sound server too).
    if (const int signal = interruptSignal()) endByInterrupt(signal);
    if (!played) {
      err << "metronome: " << error << "\n";
      return 1;
    }
    return 0;
  }
  // Refused before anything is written: the file could not describe it.
  if (const std::string refusal = KOVMetronomeOutputRefusal(*data, *settings, static_cast<uint64_t>(bars), options["--out"]);
      !refusal.empty()) {
    err << "metronome: " << refusal << "\n";
    return 2;
  }
  // Ctrl-C stops the writing where it is; the file is closed readable.
  outputStarted(options["--out"], true);
  // outputInterrupted is passed as a function for the renderer to ask while it writes; that is how
  // a request reaches it.
  const auto total = KOVRenderMetronome(*data, *settings, static_cast<uint64_t>(bars), static_cast<int32_t>(tone),
                                        options["--out"], error, outputInterrupted);
  // Must come before every return below: a request already made waits two seconds for this call
  // and then removes the file as unfinished.
  outputClosed();
  if (!total && !error.empty()) {
    err << "metronome: " << error << "\n";
    return 1;
  }
  // Tested before *total is read. A request that arrives after the last frame also ends here, with
  // status 1, though the file is then whole.
  if (outputInterrupted()) {
    err << "metronome: interrupted; " << options["--out"] << " holds what was written until then\n";
    return 1;
  }
  const double rate = settings->sampleRate();
  // Frames over frames per second: 88200 frames at a rate of 44100 print as 2 s.
  out << "wrote " << bars << " bars, " << *total << " frames (" << static_cast<double>(*total) / rate << " s) to "
      << options["--out"] << "\n";
  return 0;
}
