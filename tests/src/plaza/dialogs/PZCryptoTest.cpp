// Sealing and opening bridge replies, and the converter's records.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "plaza/core/PZBase64.h"
#include "plaza/core/PZSettings.h"
#include "plaza/dialogs/PZAppBridgeTypeToJSONConverter.h"
#include "plaza/dialogs/PZCrypto.h"
#include "sys/SlotStore.h"
#include "testsupport/TempDir.h"

namespace {

using Bytes = PZCrypto::Bytes;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Each call makes a new random master key, so two objects from here cannot open each other's
// texts.
std::unique_ptr<PZCrypto> freshCrypto() {
  auto crypto = PZCrypto::createWithMasterKey(PZCrypto::makeMasterKey().value());
  // EXPECT rather than ASSERT, because the fatal gtest macros need a function that returns void.
  EXPECT_NE(crypto, nullptr);
  return crypto;
}

TEST(PZCrypto, MasterKeysAreVersionOneWithSixteenRandomBytes) {
  const std::string a = PZCrypto::makeMasterKey().value(), b = PZCrypto::makeMasterKey().value();
  // One version byte and 16 random bytes make 17, which base64 turns into six groups of four
  // characters, the last ending in a single '='.
  EXPECT_EQ(a.size(), 24u);
  EXPECT_EQ(a.back(), '=');
  EXPECT_NE(a, b);
  auto decoded = PZBase64DataFromString(a);
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->size(), 17u);
  EXPECT_EQ((*decoded)[0], 1);
}

TEST(PZCrypto, SealedSizesFollowThePadding) {
  auto crypto = freshCrypto();
  // The sealed size is 49 bytes (version 1, tag 32, IV 16) plus the padded text. Padding adds 1 to
  // 16 bytes, so 15 becomes 16 and gives 65, while 16 already fills its block, gains a whole one
  // and gives 81. 100 pads to 112 and gives 161.
  struct Case { size_t plain, sealed; } cases[] = {{16, 81}, {0, 65}, {15, 65}, {17, 81}, {100, 161}};
  for (const auto& c : cases) {
    const Bytes plain(c.plain, 0x41);
    auto sealed = crypto->encrypt(plain, {});
    ASSERT_TRUE(sealed) << c.plain;
    auto raw = PZBase64DataFromString(*sealed);
    EXPECT_EQ(raw->size(), c.sealed) << c.plain;
    EXPECT_EQ((*raw)[0], 1);
    EXPECT_EQ(crypto->decrypt(*sealed, {}), plain) << c.plain;
  }
  // 81 bytes divide evenly by three, so the text is 27 groups of four characters with no '=' at
  // the end.
  EXPECT_EQ(crypto->encrypt(Bytes(16, 1), {})->size(), 108u);
}

TEST(PZCrypto, RandomRoundTripsWithAdditionalData) {
  // Lengths run from 0 to 63 in steps of 7, on both sides of several block boundaries. The
  // additional data varies from 0 to 11 bytes, and the first round has both empty.
  for (size_t length = 0; length < 70; length += 7) {
    auto crypto = freshCrypto();
    const Bytes plain = PZCrypto::randomBytes(length).value();
    const Bytes additional = PZCrypto::randomBytes(length % 13).value();
    auto sealed = crypto->encrypt(plain, additional);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(crypto->decrypt(*sealed, additional), plain);
    // Another installation's keys open nothing.
    EXPECT_FALSE(freshCrypto()->decrypt(*sealed, additional));
  }
}

TEST(PZCrypto, AnyChangedByteFailsToOpen) {
  auto crypto = freshCrypto();
  const Bytes additional = bytesOf("org.zelvo.app:1234567890:bridge:share:20140410");
  const std::string sealed = *crypto->encrypt(bytesOf("method_results=%7B%7D&x=1"), additional);
  const Bytes raw = *PZBase64DataFromString(sealed);
  // Version byte, tag, IV, first and last ciphertext bytes.
  for (size_t offset : {size_t{0}, size_t{1}, size_t{32}, size_t{33}, size_t{48}, size_t{49}, raw.size() - 1}) {
    Bytes changed = raw;
    changed[offset] ^= 0x01;
    EXPECT_FALSE(crypto->decrypt(PZBase64StringFromBytes(changed), additional)) << "offset " << offset;
  }
  // The tag covers the additional data as well: turning its last digit from 0 into 1 is enough for
  // a refusal, though the sealed text itself is untouched.
  Bytes otherVersion = additional;
  otherVersion.back() = '1';
  EXPECT_FALSE(crypto->decrypt(sealed, otherVersion));
  // The unchanged pair still opens, so the refusals above come from the changes and not from the
  // setup.
  EXPECT_TRUE(crypto->decrypt(sealed, additional));
}

TEST(PZCrypto, MalformedSealedTextsOpenToNothing) {
  auto crypto = freshCrypto();
  // Three bytes pad to one block, so this text is 65 bytes long, the smallest size a sealed text
  // can have.
  const Bytes good = *PZBase64DataFromString(*crypto->encrypt(Bytes(3, 7), {}));
  // 0 and 1 cut into the header, 49 leaves a header with no ciphertext, 50 and 64 leave part of a
  // block, and 66 runs one byte past a whole block.
  for (size_t size : {size_t{0}, size_t{1}, size_t{49}, size_t{50}, size_t{64}, size_t{66}}) {
    // The min keeps the copy inside the 65 bytes for size 66; the resize then adds the one extra
    // zero byte.
    Bytes raw(good.begin(), good.begin() + std::min(size, good.size()));
    raw.resize(size, 0);
    EXPECT_FALSE(crypto->decrypt(PZBase64StringFromBytes(raw), {})) << size;
  }
  EXPECT_FALSE(crypto->decrypt("not base64 !", {}));
}

// A plaintext whose last byte is no padding count comes back whole. CBC
// lets a prefix of whole blocks decrypt on its own: seal two blocks ending
// in that byte, drop the padding block and sign what is left.
TEST(PZCrypto, ALastByteOutsideOneToSixteenReturnsTheWholePlaintext) {
  auto crypto = freshCrypto();
  for (uint8_t last : {uint8_t{0}, uint8_t{17}, uint8_t{200}, uint8_t{16}}) {
    Bytes plain(32, 0x33);
    plain.back() = last;
    Bytes raw = *PZBase64DataFromString(*crypto->encrypt(plain, {}));
    // The 32 bytes were padded to 48, so keeping the 49 header bytes and 32 more cuts off exactly
    // the block that held nothing but padding.
    raw.resize(49 + 32);
    // The old tag covered the dropped block too. Without a new one over the IV at 33 and the two
    // blocks at 49, decrypt would refuse the text before looking at its last byte.
    const Bytes tag = crypto->macForIV(raw.data() + 33, raw.data() + 49, 32, {});
    std::copy(tag.begin(), tag.end(), raw.begin() + 1);
    auto opened = crypto->decrypt(PZBase64StringFromBytes(raw), {});
    ASSERT_TRUE(opened);
    // 16 is a valid count and takes away the whole last block, leaving 16 of 32 bytes, even though
    // the other bytes of that block are 0x33. Only the last byte is consulted, then. 0, 17 and 200
    // take nothing away.
    const Bytes expected = last == 16 ? Bytes(plain.begin(), plain.begin() + 16) : plain;
    EXPECT_EQ(*opened, expected) << int(last);
  }
}

// A round trip cannot notice a change that encrypt and decrypt make in step, such as another key
// derivation or field order. A text sealed by a different tool can.
TEST(PZCrypto, OpensTheVectorMadeWithTheOpensslCommandLine) {
  std::ifstream file(std::string(ZELVO_FIXTURES_DIR) + "/plaza/sealed-reply-vector.txt");
  ASSERT_TRUE(file);
  std::map<std::string, std::string> fields;
  for (std::string line; std::getline(file, line);) {
    if (line.empty() || line[0] == '#') continue;
    // Split at the first space only, so a value may contain spaces of its own.
    const auto space = line.find(' ');
    fields[line.substr(0, space)] = line.substr(space + 1);
  }
  // A name the file lacks reads as an empty string, and an empty master key gives no object, so
  // the next line would catch it.
  auto crypto = PZCrypto::createWithMasterKey(fields["master"]);
  ASSERT_NE(crypto, nullptr);
  auto opened = crypto->decrypt(fields["sealed"], bytesOf(fields["additional"]));
  ASSERT_TRUE(opened);
  EXPECT_EQ(std::string(opened->begin(), opened->end()), fields["plaintext"]);
}

TEST(PZCrypto, KeysThatCannotServeGiveNoObjectOrRefuse) {
  // Master keys: another version, not base64, empty.
  for (const char* key : {"AgYVEsQTGwoNUSiTQT2DMjA=", "!!!", ""}) EXPECT_EQ(PZCrypto::createWithMasterKey(key), nullptr) << key;
  // Nine bytes of material derive no keys: the object refuses both ways.
  auto weak = PZCrypto::createWithMasterKey(PZBase64StringFromBytes(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  // Creation succeeds here and the refusal comes later, so a null check alone does not tell a
  // caller that the object can be used; hasKeys() does.
  ASSERT_NE(weak, nullptr);
  EXPECT_FALSE(weak->hasKeys());
  EXPECT_FALSE(weak->encrypt(Bytes(4, 1), {}));
  EXPECT_FALSE(weak->decrypt(*freshCrypto()->encrypt(Bytes(4, 1), {}), {}));
  // Eleven bytes of 1 are the version byte and ten bytes of material, one more than above, which
  // puts the lower limit at ten.
  EXPECT_TRUE(PZCrypto::createWithMasterKey(PZBase64StringFromBytes(Bytes(11, 1)))->hasKeys());

  // Explicit keys must decode to 32 bytes each: anything else would make
  // the cipher and the tag read past them.
  const std::string k32 = PZBase64StringFromBytes(Bytes(32, 9));
  // Each refused row spoils one key and leaves the other good, so neither check can hide behind
  // the other. The MAC key is tried one byte short and one byte long.
  struct Case { std::string enc, mac; bool made; } cases[] = {
      {k32, k32, true},
      {PZBase64StringFromBytes(Bytes(16, 9)), k32, false},
      {k32, PZBase64StringFromBytes(Bytes(31, 9)), false},
      {k32, PZBase64StringFromBytes(Bytes(33, 9)), false},
      {"", k32, false},
      {k32, "%%", false},
  };
  for (const auto& c : cases) {
    auto crypto = PZCrypto::createWithEncryptionKey(c.enc, c.mac);
    EXPECT_EQ(crypto != nullptr, c.made) << c.enc.size() << " " << c.mac.size();
    if (crypto) {
      EXPECT_EQ(crypto->decrypt(*crypto->encrypt(Bytes(5, 2), {}), {}), Bytes(5, 2));
    }
  }
}

// The converter.

plat::Image redSquare() {
  // Encoded as JPEG and read back, so the tests work with an 8 by 8 image that was itself decoded
  // from data.
  plat::Image image(8, 8);
  return plat::Image::fromData(image.jpegData(0.9));
}

TEST(PZAppBridgeTypeToJSONConverter, ImagesAndDataBecomeRecordsAndComeBack) {
  PZAppBridgeTypeToJSONConverter converter;
  // One argument of each kind: an image, raw data, a list with an image inside it, plain text and
  // an empty dictionary. The list shows that the conversion goes down into containers.
  PZAppBridgeObject::Dictionary arguments{
      {"app_icon", PZAppBridgeObject(redSquare())},
      {"blob", PZAppBridgeObject(plat::Value(plat::Value::Data{1, 2, 3}))},
      {"list", PZAppBridgeObject(PZAppBridgeObject::Array{PZAppBridgeObject(plat::Value("x")),
                                                          PZAppBridgeObject(redSquare())})},
      {"name", PZAppBridgeObject(plat::Value("Ada"))},
      {"empty", PZAppBridgeObject(PZAppBridgeObject::Dictionary{})},
  };
  const auto json = converter.jsonDictionaryFromDictionaryWithAppBridgeTypes(arguments);
  const plat::Value& icon = json.at("app_icon");
  EXPECT_EQ(icon["tag"].stringValue(), "png");
  EXPECT_TRUE(icon["isBase64"].boolValue());
  auto jpeg = PZBase64DataFromString(icon["pzAppBridgeType_jsonReadyValue"].stringValue());
  ASSERT_TRUE(jpeg && jpeg->size() > 3);
  EXPECT_EQ((*jpeg)[0], 0xFF);  // JPEG, whatever the tag says
  EXPECT_EQ((*jpeg)[1], 0xD8);
  EXPECT_EQ(json.at("blob"), PZAppBridgeTypeToJSONConverter::jsonFromData({1, 2, 3}, std::string("data")));
  EXPECT_EQ(json.at("blob")["pzAppBridgeType_jsonReadyValue"].stringValue(), "AQID");
  EXPECT_EQ(json.at("list")[0].stringValue(), "x");
  EXPECT_EQ(json.at("list")[1]["tag"].stringValue(), "png");
  EXPECT_EQ(json.at("empty"), plat::Value(plat::Value::Dictionary{}));

  const auto back = converter.dictionaryWithAppBridgeTypesFromJSONDictionary(json);
  // The tag decides what comes back: "png" gives an image, "data" gives bytes. For the image only
  // the type and width are compared, as JPEG does not keep exact pixels.
  EXPECT_TRUE(back.at("app_icon").isImage());
  EXPECT_EQ(back.at("app_icon").image().pixelWidth(), 8);
  EXPECT_EQ(back.at("blob").value(), plat::Value(plat::Value::Data{1, 2, 3}));
  EXPECT_TRUE(back.at("list").array().at(1).isImage());
  EXPECT_EQ(back.at("name").value().stringValue(), "Ada");
}

TEST(PZAppBridgeTypeToJSONConverter, RecordsReadBack) {
  testsupport::TempDir dir;
  PZAppBridgeTypeToJSONConverter::setPasteboardDirectory(dir.path());
  {
    auto store = plat::SlotStore::open(dir.path());
    ASSERT_TRUE(store && store->write("reply-board", "\x01\x02"));
  }
  auto record = [](plat::Value::Dictionary d) { return plat::Value(std::move(d)); };
  // Rows run in order, and the pasteboard ones depend on it: the first takes the contents of
  // reply-board, so the same record finds nothing the second time. A row without data must convert
  // to nothing.
  struct Case { const char* name; plat::Value record; std::optional<plat::Value> data; } cases[] = {
      {"base64 marked false is still base64", record({{"isBase64", false}, {"tag", "data"}, {"pzAppBridgeType_jsonReadyValue", "AQID"}}),
       plat::Value(plat::Value::Data{1, 2, 3})},
      {"no tag gives data", record({{"isBase64", true}, {"pzAppBridgeType_jsonReadyValue", "AQ=="}}), plat::Value(plat::Value::Data{1})},
      {"malformed base64", record({{"isBase64", true}, {"pzAppBridgeType_jsonReadyValue", "***"}}), std::nullopt},
      {"value not text", record({{"isBase64", true}, {"pzAppBridgeType_jsonReadyValue", 5}}), std::nullopt},
      {"neither marker", record({{"pzAppBridgeType_jsonReadyValue", "AQID"}}), std::nullopt},
      {"png that is no image", record({{"isBase64", true}, {"tag", "png"}, {"pzAppBridgeType_jsonReadyValue", "AQID"}}), std::nullopt},
      {"pasteboard", record({{"isPasteboard", true}, {"pzAppBridgeType_jsonReadyValue", "reply-board"}}),
       plat::Value(plat::Value::Data{1, 2})},
      {"pasteboard read once", record({{"isPasteboard", true}, {"pzAppBridgeType_jsonReadyValue", "reply-board"}}), std::nullopt},
      {"pasteboard outside the store", record({{"isPasteboard", true}, {"pzAppBridgeType_jsonReadyValue", "../x"}}), std::nullopt},
  };
  PZAppBridgeTypeToJSONConverter converter;
  for (const auto& c : cases) {
    // Inside a dictionary a record that gives nothing drops its key; inside
    // an array it leaves a null.
    auto back = converter.dictionaryWithAppBridgeTypesFromJSONDictionary({{"r", c.record}});
    if (c.data) {
      ASSERT_EQ(back.count("r"), 1u) << c.name;
      EXPECT_EQ(back.at("r").value(), *c.data) << c.name;
    } else {
      EXPECT_EQ(back.count("r"), 0u) << c.name;
      auto inArray = converter.dictionaryWithAppBridgeTypesFromJSONDictionary({{"a", plat::Value(plat::Value::Array{c.record})}});
      EXPECT_TRUE(inArray.at("a").array().at(0).value().isNull()) << c.name;
    }
  }
  // The directory is a static setting and the temporary one goes away with this test, so later
  // tests must not find it still in place.
  PZAppBridgeTypeToJSONConverter::setPasteboardDirectory("");
}

TEST(PZAppBridgeTypeToJSONConverter, NestingBeyondTheLimitConvertsToNothing) {
  plat::Value deep = "leaf";
  // Wraps the leaf in five more arrays than the limit, so the conversion has to stop before it
  // reaches the text.
  for (int i = 0; i < PZAppBridgeTypeToJSONConverter::kMaximumDepth + 5; ++i) deep = plat::Value(plat::Value::Array{deep});
  PZAppBridgeTypeToJSONConverter converter;
  auto back = converter.dictionaryWithAppBridgeTypesFromJSONDictionary({{"deep", deep}});
  const PZAppBridgeObject* at = &back.at("deep");
  int levels = 0;
  while (at->isArray()) at = &at->array().at(0), ++levels;
  // Counts the arrays that came through. What lies below the cut is a null in place of the rest,
  // so the outer levels survive and the leaf does not.
  EXPECT_LT(levels, PZAppBridgeTypeToJSONConverter::kMaximumDepth);
  EXPECT_TRUE(at->value().isNull());
}

}  // namespace
