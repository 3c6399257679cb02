/*
 * Points the process-wide main bundle at shipped or test-written chord tables, and captures system
 * log lines. Both bundle types drop the shared tables and histories after changing the path, on
 * the way in and out, so cached answers do not cross between tests.
 */
#include "ChordTableBundle.h"

#include <gtest/gtest.h>

#include "foundation/Bundle.h"
#include "foundation/PropertyList.h"
#include "music_tools/KOVGuitarCommonChordFingering.h"
#include "music_tools/KOVGuitarFingering.h"
#include "music_tools/KOVUkuleleCommonChordFingering.h"
#include "music_tools/KOVUkuleleFingering.h"

namespace musictest {

void forgetTables() {
  KOVGuitarCommonChordFingering::resetSharedInstance();
  KOVUkuleleCommonChordFingering::resetSharedInstance();
  KOVGuitarFingering::lookUpHistory().clear();
  KOVUkuleleFingering::lookUpHistory().clear();
}

ShippedChordTables::ShippedChordTables() {
  plat::Bundle::setMainBundlePath(ZELVO_RESOURCES_DIR);
  forgetTables();
}

ShippedChordTables::~ShippedChordTables() {
  plat::Bundle::setMainBundlePath("");
  forgetTables();
}

ChordTableBundle::ChordTableBundle() {
  plat::Bundle::setMainBundlePath(dir_.path());
  forgetTables();
}

// The path is reset before dir_ is destroyed, since members go after the destructor's body.
ChordTableBundle::~ChordTableBundle() {
  plat::Bundle::setMainBundlePath("");
  forgetTables();
}

// A failed ASSERT returns from this function only; the calling test runs on, marked as failed.
void ChordTableBundle::put(const std::string& name, const plat::Value& table) {
  ASSERT_TRUE(plat::writePropertyList(dir_ / (name + ".plist"), table));
}

plat::Value numbers(const std::vector<int>& list) {
  plat::Value::Array array;
  for (int n : list) array.emplace_back(n);
  return plat::Value(std::move(array));
}

// lines_ is declared before previous_, so it already exists when the handler is installed.
LogCapture::LogCapture()
    : previous_(plat::setSystemLogHandler([this](std::string_view line) { lines_.emplace_back(line); })) {}

LogCapture::~LogCapture() { plat::setSystemLogHandler(std::move(previous_)); }

}  // namespace musictest
