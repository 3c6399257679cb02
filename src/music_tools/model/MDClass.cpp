/*
 * Keeps one process-wide table of model class records and answers questions about a class by
 * walking from its record up the superclass pointers, where the nearest record that sets something
 * wins. The mutex guards registration and look-up by name; the walks take no lock, so a record has
 * to be filled in completely before it goes to add, which hands it back as const. The property
 * keys and the allowed classes are worked out on first use and kept in the record, and the
 * encoding defaults and the allowed classes are built from those keys.
 */
#include "music_tools/model/MDClass.h"

#include <deque>

#include "music_tools/model/MDModel.h"
#include "music_tools/model/MDPropertyAttributes.h"

namespace {

struct Registry {
  std::mutex mutex;
  std::deque<MDClass> records;  // never moved once added
  // The pointers lead into records. A deque keeps its elements in place when it grows at the end,
  // which a vector would not.
  std::map<std::string, const MDClass*, std::less<>> byName;
};

Registry& registry() {
  static Registry* r = new Registry;  // lives until the process ends
  return *r;
}

// The classes of values that are not models, as the archive names them.
constexpr std::string_view kValueClassNames[] = {"Null",  "Number", "String", "Data", "Date",
                                                 "Array", "Set",    "Dictionary", "URL"};

}  // namespace

MDClass::MDClass(std::string name, const MDClass* superclass, Factory make)
    : name_(std::move(name)), superclass_(superclass), make_(std::move(make)) {}

const MDClass& MDClass::add(MDClass record) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // A duplicate is dropped and the caller gets the earlier record, so use the returned reference.
  // Classes are compared by address.
  if (auto it = r.byName.find(record.name()); it != r.byName.end()) return *it->second;
  const MDClass& added = r.records.emplace_back(std::move(record));
  // The name is read from the stored record because the argument has been moved from by now.
  r.byName.emplace(added.name(), &added);
  return added;
}

const MDClass* MDClass::named(std::string_view name) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.byName.find(name);
  return it == r.byName.end() ? nullptr : it->second;
}

bool MDClass::isKnownClassName(std::string_view name) {
  for (std::string_view known : kValueClassNames) {
    if (known == name) return true;
  }
  return named(name) != nullptr;
}

std::shared_ptr<MDModel> MDClass::make() const {
  std::shared_ptr<MDModel> model = make_();
  // Set after the factory returns, so this record replaces whatever the constructor left in isa_.
  if (model) model->isa_ = this;
  return model;
}

bool MDClass::isSubclassOf(const MDClass& other) const noexcept {
  for (const MDClass* c = this; c; c = c->superclass_) {
    if (c == &other) return true;
  }
  return false;
}

// A subclass's declaration hides one of the same name further up. The root record is searched too,
// so a name found here need not be a property key.
const MDProperty* MDClass::propertyNamed(std::string_view name) const {
  for (const MDClass* c = this; c; c = c->superclass_) {
    for (const MDProperty& property : c->properties) {
      if (property.name == name) return &property;
    }
  }
  return nullptr;
}

// The nearest description replaces an inherited one as a whole: a function left empty in it is not
// looked for further up.
const MDJSONSerializing* MDClass::jsonSerializing() const {
  for (const MDClass* c = this; c; c = c->superclass_) {
    if (c->json) return c->json.get();
  }
  return nullptr;
}

const MDManagedObjectSerializing* MDClass::managedSerializing() const {
  for (const MDClass* c = this; c; c = c->superclass_) {
    if (c->managed) return c->managed.get();
  }
  return nullptr;
}

void MDClass::enumerateProperties(const std::function<void(const MDProperty&, bool& stop)>& block) const {
  bool stop = false;
  // The root record is the model base itself, whose own properties never count.
  for (const MDClass* c = this; c && c->superclass_ && !stop; c = c->superclass_) {
    for (const MDProperty& property : c->properties) {
      block(property, stop);
      if (stop) break;
    }
  }
}

const std::vector<std::string>& MDClass::propertyKeys() const {
  std::call_once(caches_->keysOnce, [this] {
    enumerateProperties([this](const MDProperty& property, bool&) {
      auto attributes = parsePropertyAttributes(property);
      if (!attributes) return;
      // This comes before the duplicate check and records nothing, so a superclass declaration of
      // the same name that has a variable still gives the key.
      if (attributes->readOnly && !attributes->ivarName) return;  // computed
      for (const std::string& key : caches_->keys) {
        // With own properties title and year, and id and title in the superclass, the keys are
        // title, year, id.
        if (key == property.name) return;  // redeclared by a subclass
      }
      caches_->keys.push_back(property.name);
    });
  });
  return caches_->keys;
}

bool MDClass::hasPropertyKey(std::string_view key) const {
  for (const std::string& k : propertyKeys()) {
    if (k == key) return true;
  }
  return false;
}

uint64_t MDClass::version() const {
  for (const MDClass* c = this; c; c = c->superclass_) {
    // Tests whether a version is set, not its value: an explicit 0 in a subclass hides a
    // superclass's 3.
    if (c->modelVersion) return *c->modelVersion;
  }
  return 0;
}

bool MDClass::secureCoding() const {
  for (const MDClass* c = this; c; c = c->superclass_) {
    if (c->supportsSecureCoding) return *c->supportsSecureCoding;
  }
  return false;
}

MDClass::EncodingBehaviors MDClass::defaultEncodingBehaviors() const {
  EncodingBehaviors behaviors;
  for (const std::string& key : propertyKeys()) {
    const MDProperty* property = propertyNamed(key);
    auto attributes = property ? parsePropertyAttributes(*property) : nullptr;
    if (!attributes) continue;
    behaviors.emplace(key, attributes->weak ? MDEncodingBehavior::Conditional : MDEncodingBehavior::Unconditional);
  }
  return behaviors;
}

MDClass::EncodingBehaviors MDClass::encodingBehaviorsByPropertyKey() const {
  for (const MDClass* c = this; c; c = c->superclass_) {
    // The override gets the class that was asked about, not the one that holds the override. It
    // can start from defaultEncodingBehaviors, but calling this method on the same class would
    // recurse without end.
    if (c->encodingBehaviorsOverride) return c->encodingBehaviorsOverride(*this);
  }
  return defaultEncodingBehaviors();
}

MDClass::AllowedClasses MDClass::defaultAllowedSecureCodingClasses() const {
  AllowedClasses allowed;
  for (const auto& [key, behavior] : encodingBehaviorsByPropertyKey()) {
    if (behavior == MDEncodingBehavior::Excluded) continue;
    const MDProperty* property = propertyNamed(key);
    auto attributes = property ? parsePropertyAttributes(*property) : nullptr;
    if (!attributes) continue;
    const char type = attributes->typeEncoding.front();
    if (type != '@' && type != '#') {
      allowed[key] = {"Number"};  // scalars are archived as numbers
    } else if (!attributes->objectClass.empty()) {
      // A bare object names no class and gets no entry at all, rather than an empty list.
      allowed[key] = {attributes->objectClass};
    }
  }
  return allowed;
}

const MDClass::AllowedClasses& MDClass::allowedSecureCodingClassesByPropertyKey() const {
  std::call_once(caches_->allowedOnce, [this] {
    for (const MDClass* c = this; c; c = c->superclass_) {
      if (c->allowedSecureCodingClassesOverride) {
        // Runs inside call_once, so an override must not ask the same class for this cached map.
        // The default version is not cached and can be called.
        caches_->allowed = c->allowedSecureCodingClassesOverride(*this);
        return;
      }
    }
    caches_->allowed = defaultAllowedSecureCodingClasses();
  });
  return caches_->allowed;
}
