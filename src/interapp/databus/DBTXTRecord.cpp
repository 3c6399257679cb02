/*
 * Converts between the length-prefixed bytes of a TXT record and a metadata map, and orders
 * records by their sequence counter. Parsing tolerates a damaged tail, while building is all or
 * nothing: one entry that cannot be encoded yields no record.
 */
#include "interapp/databus/DBTXTRecord.h"

#include <algorithm>
#include <cstdlib>

std::optional<DBMetadata> DBMetadataFromTXTRecord(std::span<const uint8_t> record) {
  if (record.empty()) return std::nullopt;
  DBMetadata metadata;
  size_t at = 0;
  while (at < record.size()) {
    const size_t length = record[at++];
    // Compared with the bytes left, so nothing is read past the end; entries parsed before a
    // truncated one are kept.
    if (length > record.size() - at) break;
    const auto entry = record.subspan(at, length);
    at += length;
    const auto equals = std::find(entry.begin(), entry.end(), uint8_t{'='});
    std::string key(entry.begin(), equals);
    if (key.empty()) continue;
    std::vector<uint8_t> value;
    if (equals != entry.end()) value.assign(equals + 1, entry.end());
    metadata.emplace(std::move(key), std::move(value));
  }
  return metadata;
}

std::optional<std::vector<uint8_t>> DBTXTRecordFromMetadata(const DBMetadata& metadata) {
  std::vector<uint8_t> record;
  for (const auto& [key, value] : metadata) {
    // The 1 is the "="; an 8-byte key leaves room for 246 value bytes.
    const size_t length = key.size() + 1 + value.size();
    if (key.empty() || length > 255) return std::nullopt;
    record.push_back(static_cast<uint8_t>(length));
    record.insert(record.end(), key.begin(), key.end());
    record.push_back('=');
    record.insert(record.end(), value.begin(), value.end());
  }
  return record;
}

std::optional<uint32_t> DBMetadataSequence(const DBMetadata& metadata) {
  const auto found = metadata.find("sequence");
  if (found == metadata.end()) return std::nullopt;
  const std::string text(found->second.begin(), found->second.end());
  // Text without leading digits gives 0, not none; "4294967297" wraps to 1.
  return static_cast<uint32_t>(std::strtoll(text.c_str(), nullptr, 10));
}

bool DBSequenceIsNewer(uint32_t incoming, uint32_t current) {
  // A forward distance of up to half the range counts as newer. After a wrap, incoming 2 against
  // current 0xFFFFFFFE falls to the second test, differs by 0xFFFFFFFC and is newer; equal numbers
  // are not.
  if (incoming > current) return incoming - current <= 0x7FFFFFFFu;
  return current - incoming >= 0x7FFFFFFFu;
}
