#include "foundation/UserDefaults.h"

#include <cstdio>
#include <filesystem>
#include <string>

#include "foundation/Bundle.h"
#include "foundation/Files.h"
#include "foundation/Home.h"
#include "foundation/PropertyList.h"
#include "foundation/SystemLog.h"

namespace fs = std::filesystem;

namespace plat {

namespace {

std::string standardPath() { return preferencesDirectory() + "/" + Bundle::mainBundle().bundleIdentifier() + ".plist"; }

}  // namespace

// The reader refuses what is past its bound, which is the settings' bound.
static_assert(UserDefaults::kMaxFileBytes == kMaxPropertyListBytes);

UserDefaults::UserDefaults(std::string path) { open(std::move(path)); }

UserDefaults& UserDefaults::standardUserDefaults() {
  static UserDefaults* defaults = new UserDefaults(standardPath());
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
  path_ = std::move(path);
  values_ = std::move(values);
  dirty_ = false;
  writable_ = writable;
  writeFailure_ = std::move(failure);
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

Value UserDefaults::objectForKey(std::string_view key) const {
  std::lock_guard lock(mutex_);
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
  values_.set(std::string(key), std::move(value));
  writeLocked();
}

void UserDefaults::setString(std::string value, std::string_view key) { setObject(Value(std::move(value)), key); }
void UserDefaults::setInteger(int64_t value, std::string_view key) { setObject(Value(value), key); }
void UserDefaults::setFloat(float value, std::string_view key) { setObject(Value(value), key); }
void UserDefaults::setDouble(double value, std::string_view key) { setObject(Value(value), key); }
void UserDefaults::setBool(bool value, std::string_view key) { setObject(Value(value), key); }

void UserDefaults::removeObjectForKey(std::string_view key) {
  std::lock_guard lock(mutex_);
  if (values_.find(key) == nullptr) return;
  values_.remove(key);
  writeLocked();
}

bool UserDefaults::synchronize() {
  std::lock_guard lock(mutex_);
  return !dirty_ || writeLocked();
}

std::string UserDefaults::writeFailure() const {
  std::lock_guard lock(mutex_);
  return writeFailure_;
}

Value UserDefaults::dictionaryRepresentation() const {
  std::lock_guard lock(mutex_);
  return values_;
}

bool UserDefaults::writeLocked() {
  if (!writable_ || batches_ > 0) {
    dirty_ = true;
    return false;
  }
  // The preferences directory may have been removed since start-up.
  std::error_code error;
  fs::create_directories(fs::path(path_).parent_path(), error);
  // Settings change in bursts on the main thread; waiting for the disk on
  // each would stall it. The rename still keeps the file whole.
  std::string reason;
  dirty_ = !writePropertyList(path_, values_, &reason, WriteDurability::Unsynced);
  if (dirty_ && reason != writeFailure_) systemLog("user defaults: cannot store the settings: " + reason);
  writeFailure_ = dirty_ ? reason : std::string();
  return !dirty_;
}

}  // namespace plat
