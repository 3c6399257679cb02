#pragma once
// The library's JSON parser: UTF-8 bytes to a plat::Value tree.
//
// Objects become dictionaries, arrays arrays, strings strings, true and
// false booleans, null null, and numbers what QJDecimal makes of their text.
// The text ends at its length (a NUL byte is just a byte). Bytes that are not
// UTF-8 are refused with error 13. Vertical tab and form feed count as white
// space, and values inside an array or an object need no comma between them.
// Recurses once per level of nesting, bounded by maxDepth and the ceiling.

#include <optional>
#include <string>
#include <string_view>

#include "foundation/Value.h"
#include "services/json/QJJsonBase.h"

class QJJsonParser : public QJJsonBase {
 public:
  // A dictionary or an array; nullopt with the error trace otherwise (error
  // 4 for any other value). No text (nullopt) is error 12.
  std::optional<plat::Value> objectWithString(std::optional<std::string_view> text);
  // Any one value, alone in the text but for white space.
  std::optional<plat::Value> fragmentWithString(std::optional<std::string_view> text);

 private:
  bool scanValue(plat::Value& out);
  bool scanRestOfArray(plat::Value& out);
  bool scanRestOfDictionary(plat::Value& out);
  bool scanString(plat::Value& out);
  bool scanRestOfString(std::string& out);
  bool scanUnicodeChar(std::string& out);
  bool scanHexQuad(unsigned& out);
  bool scanNumber(plat::Value& out);
  bool scanRestOfLiteral(std::string_view rest, const char* error);
  void skipWhitespace() noexcept;
  bool atEnd() const noexcept { return c_ == end_; }

  const char* c_ = nullptr;
  const char* end_ = nullptr;
};
