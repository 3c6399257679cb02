/*
 * Numbers each kind separately under one lock; operator[] creates a missing counter as 0, so its
 * first number is 1.
 */
#include "analytics/zephra/ZephraAutoIncrement.h"

ZephraAutoIncrement& ZephraAutoIncrement::instance() {
  static ZephraAutoIncrement shared;
  return shared;
}

int32_t ZephraAutoIncrement::nextCountFor(int32_t kind) {
  std::lock_guard lock(mutex_);
  return ++counters_[kind];
}

void ZephraAutoIncrement::resetAll() {
  std::lock_guard lock(mutex_);
  counters_.clear();
}
