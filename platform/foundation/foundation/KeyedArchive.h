#pragma once
// The keyed archive: named entries stored as one binary property list.
//
// Every entry is a tagged node, so that an archive can hold what a property
// list cannot (null) and can grow kinds of nodes beyond plain values:
//   bool, integer, real, string, data, date   stored as themselves
//   array                                     an array of nodes
//   dictionary                                {"$type": "dictionary", "$value": {key: node}}
//   null                                      {"$type": "null"}
//   object                                    {"$type": "object", "$class": name, "$value": {field: node},
//                                              "$classes": [superclass, ...], "$id": n}
//   reference                                 {"$type": "ref", "$id": n}
// The top level is {"$archiver": "ZelvoKeyedArchive", "$version": 2,
// "$top": {key: node}}. A reader refuses a different archiver or a newer
// version, and every node it does not know; version 1 archives (no
// superclasses, ids or references) read as before.
//
// Objects that encode themselves (Encodable) may nest and may carry an
// identity: an identity is written once, and every later encode of it, and
// every conditional encode, becomes a reference to it. A conditional entry
// whose object nothing else writes unconditionally is left out of the
// archive, so an object held only weakly is not dragged along.
//
// Decoding modes: ValuesOnly accepts plain values and nothing else (an object
// node anywhere fails the whole decode), for data that comes from outside the
// process; Objects also hands object nodes to the caller as ArchivedObject or,
// field by field, through ObjectDecoder. With requiresSecureCoding set, an
// object is handed out only through a decode that names the classes it may
// have (its own class or any superclass recorded for it); a plain value's
// class is archiveClassName() of it.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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

// The class a plain value counts as in a class-restricted decode: "Null",
// "Number" (bool, integer, real), "String", "Data", "Date", "Array",
// "Dictionary".
const char* archiveClassName(const Value& value) noexcept;

class KeyedArchiver {
 public:
  static constexpr int64_t kVersion = 2;

  class Encodable;

  // Writes the fields of one object (or of the top level).
  class ObjectEncoder {
   public:
    // A member of an array that may hold objects.
    using Item = std::variant<Value, const Encodable*>;

    // A later encode under the same key replaces the earlier one.
    void encodeValue(std::string key, const Value& value);
    void encodeObject(std::string key, const Encodable& object);
    void encodeConditionalObject(std::string key, const Encodable& object);
    void encodeArray(std::string key, const std::vector<Item>& items);
    bool requiresSecureCoding() const noexcept;

   private:
    friend class KeyedArchiver;
    ObjectEncoder(KeyedArchiver& archiver, Value::Dictionary& fields) : archiver_(archiver), fields_(fields) {}
    KeyedArchiver& archiver_;
    Value::Dictionary& fields_;
  };

  class Encodable {
   public:
    // The object's class first, then its superclasses.
    virtual std::vector<std::string> archiveClassChain() const = 0;
    virtual void encodeWithArchiver(ObjectEncoder& encoder) const = 0;
    // What makes two encodes the same object; nullptr for a value that has
    // no identity and is written wherever it is encoded.
    virtual const void* archiveIdentity() const { return nullptr; }

   protected:
    ~Encodable() = default;
  };

  // A later encode under the same key replaces the earlier one.
  void encodeValue(std::string key, const Value& value);
  void encodeObject(std::string key, const ArchivedObject& object);
  void encodeObject(std::string key, const Encodable& object);
  void encodeConditionalObject(std::string key, const Encodable& object);
  // The top level as an encoder, for code that writes objects and top-level
  // entries alike.
  ObjectEncoder topLevel() { return ObjectEncoder(*this, top_); }

  // Told to the objects being encoded; the archive itself is the same.
  void setRequiresSecureCoding(bool secure) noexcept { secure_ = secure; }
  bool requiresSecureCoding() const noexcept { return secure_; }

  // The archive as binary property-list bytes.
  std::string finishEncoding() const;

 private:
  Value objectNode(const Encodable& object);
  Value referenceNode(const Encodable& object);

  Value::Dictionary top_;
  bool secure_ = false;
  // Identity -> id. An id is written once unconditionally at most.
  std::map<const void*, int64_t> ids_;
  std::map<int64_t, bool> written_;
};

class KeyedUnarchiver {
  struct State;

 public:
  enum class Mode { ValuesOnly, Objects };

  class ObjectDecoder;
  // A decoded entry: a plain value or an object.
  using Item = std::variant<Value, ObjectDecoder>;

  // Reads the fields of one object (or of the top level).
  class ObjectDecoder {
   public:
    const std::string& className() const noexcept { return className_; }
    // The class first, then the superclasses recorded for it.
    const std::vector<std::string>& classChain() const noexcept { return classChain_; }
    bool isKindOfClass(std::string_view name) const noexcept;
    // Every entry of the object that refers to the same archived object has
    // the same id; 0 for an object without identity.
    int64_t objectId() const noexcept;
    std::vector<std::string> keys() const;
    bool requiresSecureCoding() const noexcept;

    bool containsValueForKey(std::string_view key) const;
    // The plain value under the key; nullopt when absent or not plain.
    std::optional<Value> decodeValue(std::string_view key) const;
    // The entry under the key; nullopt when absent, and (failing the
    // decode) for an object while secure coding is required.
    std::optional<Item> decodeItem(std::string_view key) const;
    // The entry only when its class or a superclass is one of `classes`;
    // any other entry fails the decode. Nullopt when absent.
    std::optional<Item> decodeItemOfClasses(std::string_view key, const std::vector<std::string>& classes) const;
    // The members of an array that may hold objects; nullopt when absent or
    // not an array (or an object member is refused as in decodeItem).
    std::optional<std::vector<Item>> decodeArray(std::string_view key) const;

    // A slot per archived object for the caller's decoded form of it, so
    // that an object met twice is decoded once and keeps its identity.
    std::shared_ptr<void> decodedObject() const;
    void setDecodedObject(std::shared_ptr<void> object) const;

   private:
    friend class KeyedUnarchiver;
    ObjectDecoder(std::shared_ptr<State> state, Value node);
    std::optional<Item> itemFor(const Value& node) const;
    std::optional<Item> fail(std::string reason) const;

    std::shared_ptr<State> state_;
    Value node_;    // the object node (or, for the top level, an object node made around it)
    Value fields_;  // its field nodes
    std::string className_;
    std::vector<std::string> classChain_;
  };

  // Reads an archive; nullopt with the reason in *error when the bytes are
  // no archive, or (in ValuesOnly mode) hold any object.
  static std::optional<KeyedUnarchiver> create(std::string_view bytes, Mode mode, Error* error = nullptr);

  bool containsValueForKey(std::string_view key) const;
  // The plain value under the key; nullopt when absent or not a plain value.
  std::optional<Value> decodeValue(std::string_view key) const;
  // The object under the key (Objects mode only); nullopt otherwise.
  std::optional<ArchivedObject> decodeObject(std::string_view key) const;

  // The top level as a decoder of nested objects (Objects mode).
  ObjectDecoder topLevel() const;

  void setRequiresSecureCoding(bool secure) noexcept;
  bool requiresSecureCoding() const noexcept;
  // Why the last decode that failed did (a refused class, a refused object,
  // a bad reference); nullopt while none has.
  std::optional<Error> decodingError() const;

 private:
  Mode mode_ = Mode::ValuesOnly;
  Value::Dictionary top_;  // the raw nodes, checked at creation
  std::shared_ptr<State> state_;
};

}  // namespace plat
