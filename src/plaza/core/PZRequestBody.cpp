/*
 * Assembles a form body in one growing byte buffer, data_. Each appendWithKey checks the key
 * before it touches the buffer, then writes headers, content and the record boundary in that
 * order. Headers and form values go through appendUTF8, which supplies the opening line, while
 * image and data bytes are added raw.
 */
#include "plaza/core/PZRequestBody.h"

#include "graphics/Image.h"
#include "net/HTTPHeaders.h"
#include "plaza/core/PZLogger.h"
#include "plaza/core/PZSettings.h"

std::string PZRequestBody::mimeContentType() {
  std::string type = "multipart/form-data; boundary=";
  type += kBoundary;
  return type;
}

bool PZRequestBody::isValidKey(std::string_view key) { return !plat::hasLineBreak(key); }

void PZRequestBody::appendUTF8(std::string_view text) {
  if (data_.empty()) {
    std::string opening = "--";
    opening += kBoundary;
    opening += "\r\n";
    data_.insert(data_.end(), opening.begin(), opening.end());
  }
  data_.insert(data_.end(), text.begin(), text.end());
}

void PZRequestBody::appendRecordBoundary() {
  // The leading CR LF ends the part's content; the rest opens the next part, so the following
  // headers can be appended directly.
  std::string boundary = "\r\n--";
  boundary += kBoundary;
  boundary += "\r\n";
  appendUTF8(boundary);
}

void PZRequestBody::appendBytes(const std::vector<uint8_t>& bytes) {
  // Adds no opening line, so appendFileHeaders has to run first on an empty body.
  data_.insert(data_.end(), bytes.begin(), bytes.end());
}

void PZRequestBody::appendFileHeaders(std::string_view key, std::string_view contentType) {
  // The quoted key serves both as field name and as file name.
  const std::string name = plat::quotedParameterText(key);
  std::string headers = "Content-Disposition: form-data; name=\"";
  headers += name;
  headers += "\"; filename=\"";
  headers += name;
  headers += "\"\r\nContent-Type: ";
  headers += contentType;
  headers += "\r\n\r\n";
  appendUTF8(headers);
}

bool PZRequestBody::appendWithKey(std::string_view key, std::string_view formValue, PZLogger* logger) {
  if (!isValidKey(key)) return false;
  std::string headers = "Content-Disposition: form-data; name=\"";
  headers += plat::quotedParameterText(key);
  headers += "\"\r\n\r\n";
  appendUTF8(headers);
  appendUTF8(formValue);
  appendRecordBoundary();
  if (logger) {
    // A string_view need not end in a zero byte, so the precision gives the length.
    logger->appendFormat("\n    %.*s:\t%.*s", static_cast<int>(key.size()), key.data(),
                         static_cast<int>(formValue.size()), formValue.data());
  }
  return true;
}

bool PZRequestBody::appendWithKey(std::string_view key, const plat::Image& imageValue, PZLogger* logger) {
  if (!isValidKey(key)) return false;
  const std::vector<uint8_t> jpeg = imageValue.jpegData(PZSettings::defaultJPEGCompressionQuality());
  appendFileHeaders(key, "image/jpeg");
  appendBytes(jpeg);
  appendRecordBoundary();
  if (logger) {
    // Whole kilobytes, rounded down: 1500 bytes are logged as 1 kB.
    logger->appendFormat("\n    %.*s:\t<Image - %zu kB>", static_cast<int>(key.size()), key.data(), jpeg.size() / 1024);
  }
  return true;
}

bool PZRequestBody::appendWithKey(std::string_view key, const std::vector<uint8_t>& dataValue, PZLogger* logger) {
  if (!isValidKey(key)) return false;
  appendFileHeaders(key, "content/unknown");
  appendBytes(dataValue);
  appendRecordBoundary();
  if (logger) {
    logger->appendFormat("\n    %.*s:\t<Data - %zu kB>", static_cast<int>(key.size()), key.data(),
                         dataValue.size() / 1024);
  }
  return true;
}
