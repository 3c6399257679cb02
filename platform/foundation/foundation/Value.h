#pragma once
// plat::Value: the one dynamic value of the system, used for property lists,
// JSON, user defaults and notification payloads.
//
// A value is null, a bool, an integer, a real, a string (UTF-8), data
// (bytes), a date, an array or a dictionary with string keys. Strings, data,
// arrays and dictionaries are shared between copies and copied only when a
// shared one is changed, so passing values around costs a reference count.
// Typed accessors never fail: on another type they answer a default.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

class Value {
 public:
  enum class Type : uint8_t { Null, Bool, Integer, Real, String, Data, Date, Array, Dictionary };

  using Data = std::vector<uint8_t>;
  using Date = std::chrono::system_clock::time_point;
  using Array = std::vector<Value>;
  using Dictionary = std::map<std::string, Value, std::less<>>;

  Value() noexcept {}
  Value(std::nullptr_t) noexcept {}
  Value(bool v) noexcept : type_(Type::Bool) { scalar_.b = v; }
  Value(int v) noexcept : Value(static_cast<int64_t>(v)) {}
  Value(unsigned v) noexcept : Value(static_cast<int64_t>(v)) {}
  Value(long v) noexcept : type_(Type::Integer) { scalar_.i = v; }
  Value(long long v) noexcept : type_(Type::Integer) { scalar_.i = v; }
  // Values above the signed range wrap, as they do in a property list.
  Value(unsigned long v) noexcept : Value(static_cast<int64_t>(v)) {}
  Value(unsigned long long v) noexcept : Value(static_cast<int64_t>(v)) {}
  Value(double v) noexcept : type_(Type::Real) { scalar_.r = v; }
  Value(float v) noexcept : Value(static_cast<double>(v)) {}
  Value(Date v) noexcept;
  Value(const char* v);
  Value(std::string_view v);
  Value(std::string v);
  Value(Data v);
  Value(Array v);
  Value(Dictionary v);

  Type type() const noexcept { return type_; }
  bool isNull() const noexcept { return type_ == Type::Null; }
  bool isBool() const noexcept { return type_ == Type::Bool; }
  bool isInteger() const noexcept { return type_ == Type::Integer; }
  bool isReal() const noexcept { return type_ == Type::Real; }
  // Bool, integer or real.
  bool isNumber() const noexcept { return type_ == Type::Bool || type_ == Type::Integer || type_ == Type::Real; }
  bool isString() const noexcept { return type_ == Type::String; }
  bool isData() const noexcept { return type_ == Type::Data; }
  bool isDate() const noexcept { return type_ == Type::Date; }
  bool isArray() const noexcept { return type_ == Type::Array; }
  bool isDictionary() const noexcept { return type_ == Type::Dictionary; }

  // Numbers convert among themselves (a real truncates toward zero, a
  // non-zero number is true); any other type answers the fallback.
  bool boolValue(bool fallback = false) const noexcept;
  int64_t integerValue(int64_t fallback = 0) const noexcept;
  double realValue(double fallback = 0.0) const noexcept;

  // Empty on another type.
  const std::string& stringValue() const noexcept;
  const Data& dataValue() const noexcept;
  const Array& arrayValue() const noexcept;
  const Dictionary& dictionaryValue() const noexcept;
  // The epoch on another type.
  Date dateValue() const noexcept;

  // The string, or the fallback on another type.
  std::string stringOr(std::string_view fallback) const;

  // Element access; a missing key or index, or another type, reads as null.
  const Value& operator[](std::string_view key) const noexcept;
  const Value& operator[](size_t index) const noexcept;
  // The element for a key, or nullptr when absent or not a dictionary.
  const Value* find(std::string_view key) const noexcept;
  // Number of elements of an array or a dictionary, bytes of data, else 0.
  size_t size() const noexcept;

  // Mutable access: turns a value of another type into an empty array or
  // dictionary first, and unshares a shared one.
  Array& mutableArray();
  Dictionary& mutableDictionary();
  // Sets a key, turning the value into a dictionary if needed.
  void set(std::string key, Value value);
  // Removes a key from a dictionary; anything else is left alone.
  void remove(std::string_view key);
  // Appends to an array, turning the value into an array if needed.
  void append(Value value);

  friend bool operator==(const Value& a, const Value& b) noexcept;

  // The type's name, for messages ("null", "bool", "integer", ...).
  static const char* typeName(Type type) noexcept;

 private:
  Type type_ = Type::Null;
  union Scalar {
    bool b;
    int64_t i;
    double r;
    int64_t dateNanos;  // since 1970-01-01 UTC
  } scalar_{.i = 0};
  // The shared body of a string, data, array or dictionary.
  std::shared_ptr<void> boxed_;

  template <class T>
  const T& boxedAs() const noexcept {
    return *static_cast<const T*>(boxed_.get());
  }
  template <class T>
  T& unshared(Type type);
};

}  // namespace plat
