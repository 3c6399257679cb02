/*
 * Implements a tagged value whose kind decides where its content lives: plain data in plain_, a
 * model in model_, and URLs, arrays, sets and dictionaries in shared constant storage behind
 * boxed_. Plain containers are converted member by member on the way in, and toPlain converts back
 * where that is possible. Accessors check the kind before they cast the untyped storage, so a new
 * kind has to be added to the constructors, accessors and switches together. Equality, hashing and
 * description recurse into nested values and models. The free functions at the end build changed
 * copies of containers and leave their arguments alone.
 */
#include "music_tools/model/MDValue.h"

#include <cstdio>

#include "foundation/KeyedArchive.h"
#include "music_tools/model/MDClass.h"
#include "music_tools/model/MDModel.h"

namespace {

// Accessors return references, so they need objects with static lifetime to refer to when the
// value is of another kind.
const MDValue::Array kEmptyArray;
const MDValue::Dictionary kEmptyDictionary;
const std::shared_ptr<MDModel> kNoModel;

// A real on either side makes this a floating-point comparison. Two integers are compared as
// integers, because large ones, beyond 2^53, could round to the same double.
bool numbersEqual(const plat::Value& a, const plat::Value& b) {
  if (a.isReal() || b.isReal()) return a.realValue() == b.realValue();
  return a.integerValue() == b.integerValue();
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

std::shared_ptr<const MDURL> MDURL::fromString(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || text.find_first_of(" \t\n") != std::string_view::npos) {
    return nullptr;
  }
  for (size_t i = 0; i < colon; ++i) {
    const char c = text[i];
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // Digits, '+', '-' and '.' are accepted in a scheme only after its first letter.
    if (!alpha && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) return nullptr;
  }
  return std::make_shared<const MDURL>(MDURL{std::string(text)});
}

// Containers are rebuilt as MDValue containers, recursively, and the assignment to *this replaces
// the initial Plain kind. A Plain value therefore never holds an array or dictionary when made
// here, which lets array() and dictionary() look at the kind alone.
MDValue::MDValue(const plat::Value& value) : kind_(Kind::Plain) {
  if (value.isArray()) {
    Array members;
    members.reserve(value.size());
    for (const plat::Value& member : value.arrayValue()) members.emplace_back(member);
    *this = MDValue(std::move(members));
  } else if (value.isDictionary()) {
    Dictionary entries;
    for (const auto& [key, member] : value.dictionaryValue()) entries.emplace(key, MDValue(member));
    *this = MDValue(std::move(entries));
  } else {
    plain_ = value;
  }
}

MDValue::MDValue(MDURL url) : kind_(Kind::URL), boxed_(std::make_shared<const MDURL>(std::move(url))) {}

// A null pointer becomes Nothing, so that code handling the Model kind can dereference model_
// without a check. The pointer is tested before it is moved from, which requires kind_ to be
// declared ahead of model_.
MDValue::MDValue(std::shared_ptr<MDModel> model) : kind_(model ? Kind::Model : Kind::Nothing), model_(std::move(model)) {}

MDValue::MDValue(Array array) : kind_(Kind::Array), boxed_(std::make_shared<const Array>(std::move(array))) {}

MDValue::MDValue(Dictionary dictionary)
    : kind_(Kind::Dictionary), boxed_(std::make_shared<const Dictionary>(std::move(dictionary))) {}

// The marker is a Plain value and so differs from Nothing, in equality as well as in kind.
MDValue MDValue::null() { return MDValue(plat::Value()); }

// Keeps the first of equal members in their given order: 1, 1.0, 2 becomes 1, 2. Each member is
// compared with those already kept, so the cost grows with the square of the size.
MDValue MDValue::set(const Array& members) {
  Array unique;
  for (const MDValue& member : members) {
    bool seen = false;
    for (const MDValue& kept : unique) seen = seen || kept == member;
    if (!seen) unique.push_back(member);
  }
  MDValue value(std::move(unique));
  // A set uses the same storage type as an array; only the kind tells them apart.
  value.kind_ = Kind::Set;
  return value;
}

const MDURL* MDValue::url() const noexcept {
  return kind_ == Kind::URL ? static_cast<const MDURL*>(boxed_.get()) : nullptr;
}

const std::shared_ptr<MDModel>& MDValue::model() const noexcept { return kind_ == Kind::Model ? model_ : kNoModel; }

const MDValue::Array& MDValue::array() const noexcept {
  // boxed_ has no type of its own, so the cast is valid only for the two kinds whose storage is an
  // Array.
  return kind_ == Kind::Array || kind_ == Kind::Set ? *static_cast<const Array*>(boxed_.get()) : kEmptyArray;
}

const MDValue::Dictionary& MDValue::dictionary() const noexcept {
  return kind_ == Kind::Dictionary ? *static_cast<const Dictionary*>(boxed_.get()) : kEmptyDictionary;
}

// The conversion is all or nothing: an array of 1 and a URL gives nullopt, not an array of 1.
// Nothing, URLs, models and sets have no plain form here.
std::optional<plat::Value> MDValue::toPlain() const {
  switch (kind_) {
    case Kind::Plain:
      return plain_;
    case Kind::Array: {
      plat::Value::Array members;
      for (const MDValue& member : array()) {
        auto plain = member.toPlain();
        if (!plain) return std::nullopt;
        members.push_back(std::move(*plain));
      }
      return plat::Value(std::move(members));
    }
    case Kind::Dictionary: {
      plat::Value::Dictionary entries;
      for (const auto& [key, member] : dictionary()) {
        auto plain = member.toPlain();
        if (!plain) return std::nullopt;
        entries.emplace(key, std::move(*plain));
      }
      return plat::Value(std::move(entries));
    }
    default:
      return std::nullopt;
  }
}

bool operator==(const MDValue& a, const MDValue& b) {
  // An array and a set with the same members are unequal, as are the null marker and Nothing.
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case MDValue::Kind::Nothing:
      return true;
    case MDValue::Kind::Plain:
      // Numbers are compared by value across types, so integer 1 equals real 1.0. Sets and
      // md_arrayByRemovingObject inherit this rule.
      if (a.plain_.isNumber() && b.plain_.isNumber()) return numbersEqual(a.plain_, b.plain_);
      return a.plain_ == b.plain_;
    case MDValue::Kind::URL:
      return *a.url() == *b.url();
    case MDValue::Kind::Model:
      // The pointer test spares a deep comparison when both sides hold the same model.
      return a.model_ == b.model_ || a.model_->isEqual(*b.model_);
    case MDValue::Kind::Array:
      return a.boxed_ == b.boxed_ || a.array() == b.array();
    case MDValue::Kind::Set: {
      // Members are distinct within a set, so with equal sizes it is enough to find each member of
      // one side in the other, in whatever order.
      if (a.array().size() != b.array().size()) return false;
      for (const MDValue& member : a.array()) {
        bool found = false;
        for (const MDValue& other : b.array()) found = found || member == other;
        if (!found) return false;
      }
      return true;
    }
    case MDValue::Kind::Dictionary:
      return a.boxed_ == b.boxed_ || a.dictionary() == b.dictionary();
  }
  return false;
}

// Cheaper and stricter than equality: models are compared by pointer, and URLs and containers by
// their storage. Two arrays built separately from the same members are equal but not identical.
bool MDValue::isIdenticalTo(const MDValue& other) const noexcept {
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case Kind::Nothing:
      return true;
    case Kind::Plain:
      return plain_ == other.plain_;
    case Kind::Model:
      return model_ == other.model_;
    default:
      return boxed_ == other.boxed_;
  }
}

// Values that compare equal must hash alike; the reverse is not needed. The kind is not mixed in,
// so an array and a set of two members both hash to 2, and equality has to tell them apart.
size_t MDValue::hash() const {
  switch (kind_) {
    case Kind::Nothing:
      return 0;
    case Kind::Plain:
      switch (plain_.type()) {
        case plat::Value::Type::Bool:
        case plat::Value::Type::Integer:
        case plat::Value::Type::Real:
          return std::hash<double>()(plain_.realValue());  // 1 and 1.0 are equal, so hash alike
        case plat::Value::Type::String:
          return std::hash<std::string>()(plain_.stringValue());
        case plat::Value::Type::Date:
          return std::hash<int64_t>()(plain_.dateValue().time_since_epoch().count());
        case plat::Value::Type::Data:
          // Hashes the bytes in place through a view, without copying them into a string.
          return std::hash<std::string_view>()(
              std::string_view(reinterpret_cast<const char*>(plain_.dataValue().data()), plain_.dataValue().size()));
        default:
          return 1;  // the null marker
      }
    case Kind::URL:
      return std::hash<std::string>()(url()->absoluteString);
    case Kind::Model:
      return model_->hash();
    case Kind::Array:
    case Kind::Set:
      return array().size();  // cheap and consistent with both orderings
    case Kind::Dictionary:
      // Only the size counts, so dictionaries with equally many entries collide and are left to
      // operator== to separate.
      return dictionary().size();
  }
  return 0;
}

std::string MDValue::className() const {
  switch (kind_) {
    case Kind::Nothing:
      return "nil";
    case Kind::Plain:
      return plat::archiveClassName(plain_);
    case Kind::URL:
      return "URL";
    case Kind::Model:
      // Takes the name from the record that made the model, which can differ from that of its C++
      // type.
      return model_->objectClass().name();
    case Kind::Array:
      return "Array";
    case Kind::Set:
      return "Set";
    case Kind::Dictionary:
      return "Dictionary";
  }
  return "nil";
}

std::string MDValue::description() const {
  switch (kind_) {
    case Kind::Nothing:
      return "(nil)";
    case Kind::Plain:
      switch (plain_.type()) {
        case plat::Value::Type::Null:
          return "<null>";
        case plat::Value::Type::Bool:
          return plain_.boolValue() ? "1" : "0";
        case plat::Value::Type::Integer:
          return std::to_string(plain_.integerValue());
        case plat::Value::Type::Real: {
          char text[32];
          // Seventeen significant digits are enough to tell any two doubles apart. The longest
          // result, with sign, point and exponent, takes 24 characters and fits the buffer.
          std::snprintf(text, sizeof text, "%.17g", plain_.realValue());
          return text;
        }
        case plat::Value::Type::String:
          return quoted(plain_.stringValue());
        // Dates and binary data show only their class name in angle brackets, not their content.
        default:
          return std::string("<") + className() + ">";
      }
    case Kind::URL:
      return url()->absoluteString;
    case Kind::Model:
      return model_->description();
    case Kind::Array:
    case Kind::Set: {
      // An array of 1 and 2 reads "(1, 2)", the same members as a set "{(1, 2)}".
      std::string text = kind_ == Kind::Set ? "{(" : "(";
      for (size_t i = 0; i < array().size(); ++i) {
        if (i) text += ", ";
        text += array()[i].description();
      }
      return text + (kind_ == Kind::Set ? ")}" : ")");
    }
    case Kind::Dictionary: {
      std::string text = "{";
      // The separator follows every entry, the last one included: "{a = 1; b = 2; }".
      for (const auto& [key, member] : dictionary()) text += key + " = " + member.description() + "; ";
      return text + "}";
    }
  }
  return {};
}

// An empty array gives a Nothing value, which stays distinct from a first element that is the null
// marker.
MDValue md_firstObject(const MDValue::Array& array) { return array.empty() ? MDValue() : array.front(); }

MDValue::Array md_arrayByRemovingObject(const MDValue::Array& array, const MDValue& object) {
  MDValue::Array kept;
  for (const MDValue& element : array) {
    // Drops all equal elements, not just the first, and by value: removing 1 also removes 1.0.
    if (!(element == object)) kept.push_back(element);
  }
  return kept;
}

MDValue::Array md_arrayByRemovingFirstObject(const MDValue::Array& array) {
  // The empty case must be caught first, since begin() + 1 would step past the end.
  return array.empty() ? array : MDValue::Array(array.begin() + 1, array.end());
}

MDValue::Array md_arrayByRemovingLastObject(const MDValue::Array& array) {
  return array.empty() ? array : MDValue::Array(array.begin(), array.end() - 1);
}

MDValue::Dictionary md_dictionaryByAddingEntriesFromDictionary(const MDValue::Dictionary& dictionary,
                                                               const MDValue::Dictionary& added) {
  MDValue::Dictionary result = dictionary;
  // On a key found in both, the added value wins: {a: 1, b: 2} with {b: 3} gives {a: 1, b: 3}.
  for (const auto& [key, value] : added) result.insert_or_assign(key, value);
  return result;
}

MDValue::Dictionary md_dictionaryByRemovingEntriesWithKeys(const MDValue::Dictionary& dictionary,
                                                           const std::set<std::string, std::less<>>& keys) {
  MDValue::Dictionary result;
  for (const auto& [key, value] : dictionary) {
    // Keys that the dictionary does not hold have no effect.
    if (!keys.count(key)) result.emplace(key, value);
  }
  return result;
}
