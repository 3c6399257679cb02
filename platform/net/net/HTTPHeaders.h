#pragma once
// HTTP header fields: names compared without regard to case, the spelling
// of the first setting kept, fields listed in name order.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace plat {

struct CaseInsensitiveLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept;
};

class HTTPHeaders {
 public:
  using Map = std::map<std::string, std::string, CaseInsensitiveLess>;

  // Nullopt when the field is absent.
  std::optional<std::string> value(std::string_view name) const;
  // Replaces the field; an empty value removes it.
  void set(std::string_view name, std::string value);
  // Appends to the field with ", ", as repeated header lines combine.
  void add(std::string_view name, std::string_view value);
  void remove(std::string_view name);
  bool empty() const { return fields_.empty(); }
  const Map& fields() const { return fields_; }

  friend bool operator==(const HTTPHeaders&, const HTTPHeaders&) = default;

 private:
  Map fields_;
};

// Whether `text` holds a CR or LF, either of which would end a header line
// early and let the rest pose as further fields.
bool hasLineBreak(std::string_view text) noexcept;

// `text` as it goes between the quotes of a header parameter (a form part's
// name or file name): a quote would end it early, so it goes as %22.
std::string quotedParameterText(std::string_view text);

}  // namespace plat
