#pragma once
// What the property-list reader checks before the parsing library sees the
// bytes. That library recurses while it parses a binary list and while it
// frees a tree, expands shared objects anew at every reference, and aborts
// on a dictionary key holding U+0000; outside bytes that would reach any of
// these are refused here, without recursion.

#include <cstddef>
#include <string>
#include <string_view>

namespace plat {

// Deeper nesting of arrays and dictionaries than any real property list
// has, the outermost container counting as 1.
constexpr size_t kMaxPropertyListNesting = 512;

// False, with the reason in *reason, when the bytes must not be parsed:
// for the binary form a trailer, offset or object that leaves its bounds,
// an unknown object kind, a reference cycle, a dictionary key that is not a
// string free of NUL, nesting past kMaxPropertyListNesting, or shared
// objects expanding to far more nodes than the bytes could spell out; for
// the XML form nesting past the limit or a comment, CDATA section,
// declaration or tag left open. True says nothing about other damage,
// which the parser finds.
bool propertyListBytesCanBeParsed(std::string_view bytes, bool binary, std::string* reason);

}  // namespace plat
