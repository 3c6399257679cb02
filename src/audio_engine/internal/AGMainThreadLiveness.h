#pragma once
// Lets a message that the audio thread sent to the main thread find out
// whether the object that sent it still exists: the object registers its
// address with a fresh serial on creation and unregisters on destruction,
// and the message carries both. A serial guards against a new object made
// at the same address. Main thread only.

#include <cstdint>
#include <unordered_map>

namespace AGMainThreadLiveness {

inline std::unordered_map<const void*, uint64_t>& registry() {
  static std::unordered_map<const void*, uint64_t> live;
  return live;
}

inline uint64_t add(const void* object) {
  static uint64_t nextSerial = 1;
  const uint64_t serial = nextSerial++;
  registry()[object] = serial;
  return serial;
}

inline void remove(const void* object) { registry().erase(object); }

inline bool alive(const void* object, uint64_t serial) {
  auto it = registry().find(object);
  return it != registry().end() && it->second == serial;
}

}  // namespace AGMainThreadLiveness
