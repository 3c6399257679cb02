#pragma once
// PZLinkShareParams: a link to share, with its texts, thumbnail, tagged
// friends and place. Link and thumbnail must be http or https: the setters
// refuse other URLs (the field is cleared and a developer error logged).

#include <optional>
#include <string>
#include <vector>

#include "plaza/dialogs/PZDialogsParams.h"

class PZLinkShareParams : public PZDialogsParams {
 public:
  using OptionalString = std::optional<std::string>;

  PZLinkShareParams() = default;
  PZLinkShareParams(OptionalString link, OptionalString name, OptionalString caption, OptionalString description,
                    OptionalString picture);

  PZAppBridgeObject::Dictionary dictionaryMethodArgs() override;
  std::string methodName() const override { return "share"; }
  std::optional<plat::Error> validate() const override;

  const OptionalString& link() const { return link_; }
  void setLink(OptionalString link);
  const OptionalString& picture() const { return picture_; }
  void setPicture(OptionalString picture);
  const OptionalString& name() const { return name_; }
  void setName(OptionalString name) { name_ = std::move(name); }
  const OptionalString& caption() const { return caption_; }
  void setCaption(OptionalString caption) { caption_ = std::move(caption); }
  const OptionalString& linkDescription() const { return linkDescription_; }
  void setLinkDescription(OptionalString description) { linkDescription_ = std::move(description); }
  const std::vector<PZGraphValue>& friends() const { return friends_; }
  void setFriends(std::vector<PZGraphValue> friends) { friends_ = std::move(friends); }
  const PZGraphValue& place() const { return place_; }
  void setPlace(PZGraphValue place) { place_ = std::move(place); }
  const OptionalString& ref() const { return ref_; }
  void setRef(OptionalString ref) { ref_ = std::move(ref); }
  bool dataFailuresFatal() const { return dataFailuresFatal_; }
  void setDataFailuresFatal(bool fatal) { dataFailuresFatal_ = fatal; }

  // The URL's scheme is http or https, whatever its case.
  static bool isHTTPURL(const std::string& url);

 private:
  OptionalString link_, name_, caption_, linkDescription_, picture_, ref_;
  std::vector<PZGraphValue> friends_;
  PZGraphValue place_;
  bool dataFailuresFatal_ = false;
};
