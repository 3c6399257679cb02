#pragma once
// Decodes image bodies into images at the screen's scale and, unless told
// not to, redraws them at once into plain bitmaps ("inflates" them), so
// that the first drawing does not pay for decompression.
//
// Validation comes first: a content type outside the accepted ones with a
// body gives nothing; a status failure alone still gives the image, with
// the error. The serializer writes no error of its own: bytes that do not
// decode, or whose header claims too large an image, give nothing.
// Decoding keeps no state and runs on whatever queue asks.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "networking/NKHTTPResponseSerializer.h"
#include "graphics/Image.h"

class NKImageResponseSerializer : public NKHTTPResponseSerializer {
 public:
  static std::shared_ptr<NKImageResponseSerializer> serializer() { return std::make_shared<NKImageResponseSerializer>(); }
  // TIFF, JPEG, GIF, PNG, ICO and BMP types; the main screen's scale.
  NKImageResponseSerializer();

  double imageScale() const { return imageScale_; }
  void setImageScale(double scale) { imageScale_ = scale; }
  bool automaticallyInflatesResponseImage() const { return automaticallyInflatesResponseImage_; }
  void setAutomaticallyInflatesResponseImage(bool on) { automaticallyInflatesResponseImage_ = on; }

  NKResponseObject responseObjectForResponse(const std::optional<plat::URLResponse>& response,
                                             const std::optional<plat::Value::Data>& data,
                                             std::optional<plat::Error>* error) override;

  // A copy carries the scale and the inflation flag; the acceptable sets
  // are the defaults.
  std::shared_ptr<NKHTTPResponseSerializer> copy() const override;
  std::vector<std::string> archiveClassChain() const override;
  void encodeWithArchiver(plat::KeyedArchiver::ObjectEncoder& encoder) const override;

 protected:
  bool initWithCoder(const plat::KeyedUnarchiver::ObjectDecoder& decoder, int depth) override;

 private:
  double imageScale_;
  bool automaticallyInflatesResponseImage_ = true;
};

// The decoded image at `scale`, keeping the orientation its source gave;
// null for bytes that do not decode.
plat::Image NKImageFromDataAtScale(const plat::Value::Data& data, double scale);

// The image redrawn into a plain bitmap: PNG and JPEG bodies (by the
// response's MIME type) through their own decoders, anything else, and a
// CMYK JPEG, through the general one. Images over 1024 x 1024 pixels or
// with more than 8 bits per component come back as decoded. Null for an
// empty body or bytes that do not decode.
plat::Image NKInflatedImageFromResponse(const std::optional<plat::URLResponse>& response,
                                        const std::optional<plat::Value::Data>& data, double scale);
