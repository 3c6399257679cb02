#pragma once
// The metadata an app publishes about itself, and its TXT-record form: a
// run of strings "key=value", each preceded by its length byte.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Keys to byte values.
using DBMetadata = std::map<std::string, std::vector<uint8_t>>;

// The dictionary in a TXT record; none for empty data. A string without "="
// is a key with an empty value; a string with an empty key, or a string
// running past the end, is skipped; the first of repeated keys wins.
std::optional<DBMetadata> DBMetadataFromTXTRecord(std::span<const uint8_t> record);
// The TXT record of a dictionary; none when an entry ("key=value") would be
// longer than the 255 bytes a TXT string holds, or a key is empty.
std::optional<std::vector<uint8_t>> DBTXTRecordFromMetadata(const DBMetadata& metadata);

// The "sequence" entry of a record as a 32-bit counter (decimal text taken as
// a 64-bit number, modulo 2^32); none without the entry.
std::optional<uint32_t> DBMetadataSequence(const DBMetadata& metadata);
// Whether sequence `incoming` is newer than `current`, allowing for the
// counter wrapping around.
bool DBSequenceIsNewer(uint32_t incoming, uint32_t current);
