/*
 * Turns ports into the byte records apps publish and back, computes their identifiers and hashes,
 * and tells observers about changed values. A record read in becomes a fresh LBPort, and
 * takeValuesFrom can bring an existing port up to date through setters that stay quiet when a
 * value is the same. Icons travel as a number: the writer caches its picture with the host, and
 * icon() asks the shared resource manager for it on the reading side.
 */
#include "interapp/LBPort.h"

#include <algorithm>
#include <cstdio>

#include "foundation/Format.h"
#include "foundation/TextEncoding.h"
#include "interapp/LBPeer.h"
#include "interapp/LBPeerResources.h"
#include "interapp/internal/LBRecordBytes.h"

namespace {

constexpr uint32_t kTypeFactor = 2237;

std::optional<std::string> utf8(std::span<const uint8_t> bytes) {
  return plat::decodeText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), "UTF-8");
}

}  // namespace

uint32_t LBStringHash(std::string_view text) {
  uint32_t hash = 2166136261u;
  for (const char c : text) {
    // The cast keeps bytes from 0x80 up from being sign-extended where char is signed, which would
    // disturb the upper 24 bits of the hash.
    hash ^= static_cast<uint8_t>(c);
    hash *= 16777619u;
  }
  return hash;
}

LBPort::LBPort(int32_t type) : type_(type) {}

LBPort::LBPort(LBPeer* peer, std::string name, std::string title, int32_t type)
    : type_(type), peer_(peer), name_(std::move(name)), title_(std::move(title)) {}

uint32_t LBPort::numericIdentifierForName(std::string_view name, int32_t type) {
  // Unsigned arithmetic lets the sum wrap. One name gets identifiers 2237 apart for neighbouring
  // types, so its Output identifier lies 4474 above its Input one.
  return LBStringHash(name) + static_cast<uint32_t>(type) * kTypeFactor;
}

std::shared_ptr<LBPort> LBPort::portWithPeer(LBPeer* peer, std::span<const uint8_t> record, int32_t type) {
  if (record.size() < kRecordHeaderLength) return nullptr;
  const size_t header = record[0];
  const size_t nameLength = record[1];
  const size_t titleLength = LBReadLittleEndian(record, 2, 2);
  // With header 9, a 3-byte name and a 5-byte title the record needs 17 bytes; bytes after that
  // are ignored. The name is read from the header length the record states, so a longer header is
  // skipped over.
  if (header + nameLength + titleLength > record.size()) return nullptr;
  auto port = std::make_shared<LBPort>(type);
  port->peer_ = peer;
  port->iconID_ = LBReadLittleEndian(record, 4, 4);
  port->attributes_ = record[8];
  port->name_ = utf8(record.subspan(header, nameLength));
  port->title_ = utf8(record.subspan(header + nameLength, titleLength));
  return port;
}

std::shared_ptr<LBPort> LBPort::standinPortWithPeer(LBPeer* peer, int32_t type) {
  auto port = std::make_shared<LBPort>(peer, kStandinName, kStandinName, type);
  port->isStandin_ = true;
  return port;
}

std::optional<std::vector<uint8_t>> LBPort::dataRepresentationWithResourceHost(LBPeerResourceHost* host) const {
  const std::string name = name_.value_or(std::string());
  const std::string title = title_.value_or(std::string());
  if (name.size() > 0xFF || title.size() > 0xFFFF) return std::nullopt;
  // 0 means no icon; resourceNumber returns at least 2, so a cached picture can't be mistaken for
  // it.
  const uint32_t iconID = host && !icon_.isNull() ? host->cacheImage(icon_) : 0;
  std::vector<uint8_t> record;
  record.reserve(kRecordHeaderLength + name.size() + title.size());
  record.push_back(kRecordHeaderLength);
  record.push_back(static_cast<uint8_t>(name.size()));
  LBPutLittleEndian(record, static_cast<uint32_t>(title.size()), 2);
  LBPutLittleEndian(record, iconID, 4);
  record.push_back(static_cast<uint8_t>(attributes_));
  record.insert(record.end(), name.begin(), name.end());
  record.insert(record.end(), title.begin(), title.end());
  return record;
}

void LBPort::takeValuesFrom(const LBPort& other) {
  isStandin_ = false;
  setName(other.name_);
  setTitle(other.title_);
  setAttributes(other.attributes_);
  setIconID(other.iconID_);
  setType(other.type_);
  setPeer(other.peer_);
}

bool LBPort::samePort(const LBPort& other) const {
  return peer_ == other.peer_ && name_ == other.name_;
}

size_t LBPort::hashValue() const {
  const std::string text = plat::format("%lu:%d:%s", static_cast<unsigned long>(peer_ ? peer_->hashValue() : 0),
                                        type_, name_.value_or(std::string()).c_str());
  return LBStringHash(text);
}

std::string LBPort::description() const {
  const char* kind = type_ == LBPortTypeInput ? "Input" : type_ == LBPortTypeFilter ? "Filter" : "Output";
  const std::string owner = peer_ ? peer_->description() : std::string("(local)");
  return plat::format("<%s Port %s:%s %p>", kind, owner.c_str(), name_.value_or(std::string()).c_str(),
                      static_cast<const void*>(this));
}

void LBPort::setPeer(LBPeer* peer) {
  if (peer_ == peer) return;
  peer_ = peer;
  observers_.changed("peer");
}

void LBPort::setName(std::optional<std::string> name) {
  if (name_ == name) return;
  name_ = std::move(name);
  observers_.changed("name");
}

void LBPort::setTitle(std::optional<std::string> title) {
  if (title_ == title) return;
  title_ = std::move(title);
  observers_.changed("title");
}

void LBPort::setIconID(uint32_t iconID) {
  if (iconID_ == iconID) return;
  iconID_ = iconID;
  observers_.changed("iconID");
  // icon() may derive its picture from iconID_, so its observers must hear of the change too.
  observers_.changed("icon");
}

void LBPort::setType(int32_t type) {
  if (type_ == type) return;
  type_ = type;
  observers_.changed("type");
}

void LBPort::setAttributes(uint32_t attributes) {
  if (attributes_ == attributes) return;
  attributes_ = attributes;
  observers_.changed("attributes");
}

plat::Image LBPort::icon() const {
  // The port's own picture wins. Identifier 0 or a missing peer leaves nothing to ask for, so the
  // null icon_ is returned.
  if (!icon_.isNull() || iconID_ == 0 || !peer_) return icon_;
  return LBPeerResourceManager::sharedManager().imageResourceWithID(iconID_, peer_);
}

void LBPort::setIcon(plat::Image icon) {
  icon_ = std::move(icon);
  observers_.changed("icon");
}

