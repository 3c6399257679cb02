#include "app/settings/KOVTemperament.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/PListUtils.h"
#include "foundation/PendingChanges.h"
#include "foundation/PropertyList.h"
#include "foundation/SystemLog.h"
#include "foundation/UserDefaults.h"
#include "sys/FileLock.h"

namespace {

// A save or a removal in the user's group, as asked: applied again to the
// table as the file holds it at each write until one reaches the file.
struct Change {
  bool removal = false;
  plat::Value record;
  plat::Value original;  // a save's record as it was opened; null for none
  int64_t row = -1;
  // When it was made (the wall clock); none in a file of an earlier version.
  std::optional<double> at;
};

// Changes another program's lock kept from the file, in the order they
// were made, and the file of this process's own that keeps them on disk.
// Main thread only.
std::vector<Change> gPending;

plat::PendingChanges& pendingFile() {
  static std::once_flag writerAdded;
  // The end of a run writes what another program's lock held back.
  std::call_once(writerAdded, [] {
    plat::addPendingWriter([](std::chrono::milliseconds bound) { return KOVTemperament::writePending(bound); });
  });
  return plat::PendingChanges::of(PListUtils::temperamentTablePath(), "temperaments");
}

plat::Value toValue(const std::vector<Change>& changes) {
  plat::Value::Array list;
  for (const Change& change : changes) {
    plat::Value entry;
    entry.set("removal", change.removal);
    entry.set("record", change.record);
    if (!change.original.isNull()) entry.set("original", change.original);
    entry.set("row", change.row);
    if (change.at) entry.set("at", *change.at);
    list.emplace_back(std::move(entry));
  }
  return list;
}

// The changes of a pending file as written above; entries that are not
// records are skipped.
std::vector<Change> changesOf(const plat::Value& list) {
  std::vector<Change> changes;
  for (const plat::Value& entry : list.arrayValue()) {
    if (!entry["record"].isDictionary()) continue;
    std::optional<double> at;
    // A time that is no number (or nan, which orders nothing) is none.
    if (const plat::Value& made = entry["at"]; made.isNumber() && made.realValue() == made.realValue()) {
      at = made.realValue();
    }
    changes.push_back(
        {entry["removal"].boolValue(), entry["record"], entry["original"], entry["row"].integerValue(), at});
  }
  return changes;
}

// The row of the user's group holding `record`: `row` when it does, else
// the first that does.
std::optional<size_t> rowOf(const plat::Value::Array& records, const plat::Value& record, int64_t row) {
  if (row >= 0 && static_cast<size_t>(row) < records.size() && records[static_cast<size_t>(row)] == record) {
    return static_cast<size_t>(row);
  }
  for (size_t r = 0; r < records.size(); ++r) {
    if (records[r] == record) return r;
  }
  return std::nullopt;
}

// How a change goes in: as it is (made now, with the lock), or as one that
// waited in a pending file (this run's or an ended run's: only where the
// table still holds the record it replaced), or from a file a run that
// ended may have written already (not where the table holds its outcome).
enum class Waited { No, Yes, MayBeMerged };

// Applies `change` to the user's group; the row it changed, or nothing
// when a removal found no row holding its record, or a change that waited
// gave way.
std::optional<size_t> apply(const Change& change, plat::Value::Array& records, Waited waited = Waited::No) {
  if (change.removal) {
    const std::optional<size_t> removed = rowOf(records, change.record, change.row);
    if (removed) records.erase(records.begin() + static_cast<std::ptrdiff_t>(*removed));
    return removed;
  }
  std::optional<size_t> at;
  if (!change.original.isNull()) {
    at = rowOf(records, change.original, change.row);
    // The record it replaced is gone: another run changed or removed it
    // since, and that later change stays (or, from a file a killed run
    // merged, this one is in already).
    if (!at && waited != Waited::No) return std::nullopt;
  } else if (waited == Waited::MayBeMerged && rowOf(records, change.record, change.row)) {
    return std::nullopt;
  } else if (change.row >= 0 && static_cast<size_t>(change.row) < records.size()) {
    at = static_cast<size_t>(change.row);
  }
  if (at) {
    records[*at] = change.record;
    return at;
  }
  records.push_back(change.record);
  return records.size() - 1;
}

// Applies the changes that waited behind a lock (the files of ended runs,
// `left`, and this run's own) in the order they were made: those without a
// time (kept by an earlier version) first, in the order of their files,
// then by time. A timed one goes in where the group holds the record it
// replaced, or the record an earlier one of them put in its place: so the
// latest of several edits of one record stays, and a record another run
// stored since they were made stays.
void applyWaiting(plat::Value::Array& records, const std::vector<plat::PendingChanges::Left>& left) {
  struct Waiting {
    Change change;
    Waited waited;
  };
  std::vector<Waiting> all;
  for (const plat::PendingChanges::Left& file : left) {
    for (Change& change : changesOf(file.changes)) {
      all.push_back({std::move(change), file.mayBeMerged ? Waited::MayBeMerged : Waited::Yes});
    }
  }
  for (const Change& change : gPending) all.push_back({change, Waited::Yes});
  std::stable_sort(all.begin(), all.end(), [](const Waiting& a, const Waiting& b) {
    if (a.change.at.has_value() != b.change.at.has_value()) return !a.change.at.has_value();
    return a.change.at && *a.change.at < *b.change.at;
  });
  // What the timed changes of this merge put in place of a record (null:
  // removed it), in order.
  std::vector<std::pair<plat::Value, plat::Value>> putFor;
  for (Waiting& waiting : all) {
    Change& change = waiting.change;
    plat::Value& replaced = change.removal ? change.record : change.original;
    if (change.at && !replaced.isNull() && !rowOf(records, replaced, change.row)) {
      // Follows what this merge put in its place, the latest first; a
      // bounded walk, as changes may go back and forth.
      plat::Value now = replaced;
      bool removed = false;
      for (size_t hop = 0; hop < putFor.size(); ++hop) {
        const auto put = std::find_if(putFor.rbegin(), putFor.rend(), [&](const auto& p) { return p.first == now; });
        if (put == putFor.rend()) break;
        now = put->second;
        if (now.isNull()) {
          removed = true;
          break;
        }
      }
      if (removed) {
        if (change.removal) continue;  // gone already
        // A later edit of a record an earlier change removed: it comes back.
        change.original = plat::Value();
        change.row = -1;
      } else {
        replaced = now;
      }
    }
    const plat::Value was = replaced;
    if (apply(change, records, waiting.waited) && !was.isNull()) {
      putFor.emplace_back(was, change.removal ? plat::Value() : change.record);
    }
  }
}

// The user's group of `table`, made when missing.
plat::Value::Array& userGroupOf(plat::Value& table) {
  plat::Value::Array& groups = table.mutableDictionary()["Temperament"].mutableArray();
  if (groups.empty()) groups.emplace_back();
  return groups[0].mutableArray();
}

struct Outcome {
  bool stored = false;        // in the file, or pending behind another program's lock
  std::optional<size_t> row;  // the row `change` changed
};

// Changes the user's group of the table as the file holds it now, under
// the table's lock, by the pending changes and then `change` (when
// given), and writes the table whole: the built-in groups and titles as
// they are, another program's records kept. A file that does not read
// starts from the loaded table, which holds the pending changes already.
// When another program keeps the lock past `bound`, `change` joins the
// pending ones.
Outcome changeUserGroup(const Change* change, std::chrono::milliseconds bound) {
  const std::string path = PListUtils::temperamentTablePath();
  plat::PendingChanges& kept = pendingFile();
  std::string reason;
  bool heldElsewhere = false;
  const std::optional<plat::FileLock> lock =
      plat::FileLock::within(path + ".lock", change ? kept.waitFor(bound) : bound, &reason, &heldElsewhere);
  kept.setHeldElsewhere(heldElsewhere);
  // Changes of runs that ended before they could write theirs go first,
  // claimed in this hold and removed once it wrote them; those that waited
  // (theirs and this run's own) give way to later changes.
  const std::vector<plat::PendingChanges::Left> left = heldElsewhere ? kept.left() : kept.claim();
  plat::Value loaded = PListUtils::storedTemperamentTable();
  const bool fromFile = !loaded.isNull();
  if (!fromFile) loaded = PListUtils::sharedUtils().data();
  plat::Value::Array& records = userGroupOf(loaded);
  if (fromFile) applyWaiting(records, left);
  const std::optional<size_t> row = change ? apply(*change, records) : std::nullopt;
  // A removal that finds nothing changes nothing of its own.
  if (change && !row && (heldElsewhere || (gPending.empty() && left.empty()))) return {};
  if (!change && gPending.empty() && left.empty()) return {true, std::nullopt};
  if (heldElsewhere) {
    if (!change) return {};  // still kept in this process's file
    gPending.push_back(*change);
    if (!kept.keep(toValue(gPending), "a change of the own temperaments")) {
      gPending.pop_back();
      return {};
    }
    return {true, row};
  }
  plat::Value table;
  plat::Value titles = loaded["Group"];
  (void)titles.mutableArray();  // an empty list when the table has none
  table.set("Group", std::move(titles));
  table.set("Temperament", loaded["Temperament"]);
  if (lock) lock->changePoint();
  if (!plat::writePropertyList(path, table)) return {false, row};
  if (!lock) plat::sayWrittenWithoutLock("temperaments: " + reason);
  plat::PendingChanges::remove(left);
  kept.discard();
  gPending.clear();
  return {true, row};
}

}  // namespace

plat::Value KOVTemperament::toDictionary() {
  if (!title_ || title_->empty()) title_ = "Default";
  plat::Value::Array temp;
  for (float c : cents_) temp.emplace_back(static_cast<double>(c));
  plat::Value record;
  record.set("Name", *title_);
  record.set("Temp", std::move(temp));
  return record;
}

bool KOVTemperament::save(int64_t index, const plat::Value& original) {
  const Change change{false, toDictionary(), original, index, plat::PendingChanges::wallClockSeconds()};
  return changeUserGroup(&change, plat::UserDefaults::kLockWait).stored;
}

std::optional<int64_t> KOVTemperament::remove(const plat::Value& record, int64_t row) {
  const Change change{true, record, plat::Value(), row, plat::PendingChanges::wallClockSeconds()};
  const Outcome outcome = changeUserGroup(&change, plat::UserDefaults::kLockWait);
  if (!outcome.stored || !outcome.row) return std::nullopt;
  return static_cast<int64_t>(*outcome.row);
}

bool KOVTemperament::writePending(std::chrono::milliseconds bound) { return changeUserGroup(nullptr, bound).stored; }

bool KOVTemperament::mergeLeft(std::chrono::milliseconds bound) {
  if (!pendingFile().anyToClaim() || PListUtils::storedTemperamentTable().isNull()) return false;
  return changeUserGroup(nullptr, bound).stored;
}

void KOVTemperament::layPendingOver(plat::Value& table) {
  const std::vector<plat::PendingChanges::Left> left = pendingFile().left();
  if (gPending.empty() && left.empty()) return;
  applyWaiting(userGroupOf(table), left);
}
