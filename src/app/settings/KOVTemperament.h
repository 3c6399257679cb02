#pragma once
// One temperament being edited, and the writer of the user's temperament
// table, Documents/TemperamentTable.plist: the built-in groups copied
// through unchanged, group 0 (the user's own) changed by one record.
//
// Neither writer reloads the table: after a write that succeeded the caller
// asks PListUtils::loadTemperament(). Main thread only.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "foundation/IndexPath.h"
#include "foundation/Value.h"

class KOVTemperament {
 public:
  const std::optional<std::string>& title() const { return title_; }
  void setTitle(std::optional<std::string> v) { title_ = std::move(v); }
  // Offsets of C, C♯, D, E♭, E, F, F♯, G, A♭, A, B♭, B; `cent(1)` is C.
  float cent(int index) const { return cents_.at(static_cast<size_t>(index - 1)); }
  void setCent(int index, float v) { cents_.at(static_cast<size_t>(index - 1)) = v; }

  // Stores this record in the user's group at `index` (replacing) or at its
  // end when the index is negative or past the end; true when the file was
  // written.
  bool save(int64_t index);
  // Removes the row of the index path from the user's group (the section is
  // not looked at); false, writing nothing, when the row is not in it.
  static bool removeByIndexPath(plat::IndexPath ip);

  // {"Name": the title, "Temp": the 12 offsets}. An empty or missing title
  // becomes "Default", here and in the record itself.
  plat::Value toDictionary();

 private:
  std::optional<std::string> title_;
  std::array<float, 12> cents_{};
};
