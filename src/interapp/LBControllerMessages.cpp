/*
 * Sorts messages meant for the whole app by their type byte and builds outgoing ones. The reader
 * finds the body through the offset in byte 1, checks the lengths its kind needs and returns a
 * small record of the kind plus a number or a view into the message. The views are valid only
 * while the message's bytes are. The writers put the three header bytes first and append the body,
 * with the body offset fixed by the header.
 */
#include "interapp/LBControllerMessages.h"

#include "interapp/databus/DBMessage.h"
#include "interapp/internal/LBRecordBytes.h"

namespace {

using Kind = LBControllerMessage::Kind;

std::vector<uint8_t> header(LBMessageType type) { return {kDBMessageFormatVersion, kDBMessageHeaderLength, type}; }

// Types 2 and 5: a fixed body length byte that must not run past the
// message, then the 32-bit identifier.
LBControllerMessage read(Kind kind) {
  LBControllerMessage message;
  message.kind = kind;
  return message;
}

LBControllerMessage identified(std::span<const uint8_t> message, size_t offset, Kind kind, Kind invalid) {
  // The first test guards the length byte and the identifier, the second the length the body
  // claims. For 1, 3, 5, 5 and four identifier bytes, 3 + 5 = 8 fits exactly; a length byte of 6
  // would need 9 bytes and is invalid.
  if (offset + 5 > message.size() || message[offset] + offset > message.size()) return read(invalid);
  LBControllerMessage out = read(kind);
  out.identifier = LBReadLittleEndian(message, offset + 1, 4);
  return out;
}

}  // namespace

LBControllerMessage LBReadControllerMessage(std::span<const uint8_t> message) {
  if (message.size() < 3) return {};
  const size_t offset = message[1];
  const size_t length = message.size();
  // An offset equal to the length is allowed and means an empty body; a larger one would make the
  // subspan below undefined.
  if (offset > length) return {};
  switch (message[2]) {
    case LBMessageTypeResourceRequest:
      return identified(message, offset, Kind::ResourceRequest, Kind::InvalidResourceRequest);
    case LBMessageTypeTriggerActivation:
      return identified(message, offset, Kind::TriggerActivation, Kind::InvalidTriggerActivation);
    case LBMessageTypeTriggerUpdate: {
      LBControllerMessage out = read(Kind::TriggerUpdate);
      // Can be empty, so whoever reads the trigger record must check its size.
      out.body = message.subspan(offset);
      return out;
    }
    case LBMessageTypeConnectionGraph: {
      LBControllerMessage out = read(Kind::ConnectionGraph);
      // Passed on with its header, because the graph reader finds the body offset in byte 1 and
      // the signature covers the header bytes as well.
      out.body = message;
      return out;
    }
    case LBMessageTypeActivatePeer: {
      // Both body bytes must be there before either is read: a body offset
      // equal to the length leaves no body at all.
      if (offset + 2 > length) return {};
      const size_t nameOffset = message[offset];
      const size_t nameLength = message[offset + 1];
      // A name offset under 2 would lay the name over the two length bytes. With offset 3, name
      // offset 2 and a 4-byte name, the message must have at least 9 bytes.
      if (nameOffset < 2 || length < nameOffset + offset + nameLength) return {};
      LBControllerMessage out = read(Kind::ActivatePeer);
      out.name = std::string_view(reinterpret_cast<const char*>(message.data() + offset + nameOffset), nameLength);
      return out;
    }
    // Types this app only writes, such as the port connection request, also end here as Ignored.
    default:
      return {};
  }
}

std::vector<uint8_t> LBTriggerActivationMessage(uint32_t identifier) {
  auto out = header(LBMessageTypeTriggerActivation);
  // The body's length, counting this byte and the four of the identifier.
  out.push_back(5);
  LBPutLittleEndian(out, identifier, 4);
  return out;
}

std::vector<uint8_t> LBTriggerUpdateMessage(std::span<const uint8_t> triggerRecord) {
  auto out = header(LBMessageTypeTriggerUpdate);
  out.reserve(out.size() + triggerRecord.size());
  out.insert(out.end(), triggerRecord.begin(), triggerRecord.end());
  return out;
}

std::optional<std::vector<uint8_t>> LBActivatePeerMessage(std::string_view name) {
  if (name.size() > 255) return std::nullopt;
  auto out = header(LBMessageTypeActivatePeer);
  out.reserve(out.size() + 2 + name.size());
  out.push_back(2);
  out.push_back(static_cast<uint8_t>(name.size()));
  out.insert(out.end(), name.begin(), name.end());
  return out;
}

std::optional<std::vector<uint8_t>> LBPortConnectionRequestMessage(std::string_view uniqueID, std::string_view name,
                                                                   uint32_t portIdentifier, int32_t portType) {
  if (uniqueID.size() > 255 || name.size() > 255) return std::nullopt;
  auto out = header(LBMessageTypePortConnectionRequest);
  out.reserve(out.size() + 8 + uniqueID.size() + name.size());
  // Where the strings begin, counted from the body: three length bytes, four for the port and one
  // for its type. The identifier thus starts at message byte 11.
  out.push_back(8);
  out.push_back(static_cast<uint8_t>(uniqueID.size()));
  out.push_back(static_cast<uint8_t>(name.size()));
  LBPutLittleEndian(out, portIdentifier, 4);
  // Only the low 8 bits of the type are sent.
  out.push_back(static_cast<uint8_t>(portType));
  out.insert(out.end(), uniqueID.begin(), uniqueID.end());
  out.insert(out.end(), name.begin(), name.end());
  return out;
}
