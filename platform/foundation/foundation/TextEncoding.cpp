/*
 * Converts text between UTF-8 and named character sets or UTF-16, decodes percent escapes and
 * compares texts loosely. The named conversions share one strict routine that fails on what it
 * cannot convert, while the UTF-16 pair substitutes U+FFFD. The loose comparison goes through
 * UTF-16 first, the form ICU normalizes and folds. No state is kept here between calls: converters
 * are opened for each conversion and closed by their owning pointer.
 */
#include "foundation/TextEncoding.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <memory>
#include <vector>

namespace plat {

namespace {

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

Converter openConverter(std::string_view name) {
  if (name.empty()) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  // The name is copied because ICU needs a terminated string, which a view does not promise.
  Converter converter(ucnv_open(std::string(name).c_str(), &status));
  if (U_FAILURE(status)) return nullptr;
  return converter;
}

}  // namespace

bool isKnownTextEncoding(std::string_view name) { return openConverter(name) != nullptr; }

namespace {

// Converts without substitution: what the target cannot hold, or invalid
// input, fails the whole conversion.
std::optional<std::string> convert(std::string_view bytes, std::string_view fromName, std::string_view toName) {
  Converter from = openConverter(fromName);
  Converter to = openConverter(toName);
  if (!from || !to) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  // ICU's default callbacks put a substitute for what they cannot convert and report success; the
  // stop callbacks turn that into an error status.
  ucnv_setToUCallBack(from.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  ucnv_setFromUCallBack(to.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string out(bytes.size() * 3 + 16, '\0');
  for (;;) {
    status = U_ZERO_ERROR;
    char* target = out.data();
    const char* source = bytes.data();
    ucnv_convertEx(to.get(), from.get(), &target, out.data() + out.size(), &source, bytes.data() + bytes.size(),
                   nullptr, nullptr, nullptr, nullptr, true, true, &status);
    // Too small a buffer means starting over from the first byte: source and target are set anew
    // at the top of the loop, and the resets keep state from the failed try out of the next. Ten
    // bytes of input start with room for 46, then 92.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(out.size() * 2);
      ucnv_reset(from.get());
      ucnv_reset(to.get());
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    out.resize(static_cast<size_t>(target - out.data()));
    return out;
  }
}

}  // namespace

std::optional<std::string> decodeText(std::string_view bytes, std::string_view encodingName) {
  return convert(bytes, encodingName, "UTF-8");
}

std::optional<std::string> encodeText(std::string_view text, std::string_view encodingName) {
  return convert(text, "UTF-8", encodingName);
}

std::u16string utf8ToUtf16(std::string_view s) {
  if (s.empty()) return {};
  std::u16string out(s.size(), u'\0');  // never more code units than bytes
  int32_t n = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &n, s.data(),
                       static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string utf16ToUtf8(std::u16string_view s) {
  if (s.empty()) return {};
  std::string out(s.size() * 3, '\0');  // a code unit never takes more than 3 bytes
  int32_t n = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &n, reinterpret_cast<const UChar*>(s.data()),
                     static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<size_t>(n));
  return out;
}

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes `text` into `out`; false at the first malformed escape when
// `strict`, which leaves `out` partly written.
bool decodePercentEscapes(std::string_view text, bool strict, std::string& out) {
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      // Both digits must lie inside the text, so a final "%4" is malformed. "%41" gives 4 * 16 + 1
      // = 65, an "A". Decoded bytes are not scanned again: "%2541" gives "%41".
      const int high = i + 2 < text.size() ? hexDigit(text[i + 1]) : -1;
      const int low = i + 2 < text.size() ? hexDigit(text[i + 2]) : -1;
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
      // Otherwise only the "%" is copied and the next character is looked at afresh: "%%41"
      // becomes "%A".
      if (strict) return false;
    }
    out += text[i];
  }
  return true;
}

}  // namespace

std::string percentDecoded(std::string_view text) {
  std::string out;
  decodePercentEscapes(text, false, out);
  return out;
}

std::optional<std::string> strictPercentDecoded(std::string_view text) {
  std::string out;
  if (!decodePercentEscapes(text, true, out)) return std::nullopt;
  return out;
}

}  // namespace plat

namespace plat {

namespace {

// Decomposed, without combining marks, case-folded.
std::u16string folded(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
  const std::u16string source = utf8ToUtf16(text);
  std::u16string decomposed(source.size() * 4 + 4, u'\0');
  int32_t length = U_FAILURE(status) ? -1
                                     : unorm2_normalize(nfd, source.data(), int32_t(source.size()), decomposed.data(),
                                                        int32_t(decomposed.size()), &status);
  // When ICU fails, the text is compared as it came, case and marks included.
  if (U_FAILURE(status) || length < 0) return source;
  decomposed.resize(size_t(length));
  std::u16string marksless;
  // Decomposing has split "É" into "E" and U+0301, so the mark can be dropped by itself. The walk
  // goes by code points, so that a surrogate pair is classified as one character.
  for (size_t i = 0; i < decomposed.size();) {
    UChar32 c;
    U16_NEXT(decomposed.data(), i, decomposed.size(), c);
    if (u_charType(c) == U_NON_SPACING_MARK) continue;
    UChar units[2];
    int32_t n = 0;
    U16_APPEND_UNSAFE(units, n, c);
    marksless.append(units, size_t(n));
  }
  // Folding can lengthen a text ("ß" becomes "ss"), hence the larger buffer; the 4 extra units
  // keep it non-empty when nothing but marks was there.
  std::u16string out(marksless.size() * 3 + 4, u'\0');
  status = U_ZERO_ERROR;
  length = u_strFoldCase(out.data(), int32_t(out.size()), marksless.data(), int32_t(marksless.size()),
                         U_FOLD_CASE_DEFAULT, &status);
  if (U_FAILURE(status)) return marksless;
  out.resize(size_t(length));
  return out;
}

}  // namespace

bool equalIgnoringCaseAndDiacritics(std::string_view a, std::string_view b) { return folded(a) == folded(b); }

}  // namespace plat
