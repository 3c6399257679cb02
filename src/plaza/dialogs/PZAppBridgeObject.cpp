/*
 * Gives typed read access to a variant holding a plain value, an image, an array or a dictionary.
 * An accessor asked for the wrong kind returns a static empty object instead of failing, so
 * callers can read without testing the kind first. The recursive search for images relies on this:
 * on a leaf its loops run over nothing and end.
 */
#include "plaza/dialogs/PZAppBridgeObject.h"

const plat::Value& PZAppBridgeObject::value() const {
  static const plat::Value kNull;
  const auto* value = std::get_if<plat::Value>(&content_);
  return value ? *value : kNull;
}

const plat::Image& PZAppBridgeObject::image() const {
  static const plat::Image kNone;
  const auto* image = std::get_if<plat::Image>(&content_);
  return image ? *image : kNone;
}

const PZAppBridgeObject::Array& PZAppBridgeObject::array() const {
  static const Array kEmpty;
  const auto* array = std::get_if<Array>(&content_);
  return array ? *array : kEmpty;
}

const PZAppBridgeObject::Dictionary& PZAppBridgeObject::dictionary() const {
  static const Dictionary kEmpty;
  const auto* dictionary = std::get_if<Dictionary>(&content_);
  return dictionary ? *dictionary : kEmpty;
}

// The reference points into this object's dictionary or at the static null, so copy the value if
// it must outlive the object.
const plat::Value& PZAppBridgeObject::valueForKey(const std::string& key) const {
  static const plat::Value kNull;
  const auto& entries = dictionary();
  auto it = entries.find(key);
  return it == entries.end() ? kNull : it->second.value();
}

bool PZAppBridgeObject::containsImage() const {
  if (isImage()) return true;
  for (const auto& element : array())
    if (element.containsImage()) return true;
  for (const auto& [key, element] : dictionary())
    if (element.containsImage()) return true;
  return false;
}

plat::Value PZAppBridgeObject::plainValue() const {
  if (isDictionary()) {
    plat::Value::Dictionary plain;
    for (const auto& [key, element] : dictionary())
      if (!element.isImage()) plain[key] = element.plainValue();
    return plain;
  }
  if (isArray()) {
    plat::Value::Array plain;
    // Array positions are kept: an image's value() is null, so [image, "a"] becomes [null, "a"],
    // while a dictionary drops the entry.
    for (const auto& element : array()) plain.push_back(element.plainValue());
    return plain;
  }
  return value();
}
