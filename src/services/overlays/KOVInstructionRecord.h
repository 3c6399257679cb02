#pragma once
// One page of a paged overlay, read from its table's record: an array of
// eight entries, by position: [0] unused, [1] previous page id as text
// ("" for none: a first page), [2] next page id ("" for none), [3] image
// name, [4] title, [5] subtitle, [6] unused, [7] notifications posted on
// entering the page, each [name, user info]. The instruction overlay and
// the what's-new overlay read their tables through this one reader.
//
// Tables are data: a record of fewer than eight entries, or whose
// notifications are not a list, counts as missing; a notification pair of
// fewer than two entries, or not named by a string, is skipped. Nothing is read past its end.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Value.h"

struct KOVInstructionRecord {
  std::string previous, next;  // page ids as text, "" for none
  std::string image, title, subtitle;
  std::vector<std::pair<std::string, plat::Value>> notifications;

  bool hasPrevious() const { return !previous.empty(); }
  bool hasNext() const { return !next.empty(); }
  // A page id's integer value as text gives it: leading digits after an
  // optional sign, 0 when there are none.
  static int32_t pageId(const std::string& text);

  static std::optional<KOVInstructionRecord> read(const plat::Value& record);
  // The record of page `iid` in a table keyed by page ids as text.
  static std::optional<KOVInstructionRecord> find(const plat::Value& table, int32_t iid);
};
