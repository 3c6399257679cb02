#pragma once
// Text in named character sets (IANA names such as "ISO-8859-1"), through ICU.

#include <optional>
#include <string>
#include <string_view>

namespace plat {

// True when the name (any case, any alias ICU knows) is a character set.
bool isKnownTextEncoding(std::string_view name);

// Decodes bytes in the named character set into UTF-8; nullopt when the
// name is unknown or the bytes are not valid in it.
std::optional<std::string> decodeText(std::string_view bytes, std::string_view encodingName);

// Encodes UTF-8 text in the named character set; nullopt when the name is
// unknown or the text holds a character the set cannot represent.
std::optional<std::string> encodeText(std::string_view text, std::string_view encodingName);

// UTF-8 to UTF-16 and back; invalid input becomes U+FFFD.
std::u16string utf8ToUtf16(std::string_view s);
std::string utf16ToUtf8(std::u16string_view s);

// Whether two texts are equal ignoring case and diacritics ("É" matches
// "e"): both are decomposed, stripped of combining marks and case-folded.
bool equalIgnoringCaseAndDiacritics(std::string_view a, std::string_view b);

// Percent escapes ("%XX") turned into their bytes; a "%" not followed by two
// hex digits stays as it is.
std::string percentDecoded(std::string_view text);

// The same, but nullopt when a "%" is not followed by two hex digits.
std::optional<std::string> strictPercentDecoded(std::string_view text);

}  // namespace plat
