/*
 * Answers a chord query by building a front end for that one call, running its chord-string search
 * and stamping the left-hand flag on what comes back. The search has to run before the history is
 * consulted, because the history entry looked up is the one that search leaves there. The flag is
 * then written twice, to the stored solutions and to the copies handed to the caller.
 */
#include "music_tools/KOVSolutionUtils.h"

#include "foundation/SystemLog.h"
#include "music_tools/KOVChordSolutionArgs.h"
#include "music_tools/KOVConfig_GuitarFingering.h"
#include "music_tools/KOVConfig_UkuleleFingering.h"
#include "music_tools/KOVGuitarCommonChordFingering.h"
#include "music_tools/KOVGuitarFingering.h"
#include "music_tools/KOVUkuleleFingering.h"

namespace {

using Solutions = std::vector<KOVSolution_StringInstrumentFingering>;

Solutions query(const KOVChordSolutionArgs& args) {
  return KOVSolutionUtils::getFingering(args)->getFingeringSolutionsForChordString(args.chordName());
}

// The history's copy of the answer the front end just gave (it keeps every
// answer that is not empty), or null.
Solutions* storedAnswer(const KOVChordSolutionArgs& args, size_t size) {
  // The instrument test must match the one in getFingering, or the answer would be looked up in
  // the other instrument's history.
  KOVFingeringLookUpHistory& history =
      args.chordType() != 0 ? KOVUkuleleFingering::lookUpHistory() : KOVGuitarFingering::lookUpHistory();
  Solutions* stored = history.searchLookUpHistoryForChordString(args.chordName(), KOVFingeringLookUpHistory::kFull);
  // Callers index the stored list with positions from their own copy, so a list of another size is
  // treated as absent.
  return stored && stored->size() == size ? stored : nullptr;
}

}  // namespace

std::unique_ptr<KOVStringInstrumentFingering> KOVSolutionUtils::getFingering(const KOVChordSolutionArgs& args) {
  (void)KOVGuitarCommonChordFingering::sharedInstance();
  const bool ukulele = args.chordType() != 0;
  // The instrument's configuration is chosen first and the arguments' open strings and capo are
  // set on it afterwards; in the other order the ukulele assignment would overwrite them.
  KOVConfig_StringInstrumentFingering config = KOVConfig_GuitarFingering();
  if (ukulele) config = KOVConfig_UkuleleFingering();
  config.setStringPitch(args.arrNoteIdxOfTuningMode());
  config.setCapoPos(args.capo());
  if (ukulele) return std::make_unique<KOVUkuleleFingering>(config);
  return std::make_unique<KOVGuitarFingering>(config);
}

std::optional<KOVSolution_StringInstrumentFingering> KOVSolutionUtils::getSolution(const KOVChordSolutionArgs& args) {
  Solutions solutions = query(args);
  if (solutions.empty()) {
    plat::systemLog("WARNING! NO SOLUTION FOUND!");
    return std::nullopt;
  }
  const int32_t index = args.solutionIndex();
  // The sign is tested before the cast, since -1 as size_t would be a huge index. Past this point
  // the index also fits the stored list, whose size storedAnswer has checked.
  if (index < 0 || static_cast<size_t>(index) >= solutions.size()) {
    plat::systemLog("WARNING! SOLUTION INDEX NOT FOUND!");
    return std::nullopt;
  }
  if (Solutions* stored = storedAnswer(args, solutions.size())) (*stored)[index].setNeedReverse(args.useLeftHand());
  solutions[index].setNeedReverse(args.useLeftHand());
  return solutions[index];
}

Solutions KOVSolutionUtils::getSolutionArray(const KOVChordSolutionArgs& args) {
  Solutions solutions = query(args);
  Solutions* stored = storedAnswer(args, solutions.size());
  for (size_t i = 0; i < solutions.size(); ++i) {
    solutions[i].setNeedReverse(args.useLeftHand());
    if (stored) (*stored)[i].setNeedReverse(args.useLeftHand());
  }
  return solutions;
}
