#pragma once
// The keyed archive: named entries stored as one binary property list.
//
// Every entry is a tagged node, so that an archive can hold what a property
// list cannot (null) and can grow kinds of nodes beyond plain values:
//   bool, integer, real, string, data, date   stored as themselves
//   array                                     an array of nodes
//   dictionary                                {"$type": "dictionary", "$value": {key: node}}
//   null                                      {"$type": "null"}
//   object                                    {"$type": "object", "$class": name, "$value": {field: node}}
// The top level is {"$archiver": "ZelvoKeyedArchive", "$version": 1,
// "$top": {key: node}}. A reader refuses a different archiver or a newer
// version, and every node it does not know.
//
// Decoding modes: ValuesOnly accepts plain values and nothing else (an object
// node anywhere fails the whole decode), for data that comes from outside the
// process; Objects also hands object nodes to the caller as ArchivedObject.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/Error.h"
#include "foundation/Value.h"

namespace plat {

inline constexpr const char* kKeyedArchiveErrorDomain = "plat.KeyedArchive";
inline constexpr int64_t kKeyedArchiveDamaged = 1;   // not an archive, or a node that cannot be read
inline constexpr int64_t kKeyedArchiveRefused = 2;   // a node the decoding mode does not allow
inline constexpr int64_t kKeyedArchiveVersion = 3;   // written by a newer archiver

// An object's class name and its encoded fields.
struct ArchivedObject {
  std::string className;
  std::map<std::string, Value, std::less<>> fields;
  friend bool operator==(const ArchivedObject&, const ArchivedObject&) = default;
};

class KeyedArchiver {
 public:
  static constexpr int64_t kVersion = 1;

  // A later encode under the same key replaces the earlier one.
  void encodeValue(std::string key, const Value& value);
  void encodeObject(std::string key, const ArchivedObject& object);

  // The archive as binary property-list bytes.
  std::string finishEncoding() const;

 private:
  Value::Dictionary top_;
};

class KeyedUnarchiver {
 public:
  enum class Mode { ValuesOnly, Objects };

  // Reads an archive; nullopt with the reason in *error when the bytes are
  // no archive, or (in ValuesOnly mode) hold any object.
  static std::optional<KeyedUnarchiver> create(std::string_view bytes, Mode mode, Error* error = nullptr);

  bool containsValueForKey(std::string_view key) const;
  // The plain value under the key; nullopt when absent or not a plain value.
  std::optional<Value> decodeValue(std::string_view key) const;
  // The object under the key (Objects mode only); nullopt otherwise.
  std::optional<ArchivedObject> decodeObject(std::string_view key) const;

 private:
  Mode mode_ = Mode::ValuesOnly;
  Value::Dictionary top_;  // the raw nodes, checked at creation
};

}  // namespace plat
