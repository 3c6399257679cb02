/*
 * Turns a service record into bytes and back, and a service name into a file name. Parsing moves
 * one cursor through the input and copies the name and TXT bytes out only once the whole input has
 * matched. Serialising writes the same fields in the same order, so a change to one must be
 * matched in the other.
 */
#include "discovery/LocalServiceRecord.h"

#include <cstring>

namespace plat {

namespace {

constexpr char kMagic[4] = {'Z', 'D', 'R', '1'};
constexpr size_t kMaxName = 255;
constexpr size_t kMaxTXT = 65535;

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  bool take(size_t count, std::span<const uint8_t>* out) {
    // at_ never exceeds the size, so this subtraction cannot wrap, whereas at_ + count could. A
    // refused take leaves the cursor and *out as they were.
    if (count > bytes_.size() - at_) return false;
    *out = bytes_.subspan(at_, count);
    at_ += count;
    return true;
  }
  bool u16(uint16_t* value) {
    std::span<const uint8_t> b;
    if (!take(2, &b)) return false;
    *value = uint16_t(b[0] | (b[1] << 8));
    return true;
  }
  bool u32(uint32_t* value) {
    std::span<const uint8_t> b;
    if (!take(4, &b)) return false;
    *value = uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
    return true;
  }
  bool atEnd() const { return at_ == bytes_.size(); }

 private:
  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
};

void putU16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

}  // namespace

std::optional<LocalServiceRecord> parseLocalServiceRecord(std::span<const uint8_t> bytes) {
  Reader reader(bytes);
  std::span<const uint8_t> magic, name, txt;
  LocalServiceRecord record;
  uint16_t nameLength = 0, txtLength = 0;
  if (!reader.take(4, &magic) || std::memcmp(magic.data(), kMagic, 4) != 0) return std::nullopt;
  if (!reader.u32(&record.pid) || !reader.u16(&record.port) || !reader.u16(&nameLength)) return std::nullopt;
  // The two length bytes could claim up to 65535, so the name has its own tighter limit, the same
  // one the serialiser applies.
  if (nameLength == 0 || nameLength > kMaxName || !reader.take(nameLength, &name)) return std::nullopt;
  if (!reader.u16(&txtLength) || !reader.take(txtLength, &txt) || !reader.atEnd()) return std::nullopt;
  record.name.assign(name.begin(), name.end());
  record.txtRecord.assign(txt.begin(), txt.end());
  return record;
}

std::vector<uint8_t> serializeLocalServiceRecord(const LocalServiceRecord& record) {
  // Checked before the casts to uint16_t below, which would write a TXT length of 65536 as 0. An
  // empty name is refused too, since the parser would reject it.
  if (record.name.empty() || record.name.size() > kMaxName || record.txtRecord.size() > kMaxTXT) return {};
  std::vector<uint8_t> out(kMagic, kMagic + 4);
  for (int shift = 0; shift < 32; shift += 8) out.push_back(uint8_t(record.pid >> shift));
  putU16(out, record.port);
  putU16(out, uint16_t(record.name.size()));
  out.insert(out.end(), record.name.begin(), record.name.end());
  putU16(out, uint16_t(record.txtRecord.size()));
  out.insert(out.end(), record.txtRecord.begin(), record.txtRecord.end());
  return out;
}

std::string localServiceFileName(const std::string& name) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that c >> 4 stays within 0 to 15 for bytes above 127.
  for (const unsigned char c : name) {
    // '%' is not plain, so distinct names give distinct file names: "a b%" becomes "a%20b%25".
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '_' || c == '-';
    if (plain) {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace plat
