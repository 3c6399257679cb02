#include "net/Keychain.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <mutex>

#include "foundation/Files.h"
#include "foundation/Home.h"
#include "foundation/PropertyList.h"
#include "foundation/Value.h"

namespace plat {
namespace {

std::mutex& keychainMutex() {
  static std::mutex mutex;
  return mutex;
}

// Items of one service: account -> data. A missing file is an empty
// service; a damaged one reads as empty too and is replaced by the next write.
Value::Dictionary readItems(const std::string& path) {
  Value items = readPropertyList(path);
  return items.isDictionary() ? items.dictionaryValue() : Value::Dictionary{};
}

// Holds the service's lock file exclusively, so that changes from two
// processes follow one another instead of one overwriting the other.
class ServiceLock {
 public:
  explicit ServiceLock(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    fd_ = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~ServiceLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  ServiceLock(const ServiceLock&) = delete;
  ServiceLock& operator=(const ServiceLock&) = delete;

 private:
  int fd_ = -1;
};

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
  ServiceLock serviceLock(path);
  Value::Dictionary items = readItems(path);
  if (items.contains(account)) return kKeychainDuplicateItem;
  items.emplace(std::string(account), Value(data));
  return writeItems(path, items) ? kKeychainSuccess : kKeychainIO;
}

int32_t keychainFindGenericPassword(std::string_view service, std::string_view account, KeychainData* data) {
  if (service.empty()) return kKeychainParam;
  std::lock_guard lock(keychainMutex());
  const Value::Dictionary items = readItems(keychainFilePath(service));
  auto it = account.empty() ? items.begin() : items.find(account);
  if (it == items.end()) return kKeychainItemNotFound;
  if (data != nullptr) *data = it->second.dataValue();
  return kKeychainSuccess;
}

int32_t keychainUpdateGenericPassword(std::string_view service, std::string_view account, const KeychainData& data) {
  if (service.empty()) return kKeychainParam;
  std::lock_guard lock(keychainMutex());
  const std::string path = keychainFilePath(service);
  ServiceLock serviceLock(path);
  Value::Dictionary items = readItems(path);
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
  ServiceLock serviceLock(path);
  Value::Dictionary items = readItems(path);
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
