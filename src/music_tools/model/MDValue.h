#pragma once
// MDValue: what a model property holds. Besides the plain values of
// plat::Value it holds URLs, models, arrays, sets and dictionaries whose
// members may be any of these. "Nothing" (no value at all) and the null
// marker (a value that stands for none, as in a JSON null or a dictionary
// entry that must exist) stay distinct: a dictionary value shows a property
// holding nothing as the null marker, and the initialiser turns it back.
//
// Values are immutable; containers share their bodies between copies.
// Models are reference objects: a value holding one shares it.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "foundation/Value.h"

class MDModel;

// A URL as its absolute text.
struct MDURL {
  std::string absoluteString;
  // A URL from text: nullopt unless it has a scheme ("x:") and no spaces.
  static std::shared_ptr<const MDURL> fromString(std::string_view text);
  friend bool operator==(const MDURL&, const MDURL&) = default;
};

class MDValue {
 public:
  enum class Kind : uint8_t { Nothing, Plain, URL, Model, Array, Set, Dictionary };
  using Array = std::vector<MDValue>;
  using Dictionary = std::map<std::string, MDValue, std::less<>>;

  MDValue() noexcept = default;
  // Arrays and dictionaries become MDValue containers; null becomes the null marker.
  MDValue(const plat::Value& value);
  MDValue(const char* text) : MDValue(plat::Value(text)) {}
  MDValue(std::string text) : MDValue(plat::Value(std::move(text))) {}
  MDValue(bool v) : MDValue(plat::Value(v)) {}
  MDValue(int v) : MDValue(plat::Value(v)) {}
  MDValue(int64_t v) : MDValue(plat::Value(v)) {}
  MDValue(double v) : MDValue(plat::Value(v)) {}
  MDValue(MDURL url);
  MDValue(std::shared_ptr<MDModel> model);
  template <class M>
    requires(!std::is_same_v<M, MDModel>)
  MDValue(std::shared_ptr<M> model) : MDValue(std::shared_ptr<MDModel>(std::move(model))) {}
  MDValue(Array array);
  MDValue(Dictionary dictionary);
  static MDValue null();
  // A set: equal members are kept once, in the order first given.
  static MDValue set(const Array& members);

  Kind kind() const noexcept { return kind_; }
  bool isNothing() const noexcept { return kind_ == Kind::Nothing; }
  bool isNull() const noexcept { return kind_ == Kind::Plain && plain_.isNull(); }
  // Nothing or the null marker.
  bool isNothingOrNull() const noexcept { return isNothing() || isNull(); }
  bool isPlain() const noexcept { return kind_ == Kind::Plain; }
  bool isNumber() const noexcept { return kind_ == Kind::Plain && plain_.isNumber(); }
  bool isString() const noexcept { return kind_ == Kind::Plain && plain_.isString(); }
  bool isURL() const noexcept { return kind_ == Kind::URL; }
  bool isModel() const noexcept { return kind_ == Kind::Model; }
  bool isArray() const noexcept { return kind_ == Kind::Array; }
  bool isSet() const noexcept { return kind_ == Kind::Set; }
  bool isDictionary() const noexcept { return kind_ == Kind::Dictionary; }

  // The scalar (a null value unless isPlain()).
  const plat::Value& plain() const noexcept { return plain_; }
  const std::string& string() const noexcept { return plain_.stringValue(); }
  const MDURL* url() const noexcept;
  const std::shared_ptr<MDModel>& model() const noexcept;
  // The members of an array or a set; empty otherwise.
  const Array& array() const noexcept;
  const Dictionary& dictionary() const noexcept;

  // The value as a plat::Value when it holds nothing but plain values
  // (the null marker included); nullopt otherwise.
  std::optional<plat::Value> toPlain() const;

  // Numbers compare by value (1 == 1.0), models by their own equality, sets
  // regardless of order.
  friend bool operator==(const MDValue& a, const MDValue& b);
  // The same object: the same model or container body, or equal scalars.
  bool isIdenticalTo(const MDValue& other) const noexcept;
  // Equal values hash equally; nothing hashes to 0.
  size_t hash() const;
  // The name of the value's class for messages: "String", "Number", a
  // model's class name, ...
  std::string className() const;
  std::string description() const;

 private:
  Kind kind_ = Kind::Nothing;
  plat::Value plain_;
  std::shared_ptr<const void> boxed_;  // URL, array/set members or dictionary
  std::shared_ptr<MDModel> model_;
};

// Copy-with-change helpers for model arrays and dictionaries: each returns a
// new collection and leaves its argument alone.

// The first element, or nothing for an empty array.
MDValue md_firstObject(const MDValue::Array& array);
// Without every element equal to the object.
MDValue::Array md_arrayByRemovingObject(const MDValue::Array& array, const MDValue& object);
MDValue::Array md_arrayByRemovingFirstObject(const MDValue::Array& array);
MDValue::Array md_arrayByRemovingLastObject(const MDValue::Array& array);
// The argument's value wins on an equal key.
MDValue::Dictionary md_dictionaryByAddingEntriesFromDictionary(const MDValue::Dictionary& dictionary,
                                                               const MDValue::Dictionary& added);
MDValue::Dictionary md_dictionaryByRemovingEntriesWithKeys(const MDValue::Dictionary& dictionary,
                                                           const std::set<std::string, std::less<>>& keys);
