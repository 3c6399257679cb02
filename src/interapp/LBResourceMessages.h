#pragma once
// The two messages of the picture exchange between apps.
//
// Request (type 2, 8 bytes): 1, 3, 2, 5 and the resource number (32 bits,
// little-endian).
// Segment (type 3): 1, 3, 3, 9, the resource number, the segment count (0
// answers "not found"), the segment index, the payload length (16 bits) and
// the payload, a piece of the picture's PNG data in order.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

inline constexpr size_t kLBResourceRequestLength = 8;
inline constexpr size_t kLBResourceSegmentHeaderLength = 12;
// The count and the index are one byte each.
inline constexpr size_t kLBResourceMaxSegments = 255;

std::vector<uint8_t> LBResourceRequestMessage(uint32_t resourceID);
// The number a request asks for; none for a message that is no complete
// request.
std::optional<uint32_t> LBReadResourceRequest(std::span<const uint8_t> message);

std::vector<uint8_t> LBResourceNotFoundMessage(uint32_t resourceID);

// The segment messages carrying `data` to a peer whose messages may be
// `maxPacketSize` bytes long, in index order; empty data gives none. None
// at all when the data needs more segments than the count byte can say, or
// a segment could carry no payload.
std::optional<std::vector<std::vector<uint8_t>>> LBResourceSegmentMessages(uint32_t resourceID,
                                                                           std::span<const uint8_t> data,
                                                                           int32_t maxPacketSize);

struct LBResourceSegment {
  uint32_t resourceID = 0;
  uint8_t count = 0;  // 0: "not found"
  uint8_t index = 0;
  std::span<const uint8_t> payload;  // a view into the message
};
enum class LBSegmentRead { Segment, NotASegment, Invalid };
// Takes a message apart. NotASegment for messages shorter than 12 bytes or
// of another type; Invalid when the payload its header promises (behind the
// body offset and the body's fixed length, which must not overlap the
// fields) runs past the message.
LBSegmentRead LBReadResourceSegment(std::span<const uint8_t> message, LBResourceSegment* segment);
