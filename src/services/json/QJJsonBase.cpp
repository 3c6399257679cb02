#include "services/json/QJJsonBase.h"

QJJsonBase::~QJJsonBase() { clearErrorTrace(); }

void QJJsonBase::addErrorWithCode(int64_t code, std::string description) {
  plat::Value userInfo;
  userInfo.set(plat::kErrorDescriptionKey, std::move(description));
  if (!errorTrace_.empty()) userInfo.set(plat::kErrorUnderlyingKey, errorTrace_.back().toValue());
  errorTrace_.emplace_back(QJJSONErrorDomain, code, std::move(userInfo));
}

void QJJsonBase::clearErrorTrace() {
  // Newest first: each error holds the ones before it, so dropping the
  // outermost first frees every error on its own instead of in one deep
  // cascade.
  while (!errorTrace_.empty()) errorTrace_.pop_back();
}

void QJJsonBase::setErrorTrace(const std::vector<plat::Error>& trace) {
  clearErrorTrace();
  errorTrace_ = trace;
}

bool QJJsonBase::enterNesting() {
  ++depth_;
  if ((maxDepth_ != 0 && depth_ > maxDepth_) || depth_ > kNestingCeiling) {
    addErrorWithCode(kQJJSONErrorTooDeep, "Nested too deep");
    return false;
  }
  return true;
}
