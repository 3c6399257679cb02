#include "foundation/PendingChanges.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "foundation/Files.h"
#include "foundation/PropertyList.h"
#include "foundation/SystemLog.h"
#include "sys/ProcessInstance.h"

namespace fs = std::filesystem;

namespace plat {
namespace {

constexpr const char* kSuffix = ".pending";

// ".<name>." for the store's file <name> ("..x" is not made of ".x").
std::string prefixOf(const std::string& storePath) {
  const std::string name = fs::path(storePath).filename().string();
  return (name.rfind('.', 0) == 0 ? name : "." + name) + ".";
}

// A process instance's name: digits, a dash, digits.
bool isInstanceName(const std::string& name) {
  const size_t dash = name.find('-');
  if (dash == 0 || dash == std::string::npos || dash + 1 == name.size()) return false;
  return name.find_first_not_of("0123456789-") == std::string::npos && name.find('-', dash + 1) == std::string::npos;
}

struct Writers {
  std::mutex mutex;
  std::vector<PendingWriter> writers;  // guarded by mutex
};
Writers& writers() {
  static Writers* const shared = new Writers;
  return *shared;
}

std::once_flag gUnlockedSaid;

}  // namespace

PendingChanges::PendingChanges(std::string storePath, std::string what)
    : storePath_(std::move(storePath)), what_(std::move(what)) {}

PendingChanges& PendingChanges::of(const std::string& storePath, const std::string& what) {
  static std::mutex mutex;
  static auto* const stores = new std::map<std::string, std::unique_ptr<PendingChanges>>;
  std::lock_guard lock(mutex);
  std::unique_ptr<PendingChanges>& entry = (*stores)[storePath];
  if (!entry) entry = std::make_unique<PendingChanges>(storePath, what);
  return *entry;
}

std::string PendingChanges::ownPath() const {
  return (fs::path(storePath_).parent_path() / (prefixOf(storePath_) + processInstanceName() + kSuffix)).string();
}

bool PendingChanges::keep(const Value& changes, const std::string& which, std::string* reason) {
  const std::string path = ownPath();
  if (changes.isNull()) {
    discard();
    return true;
  }
  // The end tries its stores again and again: what the file holds already
  // is not written again.
  if (changes == lastKept_ && lastKeptPath_ == path) return true;
  std::string why;
  const std::string bytes = propertyListBytes(changes, PropertyListFormat::Binary, &why);
  std::error_code ignored;
  fs::create_directories(fs::path(path).parent_path(), ignored);
  // The store may hold secrets: the file is the owner's only. Changes may
  // come in bursts on the main thread: the rename keeps the file whole
  // without waiting for the disk.
  if (bytes.empty() || !writeFileAtomically(path, bytes, WriteDurability::Unsynced, 0600, &why)) {
    // Said once for each reason: a home that refuses every write fails them all.
    if (why != lostSaid_) {
      systemLog(what_ + ": " + which + " is lost: it can be written neither to " + storePath_ + " nor to " + path +
                ": " + why);
    }
    lostSaid_ = why;
    if (reason != nullptr) *reason = path + ": " + why;
    return false;
  }
  lostSaid_.clear();
  lastKept_ = changes;
  lastKeptPath_ = path;
  if (!said_) {
    systemLog(what_ + ": another program holds the lock of " + storePath_ + "; " + which + " waits in " + path +
              " until this run or the next can write it");
    said_ = true;
  }
  return true;
}

void PendingChanges::discard() {
  std::error_code ignored;
  fs::remove(ownPath(), ignored);
  said_ = false;
  lastKept_ = Value();
}

std::chrono::milliseconds PendingChanges::waitFor(std::chrono::milliseconds bound) const {
  return heldElsewhere_ ? std::chrono::milliseconds(0) : bound;
}

void PendingChanges::setHeldElsewhere(bool held) { heldElsewhere_ = held; }

std::vector<PendingChanges::Left> PendingChanges::left() const {
  const std::string prefix = prefixOf(storePath_);
  const std::string own = processInstanceName();
  std::vector<Left> found;
  std::error_code error;
  for (fs::directory_iterator it(fs::path(storePath_).parent_path(), error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() + std::char_traits<char>::length(kSuffix) || name.rfind(prefix, 0) != 0 ||
        !name.ends_with(kSuffix)) {
      continue;
    }
    const std::string instance =
        name.substr(prefix.size(), name.size() - prefix.size() - std::char_traits<char>::length(kSuffix));
    if (!isInstanceName(instance) || instance == own || processInstanceRunning(instance)) continue;
    std::string reason;
    Value changes = readPropertyList(it->path().string(), &reason);
    if (changes.isNull()) systemLog(what_ + ": " + it->path().string() + " does not read and is removed: " + reason);
    found.push_back({it->path().string(), std::move(changes)});
  }
  std::sort(found.begin(), found.end(), [](const Left& a, const Left& b) { return a.path < b.path; });
  return found;
}

void PendingChanges::remove(const std::vector<Left>& left) {
  std::error_code ignored;
  for (const Left& file : left) fs::remove(file.path, ignored);
}

void PendingChanges::noteChange(Value& changes, const std::string& key, const Value& old, const Value& now) {
  if (!changes.isDictionary()) changes = Value::Dictionary{};
  Value change = Value::Dictionary{};
  if (const Value* earlier = changes.find(key); earlier != nullptr && earlier->isDictionary()) {
    if (const Value* first = earlier->find("old"); first != nullptr) change.set("old", *first);
  } else if (!old.isNull()) {
    change.set("old", old);
  }
  if (!now.isNull()) change.set("new", now);
  changes.set(key, std::move(change));
}

bool PendingChanges::applyWhereUnchanged(Value& store, const Value& changes) {
  if (!store.isDictionary()) store = Value::Dictionary{};
  bool changed = false;
  for (const auto& [key, change] : changes.dictionaryValue()) {
    if (!change.isDictionary()) continue;
    const Value* held = store.find(key);
    const Value* old = change.find("old");
    const bool unchanged = held == nullptr ? old == nullptr : old != nullptr && *old == *held;
    if (!unchanged) continue;
    if (const Value* now = change.find("new"); now != nullptr) {
      store.set(key, *now);
      changed = true;
    } else if (held != nullptr) {
      store.remove(key);
      changed = true;
    }
  }
  return changed;
}

void sayWrittenWithoutLock(const std::string& reason) {
  std::call_once(gUnlockedSaid, [&] {
    systemLog(reason + "; stores are written without their locks: programs sharing this home may overwrite each "
              "other's changes");
  });
}

void addPendingWriter(PendingWriter writer) {
  Writers& shared = writers();
  std::lock_guard lock(shared.mutex);
  shared.writers.push_back(std::move(writer));
}

bool writePendingChanges(std::chrono::steady_clock::time_point deadline) {
  std::vector<PendingWriter> left;
  {
    Writers& shared = writers();
    std::lock_guard lock(shared.mutex);
    left = shared.writers;
  }
  // Each store tries without waiting, in turn, so that one held lock takes
  // no other store's share of the bound.
  for (;;) {
    std::erase_if(left, [](const PendingWriter& writer) { return writer(std::chrono::milliseconds(0)); });
    if (left.empty()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace plat
