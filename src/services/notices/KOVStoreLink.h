#pragma once
// Store links: a link to the store's page of a program carries the
// program's store identifier after the store's domain, as "…id<digits>".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class KOVStoreLink {
 public:
  // The store's domain name; configurable because it is the platform's.
  static const std::string& storeDomain();
  static void setStoreDomain(std::string domain);

  // The identifier in a link: the first "id" at least one character after
  // the first occurrence of the domain (within one line), followed by its
  // digits. None when there is no such place, no digits, or the digits
  // make no positive 64-bit number.
  static std::optional<int64_t> identifierInLink(std::string_view link);
  static std::optional<int64_t> identifierInLink(std::string_view link, std::string_view domain);
};
