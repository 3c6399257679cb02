#pragma once
// The parsed attribute string of one model property, and the helpers the
// model-mapping classes share for names made from keys.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct MDProperty;

struct MDPropertyAttributes {
  enum MemoryPolicy : uint32_t { Assign = 0, Retain = 1, Copy = 2 };

  bool readOnly = false;
  bool nonAtomic = false;
  bool weak = false;
  bool collectable = false;
  bool dynamic = false;
  MemoryPolicy memoryPolicy = Assign;
  std::string getter;
  std::string setter;
  // Points into the property's attribute string, which outlives the record.
  std::optional<std::string_view> ivarName;
  // The named class of an object type when it is known; empty otherwise.
  std::string objectClass;
  std::string typeEncoding;
};

// Parses a property's attribute string. Every problem is written to
// standard error; nullptr when the string cannot be used at all.
std::unique_ptr<MDPropertyAttributes> parsePropertyAttributes(const MDProperty& property);

// The length of the type encoding at the start of `text`: 0 when there is
// none, nullopt when it cannot be read.
std::optional<size_t> typeEncodingLength(std::string_view text);

// key + suffix; nullopt for an empty key.
std::optional<std::string> keySelector(std::string_view key, std::string_view suffix);
// prefix + key with its first character upper-cased + suffix; nullopt for an empty key.
std::optional<std::string> capitalizedKeySelector(std::string_view prefix, std::string_view key,
                                                  std::string_view suffix);
