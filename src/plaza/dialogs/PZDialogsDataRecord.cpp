/*
 * Turns the stored results into a plain value and builds a one-string debug text of the whole
 * call.
 */
#include "plaza/dialogs/PZDialogsDataRecord.h"

#include <cstdio>

#include "plaza/core/PZUtility.h"

namespace {

std::string describe(const plat::Value& value) { return PZUtility::simpleJSONEncode(value).value_or("(unprintable)"); }

}  // namespace

std::optional<plat::Value> PZDialogsDataRecord::results() const {
  // Having no results stays distinct from an empty dictionary, which still gives a value.
  if (!results_) return std::nullopt;
  return PZAppBridgeObject(*results_).plainValue();
}

std::string PZDialogsDataRecord::description() const {
  char head[64];
  std::snprintf(head, sizeof head, "<PZDialogsData: %p, method: ", static_cast<const void*>(this));
  std::string text = head;
  text.append(method_.value_or("(null)"));
  if (!arguments_.empty()) text.append("\n arguments: ").append(describe(PZAppBridgeObject(arguments_).plainValue()));
  // Dereferencing is sound here because results() is empty only when results_ is.
  if (results_) text.append("\n results: ").append(describe(*results()));
  if (clientState_) text.append("\n clientState: ").append(describe(plat::Value(*clientState_)));
  return text.append(">");
}
