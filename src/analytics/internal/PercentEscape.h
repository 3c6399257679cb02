#pragma once
// Percent-escaping for both analytics clients' URL parameters.

#include <string>
#include <string_view>

namespace analytics {

// Every byte but letters, digits and "-_.~" as "%XX" (upper-case hex).
std::string percentEscaped(std::string_view text);

}  // namespace analytics
