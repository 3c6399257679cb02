#pragma once
// The key-value event record: an event id with up to ten string entries.

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/Value.h"

class ORANEkv {
 public:
  static constexpr size_t kMaxEntries = 10;
  static constexpr size_t kMaxKeyBytes = 128;
  static constexpr size_t kMaxValueBytes = 256;

  // `key` is the primary key of a timed record; `values` a dictionary.
  ORANEkv(std::string id, std::optional<std::string> key, plat::Value values);

  double ts() const { return ts_; }
  void setTs(double ts) { ts_ = ts; }
  int32_t du() const { return du_; }
  void setDu(int32_t du) { du_ = du; }
  const std::string& id() const { return id_; }
  const std::optional<std::string>& key() const { return key_; }
  const plat::Value& values() const { return values_; }

  // du = whole milliseconds since the record was made.
  void updateDu();

  // "id", "ts", then the first ten entries of `values` (strings cut to their
  // byte limits; others kept, with a warning in the client log), so that an
  // entry named "id" or "ts" replaces those; then "du" when 1 or more.
  plat::Value attributes() const;

 private:
  double ts_ = 0;
  int32_t du_ = 0;
  std::string id_;
  std::optional<std::string> key_;
  plat::Value values_;
};
