#pragma once
// One part of a multipart body: its opening boundary line, its header
// lines, its body (bytes, a file or a caller's stream) and, for the last
// part, the closing boundary line, produced piecewise as they are read.
//
// Read by one thread at a time; every phase moves on that thread.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "foundation/InputStream.h"

class NKHTTPBodyPart {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;
  struct File {
    std::string path;
  };
  using Body = std::variant<std::string, File, std::shared_ptr<plat::InputStream>>;

  NKHTTPBodyPart(Headers headers, std::string boundary, Body body, uint64_t bodyContentLength);
  ~NKHTTPBodyPart();
  NKHTTPBodyPart(const NKHTTPBodyPart&) = delete;
  NKHTTPBodyPart& operator=(const NKHTTPBodyPart&) = delete;

  // A part with the same headers, body and length, from its beginning; a
  // caller's stream is shared, not duplicated.
  std::unique_ptr<NKHTTPBodyPart> copy() const;

  const Headers& headers() const { return headers_; }
  uint64_t bodyContentLength() const { return bodyContentLength_; }
  bool hasInitialBoundary = false;
  bool hasFinalBoundary = false;

  // The header lines and the empty line after them.
  std::string stringForHeaders() const;
  // The bytes the part produces, from the stated body length.
  uint64_t contentLength() const;
  bool hasBytesAvailable();
  // Bytes copied, or -1 when the body's stream failed (see bodyError()).
  long read(uint8_t* buffer, size_t length);
  std::optional<plat::Error> bodyError() const;

 private:
  enum Phase { Opening = 1, HeaderLines, BodyBytes, Closing };
  std::string openingLine() const;
  std::string closingLine() const;
  size_t readText(const std::string& text, uint8_t* buffer, size_t room);
  plat::InputStream& inputStream();
  void transitionToNextPhase();

  const Headers headers_;
  const std::string boundary_;
  const Body body_;
  const uint64_t bodyContentLength_;
  std::shared_ptr<plat::InputStream> inputStream_;  // made on first use
  Phase phase_ = Opening;
  uint64_t phaseReadOffset_ = 0;
};
