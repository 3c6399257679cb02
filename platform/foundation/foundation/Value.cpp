/*
 * Implements a dynamically typed value: a type tag with either an inline scalar or a heap body for
 * strings, data, arrays and dictionaries. Copies share a body until one of them is written; the
 * mutators reach it through unshared, which clones a shared body first. Reads don't fail on a type
 * mismatch: they answer a fallback, an empty object or null. Changing a value as a container of
 * another type discards what it held.
 */
#include "foundation/Value.h"

#include <cmath>
#include <limits>

namespace plat {

namespace {

// The getters return references, so a mismatch needs an object that outlives the call.
const std::string kEmptyString;
const Value::Data kEmptyData;
const Value::Array kEmptyArray;
const Value::Dictionary kEmptyDictionary;
const Value kNull;

}  // namespace

Value::Value(Date v) noexcept : type_(Type::Date) {
  scalar_.dateNanos = std::chrono::duration_cast<std::chrono::nanoseconds>(v.time_since_epoch()).count();
}
// A null pointer becomes an empty string, not a null value; std::string must not be built from
// null.
Value::Value(const char* v) : Value(std::string(v != nullptr ? v : "")) {}
Value::Value(std::string_view v) : Value(std::string(v)) {}
Value::Value(std::string v) : type_(Type::String), boxed_(std::make_shared<std::string>(std::move(v))) {}
Value::Value(Data v) : type_(Type::Data), boxed_(std::make_shared<Data>(std::move(v))) {}
Value::Value(Array v) : type_(Type::Array), boxed_(std::make_shared<Array>(std::move(v))) {}
Value::Value(Dictionary v) : type_(Type::Dictionary), boxed_(std::make_shared<Dictionary>(std::move(v))) {}

bool Value::boolValue(bool fallback) const noexcept {
  switch (type_) {
    case Type::Bool:
      return scalar_.b;
    case Type::Integer:
      return scalar_.i != 0;
    case Type::Real:
      // NaN differs from 0.0, so it reads as true.
      return scalar_.r != 0.0;
    default:
      return fallback;
  }
}

int64_t Value::integerValue(int64_t fallback) const noexcept {
  switch (type_) {
    case Type::Bool:
      return scalar_.b ? 1 : 0;
    case Type::Integer:
      return scalar_.i;
    case Type::Real: {
      // Out-of-range and NaN reals would be undefined to convert.
      const double r = scalar_.r;
      if (std::isnan(r)) return fallback;
      // The bound is 2^63, which a double holds exactly; the largest int64_t would round up to it.
      // So 1e19 gives 9223372036854775807, while -2^63 itself still converts, hence the strict
      // comparison below.
      if (r >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
      if (r < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
      return static_cast<int64_t>(r);
    }
    default:
      return fallback;
  }
}

double Value::realValue(double fallback) const noexcept {
  switch (type_) {
    case Type::Bool:
      return scalar_.b ? 1.0 : 0.0;
    case Type::Integer:
      // Integers beyond 2^53 may round: 9007199254740993 reads as 9007199254740992.
      return static_cast<double>(scalar_.i);
    case Type::Real:
      return scalar_.r;
    default:
      return fallback;
  }
}

const std::string& Value::stringValue() const noexcept {
  return type_ == Type::String ? boxedAs<std::string>() : kEmptyString;
}
const Value::Data& Value::dataValue() const noexcept { return type_ == Type::Data ? boxedAs<Data>() : kEmptyData; }
const Value::Array& Value::arrayValue() const noexcept { return type_ == Type::Array ? boxedAs<Array>() : kEmptyArray; }
const Value::Dictionary& Value::dictionaryValue() const noexcept {
  return type_ == Type::Dictionary ? boxedAs<Dictionary>() : kEmptyDictionary;
}
Value::Date Value::dateValue() const noexcept {
  if (type_ != Type::Date) return Date{};
  return Date{std::chrono::duration_cast<Date::duration>(std::chrono::nanoseconds(scalar_.dateNanos))};
}

std::string Value::stringOr(std::string_view fallback) const {
  return type_ == Type::String ? boxedAs<std::string>() : std::string(fallback);
}

// Tells an absent key (nullptr) from one stored as null, which operator[] does not. The pointer
// leads into the body, so don't keep it across a change.
const Value* Value::find(std::string_view key) const noexcept {
  if (type_ != Type::Dictionary) return nullptr;
  const auto& dict = boxedAs<Dictionary>();
  auto it = dict.find(key);
  return it == dict.end() ? nullptr : &it->second;
}

// A miss yields null, whose own lookups yield null, so chains such as v["a"]["b"] need no checks
// between.
const Value& Value::operator[](std::string_view key) const noexcept {
  const Value* found = find(key);
  return found != nullptr ? *found : kNull;
}

const Value& Value::operator[](size_t index) const noexcept {
  if (type_ != Type::Array) return kNull;
  const auto& array = boxedAs<Array>();
  return index < array.size() ? array[index] : kNull;
}

size_t Value::size() const noexcept {
  switch (type_) {
    case Type::Array:
      return boxedAs<Array>().size();
    case Type::Dictionary:
      return boxedAs<Dictionary>().size();
    case Type::Data:
      return boxedAs<Data>().size();
    // Strings land here too: "abc" has size 0.
    default:
      return 0;
  }
}

// Gives the body to write to, owned by this value alone. T must be the C++ type that belongs to
// the tag, since the cast at the end is unchecked.
template <class T>
T& Value::unshared(Type type) {
  if (type_ != type) {
    type_ = type;
    scalar_.i = 0;
    boxed_ = std::make_shared<T>();
  } else if (boxed_.use_count() > 1) {
    // Another copy still sees the old body; this one gets its own.
    boxed_ = std::make_shared<T>(boxedAs<T>());
  }
  return *static_cast<T*>(boxed_.get());
}

Value::Array& Value::mutableArray() { return unshared<Array>(Type::Array); }
Value::Dictionary& Value::mutableDictionary() { return unshared<Dictionary>(Type::Dictionary); }

// Taking the value by copy makes v.set("k", v) work: the argument still shares the old body, so
// the write goes to a clone and no cycle forms.
void Value::set(std::string key, Value value) {
  mutableDictionary().insert_or_assign(std::move(key), std::move(value));
}

void Value::remove(std::string_view key) {
  // Checked before mutableDictionary, which would turn another type into an empty dictionary or
  // clone a shared body for nothing.
  if (type_ != Type::Dictionary || find(key) == nullptr) return;
  auto& dict = mutableDictionary();
  // Looked up again because the body may now be a clone.
  dict.erase(dict.find(key));
}

void Value::append(Value value) { mutableArray().push_back(std::move(value)); }

bool operator==(const Value& a, const Value& b) noexcept {
  // No numeric conversion: integer 1 and real 1.0 are unequal.
  if (a.type_ != b.type_) return false;
  switch (a.type_) {
    case Value::Type::Null:
      return true;
    case Value::Type::Bool:
      return a.scalar_.b == b.scalar_.b;
    case Value::Type::Integer:
      return a.scalar_.i == b.scalar_.i;
    case Value::Type::Real:
      return a.scalar_.r == b.scalar_.r;
    case Value::Type::Date:
      return a.scalar_.dateNanos == b.scalar_.dateNanos;
    default:
      break;
  }
  // Spares walking a shared body; such copies are equal even with a NaN inside.
  if (a.boxed_ == b.boxed_) return true;
  switch (a.type_) {
    case Value::Type::String:
      return a.boxedAs<std::string>() == b.boxedAs<std::string>();
    case Value::Type::Data:
      return a.boxedAs<Value::Data>() == b.boxedAs<Value::Data>();
    case Value::Type::Array:
      return a.boxedAs<Value::Array>() == b.boxedAs<Value::Array>();
    case Value::Type::Dictionary:
      return a.boxedAs<Value::Dictionary>() == b.boxedAs<Value::Dictionary>();
    default:
      return false;
  }
}

const char* Value::typeName(Type type) noexcept {
  switch (type) {
    case Type::Null:
      return "null";
    case Type::Bool:
      return "bool";
    case Type::Integer:
      return "integer";
    case Type::Real:
      return "real";
    case Type::String:
      return "string";
    case Type::Data:
      return "data";
    case Type::Date:
      return "date";
    case Type::Array:
      return "array";
    case Type::Dictionary:
      return "dictionary";
  }
  return "unknown";
}

}  // namespace plat
