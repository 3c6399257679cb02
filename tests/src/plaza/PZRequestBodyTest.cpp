/*
 * Compares multipart request bodies byte by byte with the text expected on the wire. Appending a
 * part picks the headers by the value's type (text, raw data or image), adds the boundary after
 * the content and, if a logger is given, notes the part there. An append can refuse its key, in
 * which case the body must stay unchanged.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "graphics/GraphicsContext.h"
#include "graphics/Image.h"
#include "plaza/core/PZLogger.h"
#include "plaza/core/PZRequestBody.h"
#include "plaza/core/PZSettings.h"
#include "support/PlazaFixture.h"

namespace {

struct PZRequestBodyTest : plazatest::PlazaFixture {};

// Copies by length, so zero bytes and bytes above 127 survive the comparison.
std::string bodyText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

const std::string kB = "3i2ndDfv2rTHiSisAbouNdArYfORhtTPEefj3q2f";

// The first append writes the opening boundary, and each part then ends with one that also serves
// as the opening of the next. So two parts hold three boundaries.
TEST_F(PZRequestBodyTest, PartsAreWrittenByteForByteWithoutAClosingDelimiter) {
  EXPECT_EQ(PZRequestBody::mimeContentType(), std::string("multipart/form-data; boundary=") + kB);
  EXPECT_TRUE(PZRequestBody().data().empty());

  PZRequestBody one;
  ASSERT_TRUE(one.appendWithKey("a", std::string_view("b"), nullptr));
  EXPECT_EQ(bodyText(one.data()),
            std::string("--") + kB + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nb\r\n--" + kB + "\r\n");

  PZRequestBody two;
  ASSERT_TRUE(two.appendWithKey("k", std::string_view("v\u2019"), nullptr));
  ASSERT_TRUE(two.appendWithKey("file0", std::vector<uint8_t>{0, 'x', 0xFF}, nullptr));
  // Text has neither filename nor content type; raw data gets both, with the key reused as
  // filename. The explicit length 3 is needed because the content starts with a zero byte, where a
  // plain C string would end.
  EXPECT_EQ(bodyText(two.data()), std::string("--") + kB +
                                      "\r\nContent-Disposition: form-data; name=\"k\"\r\n\r\nv\u2019\r\n--" + kB +
                                      "\r\nContent-Disposition: form-data; name=\"file0\"; filename=\"file0\"\r\n"
                                      "Content-Type: content/unknown\r\n\r\n" +
                                      std::string("\0x\xFF", 3) + "\r\n--" + kB + "\r\n");
}

TEST_F(PZRequestBodyTest, KeysCannotForgeHeadersOrFields) {
  PZRequestBody body;
  ASSERT_TRUE(body.appendWithKey("a\"; filename=\"x", std::string_view("v"), nullptr));
  // The quote is written as %22, so the text after it stays inside the name and does not become a
  // second attribute.
  EXPECT_NE(bodyText(body.data()).find("name=\"a%22; filename=%22x\"\r\n"), std::string::npos);
  // Taken before the refused appends, to show that they leave no partial header behind.
  const std::vector<uint8_t> before = body.data();
  // A carriage return or a line feed alone is enough for refusal, in the text, data and image
  // variants alike.
  for (const char* key : {"a\r\nX-Forged: 1", "a\nb", "a\rb"}) {
    EXPECT_FALSE(body.appendWithKey(key, std::string_view("v"), nullptr)) << key;
    EXPECT_FALSE(body.appendWithKey(key, std::vector<uint8_t>{1}, nullptr)) << key;
    EXPECT_FALSE(body.appendWithKey(key, plat::Image(1, 1), nullptr)) << key;
  }
  EXPECT_EQ(body.data(), before);
}

TEST_F(PZRequestBodyTest, ImagesGoAsJpegAtTheSettingsQualityAndPartsAreLogged) {
  PZSettings::setLoggingBehavior(std::set<std::string>{PZLoggingBehaviorPZRequests});
  PZLogger logger(PZLoggingBehaviorPZRequests);
  plat::Image image(300, 300);
  {
    plat::GraphicsContext ctx(image);
    // Paints a grid of 10 by 10 cells of 30 pixels in varying colours; cell 1, for example, gets
    // 37/99, 13/99 and 1/8. A plain image might compress to the same bytes at different qualities.
    for (int i = 0; i < 100; ++i) {
      ctx.setFillColor({(i * 37 % 100) / 99.0, (i * 13 % 100) / 99.0, (i % 9) / 8.0, 1});
      ctx.fillRect({double(i % 10) * 30, double(i / 10) * 30, 30, 30});
    }
  }
  PZSettings::setdefaultJPEGCompressionQuality(0.6);
  const std::vector<uint8_t> jpeg = image.jpegData(0.6);
  // Without this the later comparison could not tell whether the quality from the settings was
  // used.
  ASSERT_NE(jpeg, image.jpegData(0.9));

  PZRequestBody body;
  ASSERT_TRUE(body.appendWithKey("pic", image, &logger));
  // Sizes are logged in whole kilobytes, rounded down: 2047 / 1024 gives 1 and 1023 / 1024 gives
  // 0.
  ASSERT_TRUE(body.appendWithKey("big", std::vector<uint8_t>(2047), &logger));
  ASSERT_TRUE(body.appendWithKey("small", std::vector<uint8_t>(1023), &logger));
  ASSERT_TRUE(body.appendWithKey("name", std::string_view("value"), &logger));
  const std::string head = std::string("--") + kB +
                           "\r\nContent-Disposition: form-data; name=\"pic\"; filename=\"pic\"\r\n"
                           "Content-Type: image/jpeg\r\n\r\n";
  // The closing boundary must follow the image, so the body is strictly longer than header and
  // image together.
  ASSERT_GT(body.data().size(), head.size() + jpeg.size());
  EXPECT_EQ(bodyText(body.data()).substr(0, head.size() + jpeg.size()), head + bodyText(jpeg));
  EXPECT_EQ(logger.contents(), std::string("\n    pic:\t<Image - ") + std::to_string(jpeg.size() / 1024) +
                                   " kB>\n    big:\t<Data - 1 kB>\n    small:\t<Data - 0 kB>\n    name:\tvalue");
}

}  // namespace
