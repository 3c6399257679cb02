/*
 * Holds one process-wide fingering table and an index from chord string to entry, built on first
 * use. The order matters: the table is set first, because the index is derived from it.
 */
#include "music_tools/KOVGuitarCommonChordFingering.h"

#include <chrono>
#include <memory>

#include "foundation/SystemLog.h"
#include "tuner/KOVAudioEngineDictionary.h"

namespace {

std::unique_ptr<KOVGuitarCommonChordFingering>& shared() {
  static std::unique_ptr<KOVGuitarCommonChordFingering> instance;
  return instance;
}

}  // namespace

KOVGuitarCommonChordFingering& KOVGuitarCommonChordFingering::sharedInstance() {
  if (!shared()) {
    const auto start = std::chrono::steady_clock::now();
    shared() = std::make_unique<KOVGuitarCommonChordFingering>();
    shared()->setEADGBE(KOVAudioEngineDictionary::dictionaryWithPlistName("Finger_EADGBE"));
    shared()->initializeEADGBEFirstFingeringHash();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    plat::systemLogf("loading guitar common fingering took %f seconds", took.count());
  }
  return *shared();
}

// References obtained from sharedInstance before this call dangle after it, because the object
// itself is destroyed.
void KOVGuitarCommonChordFingering::resetSharedInstance() { shared().reset(); }

// setEADGBE does not refresh the index, so this must run again after the table is replaced.
void KOVGuitarCommonChordFingering::initializeEADGBEFirstFingeringHash() {
  const plat::Value* fingerings = EADGBE_.find("fingerings");
  if (fingerings == nullptr || !fingerings->isArray()) {
    firstFingeringHash_ = plat::Value();
    plat::systemLog("Error: initializeEADGBEFirstFingeringHash");
    firstFingeringHash_ = plat::Value(plat::Value::Dictionary{});
    return;
  }
  plat::Value::Dictionary hash;
  const plat::Value::Array& entries = fingerings->arrayValue();
  // From the last entry to the first, so that the first of a name wins.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    const plat::Value* name = it->find("chordString");
    // Assigning overwrites: with the same chord at places 0 and 3, place 3 is stored first and
    // then replaced by place 0. Entries whose name is absent or not a string stay out of the
    // index.
    if (name != nullptr && name->isString()) hash.insert_or_assign(name->stringValue(), *it);
  }
  firstFingeringHash_ = plat::Value(std::move(hash));
}
