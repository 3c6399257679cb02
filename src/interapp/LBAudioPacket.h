#pragma once
// Audio on the Data Bus: the one wire format, the metadata that travels
// with audio, and the layout of the audio packet and of the messages about
// it (retransmission request, ping, pong, latency report).
//
// Audio packet (type 0), little-endian, the body at offset 3:
//   0 version 1 | 1 body offset 3 | 2 type 0 | 3 audio-header length 31 |
//   4 u32 source port identifier | 8 u32 destination port identifier |
//   12 u16 sequence | 14 u64 host time of the first frame, ns |
//   22 u64 sample time, wire frames | 30 u16 metadata length M |
//   32 u16 audio length A (4 × frames) | 34 metadata blocks | 34+M audio.
// Metadata block: u8 header length 7, u32 identifier, u16 length D, D bytes.
// Retransmission request (type 1): u32 source port, u16 first, u16 last.
// Ping (9): u64 sender's time, ns. Pong (10): u64 echoed ping time, u64 the
// responder's time, ns, zero padding up to the size of an audio packet.
// Latency report (11): u32 latency, ns.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "audio/Types.h"

class LBPort;

// 44100 Hz, signed 16-bit, packed, interleaved stereo.
AudioStreamBasicDescription LBWireAudioFormat();
// Rate, format, flags, frames per packet, bytes per frame and bits match the
// wire format (channel count and bytes per packet are not compared).
bool LBFormatIsWireFormat(const AudioStreamBasicDescription& format);

inline constexpr double kLBWireSampleRate = 44100.0;
inline constexpr uint32_t kLBWireBytesPerFrame = 4;
// Frames of one packet at most, at the wire rate.
inline constexpr uint32_t kLBMaxPacketFrames = 256;

inline constexpr size_t kLBAudioHeaderLength = 31;  // from offset 3, its own length byte included
inline constexpr size_t kLBAudioPacketHeaderLength = 3 + kLBAudioHeaderLength;
inline constexpr size_t kLBMetadataBlockHeaderLength = 7;
inline constexpr size_t kLBPongMinimumLength = 19;

// Offsets of the audio packet's fields (body offset 3).
enum : size_t {
  kLBAudioSourceOffset = 4,
  kLBAudioDestinationOffset = 8,
  kLBAudioSequenceOffset = 12,
  kLBAudioHostTimeOffset = 14,
  kLBAudioSampleTimeOffset = 22,
  kLBAudioMetadataLengthOffset = 30,
  kLBAudioLengthOffset = 32,
};

// One block of metadata as a sender gives it and a receiver hands it on.
struct LBMetadataBlock {
  LBPort* sourcePort = nullptr;  // receiving: the port that sent it
  uint8_t sequenceTag = 0;       // receiving: low byte of the packet's sequence number
  uint32_t identifier = 0;
  uint16_t length = 0;
  void* data = nullptr;
};

// A variable-length record like AudioBufferList: `blocks` holds
// `numberOfBlocks` entries (on entry to a receive, the slots there are).
// Allocate with LBMetadataBlockListSize(n) bytes.
struct LBMetadataBlockList {
  int32_t numberOfBlocks = 0;
  void* dataArea = nullptr;  // receiving: null lets the receiver lend its own
  int32_t dataAreaSize = 0;
  LBMetadataBlock blocks[1];
};

constexpr size_t LBMetadataBlockListSize(int32_t blocks) {
  return offsetof(LBMetadataBlockList, blocks) + sizeof(LBMetadataBlock) * size_t(blocks > 0 ? blocks : 1);
}

// Little-endian fields at a byte pointer the caller has bounds-checked.
inline void LBPutLE(uint8_t* at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = uint8_t(value >> (8 * i));
}
inline uint64_t LBGetLE(const uint8_t* at, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= uint64_t(at[i]) << (8 * i);
  return value;
}

// An audio packet's fields, read from a message that passed LBReadAudioPacket.
struct LBAudioPacketView {
  uint32_t source = 0;
  uint32_t destination = 0;
  uint16_t sequence = 0;
  uint64_t hostTimeNanos = 0;
  uint64_t sampleTime = 0;
  std::span<const uint8_t> metadata;  // the blocks, each checked to lie within
  std::span<const uint8_t> audio;     // a whole number of wire frames
};

// Reads an audio packet, checking that the body offset, the audio header,
// every metadata block and the audio lie inside the message and that the
// audio is whole frames; false for anything else.
bool LBReadAudioPacket(std::span<const uint8_t> message, LBAudioPacketView* packet);

// Calls `block(identifier, data)` for each metadata block of a checked packet.
template <class Block>
void LBForEachMetadataBlock(std::span<const uint8_t> metadata, Block&& block) {
  size_t at = 0;
  while (at + kLBMetadataBlockHeaderLength <= metadata.size()) {
    const size_t header = metadata[at];
    const auto identifier = uint32_t(LBGetLE(&metadata[at + 1], 4));
    const auto length = size_t(LBGetLE(&metadata[at + 5], 2));
    if (header < kLBMetadataBlockHeaderLength || at + header + length > metadata.size()) return;
    block(identifier, metadata.subspan(at + header, length));
    at += header + length;
  }
}

// Sequence numbers compared as 16-bit serial numbers: `a` comes at or after
// `b` within half the number space.
inline bool LBSequenceNotBefore(uint16_t a, uint16_t b) { return int16_t(uint16_t(a - b)) >= 0; }

// The piece length of a converting read of `frames` frames at `ratio`
// (output rate ÷ input rate): at most 512 input frames, chosen so that no
// piece under 64 input frames is left over where that can be avoided. 0
// for a request that comes to no frame at all: such a request reads nothing.
uint32_t LBConversionChunk(uint32_t frames, double ratio);
