/*
 * Turns loosely typed tutorial data into page records, giving no record when the outer shape is
 * wrong but skipping single malformed notification pairs.
 */
#include "services/overlays/KOVInstructionRecord.h"

#include <cctype>
#include <climits>

namespace {
constexpr size_t kRecordLength = 8;
}

// Reads optional blanks, one sign, then digits up to the first other character: "12ab" gives 12,
// and text without leading digits gives 0.
int32_t KOVInstructionRecord::pageId(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + (text[i] - '0');
    // Checked after each digit, so the 64-bit value cannot overflow however long the text is.
    if (value > INT32_MAX) return negative ? INT32_MIN : INT32_MAX;  // clamped, as a C reading does
  }
  return static_cast<int32_t>(negative ? -value : value);
}

std::optional<KOVInstructionRecord> KOVInstructionRecord::read(const plat::Value& record) {
  // The length check comes before element 7 is touched, the last one read.
  if (!record.isArray() || record.size() < kRecordLength || !record[7].isArray()) return std::nullopt;
  KOVInstructionRecord r;
  r.previous = record[1].stringValue();
  r.next = record[2].stringValue();
  r.image = record[3].stringValue();
  r.title = record[4].stringValue();
  r.subtitle = record[5].stringValue();
  for (const plat::Value& pair : record[7].arrayValue()) {
    if (!pair.isArray() || pair.size() < 2 || !pair[0].isString()) continue;
    r.notifications.emplace_back(pair[0].stringValue(), pair[1]);
  }
  return r;
}

std::optional<KOVInstructionRecord> KOVInstructionRecord::find(const plat::Value& table, int32_t iid) {
  // Pages are keyed by their id in decimal text, so 101 looks up "101".
  const plat::Value* record = table.find(std::to_string(iid));
  return record ? read(*record) : std::nullopt;
}
