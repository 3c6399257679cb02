/*
 * Checks the Base64 encoder against fixed vectors, the decoder against irregular text, and the two
 * against each other on pseudo-random bytes. Encoded output is padded to whole groups of four,
 * while the decoder also takes unpadded text and answers nullopt for text it refuses.
 */
#include <gtest/gtest.h>

#include <random>

#include "plaza/core/PZBase64.h"

namespace {

std::vector<uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(PZBase64Test, EncodesTheStandardVectors) {
  const std::pair<const char*, const char*> cases[] = {{"", ""},
                                                       {"f", "Zg=="},
                                                       {"fo", "Zm8="},
                                                       {"foo", "Zm9v"},
                                                       {"foob", "Zm9vYg=="},
                                                       {"fooba", "Zm9vYmE="},
                                                       {"foobar", "Zm9vYmFy"},
                                                       {"\xfb\xff", "+/8="}};
  // The last pair reaches "+" and "/": fb ff splits into the sextets 62, 63 and 60.
  for (auto [plain, encoded] : cases) EXPECT_EQ(PZBase64StringFromBytes(bytes(plain)), encoded) << plain;
}

TEST(PZBase64Test, RandomBytesRoundTrip) {
  // The fixed seed gives the same bytes on every run.
  std::mt19937 random(36);
  for (size_t length = 0; length < 200; ++length) {
    std::vector<uint8_t> data(length);
    for (auto& b : data) b = static_cast<uint8_t>(random());
    const std::string text = PZBase64StringFromBytes(data);
    // Every started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    EXPECT_EQ(text.size(), (length + 2) / 3 * 4);
    EXPECT_EQ(PZBase64DataFromString(text), data) << "length " << length;
  }
}

TEST(PZBase64Test, TheDecoderIsLenientAboutSpaceAndPaddingOnly) {
  struct Case {
    const char* text;
    // nullopt means the whole text is refused, even if earlier groups were good; an empty string
    // means it decodes to no bytes.
    std::optional<std::string> decoded;
  };
  const Case cases[] = {
      {"", ""},
      {"Zm9v\n", "foo"},
      {" Z m\t9\r\nv\f", "foo"},
      {"Zg", "f"},
      {"Zm8", "fo"},
      {"Zm9vY", "foo"},         // a lone last sextet is dropped
      {"Zm=9v", "foo"},         // "=" after a group's second character is skipped
      {"Zm9=v", "foo"},         // and after its third
      {"Zg==Zg==", "f\x06`"},   // padding in the middle does not start a new group
      {"Z=g==", std::nullopt},  // "=" before a group's second character
      {"Zm9vZ=", std::nullopt},
      {"Zm9v\vZg", std::nullopt},  // vertical tab is not skipped
      {"Zm9v*", std::nullopt},
      {"Zm9v\xc3\xa9", std::nullopt},  // outside ASCII
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = PZBase64DataFromString(c.text);
    // Has to stop the test on a mismatch, since the comparison below reads c.decoded whenever the
    // decoder returned something.
    ASSERT_EQ(decoded.has_value(), c.decoded.has_value());
    if (decoded) {
      EXPECT_EQ(*decoded, bytes(*c.decoded));
    }
  }
}

}  // namespace
