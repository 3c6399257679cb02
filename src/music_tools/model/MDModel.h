#pragma once
// MDModel: the base of value-like records whose properties the base class
// knows from their class record (MDClass). From the list of property keys it
// gives every subclass a dictionary value, an initialiser from a dictionary
// with per-key validation, merging, copying, a description, a hash and
// equality, and a versioned keyed archive.
//
// A subclass declares MD_MODEL_CLASS in its body, defines staticClass() to
// register its record once, and sets its defaults in its constructor.
// Models are shared objects (std::shared_ptr); they are not safe for
// concurrent mutation.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/Error.h"
#include "foundation/Exception.h"
#include "foundation/KeyedArchive.h"
#include "music_tools/model/MDClass.h"
#include "music_tools/model/MDValue.h"

#define MD_MODEL_CLASS                  \
 public:                                \
  static const MDClass& staticClass();  \
  const MDClass& typeClass() const override { return staticClass(); }

// Registers a model class when the program starts, so that look-ups by name
// (archives, attribute strings) find it before its first use. Put it after
// the class's staticClass() definition.
#define MD_REGISTER_MODEL_CLASS(Type) \
  namespace {                         \
  [[maybe_unused]] const MDClass& md_registered_##Type = Type::staticClass(); \
  }

inline constexpr const char* kMDModelErrorDomain = "MDModelErrorDomain";
inline constexpr int64_t kMDModelErrorExceptionThrown = 1;
inline constexpr const char* kMDModelThrownExceptionErrorKey = "MDModelThrownException";
inline constexpr const char* kMDModelVersionKey = "MDModelVersion";

class MDModel : public plat::KeyedArchiver::Encodable, public std::enable_shared_from_this<MDModel> {
 public:
  MDModel() = default;
  MDModel(const MDModel&) = delete;
  MDModel& operator=(const MDModel&) = delete;
  virtual ~MDModel() = default;

  static const MDClass& staticClass();
  // The model's class: the record that made it, else its C++ type's. Several
  // records may share one C++ type (a class that only changes its mapping).
  const MDClass& objectClass() const { return isa_ ? *isa_ : typeClass(); }

  // A new model of the class from a dictionary of property values; nullptr
  // with the reason in *error when a value is refused.
  static std::shared_ptr<MDModel> modelWithDictionary(const MDClass& cls, const MDValue::Dictionary& dictionary,
                                                      plat::Error* error = nullptr);
  template <class M>
  static std::shared_ptr<M> modelWithDictionary(const MDValue::Dictionary& dictionary, plat::Error* error = nullptr) {
    return std::static_pointer_cast<M>(modelWithDictionary(M::staticClass(), dictionary, error));
  }
  // Sets every entry (the null marker as nothing), validating each; false at the first refusal.
  bool initWithDictionary(const MDValue::Dictionary& dictionary, plat::Error* error);

  // Key-value access. An unknown key, or a value a property cannot take,
  // throws plat::Exception.
  MDValue valueForKey(std::string_view key) const;
  void setValueForKey(std::string_view key, const MDValue& value);
  bool validateValueForKey(std::string_view key, MDValue& value, plat::Error* error) const;

  // Every property key with its value (the null marker for nothing).
  MDValue::Dictionary dictionaryValue() const;
  void mergeValueForKey(std::string_view key, const MDModel* model);
  void mergeValuesForKeysFromModel(const MDModel& model);
  // Validates every value again; a replacement a validator gives is stored.
  bool validate(plat::Error* error);
  std::shared_ptr<MDModel> copy() const;
  std::string description() const;
  size_t hash() const;
  // Same class exactly, and equal values.
  bool isEqual(const MDModel& other) const;

  // The keyed archive.
  MDValue decodeValueForKey(std::string_view key, const plat::KeyedUnarchiver::ObjectDecoder& decoder,
                            uint64_t modelVersion) const;
  static std::shared_ptr<MDModel> modelWithCoder(const MDClass& cls,
                                                 const plat::KeyedUnarchiver::ObjectDecoder& decoder);
  void encodeWithCoder(plat::KeyedArchiver::ObjectEncoder& coder) const;
  // Throws plat::Exception (invalid argument) when a key that is archived
  // names no classes for secure decoding.
  static void verifySecureCodingClasses(const MDClass& cls);

  // One model as a whole archive, and back; nullptr for an archive that
  // does not hold a model of a class known here.
  static std::string archivedData(const MDModel& model, bool requiresSecureCoding = false);
  static std::shared_ptr<MDModel> unarchivedModel(std::string_view bytes, bool requiresSecureCoding = false,
                                                  plat::Error* error = nullptr);

  // Encodable
  std::vector<std::string> archiveClassChain() const override;
  void encodeWithArchiver(plat::KeyedArchiver::ObjectEncoder& encoder) const override { encodeWithCoder(encoder); }
  const void* archiveIdentity() const override { return this; }

 protected:
  virtual const MDClass& typeClass() const { return staticClass(); }

 private:
  friend class MDClass;
  const MDClass* isa_ = nullptr;
};

// The model error (code 1) for an exception thrown while a value was set.
plat::Error MDModelErrorWithException(const plat::Exception& exception);

// Validates a value for a key and stores it when forced or when validation
// replaced it. An exception is logged and answered with the model error.
bool validateAndAssign(MDModel& model, std::string_view key, const MDValue& value, bool forceUpdate,
                       plat::Error* error);

// Decodes an archived entry (plain or object) as a property value; in a
// secure decode, the members of a collection must be of `allowed` classes.
MDValue MDValueFromArchiveItem(const plat::KeyedUnarchiver::Item& item,
                               const std::vector<std::string>* allowed = nullptr);

// Property records for the common cases of a model's members.
namespace MDProperties {

// An object property kept as an MDValue member.
template <class M>
MDProperty object(std::string name, std::string attributes, MDValue M::*member) {
  return {std::move(name), std::move(attributes),
          [member](const MDModel& m) { return static_cast<const M&>(m).*member; },
          [member](MDModel& m, const MDValue& v) { static_cast<M&>(m).*member = v; }, nullptr};
}

// Throws for a value a numeric property cannot take.
void throwForNumber(const MDModel& model, std::string_view key, const MDValue& value);

// A numeric property (bool, integer or floating point member). Nothing or
// the null marker cannot be stored in it.
template <class M, class N>
MDProperty number(std::string name, std::string attributes, N M::*member) {
  std::string key = name;
  return {std::move(name), std::move(attributes),
          [member](const MDModel& m) { return MDValue(plat::Value(static_cast<const M&>(m).*member)); },
          [member, key](MDModel& m, const MDValue& v) {
            if (!v.isNumber()) throwForNumber(m, key, v);
            if constexpr (std::is_same_v<N, bool>) {
              static_cast<M&>(m).*member = v.plain().boolValue();
            } else if constexpr (std::is_floating_point_v<N>) {
              static_cast<M&>(m).*member = static_cast<N>(v.plain().realValue());
            } else {
              static_cast<M&>(m).*member = static_cast<N>(v.plain().integerValue());
            }
          },
          nullptr};
}

}  // namespace MDProperties
