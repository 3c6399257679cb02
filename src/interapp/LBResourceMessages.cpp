/*
 * Builds and takes apart the request and segment messages by which a picture travels between apps
 * as numbered pieces. The builders share one header function and then append their own fields; the
 * readers check length and type before touching any field. A picture is cut so that each message
 * fits the peer's packet size, and a segment that is read back keeps pointing into the message it
 * came from.
 */
#include "interapp/LBResourceMessages.h"

#include <algorithm>

#include "interapp/databus/DBMessage.h"
#include "interapp/internal/LBRecordBytes.h"

namespace {

// The fixed length counts its own byte: 3 + 5 gives the 8 bytes of a request, 3 + 9 the 12 bytes
// before a payload.
std::vector<uint8_t> header(LBMessageType type, uint8_t fixedLength, uint32_t resourceID) {
  std::vector<uint8_t> out{kDBMessageFormatVersion, kDBMessageHeaderLength, type, fixedLength};
  LBPutLittleEndian(out, resourceID, 4);
  return out;
}

}  // namespace

std::vector<uint8_t> LBResourceRequestMessage(uint32_t resourceID) {
  return header(LBMessageTypeResourceRequest, 5, resourceID);
}

std::optional<uint32_t> LBReadResourceRequest(std::span<const uint8_t> message) {
  if (message.size() < kLBResourceRequestLength || message[2] != LBMessageTypeResourceRequest) return std::nullopt;
  return LBReadLittleEndian(message, 4, 4);
}

std::vector<uint8_t> LBResourceNotFoundMessage(uint32_t resourceID) {
  auto out = header(LBMessageTypeResourceSegment, 9, resourceID);
  // Count, index and payload length are all zero, which makes the full 12 bytes the segment reader
  // requires.
  out.insert(out.end(), 4, 0);
  return out;
}

std::optional<std::vector<std::vector<uint8_t>>> LBResourceSegmentMessages(uint32_t resourceID,
                                                                           std::span<const uint8_t> data,
                                                                           int32_t maxPacketSize) {
  std::vector<std::vector<uint8_t>> messages;
  if (data.empty()) return messages;
  // Compared as signed numbers, so a negative size is refused before the conversion to size_t
  // below.
  if (maxPacketSize <= int32_t(kLBResourceSegmentHeaderLength)) return std::nullopt;
  const size_t piece = std::min<size_t>(size_t(maxPacketSize) - kLBResourceSegmentHeaderLength, 0xFFFF);
  // Rounds up: with 1012-byte packets a piece is 1000 bytes, and 2500 bytes of data give 3
  // segments of 1000, 1000 and 500.
  const size_t count = (data.size() + piece - 1) / piece;
  if (count > kLBResourceMaxSegments) return std::nullopt;
  for (size_t index = 0; index < count; ++index) {
    const auto payload = data.subspan(index * piece, std::min(piece, data.size() - index * piece));
    auto message = header(LBMessageTypeResourceSegment, 9, resourceID);
    message.push_back(static_cast<uint8_t>(count));
    message.push_back(static_cast<uint8_t>(index));
    LBPutLittleEndian(message, static_cast<uint32_t>(payload.size()), 2);
    message.insert(message.end(), payload.begin(), payload.end());
    messages.push_back(std::move(message));
  }
  return messages;
}

LBSegmentRead LBReadResourceSegment(std::span<const uint8_t> message, LBResourceSegment* segment) {
  if (message.size() < kLBResourceSegmentHeaderLength || message[2] != LBMessageTypeResourceSegment)
    return LBSegmentRead::NotASegment;
  const size_t payloadStart = size_t(message[1]) + size_t(message[3]);
  const size_t payloadLength = LBReadLittleEndian(message, 10, 2);
  if (payloadStart < kLBResourceSegmentHeaderLength || payloadStart + payloadLength > message.size())
    return LBSegmentRead::Invalid;
  segment->resourceID = LBReadLittleEndian(message, 4, 4);
  segment->count = message[8];
  segment->index = message[9];
  // The payload is valid only as long as the message's bytes are.
  segment->payload = message.subspan(payloadStart, payloadLength);
  return LBSegmentRead::Segment;
}
