#include "foundation/UserDefaults.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Bundle.h"
#include "foundation/Files.h"
#include "foundation/Home.h"
#include "foundation/PendingChanges.h"
#include "foundation/PropertyList.h"
#include "foundation/SystemLog.h"
#include "sys/FileLock.h"

namespace fs = std::filesystem;

namespace plat {

namespace {

std::string standardPath() { return preferencesDirectory() + "/" + Bundle::mainBundle().bundleIdentifier() + ".plist"; }

// Whether `values` holds `old` at `key` (null: absent).
bool holds(const Value& values, std::string_view key, const Value& old) {
  const Value* held = values.find(key);
  return held == nullptr ? old.isNull() : PendingChanges::sameValue(*held, old);
}

void setOrRemove(Value& values, std::string_view key, const Value& value) {
  if (value.isNull()) {
    values.remove(key);
  } else {
    values.set(std::string(key), value);
  }
}

std::vector<const Value*> changesOf(const std::vector<PendingChanges::Left>& files) {
  std::vector<const Value*> sets;
  for (const PendingChanges::Left& file : files) sets.push_back(&file.changes);
  return sets;
}

}  // namespace

// The reader refuses what is past its bound, which is the settings' bound.
static_assert(UserDefaults::kMaxFileBytes == kMaxPropertyListBytes);

UserDefaults::UserDefaults(std::string path) { open(std::move(path)); }

UserDefaults& UserDefaults::standardUserDefaults() {
  static UserDefaults* defaults = [] {
    auto* made = new UserDefaults(standardPath());
    // The end of a run writes what another program's lock held back.
    addPendingWriter([made](std::chrono::milliseconds bound) { return made->synchronize(bound); });
    return made;
  }();
  return *defaults;
}

void UserDefaults::resetStandardUserDefaults() { standardUserDefaults().open(standardPath()); }

void UserDefaults::open(std::string path) {
  Value values = Value::Dictionary{};
  bool writable = true;
  std::string failure;
  std::error_code error;
  if (fs::exists(path, error)) {
    std::string reason;
    // Past kMaxFileBytes the reader refuses the file unread (see above).
    Value read = readPropertyList(path, &reason);
    if (read.isDictionary()) {
      values = std::move(read);
    } else {
      if (reason.empty()) reason = path + ": the root is a " + Value::typeName(read.type()) + ", not a dictionary";
      const std::string aside = freeDamagedName(path, "");
      if (std::rename(path.c_str(), aside.c_str()) == 0) {
        systemLog("user defaults: " + reason + "; moved aside to " + aside + ", starting empty");
      } else {
        // Without moving it the next write would replace it: keep it and
        // run on empty defaults without writing them.
        systemLog("user defaults: " + reason + "; cannot move it aside, starting empty and not saving");
        writable = false;
        failure = reason + "; it could not be moved aside";
      }
    }
  }
  std::lock_guard lock(mutex_);
  version_ = fileVersion(path);
  pendingFile_ = std::make_unique<PendingChanges>(path, "user defaults");
  path_ = std::move(path);
  values_ = std::move(values);
  pending_.clear();
  pendingOld_.clear();
  pendingAt_.clear();
  defaultKeys_.clear();
  defaultsSeen_.reset();
  keptKeys_.clear();
  dirty_ = false;
  writable_ = writable;
  writeFailure_ = std::move(failure);
  // Changes of runs that ended before they could write them go in before
  // anything is read; while another program keeps the lock, they are laid
  // over what is read.
  leftLaid_ = false;
  if (writable_ && !pendingFile_->left().empty() && !writeLocked(kLockWait, true)) layLeftOver(values_);
  stored_ = values_;
}

void UserDefaults::layLeftOver(Value& values) const {
  const std::vector<PendingChanges::Left> left = pendingFile_->left();
  PendingChanges::applyInOrder(values, changesOf(left));
  leftLaid_ = !left.empty();
}

void UserDefaults::layOwnOverLocked(Value& values) const {
  for (const auto& [key, value] : pending_) {
    if (defaultKeys_.contains(key)) {
      const auto old = pendingOld_.find(key);
      if (!holds(values, key, old != pendingOld_.end() ? old->second : Value())) continue;
    }
    setOrRemove(values, key, value);
  }
}

Value UserDefaults::keyedChangesLocked(bool keptOnly) const {
  Value changes;
  for (const auto& [key, value] : pending_) {
    if (keptOnly && !keptKeys_.contains(key)) continue;
    const auto old = pendingOld_.find(key);
    const auto at = pendingAt_.find(key);
    PendingChanges::noteChange(changes, key, old != pendingOld_.end() ? old->second : Value(), value,
                               defaultKeys_.contains(key) ? PendingChanges::Kind::Default
                                                          : PendingChanges::Kind::Choice,
                               at != pendingAt_.end() ? std::optional<double>(at->second) : std::nullopt);
  }
  return changes;
}

void UserDefaults::keepSeenLocked() const {
  if (defaultsDepth_ > 0 && !defaultsSeen_) defaultsSeen_ = stored_;
}

UserDefaults::AsDefaults::AsDefaults(UserDefaults& defaults) : defaults_(defaults) {
  std::lock_guard lock(defaults_.mutex_);
  if (defaults_.defaultsDepth_ > 0 && defaults_.defaultsThread_ != std::this_thread::get_id()) return;
  // The decision reads the file as it is now.
  defaults_.refreshLocked();
  if (defaults_.defaultsDepth_++ == 0) {
    defaults_.defaultsThread_ = std::this_thread::get_id();
    defaults_.defaultsSeen_.reset();
  }
  owner_ = true;
}

UserDefaults::AsDefaults::~AsDefaults() {
  if (!owner_) return;
  std::lock_guard lock(defaults_.mutex_);
  if (--defaults_.defaultsDepth_ > 0) return;
  defaults_.defaultsThread_ = {};
  defaults_.defaultsSeen_.reset();
}

UserDefaults::Batch::Batch(UserDefaults& defaults) : defaults_(defaults) {
  std::lock_guard lock(defaults_.mutex_);
  ++defaults_.batches_;
}

UserDefaults::Batch::~Batch() {
  std::lock_guard lock(defaults_.mutex_);
  if (--defaults_.batches_ == 0 && defaults_.dirty_) defaults_.writeLocked();
}

std::string UserDefaults::path() const {
  std::lock_guard lock(mutex_);
  return path_;
}

void UserDefaults::refreshLocked() const {
  FileVersion now = fileVersion(path_);
  if (now == version_) return;
  version_ = now;
  // Gone or damaged: what this process knows stays, and the next write
  // puts it back (a removed folder is not a wish to forget the settings).
  if (!now.exists) return;
  Value read = readPropertyList(path_);
  if (!read.isDictionary()) return;
  if (leftLaid_) layLeftOver(read);
  keepSeenLocked();
  stored_ = read;
  layOwnOverLocked(read);
  values_ = std::move(read);
}

Value UserDefaults::objectForKey(std::string_view key) const {
  std::lock_guard lock(mutex_);
  refreshLocked();
  return values_[key];
}

std::string UserDefaults::stringForKey(std::string_view key) const { return objectForKey(key).stringValue(); }
int64_t UserDefaults::integerForKey(std::string_view key) const { return objectForKey(key).integerValue(); }
float UserDefaults::floatForKey(std::string_view key) const {
  return static_cast<float>(objectForKey(key).realValue());
}
double UserDefaults::doubleForKey(std::string_view key) const { return objectForKey(key).realValue(); }
bool UserDefaults::boolForKey(std::string_view key) const { return objectForKey(key).boolValue(); }

Value UserDefaults::dictionaryForKey(std::string_view key) const {
  Value value = objectForKey(key);
  return value.isDictionary() ? value : Value();
}

Value UserDefaults::arrayForKey(std::string_view key) const {
  Value value = objectForKey(key);
  return value.isArray() ? value : Value();
}

void UserDefaults::setObject(Value value, std::string_view key) {
  if (value.isNull()) {
    removeObjectForKey(key);
    return;
  }
  // Refuse what the file cannot hold before it replaces a good value.
  std::string reason;
  if (propertyListBytes(value, PropertyListFormat::Binary, &reason).empty()) {
    systemLog("user defaults: not storing \"" + std::string(key) + "\": " + reason);
    return;
  }
  std::lock_guard lock(mutex_);
  refreshLocked();
  noteOldLocked(key);
  pending_[std::string(key)] = value;
  // A default another program's choice replaced since reads as that choice.
  if (const auto old = pendingOld_.find(key); !defaultKeys_.contains(key) || holds(stored_, key, old->second)) {
    values_.set(std::string(key), std::move(value));
  }
  writeLocked();
}

void UserDefaults::noteOldLocked(std::string_view key) {
  const std::string name(key);
  const bool asDefault = defaultsDepth_ > 0 && defaultsThread_ == std::this_thread::get_id();
  const bool chosen = pending_.contains(key) && !defaultKeys_.contains(key);
  if (asDefault && !chosen) {
    // A default replaces what the file held when the run decided; one set
    // again keeps what the first decision read.
    if (!defaultKeys_.contains(key)) {
      pendingOld_[name] = defaultsSeen_ ? (*defaultsSeen_)[key] : stored_[key];
      defaultKeys_.insert(name);
    }
  } else {
    // What the store held when this run last changed the key, not what
    // this run's own kept change made of it.
    pendingOld_[name] = stored_[key];
    if (const auto made = defaultKeys_.find(key); made != defaultKeys_.end()) defaultKeys_.erase(made);
  }
  pendingAt_[name] = PendingChanges::wallClockSeconds();
  // A change made now is written as it is (a default where the file holds
  // what it replaced) when the lock can be had.
  if (const auto kept = keptKeys_.find(key); kept != keptKeys_.end()) keptKeys_.erase(kept);
}

void UserDefaults::setString(std::string value, std::string_view key) { setObject(Value(std::move(value)), key); }
void UserDefaults::setInteger(int64_t value, std::string_view key) { setObject(Value(value), key); }
void UserDefaults::setFloat(float value, std::string_view key) { setObject(Value(value), key); }
void UserDefaults::setDouble(double value, std::string_view key) { setObject(Value(value), key); }
void UserDefaults::setBool(bool value, std::string_view key) { setObject(Value(value), key); }

void UserDefaults::removeObjectForKey(std::string_view key) {
  std::lock_guard lock(mutex_);
  refreshLocked();
  if (values_.find(key) == nullptr) return;
  noteOldLocked(key);
  pending_[std::string(key)] = Value();
  if (const auto old = pendingOld_.find(key); !defaultKeys_.contains(key) || holds(stored_, key, old->second)) {
    values_.remove(key);
  }
  writeLocked();
}

bool UserDefaults::synchronize(std::chrono::milliseconds lockWait) {
  std::lock_guard lock(mutex_);
  return !dirty_ || writeLocked(lockWait);
}

std::string UserDefaults::writeFailure() const {
  std::lock_guard lock(mutex_);
  return writeFailure_;
}

Value UserDefaults::dictionaryRepresentation() const {
  std::lock_guard lock(mutex_);
  refreshLocked();
  return values_;
}

bool UserDefaults::writeLocked(std::optional<std::chrono::milliseconds> lockWait, bool leftOnly) {
  if (!writable_ || batches_ > 0) {
    dirty_ = true;
    return false;
  }
  // The preferences directory may have been removed since start-up.
  std::error_code error;
  fs::create_directories(fs::path(path_).parent_path(), error);
  std::string reason;
  bool heldElsewhere = false;
  // A change waits its short bound, and none once another program kept the
  // lock past it; synchronize waits as long as it is told.
  const std::optional<FileLock> lock = FileLock::within(
      path_ + ".lock", lockWait ? *lockWait : pendingFile_->waitFor(kLockWait), &reason, &heldElsewhere);
  pendingFile_->setHeldElsewhere(heldElsewhere);
  if (heldElsewhere) {
    if (leftOnly) return false;
    dirty_ = true;
    // Kept whole in a file of this process's own, each with the value it
    // replaced: this run's end, or the next run, merges them.
    const Value changes = keyedChangesLocked(false);
    std::string why;
    if (pendingFile_->keep(changes, "a change of the settings", &why)) {
      writeFailure_.clear();
      // Waited in the file: each goes in only where the store still holds
      // what it replaced, as an ended run's does.
      for (const auto& [key, value] : pending_) keptKeys_.insert(key);
    } else {
      writeFailure_ = reason + ", and the change cannot be kept: " + why;
    }
    return false;
  }
  // Only this process's changes go into the file as it is now. First the
  // changes that waited behind a lock (those of runs that ended before
  // they could write theirs, and this run's own kept ones), in the order
  // they were made (PendingChanges::applyInOrder); then this run's made
  // since: its choices as they are, its defaults only where the file
  // still holds what the run read when it decided. When the file is gone
  // or does not read, what this process knows is written whole.
  const std::vector<PendingChanges::Left> left = pendingFile_->claim();
  if (leftOnly && left.empty() && pending_.empty()) return true;
  Value merged = values_;
  if (fileVersion(path_).exists) {
    if (Value read = readPropertyList(path_); read.isDictionary()) {
      const Value kept = keyedChangesLocked(true);
      std::vector<const Value*> held = changesOf(left);
      held.push_back(&kept);
      PendingChanges::applyInOrder(read, held);
      for (const auto& [key, value] : pending_) {
        if (keptKeys_.contains(key)) continue;
        if (defaultKeys_.contains(key)) {
          const auto old = pendingOld_.find(key);
          if (!holds(read, key, old != pendingOld_.end() ? old->second : Value())) continue;
        }
        setOrRemove(read, key, value);
      }
      merged = std::move(read);
    }
  } else {
    PendingChanges::applyInOrder(merged, changesOf(left));
  }
  if (lock) lock->changePoint();
  // Settings change in bursts on the main thread; waiting for the disk on
  // each would stall it. The rename still keeps the file whole.
  std::string failure;
  dirty_ = !writePropertyList(path_, merged, &failure, WriteDurability::Unsynced);
  if (!dirty_) {
    // A lock file that cannot be made or locked (a file system without
    // flock) is no reason to keep the settings from the file.
    if (!lock) sayWrittenWithoutLock("user defaults: " + reason);
    PendingChanges::remove(left);
    pendingFile_->discard();
    leftLaid_ = false;
    keepSeenLocked();
    if (defaultsSeen_) {
      // What went in of this run's own is what a later decision of the
      // same scope reads.
      for (const auto& [key, value] : pending_) {
        if (holds(merged, key, value)) setOrRemove(*defaultsSeen_, key, value);
      }
    }
    values_ = std::move(merged);
    stored_ = values_;
    pending_.clear();
    pendingOld_.clear();
    pendingAt_.clear();
    defaultKeys_.clear();
    keptKeys_.clear();
  }
  version_ = fileVersion(path_);
  if (dirty_ && failure != writeFailure_) systemLog("user defaults: cannot store the settings: " + failure);
  writeFailure_ = dirty_ ? failure : std::string();
  return !dirty_;
}

}  // namespace plat
