/*
 * Builds graph values around a shared object or array and flattens whichever is held into a plain
 * value, trying the wrappers first.
 */
#include "plaza/core/PZGraphValue.h"

#include "plaza/core/PZGraphObject.h"
#include "plaza/core/PZGraphObjectArray.h"

PZGraphValue::PZGraphValue(std::shared_ptr<PZGraphObject> object) : object_(std::move(object)) {}
PZGraphValue::PZGraphValue(std::shared_ptr<PZGraphObjectArray> array) : array_(std::move(array)) {}

plat::Value PZGraphValue::toValue() const {
  if (object_) return object_->toValue();
  if (array_) return array_->toValue();
  return value_;
}
