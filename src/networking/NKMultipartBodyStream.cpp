/*
 * Joins the parts into one byte stream by reading the current part until it has no more bytes,
 * then moving to the next. Opening settles which parts carry the outer boundaries and starts at
 * the first part, so parts belong in the stream before it is opened. Outside the open state a read
 * gives no bytes.
 */
#include "networking/NKMultipartBodyStream.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "net/URLError.h"

void NKMultipartBodyStream::appendHTTPBodyPart(std::unique_ptr<NKHTTPBodyPart> part) {
  parts_.push_back(std::move(part));
}

void NKMultipartBodyStream::setInitialAndFinalBoundaries() {
  if (parts_.empty()) return;
  // Clears old marks first: a part that was last before another was appended must no longer close
  // the body. A lone part gets both marks.
  for (auto& part : parts_) part->hasInitialBoundary = part->hasFinalBoundary = false;
  parts_.front()->hasInitialBoundary = true;
  parts_.back()->hasFinalBoundary = true;
}

uint64_t NKMultipartBodyStream::contentLength() const {
  uint64_t length = 0;
  for (const auto& part : parts_) length += part->contentLength();
  return length;
}

std::shared_ptr<NKMultipartBodyStream> NKMultipartBodyStream::copy() const {
  auto stream = std::make_shared<NKMultipartBodyStream>();
  for (const auto& part : parts_) stream->appendHTTPBodyPart(part->copy());
  stream->setInitialAndFinalBoundaries();
  return stream;
}

void NKMultipartBodyStream::open() {
  // Opening twice must not set current_ back in the middle of the body.
  if (streamStatus() == plat::StreamStatus::Open) return;
  setStatus(plat::StreamStatus::Open);
  setInitialAndFinalBoundaries();
  current_ = 0;
}

void NKMultipartBodyStream::close() { setStatus(plat::StreamStatus::Closed); }

long NKMultipartBodyStream::read(uint8_t* buffer, size_t length) {
  const plat::StreamStatus status = streamStatus();
  // A failure sticks: later reads answer -1 too, while a closed stream answers 0 as at its end.
  if (status == plat::StreamStatus::Error) return -1;
  if (status != plat::StreamStatus::Open) return 0;
  // The limit decides when to stop, not how much one part may give. With length 4096 and a packet
  // of 1000, a first part giving 300 bytes lets the next one fill up to 3796 more.
  const uint64_t limit = std::min<uint64_t>(length, numberOfBytesInPacket);
  size_t total = 0;
  while (total < limit) {
    if (current_ >= parts_.size()) break;
    NKHTTPBodyPart& part = *parts_[current_];
    if (!part.hasBytesAvailable()) {
      ++current_;
      continue;
    }
    const long count = part.read(buffer + total, length - total);
    // Failure outranks bytes gathered earlier in this call: the answer is -1 even when total is
    // above 0.
    if (count < 0) {
      std::optional<plat::Error> cause = part.bodyError();
      fail(cause ? *cause
                 : plat::makeURLError(plat::kURLErrorUnknown, {}, "A part of the multipart body could not be read"));
      return -1;
    }
    total += static_cast<size_t>(count);
    if (delay > 0) std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    // A caller's stream with nothing to give yet: let the reader come back.
    if (count == 0 && part.hasBytesAvailable()) break;
  }
  return static_cast<long>(total);
}
