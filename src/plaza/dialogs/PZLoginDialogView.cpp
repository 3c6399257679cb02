/*
 * Turns the end of a web login dialog into one report to the login delegate. show() and the
 * overridden dialog callbacks lead either to pzDialogLogin or, through notLogin(), to
 * pzDialogNotLogin. Both ways share reported_, so the first outcome wins and later ones stay
 * silent. The callbacks hold a strong reference to the dialog, since dismissing it or calling the
 * delegate may drop the last other one.
 */
#include "plaza/dialogs/PZLoginDialogView.h"

#include <chrono>
#include <climits>
#include <cstdlib>

#include "foundation/RunLoop.h"
#include "plaza/core/PZSettings.h"
#include "plaza/core/PZUtility.h"

namespace {

// A lifetime's text as a 32-bit integer: leading blanks and a sign, then
// digits; held at the type's range.
int32_t intValueOf(const std::string& text) {
  // Text without digits gives 0, which dialogDidSucceed() takes as the distant future.
  // "99999999999" fits a long long and is then held at 2147483647 instead of wrapping.
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

}  // namespace

std::shared_ptr<PZLoginDialogView> PZLoginDialogView::create(std::string url, plat::Value::Dictionary loginParams,
                                                             std::weak_ptr<PZLoginDialogDelegate> loginDelegate) {
  auto dialog = std::make_shared<PZLoginDialogView>();
  dialog->configure(std::move(url), std::move(loginParams), false, nullptr, {});
  dialog->loginDelegate_ = std::move(loginDelegate);
  return dialog;
}

void PZLoginDialogView::install() {
  PZLoginDialog::setMaker([](const std::string& url, const plat::Value::Dictionary& loginParams,
                             std::weak_ptr<PZLoginDialogDelegate> delegate) -> std::shared_ptr<PZDialog> {
    return create(url, loginParams, std::move(delegate));
  });
}

void PZLoginDialogView::notLogin(bool cancelled) {
  if (reported_) return;
  // Set before the call, so a delegate that ends the dialog again from inside it is not told
  // twice.
  reported_ = true;
  if (auto delegate = loginDelegate_.lock()) delegate->pzDialogNotLogin(cancelled);
}

void PZLoginDialogView::show() {
  const bool restricted = PZSettings::restrictedTreatment() == PZRestrictedTreatmentYES;
  PZDialogView::show();
  if (!restricted) return;
  // Nothing is shown; the session must not wait for an answer that never
  // comes. It hears on the next turn, after its own call has returned.
  auto keep = self();
  plat::RunLoop::current().post([keep = std::static_pointer_cast<PZLoginDialogView>(keep)] { keep->notLogin(false); });
}

void PZLoginDialogView::dialogDidSucceed(const std::string& url) {
  const auto keep = self();
  const std::optional<std::string> token = getStringFromUrl(url, "access_token=");
  const std::optional<std::string> lifetime = getStringFromUrl(url, "expires_in=");
  std::optional<plat::Value::Date> expiry;
  if (lifetime) {
    const int32_t seconds = intValueOf(*lifetime);
    // "3600" gives a date one hour from now.
    expiry = seconds == 0 ? PZUtility::distantFuture() : PZUtility::currentDate() + std::chrono::seconds(seconds);
  }
  if (!token || token->empty()) {
    dialogDidCancel(url);
    return;
  }
  // An outcome already given suppresses the report alone; the dialog is still dismissed below.
  if (!reported_) {
    reported_ = true;
    if (auto delegate = loginDelegate_.lock()) {
      delegate->pzDialogLogin(*token, expiry, PZUtility::queryParamsDictionaryFromPZURL(url));
    }
  }
  dismissWithSuccess(true, true);
}

void PZLoginDialogView::dialogDidCancel(const std::optional<std::string>&) {
  const auto keep = self();
  // Dismissed before the delegate hears, the reverse of dialogDidSucceed().
  dismissWithSuccess(false, true);
  notLogin(true);
}

void PZLoginDialogView::dialogDidCancelWithError(const plat::Error& error) {
  const auto keep = self();
  PZDialogView::dialogDidCancelWithError(error);
  notLogin(true);
}

void PZLoginDialogView::didFailLoadWithError(plat::WebView& webView, const plat::Error& error) {
  // An ignored error must return before notLogin(), which would use up the one report and silence
  // the real outcome.
  if (isIgnoredLoadError(error)) return;
  const auto keep = self();
  PZDialogView::didFailLoadWithError(webView, error);
  notLogin(false);
}
