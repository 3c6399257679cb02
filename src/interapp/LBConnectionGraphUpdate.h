#pragma once
// A connection-graph update as the hub sends it (type 7), taken apart, and
// the acknowledgement this app answers with (type 8).
//
// Update, numbers little-endian, h the body offset (byte 1): 1, h, 7; at h
// the fixed body: its length L, the sequence number, the hub's 16 UUID
// bytes, the signature's length S, the peer table's length P and the
// connection table's length T (16 bits each); then S signature bytes, the
// P bytes of the peer table and the T bytes of the connection table.
// A peer entry: e (where its strings begin, at least 3), U, N, then from e
// the U bytes of the peer's unique identifier and the N of its endpoint
// name; the next entry follows them. A connection entry: its length (at
// least 11), source peer index, source port identifier (32 bits),
// destination peer index, destination port identifier.
//
// The acknowledgement is 1, 8, 8, the sequence number and the status (its
// second byte is 8 on the wire, not the body offset).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "net/ServerTrust.h"

namespace plat {
class PrivateKey;
}

struct LBConnectionGraphUpdate {
  struct Peer {
    std::optional<std::string> uniqueID;  // none when U is 0
    std::string name;
  };
  struct Connection {
    uint8_t sourcePeer;
    uint32_t sourcePort;
    uint8_t destinationPeer;
    uint32_t destinationPort;
  };

  uint8_t sequence = 0;
  std::array<uint8_t, 16> hubIdentifier{};
  std::string signature;
  // The whole message but the signature: what the hub signed.
  std::string signedBytes;
  // The entries read, in table order, up to the first malformed one.
  std::vector<Peer> peers;
  std::vector<Connection> connections;
  // False when an entry reached past its table or could not be an entry (a
  // peer entry with e < 3, a connection entry shorter than 11 bytes): the
  // tables were read only up to it, and a malformed peer entry leaves the
  // connection table unread.
  bool tablesComplete = true;
};

// Nullopt when the message is not well formed: shorter than its 24 fixed
// body bytes or than its tables. Reads nothing outside the message, and
// each entry takes at least one byte, so the work is bounded by its size.
std::optional<LBConnectionGraphUpdate> LBReadConnectionGraphUpdate(std::span<const uint8_t> message);

// The update as the hub writes it (body offset 3, L = 24), with the
// update's signature; its signedBytes are not read. None when an entry's
// string is over 255 bytes or a table or the signature over 65535.
std::optional<std::vector<uint8_t>> LBConnectionGraphUpdateMessage(const LBConnectionGraphUpdate& update);

// The update as the hub sends it, signed with `key` (PKCS #1 v1.5, SHA-1)
// in place of its signature; none as for LBConnectionGraphUpdateMessage or
// when the key cannot sign.
std::optional<std::vector<uint8_t>> LBSignedConnectionGraphUpdateMessage(LBConnectionGraphUpdate update,
                                                                         const plat::PrivateKey& key);

// The hub's key from PKCS #1 RSAPublicKey DER bytes (the compiled-in key
// when none are given); nullopt, after logging "Key error: 0", when they do
// not hold one.
std::optional<plat::PublicKey> LBLoadHubPublicKey(std::optional<std::span<const uint8_t>> der = std::nullopt);

// Whether `key` signed the update: the SHA-1 digest of its signed bytes is
// the last 20 bytes of the raw public operation on the signature, or the
// signature is a PKCS #1 v1.5 SHA-1 signature of it.
bool LBConnectionGraphSignatureIsValid(const LBConnectionGraphUpdate& update, const plat::PublicKey& key);

// The hub identifier as a canonical upper-case UUID string.
std::string LBHubIdentifierString(const std::array<uint8_t, 16>& identifier);

// Statuses of the acknowledgement.
enum LBConnectionStateStatus : uint8_t {
  LBConnectionStateAccepted = 0,
  LBConnectionStateAwaitingConsent = 1,
  LBConnectionStateDenied = 2,
  LBConnectionStateOtherController = 3,
  LBConnectionStateIncomplete = 4,
};

std::vector<uint8_t> LBConnectionStateAckMessage(uint8_t sequence, uint8_t status);
