#include "foundation/PendingChanges.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "foundation/Files.h"
#include "foundation/PropertyList.h"
#include "foundation/SystemLog.h"
#include "sys/ProcessInstance.h"

namespace fs = std::filesystem;

namespace plat {
namespace {

constexpr const char* kSuffix = ".pending";
// A file claimed by the run that merges it, and one claimed again from a
// claimer that ended (which may have written it into the store).
constexpr const char* kClaimed = ".claimed";
constexpr const char* kReclaimed = ".reclaimed";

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

// What a file's name beside the store says of it.
struct FileName {
  enum class Kind { Pending, Claimed, Reclaimed } kind = Kind::Pending;
  std::string kept;     // the instance that kept the changes
  std::string claimer;  // the instance that claimed them; empty when none did
};

// The name's parts after the store's prefix; nothing for a file that is not
// one of the store's pending files.
std::optional<FileName> parseName(const std::string& name, const std::string& prefix) {
  if (name.rfind(prefix, 0) != 0) return std::nullopt;
  const std::string rest = name.substr(prefix.size());
  FileName parsed;
  std::string stem;
  if (rest.ends_with(kSuffix)) {
    stem = rest.substr(0, rest.size() - std::char_traits<char>::length(kSuffix));
    if (!isInstanceName(stem)) return std::nullopt;
    parsed.kept = stem;
    return parsed;
  }
  if (rest.ends_with(kClaimed)) {
    parsed.kind = FileName::Kind::Claimed;
    stem = rest.substr(0, rest.size() - std::char_traits<char>::length(kClaimed));
  } else if (rest.ends_with(kReclaimed)) {
    parsed.kind = FileName::Kind::Reclaimed;
    stem = rest.substr(0, rest.size() - std::char_traits<char>::length(kReclaimed));
  } else {
    return std::nullopt;
  }
  const size_t dot = stem.find('.');
  if (dot == std::string::npos) return std::nullopt;
  parsed.kept = stem.substr(0, dot);
  parsed.claimer = stem.substr(dot + 1);
  if (!isInstanceName(parsed.kept) || !isInstanceName(parsed.claimer)) return std::nullopt;
  return parsed;
}

// A file found beside the store, with the order it was kept in.
struct Found {
  fs::path path;
  FileName name;
};

std::vector<Found> filesBeside(const std::string& storePath) {
  const std::string prefix = prefixOf(storePath);
  std::vector<Found> found;
  std::error_code error;
  for (fs::directory_iterator it(fs::path(storePath).parent_path(), error), end; !error && it != end;
       it.increment(error)) {
    if (auto name = parseName(it->path().filename().string(), prefix)) found.push_back({it->path(), std::move(*name)});
  }
  // By the instance that kept them, so that a claim keeps the order.
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.name.kept != b.name.kept ? a.name.kept < b.name.kept : a.path < b.path;
  });
  return found;
}

std::mutex gHookMutex;
std::function<void()>& beforeRemoveHook() {
  static auto* const hook = new std::function<void()>;
  return *hook;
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

bool PendingChanges::keep(const Value& changes, const std::string& which, std::string* reason,
                          const std::string& cause) {
  const std::string path = ownPath();
  if (changes.isNull()) {
    discard();
    return true;
  }
  // The end tries its stores again and again: what the file holds already
  // is not written again.
  if (changes != lastKept_ || lastKeptPath_ != path) {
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
  }
  if (!said_ || cause != saidCause_) {
    const std::string held =
        cause.empty() ? "another program holds the lock of " + storePath_ : storePath_ + " cannot be written: " + cause;
    systemLog(what_ + ": " + held + "; " + which + " waits in " + path + " until this run or the next can write it");
    said_ = true;
    saidCause_ = cause;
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
  const std::string own = processInstanceName();
  std::vector<Left> found;
  for (const Found& file : filesBeside(storePath_)) {
    bool mayBeMerged = false;
    if (file.name.kind == FileName::Kind::Pending) {
      if (file.name.kept == own || processInstanceRunning(file.name.kept)) continue;
    } else {
      // This process's own claim is not in the store (its write failed);
      // another's may be, or be about to.
      mayBeMerged = file.name.claimer != own || file.name.kind == FileName::Kind::Reclaimed;
    }
    std::string unread;  // said by the claim that removes it
    found.push_back({file.path.string(), readPropertyList(file.path.string(), &unread), mayBeMerged});
  }
  return found;
}

std::vector<PendingChanges::Left> PendingChanges::claim() {
  const std::string own = processInstanceName();
  const std::string prefix = prefixOf(storePath_);
  std::vector<Left> claimed;
  for (const Found& file : filesBeside(storePath_)) {
    fs::path path = file.path;
    bool mayBeMerged = file.name.kind == FileName::Kind::Reclaimed;
    if (file.name.kind == FileName::Kind::Pending) {
      if (file.name.kept == own || processInstanceRunning(file.name.kept)) continue;
      path.replace_filename(prefix + file.name.kept + "." + own + kClaimed);
    } else if (file.name.claimer != own) {
      if (processInstanceRunning(file.name.claimer)) continue;
      path.replace_filename(prefix + file.name.kept + "." + own + kReclaimed);
      mayBeMerged = true;
    }
    if (path != file.path && std::rename(file.path.c_str(), path.c_str()) != 0) {
      // Gone: another program (one writing without the lock) took it.
      if (errno == ENOENT) continue;
      const std::string why = std::strerror(errno);
      std::lock_guard lock(claimMutex_);
      if (claimSaid_.insert(file.path.string()).second) {
        systemLog(what_ + ": " + file.path.string() + " cannot be taken for merging (" + why + "); it waits unmerged");
      }
      continue;
    }
    std::string reason;
    Value changes = readPropertyList(path.string(), &reason);
    if (changes.isNull()) {
      if (reason.rfind(path.string() + ": ", 0) == 0) reason.erase(0, path.string().size() + 2);
      std::error_code error;
      fs::remove(path, error);
      std::lock_guard lock(claimMutex_);
      if (claimSaid_.insert(path.string()).second) {
        systemLog(what_ + ": " + file.path.string() + " does not read and " +
                  (error ? "cannot be removed (" + error.message() + ")" : std::string("is removed")) + ": " + reason);
      }
      continue;
    }
    claimed.push_back({path.string(), std::move(changes), mayBeMerged});
  }
  return claimed;
}

bool PendingChanges::anyToClaim() const {
  const std::string own = processInstanceName();
  for (const Found& file : filesBeside(storePath_)) {
    const std::string& owner = file.name.kind == FileName::Kind::Pending ? file.name.kept : file.name.claimer;
    if (file.name.kind == FileName::Kind::Pending && owner == own) continue;
    if (owner == own || !processInstanceRunning(owner)) return true;
  }
  return false;
}

void PendingChanges::remove(const std::vector<Left>& files) {
  if (files.empty()) return;
  {
    std::lock_guard lock(gHookMutex);
    if (beforeRemoveHook()) beforeRemoveHook()();
  }
  std::error_code ignored;
  for (const Left& file : files) fs::remove(file.path, ignored);
}

void PendingChanges::setBeforeRemoveHook(std::function<void()> hook) {
  std::lock_guard lock(gHookMutex);
  beforeRemoveHook() = std::move(hook);
}

void PendingChanges::noteChange(Value& changes, const std::string& key, const Value& old, const Value& now, Kind kind,
                                std::optional<double> madeAt) {
  if (!changes.isDictionary()) changes = Value::Dictionary{};
  Value change = Value::Dictionary{};
  if (!old.isNull()) change.set("old", old);
  if (!now.isNull()) change.set("new", now);
  change.set("at", madeAt ? *madeAt : wallClockSeconds());
  if (kind == Kind::Default) change.set("default", true);
  changes.set(key, std::move(change));
}

double PendingChanges::wallClockSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool PendingChanges::sameValue(const Value& held, const Value& old) {
  if (held.type() != old.type()) return false;
  if (held.isReal()) {
    const double a = held.realValue(), b = old.realValue();
    return a == b || (a != a && b != b);
  }
  if (held.isArray()) {
    const Value::Array &a = held.arrayValue(), &b = old.arrayValue();
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), sameValue);
  }
  if (held.isDictionary()) {
    const Value::Dictionary &a = held.dictionaryValue(), &b = old.dictionaryValue();
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
             return x.first == y.first && sameValue(x.second, y.second);
           });
  }
  return held == old;
}

namespace {

// Whether `store` holds the value `change` replaced at `key`.
bool holdsOld(const Value& store, const std::string& key, const Value& change) {
  const Value* held = store.find(key);
  const Value* old = change.find("old");
  return held == nullptr ? old == nullptr : old != nullptr && PendingChanges::sameValue(*held, *old);
}

// Puts `change`'s new value (or its removal) at `key`; true when `store` changed.
bool put(Value& store, const std::string& key, const Value& change) {
  const Value* now = change.find("new");
  const Value* held = store.find(key);
  if (now != nullptr) {
    if (held != nullptr && *held == *now) return false;
    store.set(key, *now);
    return true;
  }
  if (held == nullptr) return false;
  store.remove(key);
  return true;
}

}  // namespace

bool PendingChanges::applyWhereUnchanged(Value& store, const Value& changes) {
  if (!store.isDictionary()) store = Value::Dictionary{};
  bool changed = false;
  for (const auto& [key, change] : changes.dictionaryValue()) {
    if (!change.isDictionary() || !holdsOld(store, key, change)) continue;
    changed = put(store, key, change) || changed;
  }
  return changed;
}

bool PendingChanges::applyInOrder(Value& store, const std::vector<const Value*>& sets) {
  if (!store.isDictionary()) store = Value::Dictionary{};
  struct Entry {
    const std::string* key;
    const Value* change;
    std::optional<double> at;
    bool isDefault;
  };
  std::vector<Entry> entries;
  for (const Value* set : sets) {
    if (set == nullptr || !set->isDictionary()) continue;
    for (const auto& [key, change] : set->dictionaryValue()) {
      if (!change.isDictionary()) continue;
      const Value* at = change.find("at");
      std::optional<double> madeAt;
      // A time that is no number (or nan, which orders nothing) is none.
      if (at != nullptr && at->isNumber() && at->realValue() == at->realValue()) madeAt = at->realValue();
      entries.push_back({&key, &change, madeAt, change["default"].boolValue()});
    }
  }
  // Untimed first in the order of the sets, then by time; equal times in
  // the order of the sets.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.at.has_value() != b.at.has_value()) return !a.at.has_value();
    return a.at && *a.at < *b.at;
  });
  // Which kind of change of this merge put each key's value there.
  enum class PutBy { Choice, Default };
  std::map<std::string_view, PutBy> putBy;
  bool changed = false;
  for (const Entry& entry : entries) {
    const auto by = putBy.find(*entry.key);
    bool goes = holdsOld(store, *entry.key, *entry.change);
    if (entry.at) {
      if (entry.isDefault) {
        goes = by == putBy.end() ? goes : by->second == PutBy::Default;
      } else {
        goes = goes || by != putBy.end();
      }
    }
    if (!goes) continue;
    changed = put(store, *entry.key, *entry.change) || changed;
    putBy[*entry.key] = entry.isDefault ? PutBy::Default : PutBy::Choice;
  }
  return changed;
}

void sayWrittenWithoutLock(const std::string& reason) {
  std::call_once(gUnlockedSaid, [&] {
    systemLog(reason +
              "; stores are written without their locks: programs sharing this home may overwrite each "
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
