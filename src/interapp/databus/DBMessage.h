#pragma once
// The Data Bus message: a 3-byte header (format version, body offset,
// message type) and a body whose multi-byte fields are little-endian. The
// same bytes travel over message ports and UDP.

#include <cstddef>
#include <cstdint>

inline constexpr uint8_t kDBMessageFormatVersion = 1;
// The body offset of every message this program writes, except the
// connection-state acknowledgement.
inline constexpr uint8_t kDBMessageHeaderLength = 3;

enum LBMessageType : uint8_t {
  LBMessageTypeAudio = 0,
  LBMessageTypeRetransmissionRequest = 1,
  LBMessageTypeResourceRequest = 2,
  LBMessageTypeResourceSegment = 3,
  // 4 is neither written nor read.
  LBMessageTypeTriggerActivation = 5,
  LBMessageTypeTriggerUpdate = 6,
  LBMessageTypeConnectionGraph = 7,
  LBMessageTypeConnectionStateAck = 8,
  LBMessageTypePing = 9,
  LBMessageTypePong = 10,
  LBMessageTypeLatencyReport = 11,
  LBMessageTypePortConnectionRequest = 12,
  LBMessageTypeActivatePeer = 13,
};

// Each peer's send buffer; a message-port frame (header and message) fits.
inline constexpr size_t kSendBufferLength = 16384;
// The header in front of a message sent through a message port: one length
// byte and the sender's endpoint name, cut to 128 bytes and zero-filled.
inline constexpr size_t kMessagePortNameLength = 128;
inline constexpr size_t kMessagePortHeaderLength = 1 + kMessagePortNameLength;
// A UDP datagram is read into a buffer of this size in one piece.
inline constexpr size_t kUDPReceiveBufferLength = 4096;

// The largest message a sender may pass for a peer on this machine, and for
// a peer on another machine.
inline constexpr int32_t kDBLocalMaxPacketSize = static_cast<int32_t>(kSendBufferLength - kMessagePortHeaderLength);
inline constexpr int32_t kDBNetworkMaxPacketSize = 1492;
