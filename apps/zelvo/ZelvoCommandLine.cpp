/*
 * Turns the words after the program name into one ZelvoCommandLine value, or into a message that
 * says what was wrong with them. The words are read once from left to right; each option checks
 * its own value with the small parsers at the top, and rules that join two options are tested
 * after the last word. The first mistake ends the reading: the message goes to the caller's string
 * and the result is nullopt, with nothing printed here. Temperament and notation names come from
 * the PListUtils tables both when an option is looked up and when the help text lists them, so the
 * two agree.
 */
#include "ZelvoCommandLine.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>

#include "app/PListUtils.h"
#include "audio/AudioBackend.h"
#include "audio/Types.h"
#include "interapp/databus/DBRegistry.h"

namespace {

// A number as written, with an optional sign: "+2" as README writes a
// transposition, "-2", "2".
bool parseNumber(const std::string& text, double* value) {
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  // from_chars takes a minus only; one sign in all.
  if (begin != end && *begin == '+') {
    // from_chars would refuse the plus itself, so it is stepped over here. Without the test that
    // follows, "+-2" would go on as "-2" and pass.
    ++begin;
    if (begin != end && (*begin == '+' || *begin == '-')) return false;
  }
  const auto [ptr, ec] = std::from_chars(begin, end, *value);
  // Three separate refusals: no number or one out of double's range (ec), text left over as in
  // "440Hz" (ptr short of end), and "inf" or "nan", which from_chars reads without an error. An
  // empty text, or a lone "+", fails through ec.
  return ec == std::errc() && ptr == end && std::isfinite(*value);
}

// A whole number from `low` to `high` written in full ("2", "2.0"), or nullopt.
std::optional<int> parseWholeNumber(const std::string& text, int low, int high) {
  double n = 0;
  // The range is tested on the double, before the cast, because converting a double that doesn't
  // fit an int is undefined. For 390 to 490, "440.0" and "4.4e2" both give 440, while "440.5"
  // differs from its truncation and is refused.
  if (!parseNumber(text, &n) || n != std::trunc(n) || n < low || n > high) return std::nullopt;
  return static_cast<int>(n);
}

// The (section, row) of the first entry of `groups` named `name`, in any case.
std::optional<plat::IndexPath> find(const plat::Value& groups, const char* key, const std::string& name) {
  // Both sides are folded to lower case, the wanted name once and each entry as it is reached.
  const std::string wanted = lowerCase(name);
  for (size_t s = 0; s < groups.size(); ++s) {
    for (size_t r = 0; r < groups[s].size(); ++r) {
      // A null key means the entries are plain strings, as in the notation table; otherwise each
      // entry is a dictionary and the key picks the field that holds its name, as "Name" does for
      // temperaments.
      const plat::Value& entry = key ? groups[s][r][key] : groups[s][r];
      if (lowerCase(entry.stringValue()) == wanted) {
        return plat::IndexPath{static_cast<int64_t>(s), static_cast<int64_t>(r)};
      }
    }
  }
  // Callers turn this into a mistake on the command line. Where two entries share a name, the
  // earlier section wins, then the earlier row, since the scan stops at its first match.
  return std::nullopt;
}

// Walks the groups in the same order as find() and takes the same key, so what the help prints can
// be typed back. Each name gets a line of its own, indented by six spaces; an entry without a name
// is left out instead of giving a blank line.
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

std::string lowerCase(std::string text) {
  // The cast to unsigned char matters: tolower is undefined for a negative value, which a UTF-8
  // byte above 127 would be where char is signed. Folding goes byte by byte, so letters written in
  // several bytes are not matched across case.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Reads a letter in either case, an optional '#' or 'b', and one octave digit. The result counts
// semitones from C, 0 to 11, with the octave beside it: "C#5" gives 0 + 1 = 1 in octave 5, and
// "bb4" gives 11 - 1 = 10 in octave 4. The flat must be a small b, so "BB4" is refused.
std::optional<ZelvoCommandLine::Note> parseNoteName(const std::string& text) {
  static constexpr int32_t kLetters[] = {9, 11, 0, 2, 4, 5, 7};  // A to G, from C
  if (text.size() < 2 || text.size() > 3) return std::nullopt;
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  // This must come before the table lookup, which has just the seven places for A to G.
  if (letter < 'A' || letter > 'G') return std::nullopt;
  int32_t note = kLetters[letter - 'A'];
  // Index of the octave digit: 1 in "A4", moved to 2 once an accidental has been read. With the
  // length already held to 2 or 3, the digit is then the last character and nothing can follow it.
  size_t at = 1;
  if (text.size() == 3) {
    if (text[1] == '#') {
      note += 1;
    } else if (text[1] == 'b') {
      note -= 1;
    } else {
      return std::nullopt;
    }
    at = 2;
  }
  if (text[at] < '0' || text[at] > '8') return std::nullopt;
  int32_t octave = text[at] - '0';
  // B#3 is C4 and Cb4 is B3.
  if (note > 11) note -= 12, ++octave;
  if (note < 0) note += 12, --octave;
  // The digit was in range, but the wrap above can carry it out again: "Cb0" lands in octave -1
  // and "B#8" in octave 9, and both are refused.
  if (octave < 0 || octave > 8) return std::nullopt;
  return ZelvoCommandLine::Note{note, octave};
}

uint32_t ZelvoCommandLine::recordFileType(const std::string& path) {
  // Of the output types the audio layer knows, the ones --record offers:
  // the recorder writes 16-bit PCM or AAC, never FLAC.
  const AudioFileTypeID type = plat::AudioBackend::outputFileType(path);
  // Zero stands for a name that can't be recorded to, and parse() tests for it.
  return type == kAudioFileWAVEType || type == kAudioFileAIFFType || type == kAudioFileM4AType ? type : 0;
}

// An option given twice keeps its last value. Options that were not given leave their fields as
// ZelvoCommandLine starts them. The error string is written through without a test, so it must not
// be null; it is set on every path that returns nullopt. --help does not stop the reading, so a
// mistake elsewhere on the line is still reported.
std::optional<ZelvoCommandLine> ZelvoCommandLine::parse(const std::vector<std::string>& args, std::string* error) {
  ZelvoCommandLine line;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Once the options have ended, a second "--" is itself taken as the file name.
    if (optionsEnded || arg == "--") {
      // After "--" the one word left is the recording, whatever it begins with.
      if (!optionsEnded) {
        optionsEnded = true;
        continue;
      }
      // A non-empty input means the recording is already named, be it by an earlier word here or
      // by --input before the "--", so "--input a.wav -- b.wav" is refused.
      if (!line.input.empty() || arg.empty()) {
        *error = "unexpected argument \"" + arg + "\" after --";
        return std::nullopt;
      }
      line.input = arg;
      continue;
    }
    std::string value;
    bool hasValue = false;
    std::string name = arg;
    // Only words that begin with "--" are split, and at the first "=", so a file name may hold
    // more of them: "--record=a=b.wav" gives the value "a=b.wav". "-i=x" stays whole and ends as
    // an unknown option.
    if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      hasValue = true;
    }
    // Gives the value after "=" if there was one, else consumes the next word by moving the loop's
    // own index on. That word is taken whatever it looks like, which is what lets "--transposition
    // -2" work. It must be called at most once per option, and not for plain flags, or the word
    // after them would be swallowed.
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
    } else if (name == "-v" || name == "--verbose") {
      line.verbose = true;
    } else if (name == "-i" || name == "--input") {
      if (!takeValue()) return std::nullopt;
      // An empty input is how the checks after the loop recognise that no recording was named, so
      // an empty name can't be let through as a value. The same holds for --device below.
      if (value.empty()) {
        *error = "option --input needs a file name";
        return std::nullopt;
      }
      line.input = value;
    } else if (name == "--list-devices") {
      line.listDevices = true;
    } else if (name == "--device") {
      if (!takeValue()) return std::nullopt;
      if (value.empty()) {
        *error = "option --device needs a device name (zelvo --list-devices lists them)";
        return std::nullopt;
      }
      line.device = value;
    } else if (name == "--channel") {
      if (!takeValue()) return std::nullopt;
      // The number is kept as typed, counted from 1. Whether the input really has that channel is
      // not known at this point.
      const auto channel = parseWholeNumber(value, 1, 1024);
      if (!channel) {
        *error = "--channel takes a channel number, 1 for the first, not \"" + value + "\"";
        return std::nullopt;
      }
      line.channel = *channel;
    } else if (name == "--a4") {
      if (!takeValue()) return std::nullopt;
      // The tuner's frequency map is built from whole hertz: a fraction
      // would be dropped without a word.
      const auto hz = parseWholeNumber(value, 390, 490);
      if (!hz) {
        *error = "--a4 takes a concert pitch in whole hertz from 390 to 490, not \"" + value + "\"";
        return std::nullopt;
      }
      // Whole numbers this small are exact in a float, so nothing is lost in the cast.
      line.a4 = static_cast<float>(*hz);
    } else if (name == "--temperament") {
      if (!takeValue()) return std::nullopt;
      // What is kept is the place in the table, section and row, not the name.
      line.temperament = find(PListUtils::getTemperaments(), "Name", value);
      if (!line.temperament) {
        *error = "no temperament is called \"" + value + "\" (see zelvo --help)";
        return std::nullopt;
      }
    } else if (name == "--transposition") {
      if (!takeValue()) return std::nullopt;
      const auto semitones = parseWholeNumber(value, -6, 6);
      if (!semitones) {
        *error = "--transposition takes whole semitones from -6 to 6, not \"" + value + "\"";
        return std::nullopt;
      }
      line.transposition = *semitones;
    } else if (name == "--notation") {
      if (!takeValue()) return std::nullopt;
      line.notation = find(PListUtils::getNotation(), nullptr, value);
      if (!line.notation) {
        *error = "no notation is called \"" + value + "\" (see zelvo --help)";
        return std::nullopt;
      }
    } else if (name == "--tile") {
      if (!takeValue()) return std::nullopt;
      // The tile indices of the stored choice.
      static const std::pair<const char*, int> kTiles[] = {
          {"needle", 0}, {"coarse", 1}, {"strobe", 2}, {"curve", 3}, {"fft", 4}, {"spectrogram", 5}};
      // The comparison is exact, unlike the temperament and notation names: "Needle" is refused.
      const auto* tile = std::find_if(std::begin(kTiles), std::end(kTiles), [&](const auto& t) { return value == t.first; });
      if (tile == std::end(kTiles)) {
        *error = "--tile takes needle, coarse, strobe, curve, fft or spectrogram, not \"" + value + "\"";
        return std::nullopt;
      }
      line.tile = tile->second;
    } else if (name == "--snapshot") {
      if (!takeValue()) return std::nullopt;
      if (value.empty()) {
        *error = "option --snapshot needs a file name";
        return std::nullopt;
      }
      // The picture is PNG, whatever the name says.
      if (lowerCase(std::filesystem::path(value).extension().string()) != ".png") {
        *error = "--snapshot takes a .png file name, not \"" + value + "\"";
        return std::nullopt;
      }
      line.snapshot = value;
    } else if (name == "--record") {
      if (!takeValue()) return std::nullopt;
      if (recordFileType(value) == 0) {
        *error = "--record takes a .wav, .aiff or .m4a file name, not \"" + value + "\"";
        return std::nullopt;
      }
      line.record = value;
    } else if (name == "--no-window") {
      line.noWindow = true;
    } else if (name == "--learn-a4") {
      line.learnA4 = true;
    } else if (name == "--interapp") {
      // The name is optional, so it is only ever given after "=".
      if (hasValue && value.empty()) {
        *error = "--interapp=NAME needs a name (or give --interapp alone for the program's own)";
        return std::nullopt;
      }
      // Refused here rather than run where no program could find it.
      if (value.size() > DBRegistry::kMaxAppNameBytes) {
        *error = "--interapp=NAME is " + std::to_string(value.size()) + " bytes long; the name may have at most " +
                 std::to_string(DBRegistry::kMaxAppNameBytes) + " bytes of UTF-8";
        return std::nullopt;
      }
      // An empty interAppName beside a true interApp means the option stood alone. A name after a
      // space is not taken: in "--interapp Foo" the second word is read as an argument of its own
      // and refused.
      line.interApp = true;
      line.interAppName = value;
    } else if (name == "--tone") {
      if (!takeValue()) return std::nullopt;
      // The octave tested below is the one after B# and Cb have been wrapped, so "B#3" passes as
      // C4 while "Cb4" is refused as B3.
      line.tone = parseNoteName(value);
      if (!line.tone) {
        *error = "--tone takes a note and octave such as A4, C#5 or Bb4 (octaves 0 to 8), not \"" + value + "\"";
        return std::nullopt;
      }
      if (line.tone->octave < 4) {
        // The play button refuses them (its notice asks for headphones),
        // so the run would be silent.
        *error = "--tone plays notes from C4 up, as the tone mode's sine does, not \"" + value + "\"";
        return std::nullopt;
      }
    } else if (name == "--scale") {
      if (!takeValue()) return std::nullopt;
      const auto scale = parseWholeNumber(value, 1, 4);
      if (!scale) {
        *error = "--scale takes a whole number from 1 to 4, not \"" + value + "\"";
        return std::nullopt;
      }
      line.scale = *scale;
    } else if (name == "--screen") {
      if (!takeValue()) return std::nullopt;
      // Compared as text, not as a number, so "480.0" is refused here although the numeric options
      // would take such a form.
      if (value != "480" && value != "568" && value != "tablet") {
        *error = "--screen takes 480 or 568 (points high) or tablet, not \"" + value + "\"";
        return std::nullopt;
      }
      line.tablet = value == "tablet";
      // For the tablet the height is left as it was. The tablet flag is rewritten each time, so
      // "--screen tablet --screen 568" ends as the 568-point screen.
      if (!line.tablet) line.screenHeight = value == "480" ? 480 : 568;
    } else if (!arg.empty() && arg[0] == '-') {
      *error = "unknown option " + arg;
      return std::nullopt;
    } else {
      *error = "unexpected argument \"" + arg + "\" (a recording is given with --input or after --)";
      return std::nullopt;
    }
  }
  // Tested after the loop because options may come in any order: --learn-a4 may stand before
  // --input, and the recording may also come after "--".
  if (line.learnA4 && line.input.empty()) {
    *error = "--learn-a4 learns from a recording: give it with --input";
    return std::nullopt;
  }
  if (!line.device.empty() && !line.input.empty()) {
    *error = "--device picks the live input and cannot go with a recording";
    return std::nullopt;
  }
  return line;
}

// The text is built at each call because the two name lists are read from the tables. The limits
// in it are typed by hand: the ranges for --a4, --transposition and --scale, the tile names, and
// the 51 bytes of an --interapp name, which parse() takes from DBRegistry. A change to any of
// these in parse() needs the same change here.
std::string ZelvoCommandLine::usage() {
  return "Usage: zelvo [--input FILE | --device NAME] [--channel N] [--a4 HZ] [--temperament NAME] [--transposition N] [--notation NAME]\n"
         "             [--tile needle|coarse|strobe|curve|fft|spectrogram] [--snapshot FILE.png] [--record FILE]\n"
         "             [--no-window] [--scale N] [--screen 480|568|tablet] [--interapp[=NAME]] [--verbose]\n"
         "             [--tone NOTE] [-- FILE]\n"
         "       zelvo --input FILE --learn-a4 [options]\n"
         "       zelvo --list-devices\n"
         "\n"
         "Listens to a recording (WAV or FLAC, any rate, mono, stereo or up to 8 channels,\n"
         "heard mixed unless --channel picks one; more are refused) or to the default\n"
         "capture device (its first channel unless --channel picks another) and shows the\n"
         "main screen with its tile. Ten times a second, whenever the tile shows a new\n"
         "note, it prints what the tile shows: seconds into the input, note and octave,\n"
         "then for the needle, strobe and curve tiles the cents, the frequency and the\n"
         "colour, for the coarse tile the instruction and the colour, for the spectrum\n"
         "tiles the cents and the frequency (the FFT tile's note label, the spectrogram's\n"
         "reading) without a colour.\n"
         "  e.g.  1.20  A4  0.3 Cents  440.1 Hz  green\n"
         "        1.20  A4  Got it!  white\n"
         "With a display the screen shows in a window and a recording plays in real time,\n"
         "the window closing at its end. Without one (or with --no-window) a recording\n"
         "runs as fast as it can and prints the same lines every time. On the live input\n"
         "the program runs until Ctrl-C or the window is closed. With --tone or\n"
         "--interapp a recording plays in real time even without a window (a silent\n"
         "one gives the program its clock where no sound card is). In the\n"
         "window the R key turns the device between portrait and landscape (unless the\n"
         "screen is locked to one), Escape closes what's new or the instructions, and\n"
         "the Settings button opens the settings; their Done applies them.\n"
         "\n"
         "Options (the settings are stored, as the settings pages would, and kept for\n"
         "the next run):\n"
         "  -i, --input FILE       read FILE instead of the live input\n"
         "      --list-devices     show the input page: devices, sources, channels\n"
         "      --device NAME      listen to that capture device (or a part of its name)\n"
         "      --channel N        listen to channel N only, counted from 1 (as the input\n"
         "                         page lists them); not stored\n"
         "      --a4 HZ            concert pitch A4 in whole hertz, 390 to 490 (first run: 440)\n"
         "      --temperament NAME one of:\n" +
         listOf(PListUtils::getTemperaments(), "Name") +
         "      --transposition N  semitones, -6 to 6\n"
         "      --notation NAME    note names, one of:\n" +
         listOf(PListUtils::getNotation(), nullptr) +
         "      --tile KIND        the tile: needle (first run), coarse, strobe, curve, fft\n"
         "                         (the spectrum) or spectrogram\n"
         "      --snapshot FILE    write the screen as PNG when the recording ends (or as it\n"
         "                         stands at Ctrl-C)\n"
         "                         (as a window shows it: on a version's first run, what's\n"
         "                         new covers it; run once before to picture the tuner)\n"

         "      --record FILE      record what the tuner hears: WAV (.wav), AIFF (.aif, .aiff)\n"
         "                         or AAC (.m4a), by the name's extension\n"
         "      --learn-a4         learn A4 from the recording as the concert-pitch page's\n"
         "                         Detect does: print the page's reading at each update,\n"
         "                         then store the learnt A4 (between 390 and 490 Hz, both\n"
         "                         excluded) or say why not; status 1 when no steady A was heard\n"
         "      --no-window        never open a window\n"
         "      --scale N          window pixels per point, 1 to 4 (default 2)\n"
         "      --screen H         a 320 x H point screen: 480 (default) or 568; or tablet, a\n"
         "                         768 x 1024 point screen\n"
         "      --interapp[=NAME]  offer inter-app audio, as on a newer device: publish the\n"
         "                         program on the Data Bus under NAME (default Zelvo; at\n"
         "                         most 51 bytes of UTF-8) and find the other programs\n"
         "                         there; the hub connects its ports (zelvo-hub connect,\n"
         "                         for developers)\n"
         "      --tone NOTE        play the reference tone on NOTE (from C4 up, e.g. A4, C#5,\n"
         "                         Bb4) as the tone mode's play button does; the note is\n"
         "                         stored as the tone page's choice\n"
         "  -v, --verbose          also log the audio engine's routine steps to stderr, and\n"
         "                         with --interapp the programs found and lost, the\n"
         "                         connections the hub makes and, each second they change,\n"
         "                         what the live input did to the audio it was sent\n"
         "                         (underruns, skips, repairs, crossfades)\n"
         "  -h, --help             this text\n"
         "  -- FILE                read FILE, even when its name begins with -\n"
         "Temperament, notation and device names are matched without regard to case.\n"
         "A transposition of +2 names each note two semitones lower (an instrument in\n"
         "B flat reads with -2).\n"
         "\n"
         "Settings live under $ZELVO_HOME (default $XDG_DATA_HOME/zelvo or ~/.local/share/zelvo).\n"
         "Exit status: 0 when the input was read to its end, 1 when it could not be read,\n"
         "was empty or the results could not be written (or the temperament named holds\n"
         "offsets that cannot be used), 2 for a mistake on the command line.\n"
         "An output (--record, --snapshot) that is the input or one of the program's own\n"
         "files, by whatever name or link, is refused (status 2).\n"
         "Ctrl-C finishes the line being printed and stops as interrupted (status 130); a\n"
         "termination request or a hang-up does the same (status 143, 129). A signal the\n"
         "program was started ignoring stays ignored.\n";
}
