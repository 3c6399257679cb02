#pragma once
// PZOpenGraphActionParams: an open graph action to share. Its graph
// objects are flattened into IDs or URLs as far as the chosen protocol
// version allows; objects to be created stay whole, and before version
// 20130410 they are re-marked in place with the older marker.

#include <memory>
#include <optional>
#include <string>

#include "plaza/core/PZGraphObject.h"
#include "plaza/dialogs/PZDialogsParams.h"

class PZAppBridgeScheme;

class PZOpenGraphActionParams : public PZDialogsParams {
 public:
  using OptionalString = std::optional<std::string>;

  PZOpenGraphActionParams() = default;
  PZOpenGraphActionParams(PZGraphObject::Ptr action, OptionalString actionType, OptionalString previewPropertyName)
      : action_(std::move(action)), actionType_(std::move(actionType)), previewPropertyName_(std::move(previewPropertyName)) {}

  PZAppBridgeObject::Dictionary dictionaryMethodArgs() override;
  std::string methodName() const override { return "ogshare"; }
  std::optional<plat::Error> validate() const override;

  const PZGraphObject::Ptr& action() const { return action_; }
  void setAction(PZGraphObject::Ptr action) { action_ = std::move(action); }
  const OptionalString& actionType() const { return actionType_; }
  void setActionType(OptionalString type) { actionType_ = std::move(type); }
  const OptionalString& previewPropertyName() const { return previewPropertyName_; }
  void setPreviewPropertyName(OptionalString name) { previewPropertyName_ = std::move(name); }
  const std::shared_ptr<PZAppBridgeScheme>& bridgeScheme() const { return bridgeScheme_; }
  void setBridgeScheme(std::shared_ptr<PZAppBridgeScheme> scheme) { bridgeScheme_ = std::move(scheme); }

  // Graph objects and plain values hold no images, so an action never does;
  // the answer stays for callers that ask.
  static bool containsUIImages(const PZGraphObject::Ptr&) { return false; }

  plat::Value::Dictionary flattenGraphObjects(PZGraphObject& action);
  PZGraphValue flattenObject(const PZGraphValue& object);
  static PZGraphValue getPostedObjectTypeFromObject(PZGraphObject& object);
  static PZGraphValue getIdOrUrlFromObject(PZGraphObject& object);

 private:
  PZGraphObject::Ptr action_;
  OptionalString actionType_, previewPropertyName_;
  std::shared_ptr<PZAppBridgeScheme> bridgeScheme_;
};
