#include "ZelvoCommandLine.h"

#include <charconv>
#include <cmath>

#include "app/PListUtils.h"

namespace {

bool parseNumber(const std::string& text, double* value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, *value);
  return ec == std::errc() && ptr == end && std::isfinite(*value);
}

std::string listOf(const plat::Value& groups, const char* key) {
  std::string out;
  for (const plat::Value& group : groups.arrayValue()) {
    for (const plat::Value& entry : group.arrayValue()) {
      const std::string& name = key ? entry[key].stringValue() : entry.stringValue();
      if (!name.empty()) out += "      " + name + "\n";
    }
  }
  return out;
}

}  // namespace

std::optional<ZelvoCommandLine> ZelvoCommandLine::parse(const std::vector<std::string>& args, std::string* error) {
  ZelvoCommandLine line;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string value;
    bool hasValue = false;
    std::string name = arg;
    if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      hasValue = true;
    }
    const auto takeValue = [&]() -> bool {
      if (hasValue) return true;
      if (i + 1 >= args.size()) {
        *error = "option " + name + " needs a value";
        return false;
      }
      value = args[++i];
      return true;
    };

    if (name == "-h" || name == "--help") {
      line.help = true;
    } else if (name == "-i" || name == "--input") {
      if (!takeValue()) return std::nullopt;
      if (value.empty()) {
        *error = "option --input needs a file name";
        return std::nullopt;
      }
      line.input = value;
    } else if (name == "--a4") {
      if (!takeValue()) return std::nullopt;
      double hz = 0;
      if (!parseNumber(value, &hz) || hz < 390 || hz > 490) {
        *error = "--a4 takes a concert pitch from 390 to 490 Hz, not \"" + value + "\"";
        return std::nullopt;
      }
      line.a4 = static_cast<float>(hz);
    } else if (name == "--temperament") {
      if (!takeValue()) return std::nullopt;
      line.temperament = value;
    } else if (name == "--transposition") {
      if (!takeValue()) return std::nullopt;
      double semitones = 0;
      if (!parseNumber(value, &semitones) || semitones != std::trunc(semitones) || semitones < -6 || semitones > 6) {
        *error = "--transposition takes whole semitones from -6 to 6, not \"" + value + "\"";
        return std::nullopt;
      }
      line.transposition = static_cast<int>(semitones);
    } else if (name == "--notation") {
      if (!takeValue()) return std::nullopt;
      line.notation = value;
    } else if (!arg.empty() && arg[0] == '-') {
      *error = "unknown option " + arg;
      return std::nullopt;
    } else {
      *error = "unexpected argument \"" + arg + "\" (a recording is given with --input)";
      return std::nullopt;
    }
  }
  return line;
}

std::string ZelvoCommandLine::usage() {
  return "Usage: zelvo [--input FILE] [--a4 HZ] [--temperament NAME] [--transposition N] [--notation NAME]\n"
         "\n"
         "Listens to a recording (WAV or FLAC, any rate, mono or stereo) or to the default\n"
         "capture device, and prints ten times a second the note the tuner hears:\n"
         "  seconds into the input, note and octave, deviation in cents, frequency.\n"
         "  e.g.  1.20  A4  +0.3 Cents  440.1 Hz\n"
         "With a recording the program runs as fast as it can and prints the same lines\n"
         "every time; on the live input it runs until Ctrl-C.\n"
         "\n"
         "Options (the settings are stored, as the settings pages would, and kept for\n"
         "the next run):\n"
         "  -i, --input FILE       read FILE instead of the live input\n"
         "      --a4 HZ            concert pitch A4, 390 to 490 Hz (first run: 440)\n"
         "      --temperament NAME one of:\n" +
         listOf(PListUtils::getTemperaments(), "Name") +
         "      --transposition N  semitones, -6 to 6\n"
         "      --notation NAME    note names, one of:\n" +
         listOf(PListUtils::getNotation(), nullptr) +
         "  -h, --help             this text\n"
         "\n"
         "Settings live under $ZELVO_HOME (default $XDG_DATA_HOME/zelvo or ~/.local/share/zelvo).\n";
}
