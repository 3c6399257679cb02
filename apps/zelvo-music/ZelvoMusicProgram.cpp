#include "ZelvoMusicProgram.h"

#include <charconv>
#include <ostream>

#include "MetronomeCommand.h"
#include "foundation/SystemLog.h"
#include "music_tools/KOVChordClass.h"
#include "music_tools/KOVChordKnowledge.h"
#include "music_tools/KOVChordRender.h"
#include "music_tools/KOVChordRevFinder.h"
#include "music_tools/KOVConfig_GuitarFingering.h"
#include "music_tools/KOVConfig_UkuleleFingering.h"
#include "music_tools/KOVGuitarFingering.h"
#include "music_tools/KOVTransposeUtils.h"
#include "music_tools/KOVUkuleleFingering.h"

namespace {

constexpr const char* kUsage =
    "usage: zelvo-music chord NAME\n"
    "       zelvo-music fingering [--ukulele] [--capo N] NAME\n"
    "       zelvo-music find NOTE...\n"
    "       zelvo-music transpose NAME N [--key K]\n"
    "       zelvo-music metronome --bpm N --beats N [--acc S] [--subdivision S] [--poly S/S]\n"
    "                             [--tone N] (--bars N --out FILE.wav | --play)\n"
    "       zelvo-music play [--ukulele] [--arp] NAME --out FILE.wav\n"
    "NAME is a root (C, F#, Bb, ...), an optional chord type (m, 7, maj7, sus4, ...)\n"
    "and an optional /bass, e.g. Bbmaj7#11/D.\n"
    "A fingering lists the strings from the guitar's low E (the ukulele's G)\n"
    "with x for a muted string, then the lowest pressed fret and any barre.\n"
    "find names the chords that notes (numbers, 60 = middle C, the lowest the\n"
    "bass) can be; transpose moves a chord's root by N semitones, spelt in the\n"
    "major key K moved likewise when --key is given.\n"
    "play strums the chord's first fingering on the sampled guitar (or ukulele),\n"
    "or with --arp plays it string by string and then strums it, into a WAV\n"
    "file, and prints the playing time in seconds.\n";

int usageError(std::ostream& err, const std::string& message) {
  err << "zelvo-music: " << message << "\nTry 'zelvo-music --help'.\n";
  return 2;
}

// The library takes any text as a chord; here a name must spell every part.
bool isChordName(const std::string& name) {
  const KOVChordClass::ChordStringParts parts = KOVChordClass::splitChordString(name);
  return KOVChordKnowledge::noteToIndex(parts.root) >= 0 && KOVChordKnowledge::isTypeName(parts.typeName) &&
         (!parts.hasBass || KOVChordKnowledge::noteToIndex(parts.bass) >= 0);
}

bool parseInt(const std::string& text, int& value) {
  const char* first = text.data();
  if (!text.empty() && text[0] == '+') ++first;
  const auto [end, ec] = std::from_chars(first, text.data() + text.size(), value);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// A chord as musicians write it: root, type, and the bass when it is not the root.
std::string chordString(const KOVChordClass& chord) {
  std::string name(KOVChordKnowledge::indexToNote(chord.root()));
  name += KOVChordKnowledge::indexToName(chord.type());
  if (chord.bass() != chord.root()) {
    name += '/';
    name += KOVChordKnowledge::indexToNote(chord.bass());
  }
  return name;
}

int printChord(const std::string& name, std::ostream& out) {
  const KOVChordClass chord(name);
  out << "notes:";
  for (int note : chord.displayedNotes()) out << ' ' << note;
  out << "\ninversion: " << chord.inverseNumber() << "\nname: " << chord.chordName() << '\n';
  return 0;
}

void printSolution(const KOVSolution_StringInstrumentFingering& solution, std::ostream& out) {
  const char* separator = "";
  for (int fret : solution.fingering()) {
    out << separator;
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
    out << "  barre strings " << bar.location + 1 << '-' << bar.location + bar.length;
  }
  if (!solution.playable()) out << "  unplayable";
  out << '\n';
}

// The chord's fingerings, best first; none said on `err`.
std::vector<KOVSolution_StringInstrumentFingering> fingeringsOf(const std::string& name, bool ukulele, int capo,
                                                               std::ostream& err) {
  KOVConfig_StringInstrumentFingering config = KOVConfig_GuitarFingering();
  if (ukulele) config = KOVConfig_UkuleleFingering();
  config.setCapoPos(capo);
  auto solutions = ukulele ? KOVUkuleleFingering(config).getFingeringSolutionsForChordString(name)
                           : KOVGuitarFingering(config).getFingeringSolutionsForChordString(name);
  if (solutions.empty()) {
    err << "zelvo-music: no fingering for " << name << " on the " << (ukulele ? "ukulele" : "guitar") << '\n';
  }
  return solutions;
}

int fingering(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  bool ukulele = false;
  int capo = 0;
  std::string name;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--ukulele") {
      ukulele = true;
    } else if (arg == "--capo") {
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
  for (const auto& solution : solutions) printSolution(solution, out);
  return 0;
}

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
      if (++i == args.size() || args[i].empty()) return usageError(err, "--out needs a file name");
      path = args[i];
    } else if (!arg.empty() && arg[0] == '-') {
      return usageError(err, "unknown option '" + arg + "'");
    } else if (!name.empty()) {
      return usageError(err, "one chord name only");
    } else {
      name = arg;
    }
  }
  if (name.empty()) return usageError(err, "missing chord name");
  if (path.empty()) return usageError(err, "missing --out FILE.wav");
  if (!isChordName(name)) return usageError(err, "'" + name + "' is not a chord name");
  const auto solutions = fingeringsOf(name, ukulele, 0, err);
  if (solutions.empty()) return 1;
  std::string error;
  const auto time = KOVRenderChord(solutions.front().pitch(), ukulele ? 1 : 0, arpeggio, path, error);
  if (!time) {
    err << "zelvo-music: cannot write " << path << ": " << error << '\n';
    return 1;
  }
  out << *time << '\n';
  return 0;
}

int find(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::vector<int> notes;
  for (size_t i = 1; i < args.size(); ++i) {
    int note = 0;
    if (!parseInt(args[i], note) || note < 0 || note > 127) {
      return usageError(err, "a note must be a number from 0 to 127, not '" + args[i] + "'");
    }
    notes.push_back(note);
  }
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
  int key = -1;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--key") {
      if (++i == args.size()) return usageError(err, "--key needs a key, e.g. C or Eb");
      key = KOVChordKnowledge::noteToIndex(args[i]);
      if (key < 0) return usageError(err, "'" + args[i] + "' is not a key");
    } else {
      operands.push_back(args[i]);  // "-2" is a number of semitones, not an option
    }
  }
  if (operands.size() != 2) return usageError(err, "transpose needs a chord name and a number of semitones");
  int semitones = 0;
  if (!isChordName(operands[0])) return usageError(err, "'" + operands[0] + "' is not a chord name");
  if (!parseInt(operands[1], semitones)) return usageError(err, "'" + operands[1] + "' is not a number of semitones");
  out << (key < 0 ? KOVTransposeUtils::getNewStringFromString(operands[0], semitones)
                  : KOVTransposeUtils::getMajorScaleNewStringFromString(operands[0], semitones, key))
      << '\n';
  return 0;
}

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
  if (command == "metronome") {
    return runMetronomeCommand(std::vector<std::string>(args.begin() + 1, args.end()), out, err);
  }
  if (command != "chord") return usageError(err, "unknown command '" + command + "'");
  if (args.size() < 2) return usageError(err, "missing chord name");
  if (args.size() > 2) {
    return usageError(err, args[2][0] == '-' ? "unknown option '" + args[2] + "'" : "one chord name only");
  }
  if (args[1].empty() || args[1][0] == '-') return usageError(err, "unknown option '" + args[1] + "'");
  if (!isChordName(args[1])) return usageError(err, "'" + args[1] + "' is not a chord name");
  return printChord(args[1], out);
}

}  // namespace

int runZelvoMusic(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // The library's notes on table loading are not the program's output.
  auto previous = plat::setSystemLogHandler([](std::string_view) {});
  const int status = dispatch(args, out, err);
  plat::setSystemLogHandler(std::move(previous));
  return status;
}
