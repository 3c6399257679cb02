/*
 * Holds the content of a photo share between the caller and the native app call. The setters check
 * nothing, so a wrong element or count shows up only in validate().
 */
#pragma once
// PZPhotoParams: one to six images to share, with tagged friends and place.

#include <vector>

#include "plaza/dialogs/PZDialogsParams.h"

class PZPhotoParams : public PZDialogsParams {
 public:
  PZPhotoParams() = default;
  // Elements should be images; validate() says when one is not.
  explicit PZPhotoParams(std::vector<PZAppBridgeObject> photos) : photos_(std::move(photos)) {}

  PZAppBridgeObject::Dictionary dictionaryMethodArgs() override;
  std::string methodName() const override { return "share"; }
  std::optional<plat::Error> validate() const override;

  const std::vector<PZAppBridgeObject>& photos() const { return photos_; }
  // Replaces the whole list; a reference obtained earlier from photos() then sees the new content.
  void setPhotos(std::vector<PZAppBridgeObject> photos) { photos_ = std::move(photos); }
  const std::vector<PZGraphValue>& friends() const { return friends_; }
  void setFriends(std::vector<PZGraphValue> friends) { friends_ = std::move(friends); }
  const PZGraphValue& place() const { return place_; }
  void setPlace(PZGraphValue place) { place_ = std::move(place); }
  bool dataFailuresFatal() const { return dataFailuresFatal_; }
  void setDataFailuresFatal(bool fatal) { dataFailuresFatal_ = fatal; }

 private:
  std::vector<PZAppBridgeObject> photos_;
  std::vector<PZGraphValue> friends_;
  PZGraphValue place_;
  // Sent with each call, even when false, whereas an empty photo list is left out.
  bool dataFailuresFatal_ = false;
};
