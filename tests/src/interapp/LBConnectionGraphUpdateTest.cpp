#include "interapp/LBConnectionGraphUpdate.h"

#include <gtest/gtest.h>

#include "net/PrivateKey.h"
#include "support/DBTestSupport.h"
#include "sys/Sha1.h"

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Update = LBConnectionGraphUpdate;

// An update laid out by hand: body offset 3, L = 24, the given signature
// and tables as raw bytes.
Bytes crafted(const Bytes& signature, const Bytes& peers, const Bytes& connections, uint8_t sequence = 9) {
  Bytes out{1, 3, 7, 24, sequence};
  for (uint8_t i = 0; i < 16; ++i) out.push_back(uint8_t(0xa0 + i));
  for (size_t length : {signature.size(), peers.size(), connections.size()}) {
    out.push_back(uint8_t(length));
    out.push_back(uint8_t(length >> 8));
  }
  out.insert(out.end(), signature.begin(), signature.end());
  out.insert(out.end(), peers.begin(), peers.end());
  out.insert(out.end(), connections.begin(), connections.end());
  return out;
}

const Bytes kPeers = {3, 2, 1, 'i', 'd', 'A', /* no identifier */ 3, 0, 1, 'B', /* strings after a gap */ 5, 0, 1, 0, 0, 'C'};
const Bytes kConnection = {11, 0, 7, 0, 0, 0, 1, 0x04, 0x03, 0x02, 0x01};

TEST(LBConnectionGraphUpdate, ReadsFieldsTablesAndSignedBytes) {
  Bytes connections = kConnection;
  // An entry longer than 11 bytes is read and its extra bytes skipped.
  connections.insert(connections.end(), {13, 2, 1, 0, 0, 0, 0, 2, 0, 0, 0, 0xee, 0xee});
  const Bytes message = crafted({'s', 'i', 'g'}, kPeers, connections);
  const std::optional<Update> update = LBReadConnectionGraphUpdate(message);
  ASSERT_TRUE(update);
  EXPECT_EQ(update->sequence, 9);
  EXPECT_EQ(LBHubIdentifierString(update->hubIdentifier), "A0A1A2A3-A4A5-A6A7-A8A9-AAABACADAEAF");
  EXPECT_EQ(update->signature, "sig");
  // Everything but the three signature bytes at 27.
  Bytes signedBytes(message.begin(), message.begin() + 27);
  signedBytes.insert(signedBytes.end(), message.begin() + 30, message.end());
  EXPECT_EQ(update->signedBytes, std::string(signedBytes.begin(), signedBytes.end()));
  EXPECT_TRUE(update->tablesComplete);
  ASSERT_EQ(update->peers.size(), 3u);
  EXPECT_EQ(update->peers[0].uniqueID, "id");
  EXPECT_EQ(update->peers[0].name, "A");
  EXPECT_EQ(update->peers[1].uniqueID, std::nullopt);
  EXPECT_EQ(update->peers[1].name, "B");
  EXPECT_EQ(update->peers[2].name, "C");
  ASSERT_EQ(update->connections.size(), 2u);
  EXPECT_EQ(update->connections[0].sourcePeer, 0);
  EXPECT_EQ(update->connections[0].sourcePort, 7u);
  EXPECT_EQ(update->connections[0].destinationPeer, 1);
  EXPECT_EQ(update->connections[0].destinationPort, 0x01020304u);
  EXPECT_EQ(update->connections[1].sourcePeer, 2);
  EXPECT_EQ(update->connections[1].destinationPort, 2u);

  // The writer lays out the same bytes.
  Update written = *update;
  written.connections.pop_back();
  EXPECT_EQ(LBConnectionGraphUpdateMessage(written),
            crafted({'s', 'i', 'g'}, {3, 2, 1, 'i', 'd', 'A', 3, 0, 1, 'B', 3, 0, 1, 'C'}, kConnection));
}

TEST(LBConnectionGraphUpdate, DropsMessagesShorterThanTheirParts) {
  const Bytes whole = crafted(Bytes(96, 's'), kPeers, kConnection);
  for (size_t length : {size_t(0), size_t(3), size_t(26)})
    EXPECT_FALSE(LBReadConnectionGraphUpdate(Bytes(whole.begin(), whole.begin() + long(length)))) << length;
  EXPECT_TRUE(LBReadConnectionGraphUpdate(Bytes(whole.begin(), whole.begin() + 27)) == std::nullopt);
  EXPECT_FALSE(LBReadConnectionGraphUpdate(Bytes(whole.begin(), whole.end() - 1)));
  // Table lengths that together reach past the end; a body offset past it.
  Bytes longTable = whole;
  longTable[25] = 0xff;
  EXPECT_FALSE(LBReadConnectionGraphUpdate(longTable));
  Bytes farBody = whole;
  farBody[1] = 0xf0;
  EXPECT_FALSE(LBReadConnectionGraphUpdate(farBody));
  EXPECT_TRUE(LBReadConnectionGraphUpdate(whole));
}

// Entries that cannot be read stop the tables at them, flagged; the bytes
// after the tables (here a tail the reader must not take for entry bytes)
// are never read as entries, as the sanitizers would tell.
TEST(LBConnectionGraphUpdate, MalformedEntriesStopTheTables) {
  struct Case {
    const char* what;
    Bytes peers, connections;
    size_t peersRead, connectionsRead;
  };
  const std::vector<Case> cases = {
      {"peer e = U = N = 0", {3, 0, 1, 'A', 0, 0, 0}, kConnection, 1, 0},
      {"peer e < 3", {3, 0, 1, 'A', 2, 0, 0}, kConnection, 1, 0},
      {"peer e = 1 with strings", {1, 1, 1, 'x'}, kConnection, 0, 0},
      {"peer entry header cut", {3, 0, 1, 'A', 3, 0}, kConnection, 1, 0},
      {"peer name past the table", {3, 0, 1, 'A', 3, 0, 9, 'B'}, kConnection, 1, 0},
      {"peer identifier past the table", {3, 200, 0, 'A'}, kConnection, 0, 0},
      {"peer strings offset past the table", {250, 0, 0}, kConnection, 0, 0},
      {"connection of length 0", {3, 0, 1, 'A'}, {11, 0, 1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}, 1, 1},
      {"connection of length 10", {3, 0, 1, 'A'}, {10, 0, 1, 0, 0, 0, 0, 2, 0, 0}, 1, 0},
      {"connection past the table", {3, 0, 1, 'A'}, {11, 0, 1, 0, 0, 0, 0, 2, 0, 0, 0, 30, 0, 1}, 1, 1},
      {"connection cut", {3, 0, 1, 'A'}, {11, 0, 1, 0, 0, 0}, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes message = crafted(Bytes(4, 's'), c.peers, c.connections);
    // Tail bytes that would pass for entries if a reader ran on past.
    message.insert(message.end(), {11, 0, 1, 0, 0, 0, 0, 2, 0, 0, 0});
    const std::optional<Update> update = LBReadConnectionGraphUpdate(message);
    ASSERT_TRUE(update);
    EXPECT_FALSE(update->tablesComplete);
    EXPECT_EQ(update->peers.size(), c.peersRead);
    EXPECT_EQ(update->connections.size(), c.connectionsRead);
  }
}

TEST(LBConnectionGraphUpdate, EitherSignatureFormPasses) {
  const std::optional<plat::PrivateKey> hub = plat::PrivateKey::generateRSA(768);
  const std::string der = hub->publicKeyDER();
  const std::optional<plat::PublicKey> key =
      LBLoadHubPublicKey(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(der.data()), der.size()));
  ASSERT_TRUE(key);

  // Laid out as the writer lays it out.
  Update update = *LBReadConnectionGraphUpdate(crafted(Bytes(96, 0), {3, 2, 1, 'i', 'd', 'A', 3, 0, 1, 'B'}, kConnection));
  const auto hash = plat::sha1(update.signedBytes);
  const std::string digest(hash.begin(), hash.end());
  // The raw form: the digest ends the 96-byte block.
  std::string block(96, '\0');
  block.replace(76, 20, digest);
  block[1] = 1;
  update.signature = *hub->signRaw(block);
  EXPECT_TRUE(LBConnectionGraphSignatureIsValid(update, *key));
  // The digest ending a byte earlier is not it.
  std::string early(96, '\0');
  early.replace(75, 20, digest);
  update.signature = *hub->signRaw(early);
  EXPECT_FALSE(LBConnectionGraphSignatureIsValid(update, *key));
  update.signature = *hub->signSHA1PKCS1(digest);
  EXPECT_TRUE(LBConnectionGraphSignatureIsValid(update, *key));
  // The signature moves with its message: the reader's signed bytes are the
  // ones signed.
  const Update read = *LBReadConnectionGraphUpdate(*LBConnectionGraphUpdateMessage(update));
  EXPECT_TRUE(LBConnectionGraphSignatureIsValid(read, *key));

  for (const std::string& other : {std::string(96, '\x01'), std::string(96, '\xff'), std::string(), std::string("sig")}) {
    update.signature = other;
    EXPECT_FALSE(LBConnectionGraphSignatureIsValid(update, *key)) << other.size();
  }
  update.signature = *hub->signSHA1PKCS1(digest);
  update.signedBytes.back() ^= 1;
  EXPECT_FALSE(LBConnectionGraphSignatureIsValid(update, *key));
}

TEST(LBConnectionGraphUpdate, TheCompiledInKeyLoadsAndABadOneIsLogged) {
  const std::optional<plat::PublicKey> key = LBLoadHubPublicKey();
  ASSERT_TRUE(key);
  EXPECT_EQ(key->blockSize(), 96u);
  dbtest::LogCapture log;
  EXPECT_FALSE(LBLoadHubPublicKey(Bytes{0x30, 0x03, 0x02, 0x01, 0x01}));
  EXPECT_EQ(log.countContaining("Key error: 0"), 1u);
}

TEST(LBConnectionGraphUpdate, AcknowledgementKeepsItsSecondByte) {
  EXPECT_EQ(LBConnectionStateAckMessage(42, LBConnectionStateIncomplete), (Bytes{1, 8, 8, 42, 4}));
}

}  // namespace
