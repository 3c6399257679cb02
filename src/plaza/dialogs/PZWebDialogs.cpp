/*
 * Shows a web dialog and reports how it ended. PZWebDialogs builds the parameters, consults the
 * caller's delegate and hands the view to a PZWebDialogInternalDelegate, which keeps itself alive
 * while the dialog is up. The view's callbacks all pass through completeWithResult, which tells
 * the delegate and then the handler, and the closing callbacks go on to releaseSelfIfNeeded. The
 * requests and feed variants only prepare arguments for the general method.
 */
#include "plaza/dialogs/PZWebDialogs.h"

#include "foundation/RunLoop.h"
#include "plaza/core/PZLogger.h"
#include "plaza/core/PZSession.h"
#include "plaza/core/PZSettings.h"
#include "plaza/core/PZUtility.h"

namespace {

constexpr const char* kRedirectURI = "pzconnect://success";

}  // namespace

PZWebDialogInternalDelegate::~PZWebDialogInternalDelegate() {
  // The dialog may outlive this object, so its link back is cleared.
  if (dialog_) dialog_->setDelegate({});
}

void PZWebDialogInternalDelegate::goRetainYourself() {
  // A deliberate reference cycle, broken in releaseSelfIfNeeded; without a closing callback the
  // object stays alive.
  if (!self_) self_ = shared_from_this();
}

// Drops the handler unrun and detaches the dialog, so it reports nothing further here. Calling it
// again is harmless: every member it touches is then already empty.
void PZWebDialogInternalDelegate::releaseSelfIfNeeded() {
  handler_ = nullptr;
  delegate_.reset();
  if (dialog_) {
    dialog_->setDelegate({});
    dialog_.reset();
  }
  if (self_) {
    // Let go once the current call has returned: the caller still runs in
    // this object.
    plat::RunLoop::current().post([held = std::move(self_)] {});
  }
}

void PZWebDialogInternalDelegate::completeWithResult(PZWebDialogOutcome result, std::optional<std::string> url,
                                                     std::optional<plat::Error> error) {
  // The delegate hears first, while the handler is still pending. The local strong pointer keeps
  // it alive through the call even though the member is reset.
  if (auto delegate = delegate_.lock()) {
    delegate_.reset();  // asked at most once
    delegate->webDialogsWillDismissDialog(dialogMethod_, parameters_, session_, result, url, error);
  }
  if (handler_) {
    PZWebDialogCompletionHandler handler = std::move(handler_);
    handler_ = nullptr;  // runs at most once
    handler(result, url, error);
  }
}

// Reports the result with its URL but doesn't release. If dialogDidComplete follows, it finds
// delegate and handler already used, so the caller gets one result, the one with the URL, and only
// the release is left to do.
void PZWebDialogInternalDelegate::dialogCompleteWithUrl(const std::string& url) {
  completeWithResult(PZWebDialogOutcomeCompleted, url, std::nullopt);
}

void PZWebDialogInternalDelegate::dialogDidNotCompleteWithUrl(const std::optional<std::string>& url) {
  completeWithResult(PZWebDialogOutcomeNotCompleted, url, std::nullopt);
}

void PZWebDialogInternalDelegate::dialogDidComplete(PZDialogView&) {
  completeWithResult(PZWebDialogOutcomeCompleted, std::nullopt, std::nullopt);
  releaseSelfIfNeeded();
}

void PZWebDialogInternalDelegate::dialogDidNotComplete(PZDialogView&) {
  completeWithResult(PZWebDialogOutcomeNotCompleted, std::nullopt, std::nullopt);
  releaseSelfIfNeeded();
}

// Shares the not-completed outcome with a plain cancel; the caller tells them apart by the error
// being set.
void PZWebDialogInternalDelegate::dialogDidFailWithError(PZDialogView&, const plat::Error& error) {
  completeWithResult(PZWebDialogOutcomeNotCompleted, std::nullopt, error);
  releaseSelfIfNeeded();
}

bool PZWebDialogInternalDelegate::dialogShouldOpenURLInExternalBrowser(PZDialogView&, const std::string& url) {
  // The delegate decides while it is alive and no result has been reported; after that the answer
  // is true.
  if (auto delegate = delegate_.lock()) return delegate->webDialogsDialog(dialogMethod_, parameters_, session_, url);
  return true;
}

void PZWebDialogs::presentDialogModallyWithSession(std::shared_ptr<PZSession> session, const std::string& dialog,
                                                   const plat::Value::Dictionary* parameters,
                                                   PZWebDialogCompletionHandler handler,
                                                   std::weak_ptr<PZWebDialogsDelegate> delegate) {
  const std::string url = PZUtility::dialogBaseURL() + dialog;
  plat::Value::Dictionary params{{"display", plat::Value("touch")},
                                 {"sdk", plat::Value(PZSettings::sdkVersion())},
                                 {"redirect_uri", plat::Value(kRedirectURI)},
                                 {"app_id", plat::Value(PZSettings::defaultAppID().value_or(""))}};
  if (parameters) {
    // The caller's entries replace the defaults above, so a "display" of "popup" wins over
    // "touch".
    for (const auto& [key, value] : *parameters) params.insert_or_assign(key, value);
  }
  // Without a session given, the active one is used if open. If there is none either, the dialog
  // goes up without the access token and app ID set below.
  if (!session) session = PZSession::activeSessionIfOpen();
  if (session) {
    const auto& token = session->accessTokenData();
    // Written after the caller's entries so the session wins: with "app_id" 1 from the caller and
    // 2 from the session, 2 is sent. A session without token data gives an empty token.
    params.insert_or_assign("access_token", plat::Value(token ? token->accessToken() : std::string()));
    params.insert_or_assign("app_id", plat::Value(session->appID()));
  }
  // A missing app ID is only logged; the dialog is still shown.
  if (params["app_id"].stringValue().empty()) {
    PZLogger::singleShotLogEntry(PZLoggingBehaviorDeveloperErrors, kNoAppIDLogEntry);
  }
  bool invisible = false;
  std::shared_ptr<PZFrictionlessRequestSettings> frictionless;
  // With no live delegate the view is created visible and without frictionless settings.
  if (auto d = delegate.lock()) {
    d->webDialogsWillPresentDialog(dialog, params, session);
    if (d->supportsFrictionlessDialogs()) {
      invisible = d->frictionlessShouldMakeViewInvisible();
      frictionless = d->frictionlessSettings();
    }
  }
  auto internal = std::make_shared<PZWebDialogInternalDelegate>();
  internal->setDialogMethod(dialog);
  // Takes its copy before params is moved into the view below; the delegate's later callbacks are
  // given this copy.
  internal->setParameters(params);
  internal->setSession(session);
  internal->setHandler(std::move(handler));
  internal->setDelegate(std::move(delegate));
  // The local pointer ends with this function, so the object has to hold itself until the dialog
  // closes.
  internal->goRetainYourself();
  auto view = PZDialogView::create(url, std::move(params), invisible, std::move(frictionless), internal);
  // Set before show(), so that a dialog ending at once can already be detached by
  // releaseSelfIfNeeded.
  internal->setDialog(view);
  view->show();
}

void PZWebDialogs::presentRequestsDialogModallyWithSession(std::shared_ptr<PZSession> session,
                                                           const std::optional<std::string>& message,
                                                           const std::optional<std::string>& title,
                                                           const plat::Value::Dictionary* parameters,
                                                           PZWebDialogCompletionHandler handler,
                                                           std::weak_ptr<PZWebDialogsDelegate> friendCache) {
  // Works on a copy, leaving the caller's dictionary unchanged. A message or title argument
  // replaces an entry of the same key, while an unset one leaves that entry in place.
  plat::Value::Dictionary params = parameters ? *parameters : plat::Value::Dictionary{};
  if (message) params.insert_or_assign("message", plat::Value(*message));
  if (title) params.insert_or_assign("title", plat::Value(*title));
  presentDialogModallyWithSession(std::move(session), "apprequests", &params, std::move(handler),
                                  std::move(friendCache));
}

void PZWebDialogs::presentFeedDialogModallyWithSession(std::shared_ptr<PZSession> session,
                                                       const plat::Value::Dictionary* parameters,
                                                       PZWebDialogCompletionHandler handler) {
  // No delegate is passed here, so the outcome reaches the caller through the handler alone.
  presentDialogModallyWithSession(std::move(session), "feed", parameters, std::move(handler));
}
