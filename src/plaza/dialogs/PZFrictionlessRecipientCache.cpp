/*
 * Answers whether app requests may skip their dialog, by passing each question to a shared
 * settings object that holds the list of recipient IDs. The list is filled by hand or by a
 * prefetch, whose reply goes straight to the settings. Just before a request dialog is presented,
 * its parameters are extended and its "to" is checked against the list; the outcome is kept in a
 * flag that the dialog code reads afterwards.
 */
#include "plaza/dialogs/PZFrictionlessRecipientCache.h"

#include <utility>

#include "plaza/core/PZGraphObject.h"
#include "plaza/core/PZSession.h"
#include "plaza/core/PZUtility.h"
#include "plaza/dialogs/Plaza.h"
#include "plaza/dialogs/PZFrictionlessRequestSettings.h"

PZFrictionlessRecipientCache::PZFrictionlessRecipientCache()
    : frictionlessSettings_(std::make_shared<PZFrictionlessRequestSettings>()) {
  // The null facade turns the settings on without starting a load, so the list stays empty until
  // it is set or prefetched.
  frictionlessSettings_->enableWithPlaza(nullptr);
}

PZFrictionlessRecipientCache::~PZFrictionlessRecipientCache() = default;

bool PZFrictionlessRecipientCache::isFrictionlessRecipient(const PZGraphValue& recipient) const {
  return frictionlessSettings_->isFrictionlessEnabledForRecipient(PZUtility::stringPZIDFromObject(recipient));
}

bool PZFrictionlessRecipientCache::areFrictionlessRecipients(const std::vector<PZGraphValue>& recipients) const {
  for (const PZGraphValue& recipient : recipients) {
    if (!isFrictionlessRecipient(recipient)) return false;
  }
  return true;
}

std::vector<std::string> PZFrictionlessRecipientCache::recipientIDs() const {
  return frictionlessSettings_->recipientIDs();
}

void PZFrictionlessRecipientCache::setRecipientIDs(std::vector<std::string> recipientIDs) {
  frictionlessSettings_->updateRecipientCacheWithRecipients(std::move(recipientIDs));
}

void PZFrictionlessRecipientCache::prefetchAndCacheForSession(const std::shared_ptr<PZSession>& session) {
  prefetchAndCacheForSession(session, nullptr);
}

void PZFrictionlessRecipientCache::prefetchAndCacheForSession(const std::shared_ptr<PZSession>& session,
                                                              PZRequest::CompletionHandler handler) {
  // The request isn't held as the settings' active request, so setting the list by hand doesn't
  // stop it: of two overlapping loads, the one that finishes last decides the list.
  auto request = std::make_shared<PZRequest>(session ? session : PZSession::activeSessionIfOpen(),
                                             std::string(Plaza::kFormerRecipientsPath));
  // The settings the load started for take its list, should the cache
  // have gone or changed them meanwhile.
  request->startWithCompletionHandler(
      [settings = frictionlessSettings_, handler = std::move(handler)](
          const std::shared_ptr<PZRequestConnection>& connection, const PZGraphObject::Ptr& result,
          const std::optional<plat::Error>& error) {
        // An error or a missing result is passed as a null value, which empties the list. The
        // update comes before the handler, so the handler already sees the new list.
        settings->updateRecipientCacheWithRequestResult(error || !result ? plat::Value() : result->toValue());
        if (handler) handler(connection, result, error);
      });
}

void PZFrictionlessRecipientCache::webDialogsWillPresentDialog(const std::string& dialog,
                                                               plat::Value::Dictionary& parameters,
                                                               const std::shared_ptr<PZSession>&) {
  if (dialog != "apprequests") return;
  // Both keys overwrite whatever the caller had put under them.
  parameters.insert_or_assign("frictionless", plat::Value("1"));
  parameters.insert_or_assign("get_frictionless_recipients", plat::Value("1"));
  // Cleared first, so a dialog without "to", where the user has yet to pick recipients, doesn't
  // inherit the previous dialog's decision.
  frictionlessShouldMakeViewInvisible_ = false;
  if (const auto to = parameters.find("to"); to != parameters.end()) {
    // With "12, 34" both 12 and 34 must be listed; one unknown ID makes the dialog show.
    frictionlessShouldMakeViewInvisible_ = frictionlessSettings_->isFrictionlessEnabledForRecipients(
        PZFrictionlessRequestSettings::recipientsFromParameter(to->second));
  }
}
