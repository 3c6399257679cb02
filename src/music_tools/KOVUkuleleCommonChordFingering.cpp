/*
 * Loads the fixed chord tables once and pairs each with a ukulele configuration tuned to the
 * table's own pitches. Lookups then compare a caller's configuration with these pairs, in load
 * order.
 */
#include "music_tools/KOVUkuleleCommonChordFingering.h"

#include <chrono>
#include <memory>

#include "foundation/SystemLog.h"
#include "music_tools/internal/KOVChordTables.h"
#include "tuner/KOVAudioEngineDictionary.h"

namespace {

std::unique_ptr<KOVUkuleleCommonChordFingering>& sharedUkuleleFingering() {
  static std::unique_ptr<KOVUkuleleCommonChordFingering> instance;
  return instance;
}

}  // namespace

KOVUkuleleCommonChordFingering& KOVUkuleleCommonChordFingering::sharedInstance() {
  if (!sharedUkuleleFingering()) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<LUT> tables;
    for (const char* name : {"ADFsB", "GCEA", "DGBE"}) {
      plat::Value table = KOVAudioEngineDictionary::dictionaryWithNameAndType(name, "plist");
      if (table.isNull()) continue;
      LUT lut{std::move(table), KOVConfig_UkuleleFingering()};
      // The table has been moved into lut by now, so "base" must be read from there.
      lut.config.setStringPitch(KOVIntList(lut.table["base"]));
      tables.push_back(std::move(lut));
    }
    sharedUkuleleFingering() = std::make_unique<KOVUkuleleCommonChordFingering>();
    sharedUkuleleFingering()->setLUTArray(std::move(tables));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    plat::systemLogf("loading guitar common fingering took %f seconds", took.count());
  }
  return *sharedUkuleleFingering();
}

// References from sharedInstance and pointers from LUTForConfig dangle after this, so callers must
// not keep them across a reset.
void KOVUkuleleCommonChordFingering::resetSharedInstance() { sharedUkuleleFingering().reset(); }

const KOVUkuleleCommonChordFingering::LUT* KOVUkuleleCommonChordFingering::LUTForConfig(
    const KOVConfig_StringInstrumentFingering& config) const {
  // The order of names in sharedInstance decides which table wins if two configurations are equal.
  for (const LUT& lut : LUTArray_) {
    if (lut.config.isEqual(config)) return &lut;
  }
  return nullptr;
}
