/*
 * Produces one part of a multipart body as a byte stream, piece by piece into whatever buffer the
 * reader offers. Each read resumes from the current phase and its offset, and runs on through
 * opening line, headers, body and closing line while there is room. The boundary flags shape both
 * the length and the text, so they must be set before either is asked for and stay fixed while
 * reading.
 */
#include "networking/NKHTTPBodyPart.h"

#include <algorithm>

namespace {

constexpr const char* kCRLF = "\r\n";

}  // namespace

NKHTTPBodyPart::NKHTTPBodyPart(Headers headers, std::string boundary, Body body, uint64_t bodyContentLength)
    : headers_(std::move(headers)),
      boundary_(std::move(boundary)),
      body_(std::move(body)),
      bodyContentLength_(bodyContentLength) {}

NKHTTPBodyPart::~NKHTTPBodyPart() {
  // This also closes a caller's stream, which a copy may share.
  if (inputStream_) inputStream_->close();
}

std::unique_ptr<NKHTTPBodyPart> NKHTTPBodyPart::copy() const {
  auto part = std::make_unique<NKHTTPBodyPart>(headers_, boundary_, body_, bodyContentLength_);
  part->hasInitialBoundary = hasInitialBoundary;
  part->hasFinalBoundary = hasFinalBoundary;
  return part;
}

// With boundary "AB", the initial part gives "--AB" and CRLF, 6 bytes; a later one puts CRLF
// first, 8 bytes, to end the preceding body.
std::string NKHTTPBodyPart::openingLine() const {
  return (hasInitialBoundary ? "--" : std::string(kCRLF) + "--") + boundary_ + kCRLF;
}

std::string NKHTTPBodyPart::closingLine() const {
  return hasFinalBoundary ? std::string(kCRLF) + "--" + boundary_ + "--" + kCRLF : std::string();
}

std::string NKHTTPBodyPart::stringForHeaders() const {
  std::string text;
  for (const auto& [name, value] : headers_) text += name + ": " + value + kCRLF;
  return text + kCRLF;
}

uint64_t NKHTTPBodyPart::contentLength() const {
  return openingLine().size() + stringForHeaders().size() + bodyContentLength_ + closingLine().size();
}

plat::InputStream& NKHTTPBodyPart::inputStream() {
  if (!inputStream_) {
    if (const auto* bytes = std::get_if<std::string>(&body_)) {
      inputStream_ = plat::InputStream::withData(*bytes);
    } else if (const auto* file = std::get_if<File>(&body_)) {
      inputStream_ = plat::InputStream::withFile(file->path);
    } else {
      inputStream_ = std::get<std::shared_ptr<plat::InputStream>>(body_);
    }
  }
  return *inputStream_;
}

bool NKHTTPBodyPart::hasBytesAvailable() {
  // The body stream is already closed in this phase, so its status would hide the closing line
  // still due.
  if (phase_ == Closing) return true;
  // A failed stream still has something to say: the read reports the failure.
  const plat::StreamStatus status = inputStream().streamStatus();
  return status == plat::StreamStatus::NotOpen || status == plat::StreamStatus::Open ||
         status == plat::StreamStatus::Error;
}

std::optional<plat::Error> NKHTTPBodyPart::bodyError() const {
  return inputStream_ ? inputStream_->streamError() : std::nullopt;
}

long NKHTTPBodyPart::read(uint8_t* buffer, size_t length) {
  size_t total = 0;
  if (phase_ == Opening) total += readText(openingLine(), buffer, length);
  if (phase_ == HeaderLines) total += readText(stringForHeaders(), buffer + total, length - total);
  if (phase_ == BodyBytes) {
    plat::InputStream& stream = inputStream();
    const long count =
        stream.streamStatus() == plat::StreamStatus::Error ? -1 : stream.read(buffer + total, length - total);
    // Boundary or header bytes copied earlier in this same call go unreported on failure.
    if (count < 0 || stream.streamError()) return -1;
    total += static_cast<size_t>(count);
    const plat::StreamStatus status = stream.streamStatus();
    // A read that returns 0 while the stream is still open keeps the phase, so the body ends by
    // status and not by count.
    if (status != plat::StreamStatus::NotOpen && status != plat::StreamStatus::Open) transitionToNextPhase();
  }
  if (phase_ == Closing) total += readText(closingLine(), buffer + total, length - total);
  return static_cast<long>(total);
}

// An 8-byte line with room for 5 copies 5, then 3 on the next call, and only then moves on. An
// empty text moves on at once.
size_t NKHTTPBodyPart::readText(const std::string& text, uint8_t* buffer, size_t room) {
  const size_t count = std::min<size_t>(room, text.size() - phaseReadOffset_);
  std::copy_n(text.data() + phaseReadOffset_, count, buffer);
  phaseReadOffset_ += count;
  if (phaseReadOffset_ >= text.size()) transitionToNextPhase();
  return count;
}

// Phases move on the reading thread: waiting for another thread here could
// block that thread's owner while it waits for this very body.
void NKHTTPBodyPart::transitionToNextPhase() {
  switch (phase_) {
    case Opening:
      phase_ = HeaderLines;
      break;
    case HeaderLines:
      inputStream().open();
      phase_ = BodyBytes;
      break;
    case BodyBytes:
      inputStream().close();
      phase_ = Closing;
      break;
    case Closing:
      // Reading past the end would repeat the opening line, so readers must heed
      // hasBytesAvailable().
      phase_ = Opening;
      break;
  }
  phaseReadOffset_ = 0;
}
