#pragma once
// Copy-with-change helpers for model arrays and dictionaries: each returns a
// new collection and leaves its argument alone.

#include <set>
#include <string>

#include "model/MDValue.h"

// The first element, or nothing for an empty array.
MDValue md_firstObject(const MDValue::Array& array);
// Without every element equal to the object.
MDValue::Array md_arrayByRemovingObject(const MDValue::Array& array, const MDValue& object);
MDValue::Array md_arrayByRemovingFirstObject(const MDValue::Array& array);
MDValue::Array md_arrayByRemovingLastObject(const MDValue::Array& array);
// The argument's value wins on an equal key.
MDValue::Dictionary md_dictionaryByAddingEntriesFromDictionary(const MDValue::Dictionary& dictionary,
                                                               const MDValue::Dictionary& added);
MDValue::Dictionary md_dictionaryByRemovingEntriesWithKeys(const MDValue::Dictionary& dictionary,
                                                           const std::set<std::string, std::less<>>& keys);
