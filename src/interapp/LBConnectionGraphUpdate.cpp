/*
 * Takes a connection-graph message apart, writes one, and makes and checks its signature. Reading
 * first establishes from the length fields that all sections lie inside the message, then copies
 * them out and walks the two tables. The bytes around the signature are joined into signedBytes,
 * which both the check and the signing hash with SHA-1. Signing runs the writer twice, with the
 * reader in between, so both sides agree on what is covered. The results own their bytes and don't
 * depend on the message afterwards.
 */
#include "interapp/LBConnectionGraphUpdate.h"

#include <cstdio>

#include "interapp/databus/DBLog.h"
#include "interapp/databus/DBMessage.h"
#include "interapp/internal/LBEmbeddedFile.h"
#include "interapp/internal/LBRecordBytes.h"
#include "net/PrivateKey.h"
#include "sys/Sha1.h"

namespace {

// L and the sequence number (1 byte each), 16 identifier bytes and three 16-bit lengths: 1 + 1 +
// 16 + 6 = 24.
constexpr size_t kFixedBodyLength = 24;
// The length byte, then a 1-byte peer index and a 4-byte port, twice: 1 + 5 + 5 = 11.
constexpr size_t kConnectionEntryLength = 11;

// Checks no bounds; callers must have shown that at + count lies inside the bytes.
std::string bytesAt(std::span<const uint8_t> bytes, size_t at, size_t count) {
  return std::string(reinterpret_cast<const char*>(bytes.data() + at), count);
}

// False at the first malformed entry.
bool readPeers(std::span<const uint8_t> table, std::vector<LBConnectionGraphUpdate::Peer>& peers) {
  size_t at = 0;
  while (at < table.size()) {
    // The three length bytes must be there before they are read; at < table.size() keeps the
    // subtraction from wrapping.
    if (table.size() - at < 3) return false;
    const size_t stringsOffset = table[at], idLength = table[at + 1], nameLength = table[at + 2];
    // e < 3 would put the strings over the entry's own lengths (and e = U =
    // N = 0 would never move on).
    if (stringsOffset < 3) return false;
    // With e = 3, U = 4 and N = 5 the entry takes 12 bytes: the identifier starts at 3, the name
    // at 7. A larger e leaves a gap after the lengths, which is passed over.
    const size_t entryLength = stringsOffset + idLength + nameLength;
    if (entryLength > table.size() - at) return false;
    LBConnectionGraphUpdate::Peer peer;
    if (idLength > 0) peer.uniqueID = bytesAt(table, at + stringsOffset, idLength);
    peer.name = bytesAt(table, at + stringsOffset + idLength, nameLength);
    peers.push_back(std::move(peer));
    at += entryLength;
  }
  return true;
}

bool readConnections(std::span<const uint8_t> table, std::vector<LBConnectionGraphUpdate::Connection>& connections) {
  size_t at = 0;
  while (at < table.size()) {
    const size_t entryLength = table[at];
    // The minimum also guarantees progress, since a length of 0 would loop forever.
    if (entryLength < kConnectionEntryLength || entryLength > table.size() - at) return false;
    connections.push_back({table[at + 1], LBReadLittleEndian(table, at + 2, 4), table[at + 6],
                           LBReadLittleEndian(table, at + 7, 4)});
    // Steps by the stated length, not by 11, so extra bytes at the end of a longer entry are
    // ignored.
    at += entryLength;
  }
  return true;
}

}  // namespace

std::optional<LBConnectionGraphUpdate> LBReadConnectionGraphUpdate(std::span<const uint8_t> message) {
  if (message.size() < 3) return std::nullopt;
  const size_t h = message[1];
  // Makes the reads up to h + 23 below valid; h comes from the message and can be as high as 255.
  if (message.size() < h + kFixedBodyLength) return std::nullopt;
  const size_t fixedLength = message[h];
  const size_t signatureLength = LBReadLittleEndian(message, h + 18, 2);
  const size_t peersLength = LBReadLittleEndian(message, h + 20, 2);
  const size_t connectionsLength = LBReadLittleEndian(message, h + 22, 2);
  // Uses the stated L rather than 24, so a longer fixed body moves the sections after it. With h =
  // 3, L = 24, S = 256, P = 20 and T = 11, the signature starts at 27, the peers at 283 and the
  // connections at 303, and the message needs 314 bytes.
  const size_t signatureAt = h + fixedLength;
  const size_t peersAt = signatureAt + signatureLength;
  const size_t connectionsAt = peersAt + peersLength;
  // One comparison covers all three sections, as each starts where the one before it ends. The
  // sums stay far below the range of size_t.
  if (message.size() < connectionsAt + connectionsLength) return std::nullopt;

  LBConnectionGraphUpdate update;
  update.sequence = message[h + 1];
  for (size_t i = 0; i < 16; ++i) update.hubIdentifier[i] = message[h + 2 + i];
  update.signature = bytesAt(message, signatureAt, signatureLength);
  update.signedBytes = bytesAt(message, 0, signatureAt);
  // Runs to the end of the message, so bytes after the connection table are covered by the
  // signature too.
  update.signedBytes += bytesAt(message, peersAt, message.size() - peersAt);
  // A malformed table doesn't reject the message: the update is still returned, with the entries
  // read so far.
  update.tablesComplete = readPeers(message.subspan(peersAt, peersLength), update.peers) &&
                          readConnections(message.subspan(connectionsAt, connectionsLength), update.connections);
  return update;
}

std::optional<std::vector<uint8_t>> LBConnectionGraphUpdateMessage(const LBConnectionGraphUpdate& update) {
  std::vector<uint8_t> peers, connections;
  for (const auto& peer : update.peers) {
    // A missing and an empty identifier are both written as U = 0 and both read back as none.
    const size_t idLength = peer.uniqueID ? peer.uniqueID->size() : 0;
    if (idLength > 255 || peer.name.size() > 255) return std::nullopt;
    peers.insert(peers.end(), {3, uint8_t(idLength), uint8_t(peer.name.size())});
    if (peer.uniqueID) peers.insert(peers.end(), peer.uniqueID->begin(), peer.uniqueID->end());
    peers.insert(peers.end(), peer.name.begin(), peer.name.end());
  }
  for (const auto& connection : update.connections) {
    connections.insert(connections.end(), {uint8_t(kConnectionEntryLength), connection.sourcePeer});
    LBPutLittleEndian(connections, connection.sourcePort, 4);
    connections.push_back(connection.destinationPeer);
    LBPutLittleEndian(connections, connection.destinationPort, 4);
  }
  // Checked before the casts below, which would otherwise cut the lengths to 16 bits and put the
  // sections out of step.
  if (update.signature.size() > 0xffff || peers.size() > 0xffff || connections.size() > 0xffff) return std::nullopt;
  std::vector<uint8_t> out{kDBMessageFormatVersion, kDBMessageHeaderLength, LBMessageTypeConnectionGraph,
                           uint8_t(kFixedBodyLength), update.sequence};
  out.insert(out.end(), update.hubIdentifier.begin(), update.hubIdentifier.end());
  LBPutLittleEndian(out, uint32_t(update.signature.size()), 2);
  LBPutLittleEndian(out, uint32_t(peers.size()), 2);
  LBPutLittleEndian(out, uint32_t(connections.size()), 2);
  out.insert(out.end(), update.signature.begin(), update.signature.end());
  out.insert(out.end(), peers.begin(), peers.end());
  out.insert(out.end(), connections.begin(), connections.end());
  return out;
}

std::optional<plat::PublicKey> LBLoadHubPublicKey(std::optional<std::span<const uint8_t>> der) {
  if (!der) der = std::span<const uint8_t>(kLBHubPublicKey[0].bytes, kLBHubPublicKey[0].size);
  std::optional<plat::PublicKey> key =
      plat::PublicKey::fromRSAPublicKeyDER(std::string(reinterpret_cast<const char*>(der->data()), der->size()));
  if (!key) DBLog("Key error: %d", 0);
  return key;
}

bool LBConnectionGraphSignatureIsValid(const LBConnectionGraphUpdate& update, const plat::PublicKey& key) {
  const std::array<uint8_t, 20> hash = plat::sha1(update.signedBytes);
  const std::string digest(hash.begin(), hash.end());
  // The raw form: the operation yields the whole block, the digest ends it.
  if (const std::optional<std::string> block = key.rawPublicOperation(update.signature);
      block && block->size() >= digest.size() && block->compare(block->size() - digest.size(), digest.size(), digest) == 0)
    return true;
  return key.verifySHA1PKCS1(digest, update.signature);
}

std::string LBHubIdentifierString(const std::array<uint8_t, 16>& identifier) {
  std::string out;
  char digits[3];
  for (size_t i = 0; i < identifier.size(); ++i) {
    // Dashes fall after 4, 6, 8 and 10 bytes, giving groups of 8, 4, 4, 4 and 12 digits, 36
    // characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    std::snprintf(digits, sizeof digits, "%02X", identifier[i]);
    out += digits;
  }
  return out;
}

std::vector<uint8_t> LBConnectionStateAckMessage(uint8_t sequence, uint8_t status) {
  return {kDBMessageFormatVersion, LBMessageTypeConnectionStateAck, LBMessageTypeConnectionStateAck, sequence, status};
}

std::optional<std::vector<uint8_t>> LBSignedConnectionGraphUpdateMessage(LBConnectionGraphUpdate update,
                                                                         const plat::PrivateKey& key) {
  // What is signed does not hold the signature; its length is the key's.
  update.signature.assign(key.blockSize(), '\0');
  const auto unsignedMessage = LBConnectionGraphUpdateMessage(update);
  if (!unsignedMessage) return std::nullopt;
  // Reading the message back yields signedBytes exactly as a receiver will compute them, instead
  // of building them a second way here.
  const auto read = LBReadConnectionGraphUpdate(*unsignedMessage);
  if (!read) return std::nullopt;
  const auto digest = plat::sha1(read->signedBytes);
  const auto signature = key.signSHA1PKCS1(std::string(digest.begin(), digest.end()));
  if (!signature) return std::nullopt;
  update.signature = *signature;
  // Only the signature bytes differ from the first message, as long as the signature is as long as
  // the placeholder, so the digest still holds.
  return LBConnectionGraphUpdateMessage(update);
}
