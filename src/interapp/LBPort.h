#pragma once
// A port: a named audio endpoint of an app on the Data Bus. Other apps'
// ports are plain LBPorts read from the port records they publish; this
// app's own are LBInputPort and LBOutputPort, published as such records.
//
// Port record (little-endian): header length (9), name length n (1 byte),
// title length m (2 bytes), icon resource identifier (4 bytes), the low 8
// attribute bits (1 byte); then n bytes of UTF-8 name from the header length
// on and m bytes of UTF-8 title. The type is not in the record: it follows
// from the key the record is published under.
//
// Equality (samePort) compares the peer and the name but not the type,
// while hashValue() includes the type: never key a hashed container on
// port equality. Main thread, but for numericIdentifier().

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "graphics/Image.h"
#include "interapp/LBChangeObservers.h"

class LBPeer;
class LBPeerResourceHost;

enum LBPortType : int32_t { LBPortTypeInput = 0, LBPortTypeFilter = 1, LBPortTypeOutput = 2 };

enum : uint32_t {
  LBPortAttributeReceivingLive = 0x80,
};

// The fixed 32-bit string hash every Zelvo computes port identifiers with:
// 32-bit FNV-1a over the UTF-8 bytes.
uint32_t LBStringHash(std::string_view text);

class LBPort {
 public:
  static constexpr const char* kStandinName = "(Stand-in port)";
  static constexpr size_t kRecordHeaderLength = 9;

  explicit LBPort(int32_t type = LBPortTypeOutput);
  LBPort(LBPeer* peer, std::string name, std::string title, int32_t type);
  virtual ~LBPort() = default;
  LBPort(const LBPort&) = delete;
  LBPort& operator=(const LBPort&) = delete;

  // Hash of the name plus type × 2237, modulo 2^32.
  static uint32_t numericIdentifierForName(std::string_view name, int32_t type);
  uint32_t numericIdentifier() const { return numericIdentifierForName(name_.value_or(std::string()), type_); }

  // A port read from a record; null when the record is shorter than its
  // header or its name and title run past its end. Name or title bytes that
  // are no UTF-8 leave that text unset; the port is still made.
  static std::shared_ptr<LBPort> portWithPeer(LBPeer* peer, std::span<const uint8_t> record, int32_t type);
  static std::shared_ptr<LBPort> standinPortWithPeer(LBPeer* peer, int32_t type);
  // The record; none when the name is over 255 or the title over 65535
  // bytes (the length fields would wrap). An icon is cached by the host
  // (which may be null: no icon then) for its identifier.
  std::optional<std::vector<uint8_t>> dataRepresentationWithResourceHost(LBPeerResourceHost* host) const;

  // Clears the placeholder state and copies the other port's name, title,
  // attributes, icon identifier, type and peer, each only when it differs.
  void takeValuesFrom(const LBPort& other);
  // The same peer and name; the type is not compared.
  bool samePort(const LBPort& other) const;
  size_t hashValue() const;
  // "<Output Port peer:name 0x…>".
  std::string description() const;

  bool isStandin() const { return isStandin_; }
  LBPeer* peer() const { return peer_; }
  // Unset when the record's bytes were no UTF-8.
  const std::optional<std::string>& name() const { return name_; }
  const std::optional<std::string>& title() const { return title_; }
  uint32_t iconID() const { return iconID_; }
  int32_t type() const { return type_; }
  uint32_t attributes() const { return attributes_; }
  void setPeer(LBPeer* peer);
  void setName(std::optional<std::string> name);
  void setTitle(std::optional<std::string> title);
  void setIconID(uint32_t iconID);
  void setType(int32_t type);
  void setAttributes(uint32_t attributes);
  // The app's own ports carry their icon; other apps' ports show picture
  // `iconID` of their peer from the peer resource manager's caches (null
  // while it has not been loaded).
  plat::Image icon() const;
  void setIcon(plat::Image icon);

  // Keys: "name", "title", "attributes", "iconID" and "icon", "type", "peer".
  LBChangeObservers& observers() { return observers_; }

 private:

  bool isStandin_ = false;
  uint32_t iconID_ = 0;
  int32_t type_;
  uint32_t attributes_ = 0;
  LBPeer* peer_ = nullptr;
  std::optional<std::string> name_;
  std::optional<std::string> title_;
  plat::Image icon_;
  LBChangeObservers observers_;
};
