#include "net/Keychain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "foundation/Files.h"
#include "foundation/Home.h"
#include "foundation/PendingChanges.h"
#include "foundation/PropertyList.h"
#include "foundation/SystemLog.h"
#include "foundation/Value.h"
#include "sys/FileLock.h"

namespace plat {
namespace {

// How long a change waits for another program's hold of a service's lock
// (a holder writes the file synced, which a busy disk takes a while for);
// past that the change waits in a file of this process's own.
constexpr std::chrono::milliseconds kLockWait{500};

// What this process keeps of each service's changes that another program's
// lock held back. The mutex guards that state and is never held while a
// lock is waited for.
struct ServicePending {
  explicit ServicePending(const std::string& path) : file(PendingChanges::of(path, "keychain")) {}
  PendingChanges& file;
  Value changes;  // keyed changes by account (PendingChanges::noteChange)
  bool writerAdded = false;
};

std::mutex& keychainMutex() {
  static std::mutex mutex;
  return mutex;
}

// By the service's file; guarded by keychainMutex().
ServicePending& pendingOf(const std::string& path) {
  static auto* const services = new std::map<std::string, std::unique_ptr<ServicePending>>;
  std::unique_ptr<ServicePending>& entry = (*services)[path];
  if (!entry) entry = std::make_unique<ServicePending>(path);
  return *entry;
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

// The service's lock, so that changes from two processes follow one
// another instead of one overwriting the other: taken within a bound, with
// the process mutex not held.
struct ServiceLock {
  std::optional<FileLock> lock;
  bool heldElsewhere = false;
  std::string reason;
};
ServiceLock serviceLock(const std::string& path) {
  std::chrono::milliseconds wait;
  {
    std::lock_guard guard(keychainMutex());
    wait = pendingOf(path).file.waitFor(kLockWait);
  }
  ServiceLock held;
  held.lock = FileLock::within(path + ".lock", wait, &held.reason, &held.heldElsewhere);
  return held;
}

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

namespace {

int32_t changeService(std::string_view service, std::string_view account,
                      const std::function<int32_t(Value::Dictionary& items)>& change);

// Lays the changes of processes that ended before they could write theirs
// over `items` in the order they were made, and this process's own kept
// ones (`own`, when given) among them, as a write merges them: each only
// where the item holds what it replaced or what an earlier of them put
// there (those a claim marks as perhaps in the file already need no more:
// a keyed change does not go in where the item holds its outcome).
void layLeftOver(Value& items, const std::vector<PendingChanges::Left>& left, const Value* own = nullptr) {
  std::vector<const Value*> sets;
  for (const PendingChanges::Left& file : left) {
    if (file.changes.isDictionary()) sets.push_back(&file.changes);
  }
  if (own != nullptr && own->isDictionary()) sets.push_back(own);
  PendingChanges::applyInOrder(items, sets);
}

// Lays this process's own kept changes over `items` as they are, for a
// look-up (the run sees what it changed).
void layOwnOver(Value& items, const Value& changes) {
  for (const auto& [account, change] : changes.dictionaryValue()) {
    if (const Value* now = change.find("new"); now != nullptr) {
      items.set(account, *now);
    } else {
      items.remove(account);
    }
  }
}

// One change of a service: `change` gets the items as this process sees
// them and answers a status; on success the items it left are written, or
// kept beside the file while another program holds its lock. A hold that
// has the lock writes what ended runs left and this run kept, whatever the
// change answers.
int32_t changeService(std::string_view service, std::string_view account,
                      const std::function<int32_t(Value::Dictionary& items)>& change) {
  if (service.empty()) return kKeychainParam;
  const std::string path = keychainFilePath(service);
  ServiceLock held = serviceLock(path);
  std::lock_guard guard(keychainMutex());
  ServicePending& pending = pendingOf(path);
  pending.file.setHeldElsewhere(held.heldElsewhere);
  std::optional<Value::Dictionary> read;
  if (!held.heldElsewhere) {
    read = itemsForChange(path);
  } else if (ServiceItems now = readItems(path); now.outcome != ReadOutcome::Unreadable) {
    read = std::move(now.items);  // a damaged file is moved aside by the holder of the lock
  }
  if (!read) return kKeychainIO;
  // What the file holds, with the changes of ended runs laid over (claimed
  // for this hold when it has the lock), without this run's own.
  Value stored = std::move(*read);
  const std::vector<PendingChanges::Left> left = held.heldElsewhere ? pending.file.left() : pending.file.claim();
  Value items = stored;
  layLeftOver(stored, left);
  if (held.heldElsewhere) {
    items = stored;
    layOwnOver(items, pending.changes);
  } else {
    layLeftOver(items, left, &pending.changes);
  }
  const Value::Dictionary before = items.dictionaryValue();
  Value::Dictionary changed = before;
  int32_t status = change(changed);
  if (held.heldElsewhere) {
    if (status != kKeychainSuccess) return status;
    // Each item the change made differ, with what the file held before.
    std::set<std::string> accounts;
    for (const auto& [name, value] : before) accounts.insert(name);
    for (const auto& [name, value] : changed) accounts.insert(name);
    for (const std::string& name : accounts) {
      const auto was = before.find(name);
      const auto now = changed.find(name);
      const Value old = was != before.end() ? was->second : Value();
      const Value current = now != changed.end() ? now->second : Value();
      if (old != current) PendingChanges::noteChange(pending.changes, name, stored[name], current);
    }
    if (pending.changes.isNull()) return kKeychainSuccess;
    if (!pending.file.keep(pending.changes, "a change of keychain item \"" + std::string(account) + "\"")) {
      return kKeychainIO;
    }
    if (!pending.writerAdded) {
      // The end of the run tries once more, within its bound for all stores.
      addPendingWriter([service = std::string(service)](std::chrono::milliseconds) {
        changeService(service, "", [](Value::Dictionary&) { return kKeychainSuccess; });
        std::lock_guard again(keychainMutex());
        return pendingOf(keychainFilePath(service)).changes.isNull();
      });
      pending.writerAdded = true;
    }
    return kKeychainSuccess;
  }
  if (status != kKeychainSuccess) {
    // Nothing of the change's own; what was merged is written all the same.
    if (left.empty() && pending.changes.isNull()) return status;
    changed = before;
  }
  if (!held.lock) sayWrittenWithoutLock("keychain: " + held.reason);
  if (held.lock) held.lock->changePoint();
  if (!writeItems(path, changed)) return kKeychainIO;
  PendingChanges::remove(left);
  pending.changes = Value();
  pending.file.discard();
  return status;
}

}  // namespace

int32_t keychainAddGenericPassword(std::string_view service, std::string_view account, const KeychainData& data) {
  return changeService(service, account, [&](Value::Dictionary& items) {
    if (items.contains(account)) return kKeychainDuplicateItem;
    items.emplace(std::string(account), Value(data));
    return kKeychainSuccess;
  });
}

int32_t keychainFindGenericPassword(std::string_view service, std::string_view account, KeychainData* data) {
  if (service.empty()) return kKeychainParam;
  const std::string path = keychainFilePath(service);
  ServiceItems read = readItems(path);
  if (read.outcome == ReadOutcome::Damaged) {
    // Another process may replace the file meanwhile: look again under the
    // lock, when it can be had soon.
    const ServiceLock held = serviceLock(path);
    if (held.lock) {
      read = readItems(path);
      if (read.outcome == ReadOutcome::Damaged) moveAside(path);
    }
  }
  if (read.outcome == ReadOutcome::Unreadable) return kKeychainIO;
  Value items = std::move(read.items);
  bool merge = false;
  {
    std::lock_guard guard(keychainMutex());
    ServicePending& pending = pendingOf(path);
    // What ended runs left is written by a hold, which a look-up takes when
    // there is any (every start looks up items, and may change none).
    merge = pending.file.anyToClaim();
    if (!merge) {
      layLeftOver(items, pending.file.left());
      layOwnOver(items, pending.changes);
    }
  }
  // A hold that fails before it reads leaves the look-up to the lay-over.
  bool seen = false;
  if (merge) {
    changeService(service, account, [&](Value::Dictionary& all) {
      items = Value(all);
      seen = true;
      return kKeychainSuccess;
    });
  }
  if (merge && !seen) {
    std::lock_guard guard(keychainMutex());
    ServicePending& pending = pendingOf(path);
    layLeftOver(items, pending.file.left());
    layOwnOver(items, pending.changes);
  }
  const Value::Dictionary& all = items.dictionaryValue();
  auto it = account.empty() ? all.begin() : all.find(account);
  if (it == all.end()) return kKeychainItemNotFound;
  if (data != nullptr) *data = it->second.dataValue();
  return kKeychainSuccess;
}

int32_t keychainUpdateGenericPassword(std::string_view service, std::string_view account, const KeychainData& data) {
  return changeService(service, account, [&](Value::Dictionary& items) {
    bool found = false;
    for (auto& [name, value] : items) {
      if (account.empty() || name == account) {
        value = Value(data);
        found = true;
      }
    }
    return found ? kKeychainSuccess : kKeychainItemNotFound;
  });
}

int32_t keychainDeleteGenericPassword(std::string_view service, std::string_view account) {
  if (service.empty()) return kKeychainParam;
  // Nothing to delete takes no lock: every start clears an item that is
  // almost never there.
  if (!account.empty() && keychainFindGenericPassword(service, account, nullptr) == kKeychainItemNotFound) {
    return kKeychainItemNotFound;
  }
  return changeService(service, account, [&](Value::Dictionary& items) {
    const size_t before = items.size();
    if (account.empty()) {
      items.clear();
    } else {
      items.erase(std::string(account));
    }
    return items.size() == before ? kKeychainItemNotFound : kKeychainSuccess;
  });
}

}  // namespace plat
