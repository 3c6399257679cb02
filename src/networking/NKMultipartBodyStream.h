#pragma once
// The body of a multipart request as a stream: its parts one after the
// other, each made as it is read, never the whole body in memory.
//
// It can be slowed down: a read stops taking further parts once it holds
// numberOfBytesInPacket bytes, and sleeps `delay` seconds after each part
// read (on the reading thread). A part whose body fails fails the stream:
// the read answers -1 and streamError() holds the part's error, so a short
// body is never taken for a whole one. One reader at a time.

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "networking/NKHTTPBodyPart.h"
#include "foundation/InputStream.h"

class NKMultipartBodyStream : public plat::InputStream {
 public:
  NKMultipartBodyStream() = default;

  uint64_t numberOfBytesInPacket = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  double delay = 0;

  void appendHTTPBodyPart(std::unique_ptr<NKHTTPBodyPart> part);
  // Marks the first part as opening the body and the last as closing it.
  void setInitialAndFinalBoundaries();
  bool isEmpty() const { return parts_.empty(); }
  uint64_t contentLength() const;
  const std::vector<std::unique_ptr<NKHTTPBodyPart>>& HTTPBodyParts() const { return parts_; }

  // A new stream over copies of the parts, from the start, unthrottled.
  std::shared_ptr<NKMultipartBodyStream> copy() const;
  std::shared_ptr<plat::InputStream> streamCopy() const override { return copy(); }

  void open() override;
  void close() override;
  long read(uint8_t* buffer, size_t length) override;

 private:
  std::vector<std::unique_ptr<NKHTTPBodyPart>> parts_;
  size_t current_ = 0;  // index into parts_, valid while open
};
