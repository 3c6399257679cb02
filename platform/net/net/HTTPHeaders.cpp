/*
 * Keeps header fields in a map ordered by lower-cased name, so look-ups, replacements and merges
 * find a field however it is spelled, and adds two helpers for text that goes into header lines.
 */
#include "net/HTTPHeaders.h"

#include <algorithm>
#include <cctype>

namespace plat {

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const noexcept {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // std::tolower is undefined for a negative char, hence the casts for bytes above 127.
    return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
  });
}

std::optional<std::string> HTTPHeaders::value(std::string_view name) const {
  auto it = fields_.find(name);
  if (it == fields_.end()) return std::nullopt;
  return it->second;
}

void HTTPHeaders::set(std::string_view name, std::string value) {
  if (value.empty()) {
    remove(name);
    return;
  }
  auto it = fields_.find(name);
  if (it == fields_.end()) {
    fields_.emplace(std::string(name), std::move(value));
  } else {
    it->second = std::move(value);
  }
}

void HTTPHeaders::add(std::string_view name, std::string_view value) {
  auto it = fields_.find(name);
  if (it == fields_.end()) {
    fields_.emplace(std::string(name), std::string(value));
  } else {
    // "a" and then "b" give "a, b". Unlike set(), an empty value removes nothing here.
    it->second.append(", ").append(value);
  }
}

void HTTPHeaders::remove(std::string_view name) {
  auto it = fields_.find(name);
  if (it != fields_.end()) fields_.erase(it);
}

bool hasLineBreak(std::string_view text) noexcept { return text.find_first_of("\r\n") != std::string_view::npos; }

std::string quotedParameterText(std::string_view text) {
  std::string out;
  // A lower bound: each quote grows to three characters, so a"b becomes a%22b.
  out.reserve(text.size());
  for (char c : text) {
    if (c == '"') {
      out += "%22";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace plat
