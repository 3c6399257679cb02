#pragma once
// The record file of a service published through the local back end:
//   "ZDR1", publisher pid (u32), port (u16), name length (u16), name bytes,
//   TXT length (u16), TXT bytes
// all little-endian. Other programs write these files, so reading checks
// every length against what is really there and refuses trailing bytes.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace plat {

struct LocalServiceRecord {
  uint32_t pid = 0;
  uint16_t port = 0;
  std::string name;               // at most 255 bytes
  std::vector<uint8_t> txtRecord; // at most 65535 bytes
};

// None for anything but one whole, well-formed record.
std::optional<LocalServiceRecord> parseLocalServiceRecord(std::span<const uint8_t> bytes);
// Empty when the name or TXT record is too long for the format.
std::vector<uint8_t> serializeLocalServiceRecord(const LocalServiceRecord& record);

// A service name as a file name: bytes outside [A-Za-z0-9._-] as %XX.
std::string localServiceFileName(const std::string& name);

}  // namespace plat
