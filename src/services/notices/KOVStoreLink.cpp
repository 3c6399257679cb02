#include "services/notices/KOVStoreLink.h"

#include <charconv>

namespace {

std::string& domainSetting() {
  static std::string* domain = new std::string("apps.store.example");  // lives until the process ends
  return *domain;
}

bool isLineBreak(char c) { return c == '\n' || c == '\r'; }

}  // namespace

const std::string& KOVStoreLink::storeDomain() { return domainSetting(); }

void KOVStoreLink::setStoreDomain(std::string domain) { domainSetting() = std::move(domain); }

std::optional<int64_t> KOVStoreLink::identifierInLink(std::string_view link) {
  return identifierInLink(link, storeDomain());
}

// The first match of <domain>.+?id(\d*), written out: a regular-expression
// engine that backtracks by recursion could run out of stack on a long
// link from a package.
std::optional<int64_t> KOVStoreLink::identifierInLink(std::string_view link, std::string_view domain) {
  if (domain.empty()) return std::nullopt;
  for (size_t at = link.find(domain); at != std::string_view::npos; at = link.find(domain, at + 1)) {
    size_t from = at + domain.size();
    // At least one character, none of them a line break, before "id".
    for (size_t i = from + 1; i + 2 <= link.size() && !isLineBreak(link[i - 1]); ++i) {
      if (link.compare(i, 2, "id") != 0) continue;
      size_t digits = i + 2, end = digits;
      while (end < link.size() && link[end] >= '0' && link[end] <= '9') ++end;
      int64_t id = 0;
      auto [ptr, ec] = std::from_chars(link.data() + digits, link.data() + end, id);
      if (ec != std::errc() || ptr != link.data() + end || id <= 0) return std::nullopt;
      return id;
    }
  }
  return std::nullopt;
}
