#pragma once
// PZLoginDialogView: the inline login dialog (the dialogs library's
// PZLoginDialog; the core's declaration keeps the plain name). A web dialog
// whose success redirect carries "access_token" and "expires_in": the login
// delegate (the session, not kept alive by the dialog) hears
// pzDialogLogin with the token, its expiry (none without "expires_in", the
// distant future for 0) and every parameter of the redirect's query and
// fragment, then the dialog goes.
//
// Every other end reaches the login delegate as pzDialogNotLogin, exactly
// once per dialog: true for the close button, a cancel redirect (with or
// without an error code) and a success redirect without a token; false for
// a failed page load and for restricted treatment, which shows nothing and
// reports on the next turn of the run loop.
//
// Main thread only.

#include <memory>
#include <optional>
#include <string>

#include "plaza/dialogs/PZDialogView.h"

class PZLoginDialogView : public PZDialogView {
 public:
  static std::shared_ptr<PZLoginDialogView> create(std::string url, plat::Value::Dictionary loginParams,
                                                   std::weak_ptr<PZLoginDialogDelegate> loginDelegate);
  // Installs create() as the core's login dialog maker.
  static void install();

  std::shared_ptr<PZLoginDialogDelegate> loginDelegate() const { return loginDelegate_.lock(); }

  void show() override;
  void dialogDidSucceed(const std::string& url) override;
  void dialogDidCancel(const std::optional<std::string>& url) override;
  void dialogDidCancelWithError(const plat::Error& error) override;
  void didFailLoadWithError(plat::WebView& webView, const plat::Error& error) override;

 private:
  void notLogin(bool cancelled);

  std::weak_ptr<PZLoginDialogDelegate> loginDelegate_;
  bool reported_ = false;  // the login delegate has heard the outcome
};
