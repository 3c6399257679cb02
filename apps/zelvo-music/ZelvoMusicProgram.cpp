#include "ZelvoMusicProgram.h"

#include <charconv>
#include <ostream>

#include "KOVChordClass.h"
#include "KOVChordKnowledge.h"
#include "KOVConfig_GuitarFingering.h"
#include "KOVConfig_UkuleleFingering.h"
#include "KOVStringInstrumentFingering.h"

namespace {

constexpr const char* kUsage =
    "usage: zelvo-music chord NAME\n"
    "       zelvo-music fingering [--ukulele] [--capo N] NAME\n"
    "NAME is a root (C, F#, Bb, ...), an optional chord type (m, 7, maj7, sus4, ...)\n"
    "and an optional /bass, e.g. Bbmaj7#11/D.\n"
    "A fingering lists the strings from the guitar's low E (the ukulele's G)\n"
    "with x for a muted string, then the lowest pressed fret and any barre.\n";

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

}  // namespace

int runZelvoMusic(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) return usageError(err, "missing command");
  const std::string& command = args[0];
  if (command == "-h" || command == "--help") {
    out << kUsage;
    return 0;
  }
  if (command != "chord" && command != "fingering") return usageError(err, "unknown command '" + command + "'");

  bool ukulele = false;
  int capo = 0;
  std::string name;
  bool haveName = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (command == "fingering" && arg == "--ukulele") {
      ukulele = true;
    } else if (command == "fingering" && arg == "--capo") {
      if (++i == args.size()) return usageError(err, "--capo needs a fret number");
      const std::string& value = args[i];
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), capo);
      if (ec != std::errc() || end != value.data() + value.size() || capo < 0 || capo > 12) {
        return usageError(err, "the capo fret must be a number from 0 to 12, not '" + value + "'");
      }
    } else if (!arg.empty() && arg[0] == '-') {
      return usageError(err, "unknown option '" + arg + "'");
    } else if (haveName) {
      return usageError(err, "one chord name only");
    } else {
      name = arg;
      haveName = true;
    }
  }
  if (!haveName) return usageError(err, "missing chord name");
  if (!isChordName(name)) return usageError(err, "'" + name + "' is not a chord name");
  if (command == "chord") return printChord(name, out);

  KOVConfig_StringInstrumentFingering config = KOVConfig_GuitarFingering();
  if (ukulele) config = KOVConfig_UkuleleFingering();
  config.setCapoPos(capo);
  const auto solutions = KOVStringInstrumentFingering(config).getFingeringSolutionsForChordString(name);
  if (solutions.empty()) {
    err << "zelvo-music: no fingering for " << name << " on the " << (ukulele ? "ukulele" : "guitar") << '\n';
    return 1;
  }
  for (const auto& solution : solutions) printSolution(solution, out);
  return 0;
}
