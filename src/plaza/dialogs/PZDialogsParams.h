#pragma once
// PZDialogsParams: what a native dialog is to share or like. Each kind
// names its dialog method, checks itself before dispatch and gives the
// method arguments that travel to the native app.

#include <optional>
#include <string>
#include <vector>

#include "foundation/Error.h"
#include "plaza/core/PZGraphValue.h"
#include "plaza/dialogs/PZAppBridgeObject.h"

// The reason under the validation error's user info.
inline constexpr const char* PZDialogReasonKey = "invalid.plaza.sdk:DialogReasonKey";
inline constexpr const char* PZDialogInvalidShareParameters = "DialogInvalidShareParameters";
inline constexpr const char* PZDialogInvalidOpenGraphActionParameters = "DialogInvalidOpenGraphActionParameters";
inline constexpr const char* PZDialogInvalidOpenGraphObject = "DialogInvalidOpenGraphObject";
inline constexpr const char* PZDialogInvalidLikeObjectID = "DialogInvalidLikeObjectID";

class PZDialogsParams {
 public:
  virtual ~PZDialogsParams() = default;
  virtual PZAppBridgeObject::Dictionary dictionaryMethodArgs() = 0;
  virtual std::string methodName() const = 0;
  // None when the parameters can be dispatched.
  virtual std::optional<plat::Error> validate() const { return std::nullopt; }

  // An error of the library's domain, code 7, with the reason and (when
  // given) the failure message.
  static plat::Error validationError(const std::string& reason, const std::optional<std::string>& message);
  // A friend's or place's ID as the native apps expect it: a dictionary's
  // (or graph object's) "id", text or a number's decimal digits, else the
  // object's own text.
  static std::string pzIDFromObject(const PZGraphValue& object);
  // "tags" (the friends' IDs, in order) and "place", each when given.
  static void addTagsAndPlace(PZAppBridgeObject::Dictionary& args, const std::vector<PZGraphValue>& friends,
                              const PZGraphValue& place);
};
