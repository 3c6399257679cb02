#include "net/Keychain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>

#include "foundation/Files.h"
#include "foundation/Home.h"
#include "foundation/PropertyList.h"
#include "foundation/SystemLog.h"
#include "foundation/Value.h"
#include "sys/FileLock.h"

namespace plat {
namespace {

std::mutex& keychainMutex() {
  static std::mutex mutex;
  return mutex;
}

// What reading a service's file found. Only a file that is missing is an
// empty service: one that cannot be read may hold items we cannot see, and
// one that reads but holds no items is kept aside rather than overwritten.
enum class ReadOutcome { Read, Absent, Unreadable, Damaged };

struct ServiceItems {
  ReadOutcome outcome = ReadOutcome::Absent;
  Value::Dictionary items;  // account -> data
};

ServiceItems readItems(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {errno == ENOENT ? ReadOutcome::Absent : ReadOutcome::Unreadable, {}};
  std::string bytes;
  char chunk[16384];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got > 0) {
      bytes.append(chunk, static_cast<size_t>(got));
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      ::close(fd);
      return {ReadOutcome::Unreadable, {}};
    }
  }
  ::close(fd);
  std::string reason;
  Value items = propertyListFromBytes(bytes, &reason);
  if (!items.isDictionary()) return {ReadOutcome::Damaged, {}};
  return {ReadOutcome::Read, items.dictionaryValue()};
}

// Moves a damaged file to the first free <file>.damaged[-n], as user
// defaults do, so that no write replaces what may still be recovered.
// Call with the service lock held.
bool moveAside(const std::string& path) {
  const std::string aside = freeDamagedName(path, "");
  if (std::rename(path.c_str(), aside.c_str()) != 0) {
    systemLog("keychain: " + path + " holds no items and cannot be moved aside: " + std::strerror(errno));
    return false;
  }
  systemLog("keychain: " + path + " holds no items; moved aside to " + aside + ", the service starts empty");
  return true;
}

// Holds the service's lock file exclusively, so that changes from two
// processes follow one another instead of one overwriting the other.
std::optional<FileLock> serviceLock(const std::string& path) { return FileLock::wait(path + ".lock"); }

// The items a change starts from, with the service lock held; nothing when
// the file cannot be read or a damaged file cannot be moved aside, and the
// change then fails with the file left as it is.
std::optional<Value::Dictionary> itemsForChange(const std::string& path) {
  ServiceItems read = readItems(path);
  switch (read.outcome) {
    case ReadOutcome::Read:
      return std::move(read.items);
    case ReadOutcome::Absent:
      return Value::Dictionary{};
    case ReadOutcome::Damaged:
      if (moveAside(path)) return Value::Dictionary{};
      return std::nullopt;
    case ReadOutcome::Unreadable:
      break;
  }
  return std::nullopt;
}

bool writeItems(const std::string& path, const Value::Dictionary& items) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  const std::string bytes = propertyListBytes(Value(items), PropertyListFormat::Binary);
  return writeFileAtomically(path, bytes, WriteDurability::Synced, 0600);
}

}  // namespace

std::string keychainFilePath(std::string_view service) {
  static const char* const kDigits = "0123456789abcdef";
  std::string name;
  for (unsigned char c : service) {
    name += kDigits[c >> 4];
    name += kDigits[c & 15];
  }
  return homeDirectory() + "/Library/Keychains/" + name + ".keychain";
}

int32_t keychainAddGenericPassword(std::string_view service, std::string_view account, const KeychainData& data) {
  if (service.empty()) return kKeychainParam;
  std::lock_guard lock(keychainMutex());
  const std::string path = keychainFilePath(service);
  const std::optional<FileLock> held = serviceLock(path);
  std::optional<Value::Dictionary> read = itemsForChange(path);
  if (!read) return kKeychainIO;
  Value::Dictionary& items = *read;
  if (items.contains(account)) return kKeychainDuplicateItem;
  items.emplace(std::string(account), Value(data));
  return writeItems(path, items) ? kKeychainSuccess : kKeychainIO;
}

int32_t keychainFindGenericPassword(std::string_view service, std::string_view account, KeychainData* data) {
  if (service.empty()) return kKeychainParam;
  std::lock_guard lock(keychainMutex());
  const std::string path = keychainFilePath(service);
  ServiceItems read = readItems(path);
  if (read.outcome == ReadOutcome::Damaged) {
    // Another process may replace the file meanwhile: look again under the lock.
    const std::optional<FileLock> held = serviceLock(path);
    read = readItems(path);
    if (read.outcome == ReadOutcome::Damaged) moveAside(path);
  }
  if (read.outcome == ReadOutcome::Unreadable) return kKeychainIO;
  const Value::Dictionary& items = read.items;
  auto it = account.empty() ? items.begin() : items.find(account);
  if (it == items.end()) return kKeychainItemNotFound;
  if (data != nullptr) *data = it->second.dataValue();
  return kKeychainSuccess;
}

int32_t keychainUpdateGenericPassword(std::string_view service, std::string_view account, const KeychainData& data) {
  if (service.empty()) return kKeychainParam;
  std::lock_guard lock(keychainMutex());
  const std::string path = keychainFilePath(service);
  const std::optional<FileLock> held = serviceLock(path);
  std::optional<Value::Dictionary> read = itemsForChange(path);
  if (!read) return kKeychainIO;
  Value::Dictionary& items = *read;
  bool found = false;
  for (auto& [name, value] : items) {
    if (account.empty() || name == account) {
      value = Value(data);
      found = true;
    }
  }
  if (!found) return kKeychainItemNotFound;
  return writeItems(path, items) ? kKeychainSuccess : kKeychainIO;
}

int32_t keychainDeleteGenericPassword(std::string_view service, std::string_view account) {
  if (service.empty()) return kKeychainParam;
  std::lock_guard lock(keychainMutex());
  const std::string path = keychainFilePath(service);
  const std::optional<FileLock> held = serviceLock(path);
  std::optional<Value::Dictionary> read = itemsForChange(path);
  if (!read) return kKeychainIO;
  Value::Dictionary& items = *read;
  const size_t before = items.size();
  if (account.empty()) {
    items.clear();
  } else {
    items.erase(std::string(account));
  }
  if (items.size() == before) return kKeychainItemNotFound;
  return writeItems(path, items) ? kKeychainSuccess : kKeychainIO;
}

}  // namespace plat
