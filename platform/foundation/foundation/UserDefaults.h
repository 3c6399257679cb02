#pragma once
// User defaults: the program's persistent settings, a dictionary of values
// stored as a property list.
//
// The standard defaults live in <home>/Library/Preferences/<bundle
// identifier>.plist. Every change is written through to the file at once, so
// the next process reads it, except inside a Batch, whose changes are
// written together when it ends. An absent key reads as null (and as 0,
// false or empty through the typed getters). A damaged file, or one larger
// than kMaxFileBytes, is moved aside, kept under another name, and the
// defaults start empty.
//
// Safe to use from several threads (a mutex guards the values); never from
// the audio thread.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "foundation/Value.h"

namespace plat {

class UserDefaults {
 public:
  // Past this a settings file is taken as damaged rather than read: real
  // settings are a few kilobytes, and each write rewrites the whole file.
  static constexpr uintmax_t kMaxFileBytes = 8 * 1024 * 1024;

  // While one lives, changes stay in memory; the last to end writes them
  // in one go (a burst such as the start-up's would otherwise rewrite the
  // file once a key). Batches may nest, and come from any thread.
  class Batch {
   public:
    explicit Batch(UserDefaults& defaults);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

   private:
    UserDefaults& defaults_;
  };

  // Defaults kept in the given property-list file.
  explicit UserDefaults(std::string path);

  // The standard defaults of the process; they live until it ends.
  static UserDefaults& standardUserDefaults();
  // Points the standard defaults at the current home and bundle identifier
  // and reloads them, as at start-up (tests use it after moving the home).
  static void resetStandardUserDefaults();

  std::string path() const;

  Value objectForKey(std::string_view key) const;
  // The string, or empty when absent or of another type.
  std::string stringForKey(std::string_view key) const;
  // Numbers convert among themselves; absent or another type reads 0/false.
  int64_t integerForKey(std::string_view key) const;
  float floatForKey(std::string_view key) const;
  double doubleForKey(std::string_view key) const;
  bool boolForKey(std::string_view key) const;
  // The dictionary or array, or null when absent or of another type.
  Value dictionaryForKey(std::string_view key) const;
  Value arrayForKey(std::string_view key) const;

  // Setting null removes the key. A value holding a null inside cannot be
  // stored; it is refused with a logged reason.
  void setObject(Value value, std::string_view key);
  void setString(std::string value, std::string_view key);
  void setInteger(int64_t value, std::string_view key);
  void setFloat(float value, std::string_view key);
  void setDouble(double value, std::string_view key);
  void setBool(bool value, std::string_view key);
  void removeObjectForKey(std::string_view key);

  // Writes the values to the file again if the last write failed. True when
  // the file holds the current values; inside a batch the write waits for
  // its end, and this answers false while changes wait.
  bool synchronize();

  // Why the last write did not reach the file ("<path>: cannot create a
  // temporary file: Permission denied"), or empty once one did. A failure
  // is logged when it first happens, not again at each write that fails
  // for the same reason (a read-only or full home fails them all).
  std::string writeFailure() const;

  // Every key and value.
  Value dictionaryRepresentation() const;

 private:
  void open(std::string path);
  bool writeLocked();

  mutable std::mutex mutex_;
  std::string path_;
  Value values_;
  bool dirty_ = false;
  // False while a damaged file that could not be moved aside sits at path_.
  bool writable_ = true;
  std::string writeFailure_;  // see writeFailure()
  int batches_ = 0;  // Batch objects alive
};

}  // namespace plat
