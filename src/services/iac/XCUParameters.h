#pragma once
// The parameters of an x-callback-url: keys to strings or numbers, kept in
// the order they were first set. A URL is written in that order, so that
// what a caller builds is what the other side reads.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/Value.h"

class XCUParameters {
 public:
  using Entry = std::pair<std::string, plat::Value>;

  XCUParameters() = default;
  // A key given twice keeps its first place and its last value.
  XCUParameters(std::initializer_list<Entry> entries);

  // Replaces the value of a key already there (which keeps its place), else
  // adds the entry at the end.
  void set(std::string key, plat::Value value);
  void erase(std::string_view key);

  // The value of the key, or nullptr.
  const plat::Value* find(std::string_view key) const;
  // The value when it is a string (else empty).
  std::string stringValue(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }

  // The entries as a dictionary value, whose order is the keys'.
  plat::Value dictionaryValue() const;

  // Same entries in the same order.
  friend bool operator==(const XCUParameters&, const XCUParameters&) = default;

 private:
  std::vector<Entry> entries_;
};
