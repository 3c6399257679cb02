#pragma once
// A main bundle in a temporary directory holding the chord tables a test
// writes, with the music tools' shared tables and answer histories dropped
// before and after, so that every test reads its own tables.

#include <string>
#include <vector>

#include "foundation/SystemLog.h"
#include "foundation/Value.h"
#include "testsupport/TempDir.h"

namespace musictest {

class ChordTableBundle {
 public:
  ChordTableBundle();
  ~ChordTableBundle();
  ChordTableBundle(const ChordTableBundle&) = delete;
  ChordTableBundle& operator=(const ChordTableBundle&) = delete;

  void put(const std::string& name, const plat::Value& table);

 private:
  testsupport::TempDir dir_;
};

// The bundle's own chord tables, read afresh, with empty answer histories.
class ShippedChordTables {
 public:
  ShippedChordTables();
  ~ShippedChordTables();
  ShippedChordTables(const ShippedChordTables&) = delete;
  ShippedChordTables& operator=(const ShippedChordTables&) = delete;
};

// Drops the shared tables and the answer histories.
void forgetTables();

plat::Value numbers(const std::vector<int>& list);

// Collects the system log's lines while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
  plat::SystemLogHandler previous_;
};

}  // namespace musictest
