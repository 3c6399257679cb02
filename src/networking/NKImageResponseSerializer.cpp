/*
 * Turns a response body into an image in two stages: the inherited validation decides whether the
 * body may be decoded at all, then the bytes are either just decoded or also redrawn into a plain
 * bitmap. The redrawing path keeps the ordinarily decoded image at hand, so an inflation that is
 * declined or fails can fall back to it. Archiving puts the scale and the inflation flag after the
 * base class's entries, and decoding reads them in the same order.
 */
#include "networking/NKImageResponseSerializer.h"

#include "ui/UIScreen.h"

namespace {

// Images up to this many pixels are inflated; larger ones would double
// their memory for little gain.
constexpr int64_t kLargestInflatedPixelCount = 1024 * 1024;

// The alpha layout of an inflated bitmap: no alpha skips the first byte;
// any other layout except the two skipping ones becomes premultiplied first.
plat::ImageAlphaInfo inflatedAlphaInfo(plat::ImageAlphaInfo source) {
  switch (source) {
    case plat::ImageAlphaInfo::None: return plat::ImageAlphaInfo::NoneSkipFirst;
    case plat::ImageAlphaInfo::NoneSkipLast:
    case plat::ImageAlphaInfo::NoneSkipFirst: return source;
    default: return plat::ImageAlphaInfo::PremultipliedFirst;
  }
}

}  // namespace

NKImageResponseSerializer::NKImageResponseSerializer() : imageScale_(plat::UIScreen::mainScreen().scale()) {
  setAcceptableContentTypes(std::set<std::string>{"image/tiff", "image/jpeg", "image/gif", "image/png", "image/ico",
                                                  "image/x-icon", "image/bmp", "image/x-bmp", "image/x-xbitmap",
                                                  "image/x-win-bitmap"});
}

NKResponseObject NKImageResponseSerializer::responseObjectForResponse(const std::optional<plat::URLResponse>& response,
                                                                      const std::optional<plat::Value::Data>& data,
                                                                      std::optional<plat::Error>* error) {
  std::optional<plat::Error> local;
  // The test below needs the validation error even when the caller passed null, so a local one
  // takes its place.
  std::optional<plat::Error>* slot = error ? error : &local;
  // Both conditions must hold to stop here. A failed validation whose error chain does not match
  // goes on to decoding, with the error left in the slot for the caller.
  if (!validateResponse(response, data, slot) && NKErrorChainHasCode(*slot, NKNetworkingErrorDomain)) return {};
  if (!automaticallyInflatesResponseImage_) return NKImageFromDataAtScale(data.value_or(plat::Value::Data{}), imageScale_);
  return NKInflatedImageFromResponse(response, data, imageScale_);
}

plat::Image NKImageFromDataAtScale(const plat::Value::Data& data, double scale) {
  plat::Image image = plat::Image::fromData(data);
  return image.withScale(scale, image.orientation());
}

plat::Image NKInflatedImageFromResponse(const std::optional<plat::URLResponse>& response,
                                        const std::optional<plat::Value::Data>& data, double scale) {
  if (!data || data->empty()) return {};
  const std::string mimeType = response ? response->mimeType() : std::string();
  // The source for the redraw. It stays null for a type without its own decoder, such as
  // image/gif, and when PNG or JPEG decoding gives nothing.
  plat::Image bitmap;
  if (mimeType == "image/png") {
    bitmap = plat::Image::fromPNGData(*data);
  } else if (mimeType == "image/jpeg") {
    // A CMYK JPEG gives nothing here and goes through the general decoder.
    bitmap = plat::Image::fromJPEGData(*data);
  }
  // Decoded whatever the type, since this is both the fallback result and the preferred source of
  // the orientation.
  plat::Image image = NKImageFromDataAtScale(*data, scale);
  if (bitmap.isNull()) {
    if (image.isNull()) return image;
    bitmap = image;
  }
  // The first factor is widened so that the product is computed in 64 bits. An image of 1024 x
  // 1024 has exactly 1048576 pixels and is still inflated; 1025 x 1024 makes 1049600 and comes
  // back as decoded.
  if (int64_t(bitmap.pixelWidth()) * bitmap.pixelHeight() > kLargestInflatedPixelCount ||
      bitmap.bitsPerComponent() > 8) {
    return image;
  }
  plat::Image inflated = bitmap.inflated(inflatedAlphaInfo(bitmap.alphaInfo()));
  if (inflated.isNull()) return image;
  // The bitmap's own orientation counts only when the general decoder gave no image to take it
  // from.
  return inflated.withScale(scale, image.isNull() ? bitmap.orientation() : image.orientation());
}

std::shared_ptr<NKHTTPResponseSerializer> NKImageResponseSerializer::copy() const {
  auto copy = std::make_shared<NKImageResponseSerializer>();
  copy->imageScale_ = imageScale_;
  copy->automaticallyInflatesResponseImage_ = automaticallyInflatesResponseImage_;
  return copy;
}

std::vector<std::string> NKImageResponseSerializer::archiveClassChain() const {
  return {"NKImageResponseSerializer", "NKHTTPResponseSerializer"};
}

void NKImageResponseSerializer::encodeWithArchiver(plat::KeyedArchiver::ObjectEncoder& encoder) const {
  NKHTTPResponseSerializer::encodeWithArchiver(encoder);
  encoder.encodeValue("imageScale", imageScale_);
  encoder.encodeValue("automaticallyInflatesResponseImage", automaticallyInflatesResponseImage_);
}

// A missing entry keeps the value the constructor set; an entry of the wrong type or range makes
// the whole decoding fail.
bool NKImageResponseSerializer::initWithCoder(const plat::KeyedUnarchiver::ObjectDecoder& decoder, int depth) {
  if (!NKHTTPResponseSerializer::initWithCoder(decoder, depth)) return false;
  if (auto scale = decoder.decodeValue("imageScale")) {
    // Written as a negated comparison so that NaN is refused too, as NaN > 0 is false. A scale of
    // 2 or 1000 passes; 0, -1 and 1000.5 do not.
    if (!scale->isNumber() || !(scale->realValue() > 0) || scale->realValue() > 1000) return false;
    imageScale_ = scale->realValue();
  }
  if (auto inflate = decoder.decodeValue("automaticallyInflatesResponseImage")) {
    if (!inflate->isBool()) return false;
    automaticallyInflatesResponseImage_ = inflate->boolValue();
  }
  return true;
}
