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

// What shared objects of a binary list may add, whatever the file's size:
// the parser copies a shared object whole at every reference after the
// first. Every object of the file counts once; these bound the copies, in
// nodes and in bytes of strings and data, far past what any real list
// shares (a writer shares equal values: keys, class entries, equal rows).
constexpr uint64_t kMaxPropertyListCopiedNodes = 262'144;
constexpr uint64_t kMaxPropertyListCopiedBytes = uint64_t{8} << 20;

// False, with the reason in *reason, when the bytes must not be parsed:
// for the binary form a trailer, offset or object that leaves its bounds,
// an unknown object kind, a reference cycle, a dictionary key that is not a
// string free of NUL, nesting past kMaxPropertyListNesting, or shared
// objects whose copies pass the budgets above; for
// the XML form nesting past the limit or a comment, CDATA section,
// declaration or tag left open. True says nothing about other damage,
// which the parser finds.
bool propertyListBytesCanBeParsed(std::string_view bytes, bool binary, std::string* reason);

// The parser files each key of an XML dictionary through a hash table of a
// fixed size, so a dictionary takes time growing with the square of its
// keys (370,000 keys: seconds on end), while it appends array items at
// once. This checks an XML list as above (its closing tags matching too,
// and keys and values alternating in each dictionary) and writes it to
// *out with each dictionary spelled as an array whose first item is <true/>
// and whose keys are strings, each array with <false/> first. The reader
// turns the marked arrays back into dictionaries: a key without a value
// at the end is dropped and a later key replaces an earlier one, as the
// parser does. False, with the reason, where the check refuses.
bool xmlWithDictionariesAsArrays(std::string_view text, std::string* out, std::string* reason);

}  // namespace plat
