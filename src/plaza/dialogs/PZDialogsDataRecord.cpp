#include "plaza/dialogs/PZDialogsDataRecord.h"

#include <cstdio>

#include "plaza/core/PZUtility.h"

namespace {

plat::Value plainValue(const PZAppBridgeObject& object) {
  if (object.isDictionary()) {
    plat::Value::Dictionary plain;
    for (const auto& [key, element] : object.dictionary())
      if (!element.isImage()) plain[key] = plainValue(element);
    return plain;
  }
  if (object.isArray()) {
    plat::Value::Array plain;
    for (const auto& element : object.array()) plain.push_back(plainValue(element));
    return plain;
  }
  return object.value();
}

std::string describe(const plat::Value& value) { return PZUtility::simpleJSONEncode(value).value_or("(unprintable)"); }

}  // namespace

std::optional<plat::Value> PZDialogsDataRecord::results() const {
  if (!results_) return std::nullopt;
  return plainValue(PZAppBridgeObject(*results_));
}

std::string PZDialogsDataRecord::description() const {
  char head[64];
  std::snprintf(head, sizeof head, "<PZDialogsData: %p, method: ", static_cast<const void*>(this));
  std::string text = head;
  text.append(method_.value_or("(null)"));
  if (!arguments_.empty()) text.append("\n arguments: ").append(describe(plainValue(PZAppBridgeObject(arguments_))));
  if (results_) text.append("\n results: ").append(describe(*results()));
  if (clientState_) text.append("\n clientState: ").append(describe(plat::Value(*clientState_)));
  return text.append(">");
}
