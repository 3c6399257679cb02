#pragma once
// Small file-system helpers shared by the stores that keep user data.

#include <sys/types.h>

#include <string>
#include <string_view>

namespace plat {

// Where a damaged file is moved aside so that nothing is overwritten: the
// first of <stem>.damaged<extension>, <stem>.damaged-2<extension>, … that
// does not exist (a dangling link counts as existing).
std::string freeDamagedName(const std::string& stem, const std::string& extension);

// Synced waits until the bytes are on the disk before the rename, so that
// even a system crash leaves the old file or the new one; Unsynced leaves
// that to the system and is much quicker, for files written often.
enum class WriteDurability { Synced, Unsynced };

// Replaces the file with the bytes atomically: a temporary file made beside
// it with `mode` (less the umask) is renamed over it, so a reader sees the
// old file or the new one, never half of one. False on failure, with the
// reason in *reason when given; the previous file is then left untouched.
bool writeFileAtomically(const std::string& path, std::string_view bytes, WriteDurability durability, mode_t mode,
                         std::string* reason = nullptr);

}  // namespace plat
