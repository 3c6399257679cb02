/*
 * Keeps Graph values in a vector and checks every index before touching it. Reading an element or
 * enumerating swaps raw containers for wrappers in their slots, so repeated reads share one
 * object; edits store values as given.
 */
#include "plaza/core/PZGraphObjectArray.h"

#include <algorithm>
#include <string>

#include "plaza/core/PZGraphObject.h"
#include "foundation/Exception.h"

PZGraphObjectArray::PZGraphObjectArray(plat::Value::Array array) : jsonArray_(array.begin(), array.end()) {}

// The limit is passed in because insertion allows one position more than the other calls; the
// message reports the real size.
void PZGraphObjectArray::checkIndex(size_t index, size_t limit) const {
  if (index >= limit) {
    throw plat::Exception(plat::kRangeException, "index " + std::to_string(index) + " beyond bounds [0 .. " +
                                                     std::to_string(jsonArray_.size()) + ")");
  }
}

void PZGraphObjectArray::insertObject(PZGraphValue object, size_t index) {
  // Index equal to the count appends: with 3 elements, 3 is accepted and 4 raises.
  checkIndex(index, jsonArray_.size() + 1);
  jsonArray_.insert(jsonArray_.begin() + static_cast<std::ptrdiff_t>(index), std::move(object));
}

void PZGraphObjectArray::removeObjectAtIndex(size_t index) {
  checkIndex(index, jsonArray_.size());
  jsonArray_.erase(jsonArray_.begin() + static_cast<std::ptrdiff_t>(index));
}

void PZGraphObjectArray::addObject(PZGraphValue object) { jsonArray_.push_back(std::move(object)); }

void PZGraphObjectArray::removeLastObject() {
  // Index 0 fails only when the array is empty, which pop_back() must not meet.
  checkIndex(0, jsonArray_.size());
  jsonArray_.pop_back();
}

void PZGraphObjectArray::replaceObjectAtIndex(size_t index, PZGraphValue object) {
  checkIndex(index, jsonArray_.size());
  jsonArray_[index] = std::move(object);
}

// The returned vector is a copy, so editing the array does not disturb a walk, though wrapped
// elements are shared.
std::vector<PZGraphValue> PZGraphObjectArray::objectEnumerator() {
  graphObjectifyAll();
  return jsonArray_;
}

std::vector<PZGraphValue> PZGraphObjectArray::reverseObjectEnumerator() {
  graphObjectifyAll();
  return {jsonArray_.rbegin(), jsonArray_.rend()};
}

PZGraphValue PZGraphObjectArray::graphObjectifyAtIndex(size_t index) {
  checkIndex(index, jsonArray_.size());
  // The reference stays valid because wrapping builds a new object and never resizes this vector.
  PZGraphValue& slot = jsonArray_[index];
  slot = PZGraphObject::graphObjectWrappingObject(slot);
  return slot;
}

void PZGraphObjectArray::graphObjectifyAll() {
  for (size_t i = 0; i < jsonArray_.size(); ++i) graphObjectifyAtIndex(i);
}

plat::Value PZGraphObjectArray::toValue() const {
  plat::Value::Array array;
  array.reserve(jsonArray_.size());
  for (const PZGraphValue& element : jsonArray_) array.push_back(element.toValue());
  return array;
}
