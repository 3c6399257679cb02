#pragma once
// Regular-expression helpers on strings: replace, extract groups, match.
// Patterns and templates use the usual ICU syntax ("$1" refers to group 1 in
// a template). caseInsensitive ignores case; treatAsOneLine lets "." match
// line separators. A pattern that does not compile gives nullopt (or false).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace KOVRegex {

// The string with every match replaced by the template.
std::optional<std::string> stringByReplacingRegexPattern(std::string_view s, std::string_view pattern,
                                                         std::string_view templ, bool caseInsensitive = false,
                                                         bool treatAsOneLine = false);

// For every match in order, the text of its capture groups 1 to n (the whole
// match is not included; a pattern without groups gives an empty list). A
// group that took no part in a match gives "", so that group g of match m
// always sits at m * n + g - 1.
std::optional<std::vector<std::string>> stringsByExtractingGroupsUsingRegexPattern(std::string_view s,
                                                                                   std::string_view pattern,
                                                                                   bool caseInsensitive = false,
                                                                                   bool treatAsOneLine = false);

// True when the pattern matches anywhere in the string.
bool matchesPatternRegexPattern(std::string_view s, std::string_view pattern, bool caseInsensitive = false,
                                bool treatAsOneLine = false);

}  // namespace KOVRegex
