#pragma once
// MDClass: the static record through which the model base knows a model
// class. Each class fills one in once, in code: its name, its superclass,
// its own properties in declaration order (name, attribute string in the
// runtime's notation, getter, setter, optional validator), what it
// overrides of the base class's class-level behaviour, and a by-name table
// of the optional per-key hooks ("mergeNameFromModel:", "nameJSONTransformer",
// ...). Lookups of overrides and hooks walk up the superclasses, as
// inherited methods would. Records are registered by name and live as long
// as the process.
//
// Attribute strings: "T" + type encoding ("@\"String\"" for an object of a
// named class, "@" for a bare object, "q" for a 64-bit integer, "d" for a
// double, "B" for a bool...), then comma-separated flags: R read-only, C copy,
// & retain, W weak, N non-atomic, D dynamic, G<name> getter, S<name> setter,
// V<name> the backing variable (last).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/Error.h"
#include "foundation/KeyedArchive.h"
#include "music_tools/model/MDValue.h"

class MDModel;
class MDValueTransformer;
struct MDJSONSerializing;
struct MDManagedObjectSerializing;
namespace plat {
class ManagedObject;
}

struct MDProperty {
  std::string name;
  std::string attributes;  // empty: the class gives none
  std::function<MDValue(const MDModel&)> get;
  // Throws plat::Exception when it cannot take the value (nothing for a number).
  std::function<void(MDModel&, const MDValue&)> set;
  // Key-value validation of the key: may replace the value; false with the
  // reason in the error when the value is refused.
  std::function<bool(const MDModel&, MDValue&, plat::Error*)> validate;
};

enum class MDEncodingBehavior : uint64_t { Excluded = 0, Unconditional = 1, Conditional = 2 };

class MDClass {
 public:
  using Factory = std::function<std::shared_ptr<MDModel>()>;

  // Per-key hooks, found by name.
  using DecodeHook = std::function<MDValue(const MDModel&, const plat::KeyedUnarchiver::ObjectDecoder&, uint64_t)>;
  using MergeHook = std::function<void(MDModel&, const MDModel*)>;
  using TransformerHook = std::function<std::shared_ptr<const MDValueTransformer>()>;
  using ManagedKeyMergeHook = std::function<void(MDModel&, std::string_view, const plat::ManagedObject&)>;
  using ManagedMergeHook = std::function<void(MDModel&, const plat::ManagedObject&)>;
  using Hook = std::variant<DecodeHook, MergeHook, TransformerHook, ManagedKeyMergeHook, ManagedMergeHook>;

  using EncodingBehaviors = std::map<std::string, MDEncodingBehavior, std::less<>>;
  using AllowedClasses = std::map<std::string, std::vector<std::string>, std::less<>>;

  MDClass(std::string name, const MDClass* superclass, Factory make);
  MDClass(MDClass&&) = default;

  // Registers the record; later look-ups by name find it. The first record
  // of a name wins.
  static const MDClass& add(MDClass record);
  // A registered model class, or a value class the archive and the
  // attribute parser know ("String", "Number", "URL", ...: nullptr here, see
  // isKnownClassName).
  static const MDClass* named(std::string_view name);
  static bool isKnownClassName(std::string_view name);

  const std::string& name() const noexcept { return name_; }
  const MDClass* superclass() const noexcept { return superclass_; }
  bool isSubclassOf(const MDClass& other) const noexcept;  // itself included
  // A new model of this class, as its plain initialiser leaves it.
  std::shared_ptr<MDModel> make() const;

  // What a class fills in.
  std::vector<MDProperty> properties;  // its own, in declaration order
  std::map<std::string, Hook, std::less<>> hooks;
  std::optional<uint64_t> modelVersion;
  std::optional<bool> supportsSecureCoding;
  std::function<EncodingBehaviors(const MDClass&)> encodingBehaviorsOverride;
  std::function<AllowedClasses(const MDClass&)> allowedSecureCodingClassesOverride;
  std::function<std::optional<MDValue::Dictionary>(const MDValue::Dictionary&, uint64_t)> externalRepresentationReader;
  std::shared_ptr<const MDJSONSerializing> json;
  std::shared_ptr<const MDManagedObjectSerializing> managed;

  // Inherited look-ups.
  const MDProperty* propertyNamed(std::string_view name) const;
  template <class H>
  const H* hook(std::string_view name) const {
    for (const MDClass* c = this; c; c = c->superclass_) {
      auto it = c->hooks.find(name);
      if (it != c->hooks.end()) return std::get_if<H>(&it->second);
    }
    return nullptr;
  }
  const MDJSONSerializing* jsonSerializing() const;
  const MDManagedObjectSerializing* managedSerializing() const;

  // The properties of the class and its superclasses up to the model base,
  // the class's own first, until the block sets stop.
  void enumerateProperties(const std::function<void(const MDProperty&, bool& stop)>& block) const;
  // Property keys: every property except read-only ones without a backing
  // variable. Built once per class.
  const std::vector<std::string>& propertyKeys() const;
  bool hasPropertyKey(std::string_view key) const;

  uint64_t version() const;
  bool secureCoding() const;
  EncodingBehaviors encodingBehaviorsByPropertyKey() const;
  // Weak properties conditional, all others unconditional: what an override
  // starts from.
  EncodingBehaviors defaultEncodingBehaviors() const;
  // Built once per class.
  const AllowedClasses& allowedSecureCodingClassesByPropertyKey() const;
  AllowedClasses defaultAllowedSecureCodingClasses() const;

 private:
  struct Caches {
    std::once_flag keysOnce;
    std::vector<std::string> keys;
    std::once_flag allowedOnce;
    AllowedClasses allowed;
  };
  std::string name_;
  const MDClass* superclass_ = nullptr;
  Factory make_;
  std::unique_ptr<Caches> caches_ = std::make_unique<Caches>();
};
