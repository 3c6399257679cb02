#pragma once
// PZGraphObjectArray: a Graph API array with reference semantics; elements
// are wrapped lazily when read, like the values of a graph object
// (core/PZGraphObject.h). One thread at a time.

#include <memory>
#include <vector>

#include "plaza/core/PZGraphValue.h"

class PZGraphObjectArray {
 public:
  using Ptr = std::shared_ptr<PZGraphObjectArray>;

  explicit PZGraphObjectArray(plat::Value::Array array = {});
  PZGraphObjectArray(const PZGraphObjectArray&) = delete;
  PZGraphObjectArray& operator=(const PZGraphObjectArray&) = delete;

  size_t count() const { return jsonArray_.size(); }
  // Indexes past the end raise plat::Exception (kRangeException).
  PZGraphValue objectAtIndex(size_t index) { return graphObjectifyAtIndex(index); }
  void insertObject(PZGraphValue object, size_t index);
  void removeObjectAtIndex(size_t index);
  void addObject(PZGraphValue object);
  void removeLastObject();
  void replaceObjectAtIndex(size_t index, PZGraphValue object);
  // Every element in order (or in reverse), after wrapping them in place.
  std::vector<PZGraphValue> objectEnumerator();
  std::vector<PZGraphValue> reverseObjectEnumerator();
  PZGraphValue graphObjectifyAtIndex(size_t index);
  void graphObjectifyAll();

  plat::Value toValue() const;

 private:
  void checkIndex(size_t index, size_t limit) const;

  std::vector<PZGraphValue> jsonArray_;
};
