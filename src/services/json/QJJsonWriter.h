#pragma once
// The library's JSON writer: a plat::Value tree to compact or indented text.
//
// Dictionaries, arrays, strings, booleans, integers, finite reals, null and
// QJDecimal's decimals are written as themselves; anything else (data,
// dates) only through the proxy of the options, else error 1. Strings must
// be UTF-8; only the quote, the backslash and control characters are
// escaped. Recurses once per level of nesting, bounded by maxDepth and the
// ceiling.

#include <functional>
#include <optional>
#include <string>

#include "foundation/Value.h"
#include "services/json/QJJsonBase.h"

class QJJsonWriter : public QJJsonBase {
 public:
  // What differs between the clients that share this writer.
  struct Options {
    // Stands for a value's own JSON representation: asked for a value the
    // writer cannot write itself, it answers the value to write in its
    // place, or nullopt when it has none (error 1).
    std::function<std::optional<plat::Value>(const plat::Value&)> proxy;
    // Whether stringWithObject asks the proxy first for a value that is
    // neither a dictionary nor an array, and writes its answer instead.
    bool proxyTopLevelValue = false;
  };

  QJJsonWriter() = default;
  explicit QJJsonWriter(Options options) : options_(std::move(options)) {}

  // A dictionary or an array (error 4 for anything else) as text; nullopt
  // with the error trace on failure.
  std::optional<std::string> stringWithObject(const plat::Value& value);
  // Any value as text.
  std::optional<std::string> stringWithFragment(const plat::Value& value);

  // Keys are always written in code-point order: a plat::Value dictionary
  // keeps them so, which is also the sorted order.
  bool sortKeys() const noexcept { return sortKeys_; }
  void setSortKeys(bool sortKeys) noexcept { sortKeys_ = sortKeys; }
  // One element per line, indented by two spaces per level, " : " after keys.
  bool humanReadable() const noexcept { return humanReadable_; }
  void setHumanReadable(bool humanReadable) noexcept { humanReadable_ = humanReadable; }

 private:
  bool appendValue(const plat::Value& value, std::string& out, bool viaProxy = false);
  bool appendArray(const plat::Value::Array& array, std::string& out);
  bool appendDictionary(const plat::Value::Dictionary& dictionary, std::string& out);
  bool appendString(std::string_view text, std::string& out);
  void indent(std::string& out) const;

  Options options_;
  bool sortKeys_ = false;
  bool humanReadable_ = false;
};
