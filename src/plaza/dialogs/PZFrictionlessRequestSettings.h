#pragma once
// PZFrictionlessRequestSettings: the recipients to whom app requests may go
// without showing the request dialog (friends who have had requests from the
// application before). The list comes whole from the Graph path
// "me/apprequestformerrecipients" (the settings are that request's legacy
// delegate) or from a request dialog's success redirect, and each load
// replaces it whole. At most one loading request is held.
//
// Main thread.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Value.h"
#include "plaza/core/PZRequest.h"

class Plaza;

class PZFrictionlessRequestSettings : public PZRequestDelegate {
 public:
  PZFrictionlessRequestSettings() = default;
  // Drops the active request (clearing its delegate).
  ~PZFrictionlessRequestSettings() override;
  PZFrictionlessRequestSettings(const PZFrictionlessRequestSettings&) = delete;
  PZFrictionlessRequestSettings& operator=(const PZFrictionlessRequestSettings&) = delete;

  const std::vector<std::string>& allowedRecipients() const { return allowedRecipients_; }
  void setAllowedRecipients(std::vector<std::string> recipients) { allowedRecipients_ = std::move(recipients); }
  const std::vector<std::string>& recipientIDs() const { return allowedRecipients_; }

  const std::shared_ptr<PZRequest>& activeRequest() const { return activeRequest_; }
  // A different request replaces the held one, whose delegate is cleared.
  void setActiveRequest(std::shared_ptr<PZRequest> request);

  // Starts off; once on it stays on.
  bool enabled() const { return enabled_; }
  // Turns the settings on; the first time, a facade given reloads the list.
  void enableWithPlaza(Plaza* plaza);
  // Loads the list through the facade's request for the former recipients,
  // held as the active request.
  void reloadRecipientCacheWithPlaza(Plaza& plaza);

  // The recipients of a request dialog's "to": its text decoded as a JSON
  // array, else split at every ",". A value that is an array already is
  // taken as it is; anything else names none.
  static plat::Value::Array recipientsFromParameter(const plat::Value& to);

  // Drops the active request and takes the ids as the whole list.
  void updateRecipientCacheWithRecipients(std::vector<std::string> recipients);
  // Drops the active request and takes the "recipient_id" of every element
  // of the result's "data", in order, as the whole list. An element without
  // one (or that is no object) is skipped; a numeric id counts by its text.
  // No "data" leaves the list empty.
  void updateRecipientCacheWithRequestResult(const plat::Value& result);

  // Whether the id, trimmed of spaces and tabs at both ends, equals an
  // allowed recipient exactly. Does not look at enabled().
  bool isFrictionlessEnabledForRecipient(std::string_view recipient) const;
  // Whether every element (a string, or a number taken by its text) is
  // frictionless; true for none. Any other element throws plat::Exception
  // "NSInvalidArgumentException" ("items in pzids must be NSString or
  // NSNumber", user info {"invalid class": the element's class}).
  bool isFrictionlessEnabledForRecipients(const plat::Value::Array& recipients) const;

  // The legacy request delegate: a load replaces the list, a failure drops
  // the request and keeps the list.
  uint32_t respondsTo() const override { return RespondsToDidLoad | RespondsToDidFailWithError; }
  void requestDidLoad(PZRequest& request, const plat::Value& result) override;
  void requestDidFailWithError(PZRequest& request, const plat::Error& error) override;

 private:
  std::vector<std::string> allowedRecipients_;
  std::shared_ptr<PZRequest> activeRequest_;
  bool enabled_ = false;
};
