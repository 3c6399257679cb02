#pragma once
// One temperament being edited, and the writer of the user's temperament
// table, Documents/TemperamentTable.plist: the built-in groups copied
// through unchanged, group 0 (the user's own) changed by one record.
//
// Programs may share the table: a change reads the file as it is now under
// its lock ("<table>.lock", waited for a short while at most), changes the
// one record it names there and writes the table whole, so what another
// program saved meanwhile stays. A record is named by what it is (equal by
// value), its row only telling which of equal ones. A change is never lost
// to another program that keeps the lock past the bound: it counts as
// stored, shows in the loaded table at once (PListUtils lays it over what
// it reads), stays pending in memory and in a file of this process's own
// beside the table (plat::PendingChanges), is said once, and is written
// with the next change or at the run's end; a run that ends first leaves
// it to the next run, which merges it before it reads the table (and lays
// it over what it reads while the lock is still held). A change that waited
// so (this run's or an ended run's) whose original record is gone gives way
// to the later change that replaced or removed it; ended runs' files are
// claimed before the table is written and removed after, so each is merged
// once (plat::PendingChanges::claim).
//
// Neither writer reloads the table: after a write that succeeded the caller
// asks PListUtils::loadTemperament(). Main thread only.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "foundation/Value.h"

class KOVTemperament {
 public:
  const std::optional<std::string>& title() const { return title_; }
  void setTitle(std::optional<std::string> v) { title_ = std::move(v); }
  // Offsets of C, C♯, D, E♭, E, F, F♯, G, A♭, A, B♭, B; `cent(1)` is C.
  float cent(int index) const { return cents_.at(static_cast<size_t>(index - 1)); }
  void setCent(int index, float v) { cents_.at(static_cast<size_t>(index - 1)) = v; }

  // Stores this record in the user's group in place of `original` (the
  // record as it was opened, found by value, at `index` when that row
  // still holds it), or without an original in place of row `index`; at
  // the group's end when the index is negative or past the end, or when
  // the original is gone. True when the file was written or the change
  // waits for another program's lock.
  bool save(int64_t index, const plat::Value& original = plat::Value());
  // Removes `record` from the user's group: the row `row` when it holds
  // the record, else the first row equal to it. The row it had in the
  // file, or nothing, writing nothing, when no row holds it.
  static std::optional<int64_t> remove(const plat::Value& record, int64_t row);

  // Writes the changes another program's lock kept back (this run's, and
  // those runs that ended left), waiting at most `bound` for the lock; true
  // when none of this run's is left. The run's end calls it.
  static bool writePending(std::chrono::milliseconds bound);
  // Merges the changes that ended runs left, when there are any; a start
  // calls it before it reads the table.
  static bool mergeLeft(std::chrono::milliseconds bound);
  // Lays the changes not yet written (those ended runs left, then this
  // run's) over the user's group of `table`, in the order they were made.
  static void layPendingOver(plat::Value& table);

  // {"Name": the title, "Temp": the 12 offsets}. An empty or missing title
  // becomes "Default", here and in the record itself.
  plat::Value toDictionary();

 private:
  std::optional<std::string> title_;
  std::array<float, 12> cents_{};
};
