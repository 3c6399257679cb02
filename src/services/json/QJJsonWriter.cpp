/*
 * Writes a plat::Value tree as JSON by appending to a single string. stringWithFragment resets the
 * error trace and the depth, then appendValue writes scalars itself and passes containers to
 * appendArray and appendDictionary, which call it again for their members. Any failure unwinds the
 * whole recursion, and the partly written string is dropped. The depth count also sets the
 * indentation, so the order of entering, indenting and leaving matters.
 */
#include "services/json/QJJsonWriter.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "services/json/QJDecimal.h"
#include "services/json/UTF8String.h"

namespace {

// The cast matters where char is signed: bytes from 0x80 up would be negative there, and would
// count as control characters.
bool needsEscape(char ch) { return static_cast<uint8_t>(ch) < 0x20 || ch == '"' || ch == '\\'; }

const char* unsupportedText = "JSON serialisation not supported for ";

}  // namespace

std::optional<std::string> QJJsonWriter::stringWithObject(const plat::Value& value) {
  if (!value.isDictionary() && !value.isArray()) {
    if (options_.proxyTopLevelValue && options_.proxy) {
      // Only a container is accepted as a replacement; a scalar answer ends in the same error as
      // no answer.
      if (std::optional<plat::Value> replacement = options_.proxy(value);
          replacement && (replacement->isDictionary() || replacement->isArray())) {
        if (std::optional<std::string> text = stringWithFragment(*replacement)) return text;
      }
    }
    // Drops whatever a failed attempt at the replacement left in the trace, so that only the
    // container error remains.
    clearErrorTrace();
    addErrorWithCode(kQJJSONErrorNotContainer, "Not valid type for JSON");
    return std::nullopt;
  }
  return stringWithFragment(value);
}

std::optional<std::string> QJJsonWriter::stringWithFragment(const plat::Value& value) {
  clearErrorTrace();
  resetDepth();
  std::string out;
  out.reserve(128);
  if (!appendValue(value, out)) return std::nullopt;
  return out;
}

// viaProxy marks a value that is itself a replacement. The mark does not pass down: members of a
// replacement container are written with it false and may ask the proxy themselves.
bool QJJsonWriter::appendValue(const plat::Value& value, std::string& out, bool viaProxy) {
  switch (value.type()) {
    case plat::Value::Type::Dictionary:
      return appendDictionary(value.dictionaryValue(), out);
    case plat::Value::Type::Array:
      return appendArray(value.arrayValue(), out);
    case plat::Value::Type::String:
      return appendString(value.stringValue(), out);
    case plat::Value::Type::Null:
      out += "null";
      return true;
    case plat::Value::Type::Bool:
      out += value.boolValue() ? "true" : "false";
      return true;
    case plat::Value::Type::Integer: {
      // A 64-bit integer takes at most 20 characters. std::to_chars writes no NUL, so the end
      // comes from result.ptr.
      char buffer[24];
      const auto result = std::to_chars(buffer, buffer + sizeof buffer, value.integerValue());
      out.append(buffer, result.ptr);
      return true;
    }
    case plat::Value::Type::Real: {
      const double real = value.realValue();
      if (!std::isfinite(real)) {
        // JSON has no word for these; writing "nan" would hand out text
        // that nothing can read back.
        addErrorWithCode(kQJJSONErrorUnsupportedValue,
                         unsupportedText + std::string(std::isnan(real) ? "nan" : real < 0 ? "-inf" : "inf"));
        return false;
      }
      // The shortest digits that read back as this double. From 1e16 on the
      // plain form may spell out the double's exact integer instead, whose
      // digits are not its shortest ones, so large reals take an exponent.
      char buffer[40];
      const auto result = std::fabs(real) >= 1e16
                              ? std::to_chars(buffer, buffer + sizeof buffer, real, std::chars_format::scientific)
                              : std::to_chars(buffer, buffer + sizeof buffer, real);
      // 3.0 comes out as "3" and gains ".0" below, while 1e16 comes out as "1e+16" and is left
      // alone.
      const std::string_view text(buffer, result.ptr - buffer);
      out += text;
      // Keeps a real a real when read back.
      if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
      return true;
    }
    case plat::Value::Type::Data:
      // Decimals travel as Data values. Data that QJDecimal does not recognise goes on to the
      // proxy, as dates do.
      if (std::optional<std::string_view> decimal = QJDecimal::text(value)) {
        out += *decimal;
        return true;
      }
      break;
    case plat::Value::Type::Date:
      break;
  }
  // A replacement is not asked for a replacement in turn, so a proxy that
  // answers what it was given cannot loop.
  if (!viaProxy && options_.proxy) {
    if (std::optional<plat::Value> replacement = options_.proxy(value)) return appendValue(*replacement, out, true);
  }
  addErrorWithCode(kQJJSONErrorUnsupportedValue, unsupportedText + std::string(plat::Value::typeName(value.type())));
  return false;
}

bool QJJsonWriter::appendArray(const plat::Value::Array& array, std::string& out) {
  if (!enterNesting()) return false;
  out += '[';
  bool first = true;
  for (const plat::Value& element : array) {
    if (!first) out += ',';
    first = false;
    // The depth has already been raised, so elements sit one level deeper than the brackets.
    if (humanReadable_) indent(out);
    if (!appendValue(element, out)) return false;
  }
  // Leaving comes before the indent, which lines the closing bracket up with the line that opened
  // it. An empty array stays "[]" in either style.
  leaveNesting();
  if (humanReadable_ && !array.empty()) indent(out);
  out += ']';
  return true;
}

bool QJJsonWriter::appendDictionary(const plat::Value::Dictionary& dictionary, std::string& out) {
  if (!enterNesting()) return false;
  out += '{';
  bool first = true;
  for (const auto& [key, value] : dictionary) {
    if (!first) out += ',';
    first = false;
    if (humanReadable_) indent(out);
    // Checked before anything of the key is written, which is also why the result of appendString
    // can be ignored below.
    if (invalidUTF8Offset(key) != key.size()) {
      addErrorWithCode(kQJJSONErrorUnsupportedValue, "JSON object key must be string");
      return false;
    }
    appendString(key, out);
    out += humanReadable_ ? " : " : ":";
    if (!appendValue(value, out)) {
      // Each enclosing dictionary adds its own key while unwinding, so the trace names the path to
      // the value that failed.
      addErrorWithCode(kQJJSONErrorUnsupportedValue, "Unsupported value for key " + key + " in object");
      return false;
    }
  }
  leaveNesting();
  if (humanReadable_ && !dictionary.empty()) indent(out);
  out += '}';
  return true;
}

// Writes the text in quotes, copying the stretches between escapes whole; run is where the
// uncopied part starts. For a"b, the quote at index 1 copies "a" and sets run to 2, and the final
// append copies "b".
bool QJJsonWriter::appendString(std::string_view text, std::string& out) {
  if (invalidUTF8Offset(text) != text.size()) {
    addErrorWithCode(kQJJSONErrorUnsupportedValue, unsupportedText + std::string("text that is not UTF-8"));
    return false;
  }
  out += '"';
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (!needsEscape(ch)) continue;
    out.append(text, run, i - run);
    run = i + 1;
    switch (ch) {
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default: {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(static_cast<uint8_t>(ch)));
        out += buffer;
      }
    }
  }
  out.append(text, run, text.size() - run);
  out += '"';
  return true;
}

// Starts a new line with two spaces per level: four at depth 2.
void QJJsonWriter::indent(std::string& out) const {
  out += '\n';
  out.append(2 * depth(), ' ');
}
