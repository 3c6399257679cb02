#pragma once
// PZWebDialogs: presents any of the social network's mobile web dialogs for
// a session and reports its outcome once, to a completion handler and an
// optional delegate. PZWebDialogInternalDelegate adapts a dialog's
// callbacks into them and keeps itself alive from presentation to the
// outcome.
//
// Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/Error.h"
#include "foundation/Value.h"
#include "plaza/dialogs/PZDialogView.h"

class PZSession;

enum PZWebDialogOutcome : uint64_t {
  PZWebDialogOutcomeCompleted = 0,
  // Cancelled, closed, refused or failed.
  PZWebDialogOutcomeNotCompleted = 1,
};

using PZWebDialogCompletionHandler = std::function<void(PZWebDialogOutcome result,
                                                        const std::optional<std::string>& resultURL,
                                                        const std::optional<plat::Error>& error)>;

// Every method optional.
class PZWebDialogsDelegate {
 public:
  virtual ~PZWebDialogsDelegate() = default;
  // Before the dialog is built; the parameters may be changed.
  virtual void webDialogsWillPresentDialog(const std::string& /*dialog*/, plat::Value::Dictionary& /*parameters*/,
                                           const std::shared_ptr<PZSession>& /*session*/) {}
  // A link leaves the dialog; false keeps it from opening.
  virtual bool webDialogsDialog(const std::string& /*dialog*/, const plat::Value::Dictionary& /*parameters*/,
                                const std::shared_ptr<PZSession>& /*session*/, const std::string& /*url*/) {
    return true;
  }
  // Once, just before the handler; what it leaves in the three is what the
  // handler gets.
  virtual void webDialogsWillDismissDialog(const std::string& /*dialog*/, const plat::Value::Dictionary& /*parameters*/,
                                           const std::shared_ptr<PZSession>& /*session*/, PZWebDialogOutcome& /*result*/,
                                           std::optional<std::string>& /*url*/,
                                           std::optional<plat::Error>& /*error*/) {}
  // Whether the delegate also supports frictionless dialogs (then the two
  // methods below are asked).
  virtual bool supportsFrictionlessDialogs() const { return false; }
  virtual bool frictionlessShouldMakeViewInvisible() { return false; }
  virtual std::shared_ptr<PZFrictionlessRequestSettings> frictionlessSettings() { return nullptr; }
};

class PZWebDialogInternalDelegate : public PZDialogDelegate,
                                    public std::enable_shared_from_this<PZWebDialogInternalDelegate> {
 public:
  PZWebDialogInternalDelegate() = default;
  ~PZWebDialogInternalDelegate() override;

  // Holds itself until releaseSelfIfNeeded.
  void goRetainYourself();
  void releaseSelfIfNeeded();
  bool isSelfRetained() const { return self_ != nullptr; }
  void completeWithResult(PZWebDialogOutcome result, std::optional<std::string> url, std::optional<plat::Error> error);

  void setHandler(PZWebDialogCompletionHandler handler) { handler_ = std::move(handler); }
  const std::shared_ptr<PZDialogView>& dialog() const { return dialog_; }
  void setDialog(std::shared_ptr<PZDialogView> dialog) { dialog_ = std::move(dialog); }
  const std::string& dialogMethod() const { return dialogMethod_; }
  void setDialogMethod(std::string method) { dialogMethod_ = std::move(method); }
  const plat::Value::Dictionary& parameters() const { return parameters_; }
  void setParameters(plat::Value::Dictionary parameters) { parameters_ = std::move(parameters); }
  const std::shared_ptr<PZSession>& session() const { return session_; }
  void setSession(std::shared_ptr<PZSession> session) { session_ = std::move(session); }
  // Not kept alive.
  void setDelegate(std::weak_ptr<PZWebDialogsDelegate> delegate) { delegate_ = std::move(delegate); }

  void dialogCompleteWithUrl(const std::string& url) override;
  void dialogDidNotCompleteWithUrl(const std::optional<std::string>& url) override;
  void dialogDidComplete(PZDialogView&) override;
  void dialogDidNotComplete(PZDialogView&) override;
  void dialogDidFailWithError(PZDialogView&, const plat::Error& error) override;
  bool dialogShouldOpenURLInExternalBrowser(PZDialogView&, const std::string& url) override;

 private:
  std::shared_ptr<PZWebDialogInternalDelegate> self_;
  PZWebDialogCompletionHandler handler_;
  std::shared_ptr<PZDialogView> dialog_;
  std::string dialogMethod_;
  plat::Value::Dictionary parameters_;
  std::shared_ptr<PZSession> session_;
  std::weak_ptr<PZWebDialogsDelegate> delegate_;
};

class PZWebDialogs {
 public:
  PZWebDialogs() = delete;

  static constexpr const char* kNoAppIDLogEntry =
      "You must specify an app_id via an PZSession, the parameters, or the plist";

  // The dialog base URL and the method; "display", "sdk", "redirect_uri"
  // and "app_id" under the caller's parameters, the session's token and
  // application id over them. The outcome reaches the handler once.
  static void presentDialogModallyWithSession(std::shared_ptr<PZSession> session, const std::string& dialog,
                                              const plat::Value::Dictionary* parameters,
                                              PZWebDialogCompletionHandler handler,
                                              std::weak_ptr<PZWebDialogsDelegate> delegate = {});
  // The "apprequests" dialog; message and title win over the parameters'.
  static void presentRequestsDialogModallyWithSession(std::shared_ptr<PZSession> session,
                                                      const std::optional<std::string>& message,
                                                      const std::optional<std::string>& title,
                                                      const plat::Value::Dictionary* parameters,
                                                      PZWebDialogCompletionHandler handler,
                                                      std::weak_ptr<PZWebDialogsDelegate> friendCache = {});
  static void presentFeedDialogModallyWithSession(std::shared_ptr<PZSession> session,
                                                  const plat::Value::Dictionary* parameters,
                                                  PZWebDialogCompletionHandler handler);
};
