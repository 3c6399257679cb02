/*
 * Builds each result by copying the elements or entries that stay, so the cost grows with the size
 * of the collection even when nothing changes.
 */
#include "model/MDCollectionAdditions.h"

MDValue md_firstObject(const MDValue::Array& array) { return array.empty() ? MDValue() : array.front(); }

MDValue::Array md_arrayByRemovingObject(const MDValue::Array& array, const MDValue& object) {
  MDValue::Array kept;
  for (const MDValue& element : array) {
    // Order is kept and repeats go too: removing 1 from [1, 2, 1] leaves [2].
    if (!(element == object)) kept.push_back(element);
  }
  return kept;
}

MDValue::Array md_arrayByRemovingFirstObject(const MDValue::Array& array) {
  // The empty case is handled first because begin() + 1 would run past the end.
  return array.empty() ? array : MDValue::Array(array.begin() + 1, array.end());
}

MDValue::Array md_arrayByRemovingLastObject(const MDValue::Array& array) {
  return array.empty() ? array : MDValue::Array(array.begin(), array.end() - 1);
}

MDValue::Dictionary md_dictionaryByAddingEntriesFromDictionary(const MDValue::Dictionary& dictionary,
                                                               const MDValue::Dictionary& added) {
  MDValue::Dictionary result = dictionary;
  // Adding {b: 3, c: 4} to {a: 1, b: 2} gives {a: 1, b: 3, c: 4}; a plain insert would keep b at
  // 2.
  for (const auto& [key, value] : added) result.insert_or_assign(key, value);
  return result;
}

MDValue::Dictionary md_dictionaryByRemovingEntriesWithKeys(const MDValue::Dictionary& dictionary,
                                                           const std::set<std::string, std::less<>>& keys) {
  MDValue::Dictionary result;
  for (const auto& [key, value] : dictionary) {
    if (!keys.count(key)) result.emplace(key, value);
  }
  return result;
}
