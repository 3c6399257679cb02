#pragma once
// The messages addressed to an app as a whole (not to one of its ports):
// picture requests, trigger activations and updates, connection graphs and
// app-switch requests; how the controller takes them apart and how it
// writes the ones it sends.
//
// Trigger activation (type 5, 8 bytes): 1, 3, 5, 5 and the trigger's
// numeric identifier (32 bits, little-endian); a picture request (type 2)
// has the same shape. Trigger update (type 6): 1, 3, 6 and the trigger
// record. Activate-peer (type 13): 1, 3, 13, 2, the name's UTF-8 length
// and the name. Port connection request (type 12): 1, 3, 12, 8, the
// lengths of the port's app's identifier and name, the port's numeric
// identifier (32 bits), its type, the identifier and the name.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct LBControllerMessage {
  enum class Kind {
    // Not for the controller, or too malformed to say what it was: dropped
    // without a word.
    Ignored,
    // A picture request or trigger activation whose body is too short:
    // dropped with a line naming the sender.
    InvalidResourceRequest,
    InvalidTriggerActivation,
    ResourceRequest,    // identifier
    TriggerActivation,  // identifier
    TriggerUpdate,      // body: the trigger record
    ConnectionGraph,    // the whole message
    ActivatePeer,       // name
  };
  Kind kind = Kind::Ignored;
  uint32_t identifier = 0;
  std::span<const uint8_t> body;  // a view into the message
  std::string_view name;          // a view into the message
};

// Reads only what lies inside the message; allocates nothing. Any thread.
LBControllerMessage LBReadControllerMessage(std::span<const uint8_t> message);

std::vector<uint8_t> LBTriggerActivationMessage(uint32_t identifier);
std::vector<uint8_t> LBTriggerUpdateMessage(std::span<const uint8_t> triggerRecord);
// None when the name is over 255 bytes (its length byte would wrap).
std::optional<std::vector<uint8_t>> LBActivatePeerMessage(std::string_view name);
// None when the identifier or the name is over 255 bytes.
std::optional<std::vector<uint8_t>> LBPortConnectionRequestMessage(std::string_view uniqueID, std::string_view name,
                                                                   uint32_t portIdentifier, int32_t portType);
