#pragma once
// PZAppBridgeObject: what the app bridge's arguments and results hold — a
// plain value, an image, or a dictionary or array of such objects. Plain
// values may hold data blocks; images exist only here, since JSON and
// plat::Value carry none.

#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "foundation/Value.h"
#include "graphics/Image.h"

class PZAppBridgeObject {
 public:
  using Array = std::vector<PZAppBridgeObject>;
  using Dictionary = std::map<std::string, PZAppBridgeObject, std::less<>>;

  PZAppBridgeObject() = default;
  PZAppBridgeObject(plat::Value value) : content_(std::move(value)) {}
  PZAppBridgeObject(plat::Image image) : content_(std::move(image)) {}
  PZAppBridgeObject(Array array) : content_(std::move(array)) {}
  PZAppBridgeObject(Dictionary dictionary) : content_(std::move(dictionary)) {}

  bool isValue() const { return std::holds_alternative<plat::Value>(content_); }
  bool isImage() const { return std::holds_alternative<plat::Image>(content_); }
  bool isArray() const { return std::holds_alternative<Array>(content_); }
  bool isDictionary() const { return std::holds_alternative<Dictionary>(content_); }

  // Each reads its own kind; the others give empty or null objects.
  const plat::Value& value() const;
  const plat::Image& image() const;
  const Array& array() const;
  const Dictionary& dictionary() const;

  // A plain value inside a dictionary, null when absent or not plain.
  const plat::Value& valueForKey(const std::string& key) const;

  // The object as a plain value, images left out.
  plat::Value plainValue() const;

  // Whether an image occurs anywhere inside.
  bool containsImage() const;

 private:
  std::variant<plat::Value, plat::Image, Array, Dictionary> content_;
};
