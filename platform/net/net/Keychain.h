#pragma once
// The keychain's generic-password items: byte values kept per service and
// account, outliving the process.
//
// Each service is one file, <home>/Library/Keychains/<hex of the service>.keychain,
// readable by the owner only (0600) and replaced atomically on every change,
// so a reader in another process sees the old items or the new ones, never
// a half-written file. Changes are serialised across processes by a lock
// file beside the items, waited for half a second at most and never with
// the process's own mutex held: a change another program's hold keeps back
// succeeds, waits in a file of this process's own beside the items
// (PendingChanges, laid over every read), and is written by the next change
// that has the lock, this run's end or the next run's, only where the item
// still holds what it replaced (what the file held when this run last
// changed the item, so a change another run stored since stays). A hold
// that has the lock writes what ended runs left, and removes their files,
// whatever its change answers; a look-up that finds such files takes one
// (a file that does not read is removed then and said once). Deleting an
// item that is not there takes no lock otherwise.
//
// Only a missing file is an empty service. A file that cannot be read (a
// permission or I/O error) fails every call with kKeychainIO and is left as
// it is; one that reads but holds no items is moved aside to the first free
// <file>.damaged[-n] and the service starts empty.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// Status codes, as the calling code expects them.
inline constexpr int32_t kKeychainSuccess = 0;
inline constexpr int32_t kKeychainParam = -50;           // an empty service
inline constexpr int32_t kKeychainIO = -36;              // the file could not be read or written
inline constexpr int32_t kKeychainDuplicateItem = -25299;
inline constexpr int32_t kKeychainItemNotFound = -25300;

using KeychainData = std::vector<uint8_t>;

// The file that holds a service's items.
std::string keychainFilePath(std::string_view service);

// Adds an item; kKeychainDuplicateItem when the account already has one.
int32_t keychainAddGenericPassword(std::string_view service, std::string_view account, const KeychainData& data);
// The account's data; an empty account matches the service's first item.
int32_t keychainFindGenericPassword(std::string_view service, std::string_view account, KeychainData* data);
// Replaces the data of the account's item (every item of the service for an
// empty account); kKeychainItemNotFound when there is none.
int32_t keychainUpdateGenericPassword(std::string_view service, std::string_view account, const KeychainData& data);
// Deletes the account's item (every item of the service for an empty account).
int32_t keychainDeleteGenericPassword(std::string_view service, std::string_view account);

}  // namespace plat
