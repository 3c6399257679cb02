/*
 * Parses incoming audio packets and picks piece lengths for converting reads. LBReadAudioPacket
 * takes each offset and length from the message itself and bounds-checks it before use, so a view
 * it accepts can be walked block by block. The format test compares against the one wire format
 * built here.
 */
#include "interapp/LBAudioPacket.h"

#include <algorithm>
#include <cmath>

AudioStreamBasicDescription LBWireAudioFormat() {
  return makeLinearPCMFormat(kLBWireSampleRate, 2, 16, kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked);
}

bool LBFormatIsWireFormat(const AudioStreamBasicDescription& format) {
  const AudioStreamBasicDescription wire = LBWireAudioFormat();
  return format.mSampleRate == wire.mSampleRate && format.mFormatID == wire.mFormatID &&
         format.mFormatFlags == wire.mFormatFlags && format.mFramesPerPacket == wire.mFramesPerPacket &&
         format.mBytesPerFrame == wire.mBytesPerFrame && format.mBitsPerChannel == wire.mBitsPerChannel;
}

bool LBReadAudioPacket(std::span<const uint8_t> message, LBAudioPacketView* packet) {
  if (message.size() < 3) return false;
  const size_t body = message[1];
  if (body >= message.size()) return false;
  const size_t headerLength = message[body];
  if (headerLength < kLBAudioHeaderLength || body + headerLength > message.size()) return false;
  const uint8_t* h = message.data() + body;
  // Fields are filled in as checking goes on, so a false result can leave the view partly written.
  packet->source = uint32_t(LBGetLE(h + 1, 4));
  packet->destination = uint32_t(LBGetLE(h + 5, 4));
  packet->sequence = uint16_t(LBGetLE(h + 9, 2));
  packet->hostTimeNanos = LBGetLE(h + 11, 8);
  packet->sampleTime = LBGetLE(h + 19, 8);
  const size_t metadataLength = size_t(LBGetLE(h + 27, 2));
  const size_t audioLength = size_t(LBGetLE(h + 29, 2));
  const size_t metadataStart = body + headerLength;
  if (audioLength % kLBWireBytesPerFrame != 0) return false;
  if (metadataStart + metadataLength + audioLength > message.size()) return false;
  packet->metadata = message.subspan(metadataStart, metadataLength);
  packet->audio = message.subspan(metadataStart + metadataLength, audioLength);
  // Every block must lie inside the metadata, which must hold nothing else.
  size_t at = 0;
  while (at < metadataLength) {
    if (at + kLBMetadataBlockHeaderLength > metadataLength) return false;
    const size_t blockHeader = packet->metadata[at];
    const size_t length = size_t(LBGetLE(&packet->metadata[at + 5], 2));
    // The minimum header of 7 also guarantees that the loop moves on, even for blocks without
    // data.
    if (blockHeader < kLBMetadataBlockHeaderLength || at + blockHeader + length > metadataLength) return false;
    at += blockHeader + length;
  }
  return true;
}

// For 520 frames at ratio 1, c starts at 512 and would leave 8 over. Steps of 16 bring it to 448,
// which leaves 72, so 448 is returned.
uint32_t LBConversionChunk(uint32_t frames, double ratio) {
  constexpr uint32_t kMaxChunk = 512, kShortest = 64;
  if (frames == 0 || !(ratio > 0)) return 0;
  const auto input = uint32_t(std::ceil(double(frames) / ratio));
  uint32_t c = std::min(input, kMaxChunk);
  for (;;) {
    const auto k = uint32_t(std::floor(ratio * c));
    if (c == 0 || k == 0) return 0;
    if ((input % c == 0 || input % c >= kShortest) && (frames % k == 0 || frames % k >= kShortest)) return k;
    // Another step down could make the pieces themselves shorter than about 64, so a short
    // remainder is accepted here.
    if (c < 81 || k <= ratio * 16 + 64) return k;
    c -= 16;
  }
}
