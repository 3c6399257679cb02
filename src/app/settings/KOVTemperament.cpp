#include "app/settings/KOVTemperament.h"

#include "app/PListUtils.h"
#include "foundation/PropertyList.h"
#include "foundation/SystemLog.h"
#include "foundation/UserDefaults.h"
#include "sys/FileLock.h"

namespace {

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

// Changes the user's group of the table as the file holds it now, under
// the table's lock, and writes the table whole: the built-in groups and
// titles as they are, another program's records kept. `change` answers
// false to write nothing. A file that does not read starts from the
// loaded table.
template <class Change>
bool changeUserGroup(Change change) {
  const std::string path = PListUtils::temperamentTablePath();
  std::string reason;
  bool heldElsewhere = false;
  const std::optional<plat::FileLock> lock =
      plat::FileLock::within(path + ".lock", plat::UserDefaults::kLockWait, &reason, &heldElsewhere);
  if (heldElsewhere) {
    plat::systemLog("temperaments: " + reason + "; the change is not saved");
    return false;
  }
  plat::Value loaded = PListUtils::storedTemperamentTable();
  if (loaded.isNull()) loaded = PListUtils::sharedUtils().data();
  plat::Value groups = loaded["Temperament"];
  plat::Value::Array& all = groups.mutableArray();
  if (all.empty()) all.emplace_back();
  if (!change(all[0].mutableArray())) return false;
  plat::Value table;
  plat::Value titles = loaded["Group"];
  (void)titles.mutableArray();  // an empty list when the table has none
  table.set("Group", std::move(titles));
  table.set("Temperament", std::move(groups));
  if (lock) lock->changePoint();
  return plat::writePropertyList(path, table);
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
  plat::Value record = toDictionary();
  return changeUserGroup([&](plat::Value::Array& records) {
    std::optional<size_t> at;
    if (!original.isNull()) {
      at = rowOf(records, original, index);
    } else if (index >= 0 && static_cast<size_t>(index) < records.size()) {
      at = static_cast<size_t>(index);
    }
    if (at) {
      records[*at] = std::move(record);
    } else {
      records.push_back(std::move(record));
    }
    return true;
  });
}

std::optional<int64_t> KOVTemperament::remove(const plat::Value& record, int64_t row) {
  std::optional<size_t> removed;
  const bool written = changeUserGroup([&](plat::Value::Array& records) {
    removed = rowOf(records, record, row);
    if (removed) records.erase(records.begin() + static_cast<std::ptrdiff_t>(*removed));
    return removed.has_value();
  });
  if (!written || !removed) return std::nullopt;
  return static_cast<int64_t>(*removed);
}
