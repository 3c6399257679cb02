#pragma once
// The device identifier that the user's programs agree on: 40 lower-case
// hexadecimal characters, kept in each program's user defaults ("StickyUDID")
// and in up to 100 slots of the shared slot store (plat::SlotStore's default
// directory), so that every program finds the one most of the others hold.
//
// One value per process: computed on first use, then served from a cache
// that any thread may read; setOptOut clears it so that the next read
// computes again. While opted out the value is 40 zeros.
//
// Choices of this system:
// - Among identifiers held by equally many slots, the greatest in byte
//   order wins.
// - A "StickyUDID" user default that is not a dictionary counts as no local
//   record and is replaced by a new one; a record without an identifier
//   takes the one chosen and is saved, so that it sticks.
// - The store's lock is held from the scan of the slots to the last write,
//   so programs starting together still agree.

#include <string>

#include "foundation/Error.h"
#include "foundation/Value.h"

namespace plat {
class SlotStore;
}

// The slot type, also the error domain.
inline constexpr const char* kOrivoStickyUDIDDomain = "com.zelvo.stickyudid";
// Slot names are this prefix and the slot number, 0 to 99.
inline constexpr const char* kOrivoStickyUDIDSlotPrefix = "com.zelvo.stickyudid.slot.";

class OrivoAgentStickyUDID {
 public:
  static constexpr int kSlotCount = 100;

  static std::string value();
  // The value, and in *error (when given) how it was found: code 0 on
  // success, 1 opted out, 2 the slots disagree with the local record.
  static std::string valueWithError(plat::Error* error);
  static void setOptOut(bool optOut);

  static std::string generateFreshStickyUDID();
  // A slot's dictionary; empty when the slot is free or holds anything else.
  static plat::Value getDictFromPasteboard(const plat::SlotStore& store, const std::string& slot);
  static bool setDict(const plat::Value& dictionary, plat::SlotStore& store, const std::string& slot);

  // Forgets the cached value, as a new process would start (tests only).
  static void resetCacheForTesting();
};
