/*
 * Parses UTF-8 text into a plat::Value tree by recursive descent. The scan methods share one
 * cursor, c_, which moves forward towards end_, so a parser handles one text at a time.
 * fragmentWithString checks the encoding, sets the cursor and calls scanValue, which picks a
 * scanner from the first byte; arrays and objects call scanValue again for their members. A method
 * that returns false ends the parse, and its callers may add their own context to the error trace
 * as they unwind.
 */
#include "json/QJJsonParser.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "json/QJDecimal.h"
#include "json/UTF8String.h"

namespace {

// Bytes that end a plain run inside a string: the quote, the backslash and
// the control characters (NUL included: the text does not end at one).
constexpr std::array<bool, 256> kStopBytes = [] {
  // Bytes from 0x80 up stay false, so multi-byte characters are copied as part of a run.
  std::array<bool, 256> stops{};
  for (int b = 0; b < 32; ++b) stops[b] = true;
  stops['"'] = stops['\\'] = true;
  return stops;
}();

bool isWhitespace(char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }
bool isDigit(char ch) { return ch >= '0' && ch <= '9'; }

// Not padded: 9 gives "0x9". The buffer has room for eight hex digits, the prefix and the NUL.
std::string hexCode(unsigned code) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%x", code);
  return buffer;
}

}  // namespace

// The whole text is parsed before the kind is checked, so broken text reports its own parse error
// and a well-formed scalar such as 42 reports the container error.
std::optional<plat::Value> QJJsonParser::objectWithString(std::optional<std::string_view> text) {
  std::optional<plat::Value> value = fragmentWithString(text);
  if (!value) return std::nullopt;
  if (!value->isDictionary() && !value->isArray()) {
    addErrorWithCode(kQJJSONErrorNotContainer, "Valid fragment, but not JSON");
    return std::nullopt;
  }
  return value;
}

std::optional<plat::Value> QJJsonParser::fragmentWithString(std::optional<std::string_view> text) {
  clearErrorTrace();
  if (!text) {
    addErrorWithCode(kQJJSONErrorNoInput, "Input was 'nil'");
    return std::nullopt;
  }
  // Checking everything up front lets the string scanner copy bytes unexamined and meets the
  // precondition of codePointAt. An offset below the size is also a valid index for the message.
  const size_t invalid = invalidUTF8Offset(*text);
  if (invalid != text->size()) {
    // Without the cast to uint8_t, a signed char such as 0xFF would be sign-extended and printed
    // as 0xffffffff.
    addErrorWithCode(kQJJSONErrorInvalidUTF8, "Invalid UTF-8 byte '" + hexCode(static_cast<uint8_t>((*text)[invalid])) +
                                                  "' at offset " + std::to_string(invalid));
    return std::nullopt;
  }
  // A failed parse returns from inside containers without leaveNesting, so the count has to start
  // over here.
  resetDepth();
  c_ = text->data();
  end_ = c_ + text->size();
  plat::Value value;
  if (!scanValue(value)) return std::nullopt;
  skipWhitespace();
  if (!atEnd()) {
    addErrorWithCode(kQJJSONErrorGarbage, "Garbage after JSON");
    return std::nullopt;
  }
  return value;
}

void QJJsonParser::skipWhitespace() noexcept {
  while (c_ != end_ && isWhitespace(*c_)) ++c_;
}

// Skips leading white space only; what follows the value is left to the caller. The first byte is
// consumed here, so the scanners called below start just after it. The literal cases set out
// before they check the spelling, so out means something only when the result is true.
bool QJJsonParser::scanValue(plat::Value& out) {
  skipWhitespace();
  if (atEnd()) {
    addErrorWithCode(kQJJSONErrorEndOfInput, "Unexpected end of string");
    return false;
  }
  switch (*c_++) {
    case '"':
      return scanString(out);
    case '[':
      return scanRestOfArray(out);
    case '{':
      return scanRestOfDictionary(out);
    case 't':
      out = true;
      return scanRestOfLiteral("rue", "Expected 'true'");
    case 'f':
      out = false;
      return scanRestOfLiteral("alse", "Expected 'false'");
    case 'n':
      out = nullptr;
      return scanRestOfLiteral("ull", "Expected 'null'");
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      // Steps back so that the text scanNumber hands on includes the first digit or the minus.
      --c_;
      return scanNumber(out);
    case '+':
      addErrorWithCode(kQJJSONErrorBadNumber, "Leading + disallowed in number");
      return false;
    default:
      addErrorWithCode(kQJJSONErrorBadSyntax, "Unrecognised leading character");
      return false;
  }
}

// Kept out of scanValue so that the frames of nested arrays and objects stay
// small.
[[gnu::noinline]] bool QJJsonParser::scanString(plat::Value& out) {
  std::string text;
  if (!scanRestOfString(text)) return false;
  out = plat::Value(std::move(text));
  return true;
}

// The length is compared first, so the view never reaches past end_. The byte after the literal is
// not examined: "truex" passes here, and fragmentWithString then reports the x as garbage.
bool QJJsonParser::scanRestOfLiteral(std::string_view rest, const char* error) {
  if (static_cast<size_t>(end_ - c_) < rest.size() || std::string_view(c_, rest.size()) != rest) {
    addErrorWithCode(kQJJSONErrorBadSyntax, error);
    return false;
  }
  c_ += rest.size();
  return true;
}

// Starts just after '[' and, on success, leaves the cursor just after ']'. Both an empty array and
// the end of a filled one are recognised at the top of the loop.
bool QJJsonParser::scanRestOfArray(plat::Value& out) {
  if (!enterNesting()) return false;
  plat::Value::Array array;
  array.reserve(8);
  while (!atEnd()) {
    skipWhitespace();
    if (!atEnd() && *c_ == ']') {
      ++c_;
      leaveNesting();
      out = plat::Value(std::move(array));
      return true;
    }
    plat::Value element;
    if (!scanValue(element)) {
      addErrorWithCode(kQJJSONErrorBadSyntax, "Expected value while parsing array");
      return false;
    }
    array.push_back(std::move(element));
    skipWhitespace();
    // A ']' after a comma has to be caught here, since the top of the loop would take it for a
    // normal close and accept "[1,]".
    if (!atEnd() && *c_ == ',') {
      ++c_;
      skipWhitespace();
      if (!atEnd() && *c_ == ']') {
        addErrorWithCode(kQJJSONErrorTrailingComma, "Trailing comma disallowed in array");
        return false;
      }
    }
  }
  // Reached when the text runs out between elements, as in "[1" or "[1,".
  addErrorWithCode(kQJJSONErrorEndOfInput, "End of input while parsing array");
  return false;
}

bool QJJsonParser::scanRestOfDictionary(plat::Value& out) {
  if (!enterNesting()) return false;
  plat::Value::Dictionary dictionary;
  if (atEnd()) {
    addErrorWithCode(kQJJSONErrorEndOfInput, "End of input while parsing object");
    return false;
  }
  while (true) {
    skipWhitespace();
    if (!atEnd() && *c_ == '}') {
      ++c_;
      leaveNesting();
      out = plat::Value(std::move(dictionary));
      return true;
    }
    std::string key;
    // The opening quote is consumed here because scanRestOfString expects to start after it.
    const bool quoted = !atEnd() && *c_ == '"';
    if (quoted) ++c_;
    if (!quoted || !scanRestOfString(key)) {
      addErrorWithCode(kQJJSONErrorBadSyntax, "Object key string expected");
      return false;
    }
    skipWhitespace();
    if (atEnd() || *c_ != ':') {
      addErrorWithCode(kQJJSONErrorBadSyntax, "Expected ':' separating key and value");
      return false;
    }
    ++c_;
    plat::Value value;
    if (!scanValue(value)) {
      // The key is still intact for the message, because it is moved from only after its value has
      // been scanned.
      addErrorWithCode(kQJJSONErrorBadSyntax, "Object value expected for key: " + key);
      return false;
    }
    // A repeated key keeps the later value.
    dictionary.insert_or_assign(std::move(key), std::move(value));
    skipWhitespace();
    if (!atEnd() && *c_ == ',') {
      ++c_;
      skipWhitespace();
      // As in arrays, the top of the loop would otherwise accept the brace after a comma.
      if (!atEnd() && *c_ == '}') {
        addErrorWithCode(kQJJSONErrorTrailingComma, "Trailing comma disallowed in object");
        return false;
      }
    }
    // Without this check the next pass would report "{\"a\":1" as a missing key instead of as the
    // end of the input.
    if (atEnd()) {
      addErrorWithCode(kQJJSONErrorEndOfInput, "End of input while parsing object");
      return false;
    }
  }
}

// Appends the decoded string to out, from just after the opening quote to just past the closing
// one. Plain runs are copied whole and each stop byte is handled singly: for a\nb it appends "a",
// then a newline, then "b" on the next pass.
bool QJJsonParser::scanRestOfString(std::string& out) {
  while (true) {
    const char* run = c_;
    while (c_ != end_ && !kStopBytes[static_cast<uint8_t>(*c_)]) ++c_;
    out.append(run, c_);
    if (atEnd()) {
      addErrorWithCode(kQJJSONErrorControlCharacter, "Unescaped control character '0x0'");
      return false;
    }
    const char ch = *c_++;
    if (ch == '"') return true;
    // With the quote and the backslash ruled out, the only stop bytes left are control characters.
    if (ch != '\\') {
      addErrorWithCode(kQJJSONErrorControlCharacter,
                       "Unescaped control character '" + hexCode(static_cast<uint8_t>(ch)) + "'");
      return false;
    }
    if (atEnd()) {
      addErrorWithCode(kQJJSONErrorEndOfInput, "Unexpected EOF while parsing string");
      return false;
    }
    switch (*c_++) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u':
        if (!scanUnicodeChar(out)) {
          addErrorWithCode(kQJJSONErrorBadUnicodeEscape, "Broken unicode character");
          return false;
        }
        break;
      default:
        // Steps back onto the offending character so that codePointAt can decode all its bytes: a
        // backslash before é is reported as 0xe9, not as the lead byte 0xc3.
        --c_;
        addErrorWithCode(kQJJSONErrorBadEscape, "Illegal escape sequence '" + hexCode(codePointAt(c_, end_)) + "'");
        return false;
    }
    if (atEnd()) {
      addErrorWithCode(kQJJSONErrorEndOfInput, "Unexpected EOF while parsing string");
      return false;
    }
  }
}

bool QJJsonParser::scanUnicodeChar(std::string& out) {
  unsigned high = 0;
  if (!scanHexQuad(high)) {
    addErrorWithCode(kQJJSONErrorBadUnicodeEscape, "Missing hex quad");
    return false;
  }
  if (high >= 0xDC00 && high <= 0xDFFF) {
    addErrorWithCode(kQJJSONErrorBadUnicodeEscape, "Invalid high character in surrogate pair");
    return false;
  }
  if (high < 0xD800 || high > 0xDFFF) {
    appendUTF8(out, high);
    return true;
  }
  unsigned low = 0;
  if (end_ - c_ < 2 || c_[0] != '\\' || c_[1] != 'u' || (c_ += 2, !scanHexQuad(low))) {
    addErrorWithCode(kQJJSONErrorBadUnicodeEscape, "Missing low character in surrogate pair");
    return false;
  }
  if (low < 0xDC00 || low > 0xDFFF) {
    addErrorWithCode(kQJJSONErrorBadUnicodeEscape, "Invalid low surrogate char");
    return false;
  }
  // Each surrogate carries ten bits. For D83D DE00 that is 0x10000 + (0x3D << 10) + 0x200 =
  // 0x1F600.
  appendUTF8(out, 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00));
  return true;
}

// Reads exactly four digits of either case, so out is at most 0xFFFF: "00e9" gives 0xE9. The end
// of the text reads as NUL, which is no hex digit and so fails like any other wrong byte.
bool QJJsonParser::scanHexQuad(unsigned& out) {
  out = 0;
  for (int i = 0; i < 4; ++i) {
    const char ch = atEnd() ? '\0' : *c_;
    unsigned digit;
    if (ch >= '0' && ch <= '9') {
      digit = ch - '0';
    } else if (ch >= 'a' && ch <= 'f') {
      digit = ch - 'a' + 10;
    } else if (ch >= 'A' && ch <= 'F') {
      digit = ch - 'A' + 10;
    } else {
      addErrorWithCode(kQJJSONErrorBadUnicodeEscape, "Missing hex digit in quad");
      return false;
    }
    out = out * 16 + digit;
    ++c_;
  }
  return true;
}

// Checks the JSON grammar only and leaves the conversion to QJDecimal. The cursor stops at the
// first byte that cannot continue the number, so "12]" passes on "12".
bool QJJsonParser::scanNumber(plat::Value& out) {
  const char* start = c_;
  if (*c_ == '-') ++c_;
  // A leading zero must stand alone before any fraction or exponent: "0" and "0.5" pass, "01" does
  // not.
  if (!atEnd() && *c_ == '0') {
    ++c_;
    if (!atEnd() && isDigit(*c_)) {
      addErrorWithCode(kQJJSONErrorBadNumber, "Leading 0 disallowed in number");
      return false;
    }
  } else {
    // Fails only after a minus, since scanValue sends nothing else here without a digit in front.
    if (atEnd() || !isDigit(*c_)) {
      addErrorWithCode(kQJJSONErrorBadNumber, "No digits after initial minus");
      return false;
    }
    while (!atEnd() && isDigit(*c_)) ++c_;
  }
  if (!atEnd() && *c_ == '.') {
    ++c_;
    if (atEnd() || !isDigit(*c_)) {
      addErrorWithCode(kQJJSONErrorBadNumber, "No digits after decimal point");
      return false;
    }
    while (!atEnd() && isDigit(*c_)) ++c_;
  }
  if (!atEnd() && (*c_ == 'e' || *c_ == 'E')) {
    ++c_;
    if (!atEnd() && (*c_ == '+' || *c_ == '-')) ++c_;
    if (atEnd() || !isDigit(*c_)) {
      addErrorWithCode(kQJJSONErrorBadNumber, "No digits after exponent");
      return false;
    }
    while (!atEnd() && isDigit(*c_)) ++c_;
  }
  std::optional<plat::Value> number = QJDecimal::numberWithText(std::string_view(start, c_ - start));
  if (!number) {
    addErrorWithCode(kQJJSONErrorBadNumber, "Failed creating decimal instance");
    return false;
  }
  out = std::move(*number);
  return true;
}
