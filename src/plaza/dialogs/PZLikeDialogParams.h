/*
 * Holds one optional ID and names the dialog method "like"; an unset ID is left out of the
 * arguments and fails validate(), while an empty string counts as set.
 */
#pragma once
// PZLikeDialogParams: the object to like.

#include <optional>
#include <string>

#include "plaza/dialogs/PZDialogsParams.h"

class PZLikeDialogParams : public PZDialogsParams {
 public:
  PZAppBridgeObject::Dictionary dictionaryMethodArgs() override;
  std::string methodName() const override { return "like"; }
  std::optional<plat::Error> validate() const override;

  const std::optional<std::string>& objectID() const { return objectID_; }
  void setObjectID(std::optional<std::string> objectID) { objectID_ = std::move(objectID); }

 private:
  std::optional<std::string> objectID_;
};
