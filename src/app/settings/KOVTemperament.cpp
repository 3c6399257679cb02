#include "app/settings/KOVTemperament.h"

#include <string>
#include <vector>

#include "app/PListUtils.h"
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
};

// Changes another program's lock kept from the file, in the order they
// were made; the lock's wait is said once until a write reaches the file.
// Main thread only.
std::vector<Change> gPending;
bool gWaitSaid = false;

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

// Applies `change` to the user's group; the row it changed, or nothing
// when a removal found no row holding its record.
std::optional<size_t> apply(const Change& change, plat::Value::Array& records) {
  if (change.removal) {
    const std::optional<size_t> removed = rowOf(records, change.record, change.row);
    if (removed) records.erase(records.begin() + static_cast<std::ptrdiff_t>(*removed));
    return removed;
  }
  std::optional<size_t> at;
  if (!change.original.isNull()) {
    at = rowOf(records, change.original, change.row);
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

// The user's group of `table`, made when missing.
plat::Value::Array& userGroupOf(plat::Value& table) {
  plat::Value::Array& groups = table.mutableDictionary()["Temperament"].mutableArray();
  if (groups.empty()) groups.emplace_back();
  return groups[0].mutableArray();
}

struct Outcome {
  bool stored = false;  // in the file, or pending behind another program's lock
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
  std::string reason;
  bool heldElsewhere = false;
  const std::optional<plat::FileLock> lock = plat::FileLock::within(path + ".lock", bound, &reason, &heldElsewhere);
  plat::Value loaded = PListUtils::storedTemperamentTable();
  const bool fromFile = !loaded.isNull();
  if (!fromFile) loaded = PListUtils::sharedUtils().data();
  plat::Value::Array& records = userGroupOf(loaded);
  if (fromFile) {
    for (const Change& pending : gPending) apply(pending, records);
  }
  const std::optional<size_t> row = change ? apply(*change, records) : std::nullopt;
  // A removal that finds nothing changes nothing of its own.
  if (change && !row && (heldElsewhere || gPending.empty())) return {};
  if (!change && gPending.empty()) return {true, std::nullopt};
  if (heldElsewhere) {
    if (!change) {
      plat::systemLog("temperaments: " + reason + "; " + std::to_string(gPending.size()) +
                      " change(s) could not be saved");
      return {};
    }
    if (!gWaitSaid) {
      plat::systemLog("temperaments: " + reason + "; the change is kept and written at the next change or at the end");
      gWaitSaid = true;
    }
    gPending.push_back(*change);
    return {true, row};
  }
  plat::Value table;
  plat::Value titles = loaded["Group"];
  (void)titles.mutableArray();  // an empty list when the table has none
  table.set("Group", std::move(titles));
  table.set("Temperament", loaded["Temperament"]);
  if (lock) lock->changePoint();
  if (!plat::writePropertyList(path, table)) return {false, row};
  gPending.clear();
  gWaitSaid = false;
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
  const Change change{false, toDictionary(), original, index};
  return changeUserGroup(&change, plat::UserDefaults::kLockWait).stored;
}

std::optional<int64_t> KOVTemperament::remove(const plat::Value& record, int64_t row) {
  const Change change{true, record, plat::Value(), row};
  const Outcome outcome = changeUserGroup(&change, plat::UserDefaults::kLockWait);
  if (!outcome.stored || !outcome.row) return std::nullopt;
  return static_cast<int64_t>(*outcome.row);
}

bool KOVTemperament::writePending(std::chrono::milliseconds bound) {
  return changeUserGroup(nullptr, bound).stored;
}

void KOVTemperament::layPendingOver(plat::Value& table) {
  if (gPending.empty()) return;
  plat::Value::Array& records = userGroupOf(table);
  for (const Change& pending : gPending) apply(pending, records);
}
