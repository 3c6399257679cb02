#include "foundation/Error.h"

namespace plat {

Error::Error(std::string domain, int64_t code, Value userInfo)
    : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)) {
  // A user info of another type would be lost on the way anyway; keep the
  // invariant that it is always a dictionary.
  if (!userInfo_.isDictionary()) userInfo_ = Value::Dictionary{};
}

std::string Error::localizedDescription() const {
  const Value& description = userInfo_[kErrorDescriptionKey];
  if (description.isString()) return description.stringValue();
  return "The operation couldn't be completed. (" + domain_ + " error " + std::to_string(code_) + ".)";
}

std::string Error::localizedFailureReason() const { return userInfo_[kErrorFailureReasonKey].stringValue(); }

std::optional<Error> Error::underlyingError() const { return fromValue(userInfo_[kErrorUnderlyingKey]); }

Value Error::toValue() const {
  return Value(Value::Dictionary{{"domain", domain_}, {"code", code_}, {"userInfo", userInfo_}});
}

std::optional<Error> Error::fromValue(const Value& value) {
  if (!value["domain"].isString() || !value["code"].isInteger()) return std::nullopt;
  return Error(value["domain"].stringValue(), value["code"].integerValue(), value["userInfo"]);
}

}  // namespace plat
