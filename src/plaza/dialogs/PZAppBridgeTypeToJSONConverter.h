#pragma once
// PZAppBridgeTypeToJSONConverter: makes the app bridge's arguments fit into
// JSON by turning every image and data block into a JSON-ready record, and
// turns such records in a reply back into images and data.
//
// Record: {"isBase64": true, "tag": "png" | "data" | "",
// "pzAppBridgeType_jsonReadyValue": base64 text}. Images go as JPEG (at the
// settings' JPEG quality) although the tag says "png": the native apps read
// either format. A reply's record may instead carry "isPasteboard" and name
// a pasteboard — a slot of the shared plat::SlotStore holding the bytes —
// which is read once and then freed.
//
// Walks stop below kMaximumDepth levels: deeper parts convert to nothing.

#include <optional>
#include <string>

#include "foundation/Value.h"
#include "plaza/dialogs/PZAppBridgeObject.h"

class PZAppBridgeTypeToJSONConverter {
 public:
  static constexpr int kMaximumDepth = 64;

  plat::Value::Dictionary jsonDictionaryFromDictionaryWithAppBridgeTypes(const PZAppBridgeObject::Dictionary& dictionary) const;
  PZAppBridgeObject::Dictionary dictionaryWithAppBridgeTypesFromJSONDictionary(const plat::Value::Dictionary& dictionary) const;

  // The walks; none where the object converts to nothing.
  std::optional<plat::Value> convertedObjectToJSON(const PZAppBridgeObject& object, int depth = 0) const;
  std::optional<PZAppBridgeObject> convertedObjectFromJSON(const plat::Value& object, int depth = 0) const;

  static plat::Value jsonFromData(const plat::Value::Data& data, const std::optional<std::string>& tag);
  // The image or data a record stands for; none when its bytes cannot be had.
  static std::optional<PZAppBridgeObject> appBridgeTypeFromJSON(const plat::Value& record);

  // The slot store directory holding named pasteboards; empty is the
  // store's default directory.
  static void setPasteboardDirectory(std::string directory);
};
