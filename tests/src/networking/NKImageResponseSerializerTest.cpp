/*
 * Checks how image replies turn into NKResponseObject images, what the serializer reports when
 * they don't, and the free functions that decode without a serializer. A table pairs each reply
 * with the expected image properties and error code, and every row runs on a new serializer.
 * Inflation shows in the result's alpha layout as well as in its flag, so the two expectations are
 * read together.
 */
#include "networking/NKImageResponseSerializer.h"

#include <gtest/gtest.h>

#include "testsupport/TestImages.h"
#include "ui/UIScreen.h"

namespace {

using plat::ImageAlphaInfo;
using plat::ImageOrientation;
using testsupport::ImageBytes;

// Builds only the reply's status and headers; the body bytes are handed to the serializer
// separately.
plat::URLResponse imageReply(const std::string& type, int status = 200) {
  plat::HTTPHeaders headers;
  headers.set("Content-Type", type);
  return plat::URLResponse("http://127.0.0.1/picture", status, headers);
}

// When image is false, the fields inflated, orientation and alpha are not checked. An errorCode of
// 0 together with image false means the reply gives neither an image nor an error.
struct ImageCase {
  const char* name;
  std::string type;
  ImageBytes body;
  bool inflate;
  // What comes back.
  bool image;
  bool inflated;
  ImageOrientation orientation;
  ImageAlphaInfo alpha;
  int64_t errorCode;  // 0: none
};

TEST(NKImageResponseSerializerTest, RepliesBecomeImagesAtTheSerializersScale) {
  using namespace testsupport;
  using O = ImageOrientation;
  using A = ImageAlphaInfo;
  // Inflated images come back as PremultipliedFirst, or NoneSkipFirst if opaque; images left alone
  // keep their own layout. Inflation covers 1024 x 1024 pixels but not 1025 x 1024, and skips
  // 16-bit samples. EXIF orientation 6 becomes Right. A wrong content type is an error, whereas
  // undecodable bytes under an image type give no image silently. The forged header claims 400
  // million pixels and must be refused.
  const ImageCase cases[] = {
      {"1024 x 1024 PNG", "image/png", makePNG(1024, 1024), true, true, true, O::Up, A::PremultipliedFirst, 0},
      {"1025 x 1024 PNG", "image/png", makePNG(1025, 1024), true, true, false, O::Up, A::Last, 0},
      {"16-bit PNG", "image/png", makePNG(16, 16, 16, false), true, true, false, O::Up, A::None, 0},
      {"opaque PNG", "image/png", makePNG(16, 16, 8, false), true, true, true, O::Up, A::NoneSkipFirst, 0},
      {"CMYK JPEG", "image/jpeg", makeJPEG(32, 16, true), true, true, true, O::Up, A::NoneSkipFirst, 0},
      {"GIF", "image/gif", makeGIF(12, 12), true, true, true, O::Up, A::PremultipliedFirst, 0},
      {"BMP", "image/bmp", makeBMP(6, 6), true, true, true, O::Up, A::NoneSkipFirst, 0},
      {"turned JPEG", "image/jpeg", makeJPEG(20, 10, false, 6), true, true, true, O::Right, A::NoneSkipFirst, 0},
      {"turned JPEG, inflation off", "image/jpeg", makeJPEG(20, 10, false, 6), false, true, false, O::Right, A::None,
       0},
      {"PNG sent as JPEG", "image/jpeg", makePNG(8, 8), true, true, true, O::Up, A::PremultipliedFirst, 0},
      {"empty body", "image/png", {}, true, false, false, O::Up, A::None, 0},
      {"HTML page", "text/html", ImageBytes{'<', 'p', '>'}, true, false, false, O::Up, A::None,
       NKErrorCannotDecodeContentData},
      {"bytes that are no image", "image/png", ImageBytes(64, 7), true, false, false, O::Up, A::None, 0},
      {"header claiming 20000 x 20000", "image/png", makeForgedHeader(ForgedKind::PNG, 20000, 20000), true, false,
       false, O::Up, A::None, 0},
  };
  for (const ImageCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto serializer = NKImageResponseSerializer::serializer();
    serializer->setImageScale(3);
    serializer->setAutomaticallyInflatesResponseImage(c.inflate);
    std::optional<plat::Error> error;
    NKResponseObject object = serializer->responseObjectForResponse(imageReply(c.type), c.body, &error);
    // The error is read before the image check, so rows that yield no image have their error code
    // verified too.
    EXPECT_EQ(error ? error->code() : 0, c.errorCode);
    ASSERT_EQ(object.isImage(), c.image);
    if (!c.image) continue;
    const plat::Image& image = object.image();
    EXPECT_EQ(image.scale(), 3);
    EXPECT_EQ(image.isInflated(), c.inflated);
    EXPECT_EQ(image.orientation(), c.orientation);
    EXPECT_EQ(image.alphaInfo(), c.alpha);
  }
}

// A bad status does not stop decoding: the 404 reply sets the error and still returns its picture.
// Callers therefore can't take a returned image as proof of success.
TEST(NKImageResponseSerializerTest, AStatusFailureStillGivesTheImageWithItsError) {
  auto serializer = NKImageResponseSerializer::serializer();
  std::optional<plat::Error> error;
  NKResponseObject object =
      serializer->responseObjectForResponse(imageReply("image/png", 404), testsupport::makePNG(4, 4), &error);
  ASSERT_TRUE(object.isImage());
  EXPECT_EQ(object.image().pixelWidth(), 4);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), NKErrorBadServerResponse);
  // Built at the main screen's scale unless told otherwise.
  EXPECT_EQ(serializer->imageScale(), plat::UIScreen::mainScreen().scale());
}

TEST(NKImageResponseSerializerTest, FreeFunctionsDecodeAtTheGivenScale) {
  plat::Image plain = NKImageFromDataAtScale(testsupport::makeJPEG(8, 4, false, 8), 2);
  EXPECT_EQ(plain.scale(), 2);
  // EXIF orientation 8 maps to Left. The orientation is carried as a property of the image even
  // though nothing was inflated.
  EXPECT_EQ(plain.orientation(), ImageOrientation::Left);
  EXPECT_FALSE(plain.isInflated());
  EXPECT_TRUE(NKImageFromDataAtScale({}, 2).isNull());
  // Without a response the type is unknown: the general path, then inflation.
  plat::Image inflated = NKInflatedImageFromResponse(std::nullopt, testsupport::makePNG(8, 8), 1);
  EXPECT_TRUE(inflated.isInflated());
  // Absent data gives a null image rather than a failure, just as the empty bytes do above.
  EXPECT_TRUE(NKInflatedImageFromResponse(std::nullopt, std::nullopt, 1).isNull());
}

}  // namespace
