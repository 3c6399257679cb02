/*
 * Runs one music command per call: dispatch() picks a handler by the first word, and the handler
 * reads the other words, checks them, asks the music library and prints the answer. Results go to
 * `out`, complaints to `err`, and the status is 0 for done, 1 for a request that could not be met
 * and 2 for a wrong command line. The chord commands check the name with isChordName() before the
 * library sees it. The two commands here that write files, play() and diagram(), also check the
 * path first and put the writing between outputStarted() and outputClosed(), so that an interrupt
 * can wait for it. diagram() sets the library's shared defaults before it asks for fingerings.
 */
#include "ZelvoMusicProgram.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <ostream>
#include <regex>

#include "MetronomeCommand.h"
#include "MusicOutputInterrupt.h"
#include "audio/AudioBackend.h"
#include "foundation/Bundle.h"
#include "foundation/Files.h"
#include "foundation/SystemLog.h"
#include "music_tools/KOVChordClass.h"
#include "music_tools/KOVChordDefaultArgs.h"
#include "music_tools/KOVChordDiagram.h"
#include "music_tools/KOVChordKnowledge.h"
#include "music_tools/KOVChordRender.h"
#include "music_tools/KOVChordRevFinder.h"
#include "music_tools/KOVChordSolutionArgs.h"
#include "music_tools/KOVChordsProvider.h"
#include "music_tools/KOVGuitarScaleHelper.h"
#include "music_tools/KOVScaleHelper.h"
#include "music_tools/KOVSolutionUtils.h"
#include "music_tools/KOVTransposeUtils.h"
#include "music_tools/KOVTuningModeItem.h"
#include "ui/ViewRenderer.h"

namespace {

// Printed whole only by --help. The ranges and defaults named here are repeated as literals in the
// handlers (the 240x320 size and the scale of 2 in diagram(), for one), so a change there needs
// one here.
constexpr const char* kUsage =
    "usage: zelvo-music chord NAME\n"
    "       zelvo-music fingering [--ukulele] [--capo N] NAME\n"
    "       zelvo-music find NOTE...\n"
    "       zelvo-music transpose NAME N [--key K]\n"
    "       zelvo-music metronome (--bpm N | --taps T,T,...) --beats N [--acc S] [--subdivision S]\n"
    "                             [--poly S/S] [--tone N] (--bars N --out FILE.wav | --play)\n"
    "       zelvo-music play [--ukulele] [--arp] NAME --out FILE.wav\n"
    "       zelvo-music diagram [--ukulele] [--capo N] [--left] [--index I] NAME --out FILE.png\n"
    "                           [--size WxH] [--scale S]\n"
    "       zelvo-music scale DEGREES [--key K]\n"
    "       zelvo-music tuning [--left] \"NAME/NOTE NOTE ...\"\n"
    "NAME is a root (C, F#, Bb, ...), an optional chord type (m, 7, maj7, sus4, ...)\n"
    "and an optional /bass, e.g. Bbmaj7#11/D.\n"
    "A fingering lists the strings from the guitar's low E (the ukulele's G)\n"
    "with x for a muted string, then the lowest pressed fret and any barre.\n"
    "find names the chords that notes (numbers, 60 = middle C, the lowest the\n"
    "bass) can be; transpose moves a chord's root by N semitones, spelt in the\n"
    "major key K moved likewise when --key is given.\n"
    "play strums the chord's first fingering on the sampled guitar (or tenor ukulele),\n"
    "or with --arp plays it string by string and then strums it, into a WAV\n"
    "file, and prints the playing time in seconds.\n"
    "diagram draws the chord's fingering (the I-th, best first, from 0) as a chord\n"
    "diagram into a PNG file, W x H points (240x320) at S pixels a point (2).\n"
    "scale prints the note numbers (0 to 87) of a scale on key K (C): DEGREES are\n"
    "degrees 1 to 7, each with an optional b or # before it, separated by commas\n"
    "(1,2,b3,4,5,b6,b7), or a scale's name from the bundle (\"Major\").\n"
    "tuning prints the note numbers of a tuning's strings (E2 is 40), the\n"
    "lowest string first, or the last first with --left.\n";

// Returns the status so that a handler can report and leave in one statement. It points to --help
// rather than printing the long usage text, which would bury the message.
int usageError(std::ostream& err, const std::string& message) {
  err << "zelvo-music: " << message << "\nTry 'zelvo-music --help'.\n";
  return 2;
}

// The library takes any text as a chord; here a name must spell every part.
bool isChordName(const std::string& name) {
  // The bass is judged only when the split found one, so "C" passes without it, while
  // "Bbmaj7#11/D" needs a known root Bb, type maj7#11 and bass D.
  const KOVChordClass::ChordStringParts parts = KOVChordClass::splitChordString(name);
  return KOVChordKnowledge::noteToIndex(parts.root) >= 0 && KOVChordKnowledge::isTypeName(parts.typeName) &&
         (!parts.hasBass || KOVChordKnowledge::noteToIndex(parts.bass) >= 0);
}

// A word of a command that takes one chord name: the name, unless it is an
// unknown option or a second name. Answers 0, or the usage error's status.
int takeChordName(const std::string& arg, std::string& name, std::ostream& err) {
  // The 0 for success lets callers write the call as the condition of an else-if, where only an
  // error enters the branch. An empty word leaves `name` empty and so counts as no name;
  // checkChordAndFile() then reports it as missing.
  if (!arg.empty() && arg[0] == '-') return usageError(err, "unknown option '" + arg + "'");
  if (!name.empty()) return usageError(err, "one chord name only");
  name = arg;
  return 0;
}

// The chord name and the output file of a command that writes one: a file
// of a type `writable` takes, which `types` names.
int checkChordAndFile(const std::string& name, const std::string& path, const char* file,
                      bool (*writable)(const std::string&), const std::string& types, std::ostream& err) {
  // The tests on the words alone come first, and the file system is asked only once they pass. The
  // order also decides which message a command line with several mistakes gets.
  if (name.empty()) return usageError(err, "missing chord name");
  if (path.empty()) return usageError(err, std::string("missing --out ") + file);
  if (!isChordName(name)) return usageError(err, "'" + name + "' is not a chord name");
  if (!writable(path)) return usageError(err, "--out takes a " + types + " file name, not '" + path + "'");
  // The instruments' samples and the pictures are the bundle's files.
  if (const std::string own = plat::Bundle::mainBundle().fileSameAs(path); !own.empty()) {
    err << "zelvo-music: --out " << path << " would write over the program's own " << own << "; give another file\n";
    // Status 2 asks for another name on the command line; the refusal below concerns the path as
    // it is on disk and gives 1.
    return 2;
  }
  // A FIFO would hold the program until a reader came; a folder or a
  // socket would be replaced or refuse it late.
  if (const std::string refusal = plat::outputFileRefusal(path); !refusal.empty()) {
    err << "zelvo-music: cannot write " << path << ": " << refusal << '\n';
    return 1;
  }
  return 0;
}

// A name the file back end writes a sound file for.
bool isSoundFileName(const std::string& path) { return plat::AudioBackend::outputFileType(path) != 0; }

// Compares without regard to case, so "a.PNG" passes. A file called just ".png" does not: the path
// library takes a leading dot as part of the name, not as an extension.
bool isPNGName(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  // The cast matters for bytes of UTF-8 names: tolower() is undefined for a negative char.
  for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
  return extension == ".png";
}

// Reads a whole text as one int. from_chars knows "-" but not "+", so a plus is stepped over here.
// On false the value may still have changed, as "12x" stores 12 before the rest is noticed;
// callers therefore leave at once on false.
bool parseInt(const std::string& text, int& value) {
  const char* first = text.data();
  // One sign in all: "+2" or "-2", never "+-2".
  if (!text.empty() && text[0] == '+') {
    ++first;
    if (text.size() > 1 && (text[1] == '-' || text[1] == '+')) return false;
  }
  // A lone "+" leaves an empty range, which from_chars refuses, and a number too large for int is
  // refused as out of range.
  const auto [end, ec] = std::from_chars(first, text.data() + text.size(), value);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// A chord as musicians write it: root, type, and the bass when it is not the root.
std::string chordString(const KOVChordClass& chord) {
  // Spelt from the indices, not from any text typed, so find() prints each chord in the library's
  // own spelling. The bass is added only when it differs from the root.
  std::string name(KOVChordKnowledge::indexToNote(chord.root()));
  name += KOVChordKnowledge::indexToName(chord.type());
  if (chord.bass() != chord.root()) {
    name += '/';
    name += KOVChordKnowledge::indexToNote(chord.bass());
  }
  return name;
}

// The chord as written, and its bass: the library names a chord after its
// bass (C/E "E", Cmaj7/B "Bmaj7"), which reads as another chord, so the bass
// is printed as the bass.
int printChord(const std::string& name, std::ostream& out) {
  // The "chord:" line repeats the name as typed, while the notes, inversion and bass come from the
  // object built from it.
  const KOVChordClass chord(name);
  out << "notes:";
  for (int note : chord.displayedNotes()) out << ' ' << note;
  out << "\ninversion: " << chord.inverseNumber() << "\nchord: " << name
      << "\nbass: " << KOVChordKnowledge::indexToNote(chord.bass()) << '\n';
  return 0;
}

// Writes one line per fingering, such as "x 3 2 0 1 0  first fret 1". The barre and the
// "unplayable" mark follow only where they apply.
void printSolution(const KOVSolution_StringInstrumentFingering& solution, std::ostream& out) {
  const char* separator = "";
  for (int fret : solution.fingering()) {
    out << separator;
    // A negative fret is a muted string; 0 is an open one and prints as a number.
    if (fret < 0) {
      out << 'x';
    } else {
      out << fret;
    }
    separator = " ";
  }
  out << "  first fret " << solution.firstFret();
  if (solution.barChord()) {
    const KOVRange bar = solution.barRange();
    // The range counts strings from 0 and the output from 1: location 1 with length 5 prints as
    // "2-6".
    out << "  barre strings " << bar.location + 1 << '-' << bar.location + bar.length;
  }
  if (!solution.playable()) out << "  unplayable";
  out << '\n';
}

// The chord's fingerings, best first, on the instrument's standard tuning at
// its own pitch, handed out as the diagram's are (right-handed, whatever
// hand an earlier diagram marked them with); none said on `err`.
std::vector<KOVSolution_StringInstrumentFingering> fingeringsOf(const std::string& name, bool ukulele, int capo,
                                                               std::ostream& err) {
  // Builds its own arguments instead of using the shared defaults that diagram() sets, so the
  // result depends only on the parameters.
  KOVChordSolutionArgs args(name);
  // The tuning here and the chord type below both follow from `ukulele` and must name the same
  // instrument.
  args.setArrNoteIdxOfTuningMode(KOVTuningModeItem::getNoteIdxByTuningModeOriginal(
      ukulele ? kKOVTenorUkuleleTuningMode : kKOVStandardGuitarTuningMode));
  args.setCapo(capo);
  args.setChordType(ukulele ? 1 : 0);
  auto solutions = KOVSolutionUtils::getSolutionArray(args);
  if (solutions.empty()) {
    // The message is given here, so callers return 1 on an empty list without a word of their own.
    err << "zelvo-music: no fingering for " << name << " on the " << (ukulele ? "ukulele" : "guitar") << '\n';
  }
  return solutions;
}

// Whether a hand can hold none of the chord's fingerings: the solver then
// hands out every shape it found, each marked unplayable.
bool nonePlayable(const std::vector<KOVSolution_StringInstrumentFingering>& solutions) {
  // Also true for an empty list, as none_of is, so callers rule that case out first; otherwise "no
  // fingering" would be reported as "not playable".
  return std::none_of(solutions.begin(), solutions.end(), [](const auto& s) { return s.playable(); });
}

// Says, in one line, that the chord cannot be fingered.
void sayUnplayable(const std::string& name, bool ukulele, std::ostream& err) {
  // Prints only; the status 1 that goes with it is set by the callers.
  err << "zelvo-music: no playable fingering for " << name << " on the " << (ukulele ? "ukulele" : "guitar") << '\n';
}

int fingering(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  bool ukulele = false;
  int capo = 0;
  std::string name;
  // Starts at 1 because args[0] is the command word, as in the other handlers of this file.
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--ukulele") {
      ukulele = true;
    } else if (arg == "--capo") {
      // The index moves on to the value before the test, so a --capo standing last is caught here
      // and args[i] below is in range.
      if (++i == args.size()) return usageError(err, "--capo needs a fret number");
      if (!parseInt(args[i], capo) || capo < 0 || capo > 12) {
        return usageError(err, "the capo fret must be a number from 0 to 12, not '" + args[i] + "'");
      }
    } else if (!arg.empty() && arg[0] == '-') {
      return usageError(err, "unknown option '" + arg + "'");
    } else if (!name.empty()) {
      return usageError(err, "one chord name only");
    } else {
      name = arg;
    }
  }
  if (name.empty()) return usageError(err, "missing chord name");
  if (!isChordName(name)) return usageError(err, "'" + name + "' is not a chord name");

  const auto solutions = fingeringsOf(name, ukulele, capo, err);
  if (solutions.empty()) return 1;
  // The shapes found still follow, each marked, for whoever wants to try.
  const bool unplayable = nonePlayable(solutions);
  // The warning goes to `err` and the shapes to `out`, so a program reading the output still gets
  // one fingering a line and learns of the trouble from the status.
  if (unplayable) sayUnplayable(name, ukulele, err);
  for (const auto& solution : solutions) printSolution(solution, out);
  return unplayable ? 1 : 0;
}

// Plays the first fingering for the chord, without a capo. The list is checked before
// outputStarted(), so a chord without a usable shape leaves the output path untouched.
int play(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  bool ukulele = false, arpeggio = false;
  std::string name, path;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--ukulele") {
      ukulele = true;
    } else if (arg == "--arp") {
      arpeggio = true;
    } else if (arg == "--out") {
      // An empty name is refused here, since an empty path later means that --out was not given at
      // all.
      if (++i == args.size() || args[i].empty()) return usageError(err, "--out needs a file name");
      path = args[i];
    } else if (const int status = takeChordName(arg, name, err)) {
      // Reached only on an error; a word taken as the name gives 0 and the loop goes on.
      return status;
    }
  }
  if (const int status =
          checkChordAndFile(name, path, "FILE.wav", isSoundFileName, plat::AudioBackend::outputFileExtensions(), err))
    return status;
  const auto solutions = fingeringsOf(name, ukulele, 0, err);
  if (solutions.empty()) return 1;
  // The comma expression prints the line and then yields 1 as the status.
  if (nonePlayable(solutions)) return sayUnplayable(name, ukulele, err), 1;
  std::string error;
  // Ctrl-C stops the writing where it is; the file is closed readable.
  outputStarted(path, true);
  // The list is not empty by now, which front() needs, and its first entry is the best one.
  const auto time = KOVRenderChord(solutions.front().pitch(), ukulele ? 1 : 0, arpeggio, path, error, outputInterrupted);
  // Comes before each return below, because a pending request waits only two seconds for it and
  // then removes the file.
  outputClosed();
  if (!time && !error.empty()) {
    err << "zelvo-music: cannot write " << path << ": " << error << '\n';
    return 1;
  }
  // Stands ahead of the use of *time, so a writing that was cut short does not print a playing
  // time.
  if (outputInterrupted()) {
    err << "zelvo-music: interrupted; " << path << " holds what was written until then\n";
    return 1;
  }
  out << *time << '\n';
  return 0;
}

// Names the chords that a set of notes can be, one to a line. The notes go to the finder in the
// order typed.
int find(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::vector<int> notes;
  for (size_t i = 1; i < args.size(); ++i) {
    int note = 0;
    if (!parseInt(args[i], note) || note < 0 || note > 127) {
      return usageError(err, "a note must be a number from 0 to 127, not '" + args[i] + "'");
    }
    notes.push_back(note);
  }
  // Counts words, not different notes: "60 60" passes and is left to the finder.
  if (notes.size() < 2) return usageError(err, "find needs two notes or more");
  const std::vector<KOVChordClass> chords = KOVChordRevFinder::getNewRevSearchResultForNotes(notes);
  if (chords.empty()) {
    err << "zelvo-music: no chord holds these notes\n";
    return 1;
  }
  for (const KOVChordClass& chord : chords) out << chordString(chord) << '\n';
  return 0;
}

int transpose(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::vector<std::string> operands;
  // -1 stands for "no --key"; it cannot be mistaken for a key, whose index is 0 or more.
  int key = -1;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--key") {
      if (++i == args.size()) return usageError(err, "--key needs a key, e.g. C or Eb");
      key = KOVChordKnowledge::noteToIndex(args[i]);
      if (key < 0) return usageError(err, "'" + args[i] + "' is not a key");
    } else {
      // A misspelt option lands here too and is refused below, by the count of operands or as a
      // bad chord name or number.
      operands.push_back(args[i]);  // "-2" is a number of semitones, not an option
    }
  }
  if (operands.size() != 2) return usageError(err, "transpose needs a chord name and a number of semitones");
  int semitones = 0;
  if (!isChordName(operands[0])) return usageError(err, "'" + operands[0] + "' is not a chord name");
  if (!parseInt(operands[1], semitones)) return usageError(err, "'" + operands[1] + "' is not a number of semitones");
  // Without a key the library picks the spelling of the new root; with one the spelling follows
  // the major key, moved by the same number of semitones.
  out << (key < 0 ? KOVTransposeUtils::getNewStringFromString(operands[0], semitones)
                  : KOVTransposeUtils::getMajorScaleNewStringFromString(operands[0], semitones, key))
      << '\n';
  return 0;
}

// from_chars also reads "inf" and "nan", which isfinite() turns away. A NaN would otherwise slip
// through a caller's range test, because it is neither below the least nor above the greatest
// value.
bool parseNumber(const std::string& text, double& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

// "WxH" in whole points.
bool parseSize(const std::string& text, plat::CGSize& size) {
  // Split at the first lower-case x: "240x320" gives 240 and 320, while "240" and "240X320" are
  // refused.
  const size_t x = text.find('x');
  int w = 0, h = 0;
  if (x == std::string::npos || !parseInt(text.substr(0, x), w) || !parseInt(text.substr(x + 1), h)) return false;
  size = {static_cast<double>(w), static_cast<double>(h)};
  // The size is stored before this test, so it may hold refused numbers on false; the caller stops
  // then. At the largest scale, 8, a side of 4096 points comes to 32768 pixels.
  return w >= 16 && h >= 16 && w <= 4096 && h <= 4096;
}

// The separator starts empty and becomes a space after the first number, so the line has no space
// at either end. An empty list prints an empty line.
void printNumbers(const std::vector<int>& numbers, std::ostream& out) {
  const char* separator = "";
  for (int n : numbers) {
    out << separator << n;
    separator = " ";
  }
  out << '\n';
}

// Draws one fingering into a PNG file. It takes no `out`, because success is silent and the
// picture is the whole result.
int diagram(const std::vector<std::string>& args, std::ostream& err) {
  bool ukulele = false, left = false;
  int capo = 0, index = 0;
  double scale = 2;
  plat::CGSize size{240, 320};
  std::string name, path;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Tested first in each condition below, so that args[++i] is not evaluated when the option
    // stands last.
    const bool last = i + 1 == args.size();
    if (arg == "--ukulele") {
      ukulele = true;
    } else if (arg == "--left") {
      left = true;
    } else if (arg == "--capo") {
      if (last || !parseInt(args[++i], capo) || capo < 0 || capo > 12) {
        return usageError(err, "--capo needs a fret number from 0 to 12");
      }
    } else if (arg == "--index") {
      if (last || !parseInt(args[++i], index) || index < 0) {
        return usageError(err, "--index needs a number from 0 (the best fingering)");
      }
    } else if (arg == "--out") {
      if (last || args[++i].empty()) return usageError(err, "--out needs a file name");
      path = args[i];
    } else if (arg == "--size") {
      if (last || !parseSize(args[++i], size)) return usageError(err, "--size needs WxH, 16 to 4096 points each");
    } else if (arg == "--scale") {
      // Both bounds can be plain comparisons because parseNumber() lets only finite values
      // through.
      if (last || !parseNumber(args[++i], scale) || scale < 0.25 || scale > 8) {
        return usageError(err, "--scale needs pixels per point from 0.25 to 8");
      }
    } else if (const int status = takeChordName(arg, name, err)) {
      return status;
    }
  }
  if (const int status = checkChordAndFile(name, path, "FILE.png", isPNGName, ".png", err)) return status;

  // The diagram calls below are given no instrument, tuning, capo or hand; they are set here, in
  // arguments shared by the whole program, and so must be set before the first of those calls. All
  // four are written each time, which keeps an earlier diagram's choices out of this one.
  KOVChordDefaultArgs& defaults = KOVChordDefaultArgs::sharedArgs();
  defaults.setPlayerType(ukulele ? 1 : 0);
  defaults.setTuningMode(std::string(ukulele ? kKOVTenorUkuleleTuningMode : kKOVStandardGuitarTuningMode));
  defaults.setCapoPosUse(capo);
  defaults.setUseLeftHand(left);
  // An empty list is let through to calculate(), whose missing result gives the "no fingering"
  // message; without the emptiness test it would be reported as unplayable.
  if (const auto all = KOVChordDiagram::getSolutionsByChordName(name); !all.empty() && nonePlayable(all)) {
    return sayUnplayable(name, ukulele, err), 1;
  }
  // The index was checked only for being 0 or more, so one past the last fingering shows up here
  // as no solution.
  const auto solution = KOVChordDiagram::calculate(name, index);
  if (!solution) {
    err << "zelvo-music: no fingering " << index << " for " << name << " on the " << (ukulele ? "ukulele" : "guitar")
        << '\n';
    return 1;
  }
  // Ctrl-C waits for the picture (written whole or not at all, through a
  // file of its own that a stop at once would leave behind).
  outputStarted(path, false);
  // On white, so that the picture reads anywhere; the diagram itself is clear.
  plat::UIView page({0, 0, size.width, size.height});
  page.setBackgroundColor(plat::Color::white(1));
  page.addSubview(KOVChordDiagram::kovChordDiagram(name, solution, size));
  // The page's points times the scale give the pixels: 240x320 at 2 makes a picture of 480x640.
  const plat::Image picture = plat::renderView(page, scale);
  // A request that came during the drawing is honoured before anything is written. The output is
  // marked closed on this way out too, or the waiting thread would go on for up to thirty seconds.
  if (outputInterrupted()) {
    outputClosed();
    err << "zelvo-music: interrupted; " << path << " was not written\n";
    return 1;
  }
  const bool written = picture.writePNG(path);
  // Called whether or not the writing worked, since it tells only that the command has done with
  // the file.
  outputClosed();
  if (!written) {
    err << "zelvo-music: cannot write " << path << '\n';
    return 1;
  }
  // The picture is complete and stays; only the status tells that the run was interrupted.
  if (outputInterrupted()) {
    err << "zelvo-music: interrupted once " << path << " was written\n";
    return 1;
  }
  return 0;
}

// A degree string: degrees 1 to 7, each with an optional b or # before it,
// between commas. Read in one pass: an argument can be as long as the
// system allows.
bool isScaleString(const std::string& text) {
  // Each turn reads one degree with its optional sign, then either ends or needs a comma. In
  // "1,b3" the first turn leaves i at 2, the second steps over b and 3 and ends at the size, 4,
  // with true. "1," fails because nothing follows the comma, and an empty text fails on the first
  // turn, which scale() relies on.
  size_t i = 0;
  for (;;) {
    if (i < text.size() && (text[i] == 'b' || text[i] == '#')) ++i;
    if (i == text.size() || text[i] < '1' || text[i] > '7') return false;
    if (++i == text.size()) return true;
    if (text[i++] != ',') return false;
  }
}

// Takes the one operand as degrees if it reads as such and otherwise looks it up as a scale's
// name, so a bundle entry named like a degree string would not be found by name. The key stays 0,
// which is C, without --key.
int scale(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string degrees;
  int key = 0;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--key") {
      if (++i == args.size()) return usageError(err, "--key needs a key, e.g. C or Eb");
      key = KOVChordKnowledge::noteToIndex(args[i]);
      if (key < 0) return usageError(err, "'" + args[i] + "' is not a key");
    } else if (!args[i].empty() && args[i][0] == '-') {
      return usageError(err, "unknown option '" + args[i] + "'");
    } else if (!degrees.empty()) {
      return usageError(err, "one scale only");
    } else {
      degrees = args[i];
    }
  }
  if (degrees.empty()) return usageError(err, "missing scale degrees, e.g. 1,2,3,4,5,6,7");
  if (!isScaleString(degrees)) {
    const plat::Value& scales = KOVGuitarScaleHelper::sharedGuitarScaleHelper().data();
    std::string named;
    if (scales.isArray()) {
      for (const plat::Value& entry : scales.arrayValue()) {
        // The search does not stop at a match, so the last of several entries with one name
        // counts. An entry without a scale text gives an empty string.
        if (entry["name"].isString() && entry["name"].stringValue() == degrees) named = entry["scale"].stringOr("");
      }
    }
    // Catches a name that was not found, which leaves `named` empty, and also puts the table's own
    // text through the same grammar before it is used as degrees.
    if (!isScaleString(named)) return usageError(err, "'" + degrees + "' is neither scale degrees nor a scale's name");
    degrees = named;
  }
  printNumbers(KOVScaleHelper::getAllNotes(KOVGuitarScaleHelper::getScaleArray(degrees), key), out);
  return 0;
}

// Checks each string's note by its name before asking for the numbers, as the library would read a
// wrong name as some other note.
int tuning(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  bool left = false;
  std::string text;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--left") {
      left = true;
    } else if (!args[i].empty() && args[i][0] == '-') {
      return usageError(err, "unknown option '" + args[i] + "'");
    } else if (!text.empty()) {
      return usageError(err, "one tuning only (quote it: \"Standard/E2 A2 D3 G3 B3 E4\")");
    } else {
      text = args[i];
    }
  }
  if (text.empty()) return usageError(err, "missing tuning, e.g. \"Standard/E2 A2 D3 G3 B3 E4\"");
  // The note rule reads a letter, a sharp and an octave digit; refuse what it would misread (flats).
  static const std::regex note("[A-G]#?[0-9]");
  const KOVTuningModeItem rightHanded(text);
  const std::vector<std::string> names = rightHanded.getNoteNameArrRightHand();
  if (names.empty()) return usageError(err, "'" + text + "' names no string notes");
  for (const std::string& name : names) {
    // regex_match needs the whole name to fit: "F#3" passes, while "Bb2" and "E10" are refused.
    if (!std::regex_match(name, note)) {
      return usageError(err, "'" + name + "' is not a string note (a letter A to G, an optional #, an octave digit)");
    }
  }
  std::vector<int> numbers = rightHanded.getNoteIdxOriginal();
  // Only the order changes, not the notes: 40 45 50 55 59 64 becomes 64 59 55 50 45 40.
  if (left) std::reverse(numbers.begin(), numbers.end());
  printNumbers(numbers, out);
  return 0;
}

// Handlers get the whole list and skip the command word themselves, except the metronome, which is
// given a copy without it. "chord" has no handler of its own: it is what remains after the unknown
// commands are turned away, and its one operand is checked here.
int dispatch(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) return usageError(err, "missing command");
  const std::string& command = args[0];
  if (command == "-h" || command == "--help") {
    out << kUsage;
    return 0;
  }
  if (command == "fingering") return fingering(args, out, err);
  if (command == "find") return find(args, out, err);
  if (command == "play") return play(args, out, err);
  if (command == "transpose") return transpose(args, out, err);
  if (command == "diagram") return diagram(args, err);
  if (command == "scale") return scale(args, out, err);
  if (command == "tuning") return tuning(args, out, err);
  if (command == "metronome") {
    return runMetronomeCommand(std::vector<std::string>(args.begin() + 1, args.end()), out, err);
  }
  if (command != "chord") return usageError(err, "unknown command '" + command + "'");
  if (args.size() < 2) return usageError(err, "missing chord name");
  if (args.size() > 2) {
    // Reading [0] of an empty word is defined for std::string and gives a null character, so an
    // empty extra word counts as a second name.
    return usageError(err, args[2][0] == '-' ? "unknown option '" + args[2] + "'" : "one chord name only");
  }
  if (args[1].empty() || args[1][0] == '-') return usageError(err, "unknown option '" + args[1] + "'");
  if (!isChordName(args[1])) return usageError(err, "'" + args[1] + "' is not a chord name");
  return printChord(args[1], out);
}

}  // namespace

// Swaps the process-wide log handler for one that drops each line, and puts the former one back
// after the command, so a caller that runs several commands, or logs itself, finds its own handler
// again.
int runZelvoMusic(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // The library's notes on table loading are not the program's output.
  auto previous = plat::setSystemLogHandler([](std::string_view) {});
  const int status = dispatch(args, out, err);
  plat::setSystemLogHandler(std::move(previous));
  return status;
}
