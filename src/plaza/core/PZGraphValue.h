#pragma once
// PZGraphValue: what a graph object holds under a key or at an index — a
// plain value (null, number, string, or a dictionary or array not yet
// wrapped), or a shared graph object or graph object array.
//
// Wrappers are shared: copies of a value holding one refer to the same
// object, so a change made through one is seen through every other.

#include <memory>
#include <type_traits>
#include <utility>

#include "foundation/Value.h"

class PZGraphObject;
class PZGraphObjectArray;

class PZGraphValue {
 public:
  PZGraphValue() = default;
  PZGraphValue(plat::Value value) : value_(std::move(value)) {}
  template <class T, class = std::enable_if_t<std::is_constructible_v<plat::Value, T&&> &&
                                              !std::is_same_v<std::decay_t<T>, plat::Value>>>
  PZGraphValue(T&& value) : value_(std::forward<T>(value)) {}
  PZGraphValue(std::shared_ptr<PZGraphObject> object);
  PZGraphValue(std::shared_ptr<PZGraphObjectArray> array);

  // Null: no value and no wrapper (also what a missing key reads as).
  bool isNull() const { return !object_ && !array_ && value_.isNull(); }
  bool isGraphObject() const { return object_ != nullptr; }
  bool isGraphObjectArray() const { return array_ != nullptr; }
  const std::shared_ptr<PZGraphObject>& graphObject() const { return object_; }
  const std::shared_ptr<PZGraphObjectArray>& graphObjectArray() const { return array_; }
  // The plain value; null when this holds a wrapper.
  const plat::Value& value() const { return value_; }

  // The whole value as a plain value, wrappers and all they hold included.
  plat::Value toValue() const;

 private:
  plat::Value value_;
  std::shared_ptr<PZGraphObject> object_;
  std::shared_ptr<PZGraphObjectArray> array_;
};
