#pragma once
// Property lists: XML and binary in, XML out, as plat::Value.
//
// Reading never fails loudly: a missing or damaged file reads as null. The
// reason goes to the caller when it asks for it, else to stderr. Writing is
// atomic: a temporary file in the same directory is renamed over the target,
// so a reader sees the old file or the new one, never half of one.
//
// The XML form keeps dates to the whole second; the binary form keeps
// microseconds.

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/Files.h"
#include "foundation/Value.h"

namespace plat {

enum class PropertyListFormat { Xml, Binary };

// Parses XML or binary property-list bytes. Null on failure, with the reason
// in *reason when given (otherwise the reason is logged).
Value propertyListFromBytes(std::string_view bytes, std::string* reason = nullptr);

// Serialises a value. Fails (empty result, reason as above) when the value
// holds a null anywhere, which has no property-list form.
std::string propertyListBytes(const Value& value, PropertyListFormat format, std::string* reason = nullptr);

// The largest property-list file read: every table, chart, preset and
// setting file here is far smaller, and each is read whole into memory.
inline constexpr uintmax_t kMaxPropertyListBytes = uintmax_t{8} << 20;

// Reads a property-list file in either format. Null when the file is missing,
// unreadable, damaged, not a regular file or larger than
// kMaxPropertyListBytes, with the reason in *reason when given (otherwise
// the reason is logged).
Value readPropertyList(const std::string& path, std::string* reason = nullptr);


// Writes a value as an XML property list, atomically. False on failure, with
// the reason as above; the previous file is then left untouched. A list
// the reader would refuse (past kMaxPropertyListBytes written out, or
// nested too deep) is never written.
bool writePropertyList(const std::string& path, const Value& value, std::string* reason = nullptr,
                       WriteDurability durability = WriteDurability::Synced);

}  // namespace plat
