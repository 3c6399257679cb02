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

}  // namespace plat
