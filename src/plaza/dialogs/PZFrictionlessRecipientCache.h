#pragma once
// PZFrictionlessRecipientCache: frictionless app requests for the session
// based client. Plugged into PZWebDialogs as the request dialog's delegate,
// it asks every "apprequests" dialog for the frictionless recipients and
// makes the dialog load without showing when all of its "to" recipients
// are among its own. Its settings start enabled with an empty list; a
// prefetch loads the list from "me/apprequestformerrecipients".
//
// Main thread.

#include <memory>
#include <string>
#include <vector>

#include "plaza/core/PZGraphValue.h"
#include "plaza/core/PZRequest.h"
#include "plaza/dialogs/PZViewController.h"
#include "plaza/dialogs/PZWebDialogs.h"

class PZFrictionlessRequestSettings;

class PZFrictionlessRecipientCache : public PZCacheDescriptor, public PZWebDialogsDelegate {
 public:
  PZFrictionlessRecipientCache();
  ~PZFrictionlessRecipientCache() override;

  // The id of a string, a number or a graph object (its "id").
  bool isFrictionlessRecipient(const PZGraphValue& recipient) const;
  // True for none; false at the first that is not.
  bool areFrictionlessRecipients(const std::vector<PZGraphValue>& recipients) const;

  std::vector<std::string> recipientIDs() const;
  void setRecipientIDs(std::vector<std::string> recipientIDs);

  // Loads the list on the session (none: the active one if open). A failed
  // load empties the list; the handler then gets the reply unchanged.
  void prefetchAndCacheForSession(const std::shared_ptr<PZSession>& session) override;
  void prefetchAndCacheForSession(const std::shared_ptr<PZSession>& session, PZRequest::CompletionHandler handler);

  // Only "apprequests": adds the frictionless parameters and decides
  // whether the dialog loads without showing. Others leave everything,
  // the last decision too, as it is.
  void webDialogsWillPresentDialog(const std::string& dialog, plat::Value::Dictionary& parameters,
                                   const std::shared_ptr<PZSession>& session) override;
  bool supportsFrictionlessDialogs() const override { return true; }
  bool frictionlessShouldMakeViewInvisible() override { return frictionlessShouldMakeViewInvisible_; }
  void setFrictionlessShouldMakeViewInvisible(bool invisible) { frictionlessShouldMakeViewInvisible_ = invisible; }
  std::shared_ptr<PZFrictionlessRequestSettings> frictionlessSettings() override { return frictionlessSettings_; }
  void setFrictionlessSettings(std::shared_ptr<PZFrictionlessRequestSettings> settings) {
    frictionlessSettings_ = std::move(settings);
  }

 private:
  bool frictionlessShouldMakeViewInvisible_ = false;
  std::shared_ptr<PZFrictionlessRequestSettings> frictionlessSettings_;
};
