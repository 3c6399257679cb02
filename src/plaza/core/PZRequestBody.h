#pragma once
// PZRequestBody: the multipart/form-data body of a Graph request — form
// values, JPEG images and raw data, each part followed by the record
// boundary. The body opens with "--<boundary>" CR LF before its first part
// and ends with the last part's record boundary: it carries no closing
// delimiter, and the receiving servers read it as written. An empty body
// has no bytes at all.
//
// A part's key goes into its disposition line with each `"` written as %22;
// a key holding CR or LF is refused (it would forge headers), and nothing is
// written for it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class PZLogger;

namespace plat {
class Image;
}

class PZRequestBody {
 public:
  static constexpr std::string_view kBoundary = "3i2ndDfv2rTHiSisAbouNdArYfORhtTPEefj3q2f";

  // "multipart/form-data; boundary=<boundary>".
  static std::string mimeContentType();

  // Writes the opening line first when the body is still empty.
  void appendUTF8(std::string_view text);
  void appendRecordBoundary();

  // Each returns false, writing and logging nothing, for a key that holds CR
  // or LF. The logger, when given, receives a line describing the part.
  bool appendWithKey(std::string_view key, std::string_view formValue, PZLogger* logger);
  // The image as JPEG at PZSettings::defaultJPEGCompressionQuality().
  bool appendWithKey(std::string_view key, const plat::Image& imageValue, PZLogger* logger);
  bool appendWithKey(std::string_view key, const std::vector<uint8_t>& dataValue, PZLogger* logger);

  const std::vector<uint8_t>& data() const { return data_; }

  static bool isValidKey(std::string_view key);

 private:
  void appendBytes(const std::vector<uint8_t>& bytes);
  void appendFileHeaders(std::string_view key, std::string_view contentType);

  std::vector<uint8_t> data_;
};
