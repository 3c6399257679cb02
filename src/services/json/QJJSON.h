#pragma once
// The JSON facade: one parser and one writer behind one interface, both
// limited to QJJsonBase::kDefaultMaxDepth levels until told otherwise.
//
// After each call errorTrace() is the trace of the component that did the
// work; where an operation takes an error pointer, a failure stores the
// outermost error there.

#include <optional>
#include <string>
#include <string_view>

#include "foundation/Error.h"
#include "foundation/Value.h"
#include "services/json/QJJsonBase.h"
#include "services/json/QJJsonParser.h"
#include "services/json/QJJsonWriter.h"

class QJJSON : public QJJsonBase {
 public:
  explicit QJJSON(QJJsonWriter::Options options = {});

  std::optional<plat::Value> objectWithString(std::optional<std::string_view> text);
  std::optional<plat::Value> objectWithString(std::optional<std::string_view> text, bool allowScalar,
                                              plat::Error* error);
  std::optional<plat::Value> fragmentWithString(std::optional<std::string_view> text, plat::Error* error);
  std::optional<plat::Value> objectWithString(std::optional<std::string_view> text, plat::Error* error);

  std::optional<std::string> stringWithObject(const plat::Value& value);
  std::optional<std::string> stringWithObject(const plat::Value& value, bool allowScalar, plat::Error* error);
  std::optional<std::string> stringWithFragment(const plat::Value& value, plat::Error* error);
  std::optional<std::string> stringWithObject(const plat::Value& value, plat::Error* error);

  // The parser's; setting sets both.
  unsigned maxDepth() const override { return parser_.maxDepth(); }
  void setMaxDepth(unsigned maxDepth) override;
  bool humanReadable() const noexcept { return writer_.humanReadable(); }
  void setHumanReadable(bool humanReadable) noexcept { writer_.setHumanReadable(humanReadable); }
  bool sortKeys() const noexcept { return writer_.sortKeys(); }
  void setSortKeys(bool sortKeys) noexcept { writer_.setSortKeys(sortKeys); }

 private:
  // Takes over the component's trace and hands out its outermost error.
  template <class Result>
  Result finish(Result result, const QJJsonBase& component, plat::Error* error);

  QJJsonParser parser_;
  QJJsonWriter writer_;
};
