/*
 * Keeps the entries in a vector searched from the front, so lookups are linear and the order of
 * first insertion survives. New keys come in only through set, which keeps them unique; find and
 * erase count on that.
 */
#include "services/iac/XCUParameters.h"

#include <algorithm>

XCUParameters::XCUParameters(std::initializer_list<Entry> entries) {
  // Going through set settles duplicates: a=1, b=2, a=3 ends as a=3, b=2.
  for (const Entry& entry : entries) set(entry.first, entry.second);
}

void XCUParameters::set(std::string key, plat::Value value) {
  const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == key; });
  if (found != entries_.end()) {
    found->second = std::move(value);
  } else {
    entries_.emplace_back(std::move(key), std::move(value));
  }
}

void XCUParameters::erase(std::string_view key) {
  std::erase_if(entries_, [&](const Entry& e) { return e.first == key; });
}

const plat::Value* XCUParameters::find(std::string_view key) const {
  const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == key; });
  // Points into the vector, so use it before the next set or erase, which may move or remove the
  // entry.
  return found != entries_.end() ? &found->second : nullptr;
}

std::string XCUParameters::stringValue(std::string_view key) const {
  const plat::Value* value = find(key);
  return value && value->isString() ? value->stringValue() : std::string();
}

plat::Value XCUParameters::dictionaryValue() const {
  plat::Value::Dictionary dictionary;
  for (const auto& [key, value] : entries_) dictionary[key] = value;
  return dictionary;
}
