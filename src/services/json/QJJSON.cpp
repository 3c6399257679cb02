/*
 * Funnels the reading and writing overloads into two three-argument methods, which choose the
 * parser's or writer's call by allowScalar. Both hand their result to finish, which copies that
 * component's trace into the facade before returning.
 */
#include "services/json/QJJSON.h"

QJJSON::QJJSON(QJJsonWriter::Options options) : writer_(std::move(options)) { setMaxDepth(kDefaultMaxDepth); }

void QJJSON::setMaxDepth(unsigned maxDepth) {
  // The qualified call sets the base's own limit; unqualified, it would call this override again
  // without end.
  QJJsonBase::setMaxDepth(maxDepth);
  parser_.setMaxDepth(maxDepth);
  writer_.setMaxDepth(maxDepth);
}

template <class Result>
Result QJJSON::finish(Result result, const QJJsonBase& component, plat::Error* error) {
  // Copied on success too, so the trace of an earlier failure, perhaps the other component's, does
  // not linger.
  setErrorTrace(component.errorTrace());
  // The trace runs from cause to outermost error, hence back(). On success the caller's error is
  // left untouched.
  if (!result && error != nullptr && !errorTrace().empty()) *error = errorTrace().back();
  return result;
}

std::optional<plat::Value> QJJSON::objectWithString(std::optional<std::string_view> text) {
  return objectWithString(text, false, nullptr);
}

std::optional<plat::Value> QJJSON::objectWithString(std::optional<std::string_view> text, bool allowScalar,
                                                    plat::Error* error) {
  // The text 42 yields a value only when allowScalar is true; otherwise the top level must be a
  // dictionary or an array.
  std::optional<plat::Value> value = allowScalar ? parser_.fragmentWithString(text) : parser_.objectWithString(text);
  return finish(std::move(value), parser_, error);
}

std::optional<plat::Value> QJJSON::fragmentWithString(std::optional<std::string_view> text, plat::Error* error) {
  return objectWithString(text, true, error);
}

std::optional<plat::Value> QJJSON::objectWithString(std::optional<std::string_view> text, plat::Error* error) {
  return objectWithString(text, false, error);
}

std::optional<std::string> QJJSON::stringWithObject(const plat::Value& value) {
  return stringWithObject(value, false, nullptr);
}

std::optional<std::string> QJJSON::stringWithObject(const plat::Value& value, bool allowScalar, plat::Error* error) {
  std::optional<std::string> text = allowScalar ? writer_.stringWithFragment(value) : writer_.stringWithObject(value);
  return finish(std::move(text), writer_, error);
}

std::optional<std::string> QJJSON::stringWithFragment(const plat::Value& value, plat::Error* error) {
  return stringWithObject(value, true, error);
}

std::optional<std::string> QJJSON::stringWithObject(const plat::Value& value, plat::Error* error) {
  return stringWithObject(value, false, error);
}
