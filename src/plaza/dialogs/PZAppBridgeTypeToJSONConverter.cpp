/*
 * Converts bridge arguments to JSON and replies back by two mirrored recursive walks, which swap
 * images and data blocks for tagged records and the reverse. A part that cannot be converted
 * yields none, and its container decides what that means: a dictionary drops the key, an array
 * stores null so that later elements keep their index. The walks keep no state of their own; the
 * only shared state is the pasteboard directory, guarded by a mutex. Reading a reply can have a
 * side effect, since a named pasteboard is removed once read.
 */
#include "plaza/dialogs/PZAppBridgeTypeToJSONConverter.h"

#include <mutex>

#include "plaza/core/PZBase64.h"
#include "plaza/core/PZSettings.h"
#include "sys/SlotStore.h"

namespace {

constexpr const char* kJSONReadyValueKey = "pzAppBridgeType_jsonReadyValue";
constexpr const char* kIsBase64Key = "isBase64";
constexpr const char* kIsPasteboardKey = "isPasteboard";
constexpr const char* kTagKey = "tag";
constexpr const char* kImageTag = "png";
constexpr const char* kDataTag = "data";

std::mutex gPasteboardMutex;
std::string gPasteboardDirectory;  // guarded by gPasteboardMutex

std::optional<std::vector<uint8_t>> takePasteboard(const std::string& name) {
  std::string directory;
  {
    // The lock covers only the copy of the directory name, so the store is opened and read without
    // holding it.
    std::lock_guard lock(gPasteboardMutex);
    directory = gPasteboardDirectory.empty() ? plat::SlotStore::defaultDirectory() : gPasteboardDirectory;
  }
  auto store = plat::SlotStore::open(directory);
  if (!store) return std::nullopt;
  auto bytes = store->read(name);
  if (!bytes) return std::nullopt;
  // A pasteboard handed over by a reply is read once.
  store->remove(name);
  return std::vector<uint8_t>(bytes->begin(), bytes->end());
}

}  // namespace

void PZAppBridgeTypeToJSONConverter::setPasteboardDirectory(std::string directory) {
  std::lock_guard lock(gPasteboardMutex);
  gPasteboardDirectory = std::move(directory);
}

plat::Value PZAppBridgeTypeToJSONConverter::jsonFromData(const plat::Value::Data& data, const std::optional<std::string>& tag) {
  plat::Value::Dictionary record;
  record[kIsBase64Key] = true;
  record[kTagKey] = tag.value_or("");
  record[kJSONReadyValueKey] = PZBase64StringFromBytes(data);
  return record;
}

std::optional<PZAppBridgeObject> PZAppBridgeTypeToJSONConverter::appBridgeTypeFromJSON(const plat::Value& record) {
  if (!record.isDictionary()) return std::nullopt;
  const plat::Value& value = record[kJSONReadyValueKey];
  std::optional<std::vector<uint8_t>> bytes;
  // The presence of the key decides, not its value, and base64 takes precedence when both keys are
  // there. A record with neither key, or whose value is not a string, leaves bytes unset and gives
  // none.
  if (record.find(kIsBase64Key)) {
    if (value.isString()) bytes = PZBase64DataFromString(value.stringValue());
  } else if (record.find(kIsPasteboardKey)) {
    if (value.isString()) bytes = takePasteboard(value.stringValue());
  }
  if (!bytes) return std::nullopt;
  const plat::Value& tag = record[kTagKey];
  // Only the image tag leads to decoding; a missing, empty or other tag yields the raw bytes as
  // data.
  if (tag.isString() && tag.stringValue() == kImageTag) {
    plat::Image image = plat::Image::fromData(*bytes);
    // Undecodable image bytes give none rather than falling back to data, so a caller never finds
    // data where the tag promised an image.
    if (image.isNull()) return std::nullopt;
    return PZAppBridgeObject(std::move(image));
  }
  return PZAppBridgeObject(plat::Value(std::move(*bytes)));
}

std::optional<plat::Value> PZAppBridgeTypeToJSONConverter::convertedObjectToJSON(const PZAppBridgeObject& object,
                                                                                 int depth) const {
  // The root is depth 0, so levels 0 to 63 convert and anything at 64 gives none. This bounds the
  // recursion on deeply nested input.
  if (depth >= kMaximumDepth) return std::nullopt;
  if (object.isImage()) {
    auto jpeg = object.image().jpegData(PZSettings::defaultJPEGCompressionQuality());
    if (jpeg.empty()) return std::nullopt;
    return jsonFromData(jpeg, kImageTag);
  }
  if (object.isDictionary()) {
    plat::Value::Dictionary converted;
    for (const auto& [key, element] : object.dictionary()) {
      if (auto value = convertedObjectToJSON(element, depth + 1)) converted[key] = std::move(*value);
    }
    return plat::Value(std::move(converted));
  }
  if (object.isArray()) {
    plat::Value::Array converted;
    for (const auto& element : object.array()) converted.push_back(convertedObjectToJSON(element, depth + 1).value_or(plat::Value()));
    return plat::Value(std::move(converted));
  }
  // Plain values need their own walk, because data blocks may sit inside nested plain dictionaries
  // and arrays. Each element is wrapped in a temporary PZAppBridgeObject by the implicit
  // constructor, so the same function handles it.
  const plat::Value& value = object.value();
  if (value.isData()) return jsonFromData(value.dataValue(), kDataTag);
  if (value.isDictionary()) {
    plat::Value::Dictionary converted;
    for (const auto& [key, element] : value.dictionaryValue()) {
      if (auto inner = convertedObjectToJSON(element, depth + 1)) converted[key] = std::move(*inner);
    }
    return plat::Value(std::move(converted));
  }
  if (value.isArray()) {
    plat::Value::Array converted;
    for (const auto& element : value.arrayValue()) converted.push_back(convertedObjectToJSON(element, depth + 1).value_or(plat::Value()));
    return plat::Value(std::move(converted));
  }
  return value;
}

std::optional<PZAppBridgeObject> PZAppBridgeTypeToJSONConverter::convertedObjectFromJSON(const plat::Value& object,
                                                                                       int depth) const {
  if (depth >= kMaximumDepth) return std::nullopt;
  if (object.isDictionary()) {
    // Must come before the ordinary walk: any dictionary with this key counts as a record, and its
    // other entries are not kept. If the record is unusable, the parent dictionary loses that key.
    if (object.find(kJSONReadyValueKey)) return appBridgeTypeFromJSON(object);
    // Nested containers come back as bridge dictionaries and arrays, not as plain values, so they
    // are read through dictionary() and array(); value() on them is null.
    PZAppBridgeObject::Dictionary converted;
    for (const auto& [key, element] : object.dictionaryValue()) {
      if (auto inner = convertedObjectFromJSON(element, depth + 1)) converted[key] = std::move(*inner);
    }
    return PZAppBridgeObject(std::move(converted));
  }
  if (object.isArray()) {
    PZAppBridgeObject::Array converted;
    for (const auto& element : object.arrayValue())
      converted.push_back(convertedObjectFromJSON(element, depth + 1).value_or(PZAppBridgeObject()));
    return PZAppBridgeObject(std::move(converted));
  }
  return PZAppBridgeObject(object);
}

plat::Value::Dictionary PZAppBridgeTypeToJSONConverter::jsonDictionaryFromDictionaryWithAppBridgeTypes(
    const PZAppBridgeObject::Dictionary& dictionary) const {
  auto converted = convertedObjectToJSON(PZAppBridgeObject(dictionary));
  return converted ? converted->dictionaryValue() : plat::Value::Dictionary{};
}

PZAppBridgeObject::Dictionary PZAppBridgeTypeToJSONConverter::dictionaryWithAppBridgeTypesFromJSONDictionary(
    const plat::Value::Dictionary& dictionary) const {
  auto converted = convertedObjectFromJSON(plat::Value(dictionary));
  // If the whole reply is itself a record, the result is an image or data, and dictionary() then
  // gives an empty dictionary.
  return converted ? converted->dictionary() : PZAppBridgeObject::Dictionary{};
}
