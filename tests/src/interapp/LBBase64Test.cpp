/*
 * Checks the Base64 decoder and encoder against fixed vectors and by round trip. Expected texts
 * pin the byte decoder first; generated inputs then go through the encoder, have their line
 * lengths measured, and come back through both decoding calls. The tests share no state, so their
 * order does not matter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interapp/LBBase64.h"
#include "support/DBTestSupport.h"

namespace {

using dbtest::bytesOf;

std::string textOf(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(LBBase64, DecodesTheVectorsAndSkipsWhatIsNotInTheAlphabet) {
  struct Case {
    std::string encoded;
    std::string decoded;
  };
  const Case cases[] = {
      {"", ""},
      {"Zm9v", "foo"},
      {"Zm8=", "fo"},
      {"Zg==", "f"},
      {"Zm9v\r\n", "foo"},
      {"Zm9vYmFy", "foobar"},
      {"Zm9vYg==", "foob"},
      {"Zm9vYmE=", "fooba"},
      {"Zm8", "fo"},  // a last group of 3 without padding
      {"Zg", "f"},
      {"Z", ""},  // a lone character gives nothing
      {" Zm 9v\tYm\nFy=", "foobar"},
      {"Zm\x80\xff"
       "9v",
       "foo"},  // bytes 128 to 255 are skipped
  };
  for (const auto& c : cases) {
    EXPECT_EQ(textOf(LBBase64Decode(bytesOf(c.encoded))), c.decoded) << c.encoded;
  }
}

TEST(LBBase64, EncodesWithALineBreakAfterEvery64CharactersButNotAtTheEnd) {
  struct Case {
    size_t inputLength;
    std::vector<size_t> lineLengths;
  };
  // Three bytes make four characters, so 48 bytes fill one line of 64. For 100 bytes, 34 groups
  // give 136 characters: 64, 64 and 8.
  const Case cases[] = {
      {0, {0}}, {1, {4}}, {47, {64}}, {48, {64}}, {49, {64, 4}}, {96, {64, 64}}, {100, {64, 64, 8}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> input(c.inputLength);
    for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>(i * 37 + 11);
    const std::string text = LBBase64EncodedString(input);
    std::vector<size_t> lines;
    // Empty text still records one length of 0, and a break at the very end would add a final 0,
    // so {64} for 48 bytes also shows that no break trails.
    for (size_t start = 0;;) {
      const size_t end = text.find("\r\n", start);
      lines.push_back((end == std::string::npos ? text.size() : end) - start);
      if (end == std::string::npos) break;
      start = end + 2;
    }
    EXPECT_EQ(lines, c.lineLengths) << c.inputLength;
    EXPECT_EQ(LBDataFromBase64String(text), input) << c.inputLength;
    EXPECT_EQ(LBBase64Decode(bytesOf(LBBase64Encode(input, false))), input);
    EXPECT_EQ(LBBase64Encode(input, false).find('\r'), std::string::npos);
  }
  EXPECT_EQ(LBBase64EncodedString(bytesOf("fo")), "Zm8=");
  EXPECT_EQ(LBBase64EncodedString(bytesOf("f")), "Zg==");
}

TEST(LBBase64, TextThatIsNotAsciiDecodesToNothing) {
  // Unlike LBBase64Decode, which skips bytes above 127, this call gives up the whole text, even
  // the valid group before them.
  EXPECT_TRUE(LBDataFromBase64String("Zm9v\xc3\xa9").empty());
  EXPECT_EQ(textOf(LBDataFromBase64String("Zm9v")), "foo");
}

}  // namespace
