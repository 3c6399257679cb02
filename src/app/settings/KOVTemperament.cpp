#include "app/settings/KOVTemperament.h"

#include "app/PListUtils.h"
#include "foundation/PropertyList.h"

namespace {

// The loaded table with its user's group replaced.
bool writeTable(plat::Value userGroup) {
  const plat::Value loaded = PListUtils::sharedUtils().data();
  plat::Value groups = loaded["Temperament"];
  plat::Value::Array& all = groups.mutableArray();
  if (all.empty()) {
    all.push_back(std::move(userGroup));
  } else {
    all[0] = std::move(userGroup);
  }
  plat::Value table;
  plat::Value titles = loaded["Group"];
  (void)titles.mutableArray();  // an empty list when the table has none
  table.set("Group", std::move(titles));
  table.set("Temperament", std::move(groups));
  return plat::writePropertyList(PListUtils::temperamentTablePath(), table);
}

plat::Value userGroup() {
  plat::Value group = PListUtils::sharedUtils().data()["Temperament"][0];
  (void)group.mutableArray();  // an empty array when the table has none
  return group;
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

bool KOVTemperament::save(int64_t index) {
  plat::Value group = userGroup();
  plat::Value::Array& records = group.mutableArray();
  if (index >= 0 && static_cast<size_t>(index) < records.size()) {
    records[static_cast<size_t>(index)] = toDictionary();
  } else {
    records.push_back(toDictionary());
  }
  return writeTable(std::move(group));
}

bool KOVTemperament::removeByIndexPath(plat::IndexPath ip) {
  plat::Value group = userGroup();
  plat::Value::Array& records = group.mutableArray();
  if (ip.row < 0 || static_cast<size_t>(ip.row) >= records.size()) return false;
  records.erase(records.begin() + ip.row);
  return writeTable(std::move(group));
}
