#pragma once
// What the client core asks of the Plaza dialogs library: the app bridge,
// web dialogs and the inline login dialog with its delegate, app calls and
// their dialog data. The core declares them here and never includes that
// library; the library (or, until it is in, the program's stand-ins)
// installs the implementations at launch. The legacy request delegate is
// declared with the request (PZRequest.h).
//
// Threads: the main thread.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "foundation/Error.h"
#include "foundation/Value.h"

class PZSession;

// The results a dialog of the vendor's app returned.
class PZDialogsData {
 public:
  virtual ~PZDialogsData() = default;
  // None when the app returned none.
  virtual std::optional<plat::Value> results() const = 0;
};

// One call into the vendor's app and its reply.
class PZAppCall {
 public:
  virtual ~PZAppCall() = default;
  virtual std::string ID() const = 0;
  // The error that ended the call, if any.
  virtual std::optional<plat::Error> error() const = 0;
  virtual std::shared_ptr<PZDialogsData> dialogData() const = 0;
};

class PZAppBridge {
 public:
  using FallbackHandler = std::function<void(const std::shared_ptr<PZAppCall>& call)>;

  virtual ~PZAppBridge() = default;
  // True when the URL was an app call (a bridge reply always is); calls the
  // fallback handler with the call it was not waiting for.
  virtual bool handleOpenURL(const std::string& url, const std::string& sourceApplication,
                             const std::shared_ptr<PZSession>& session, FallbackHandler fallbackHandler) = 0;
  // The application became active: calls still waiting for a reply end.
  virtual void handleDidBecomeActive() = 0;

  // The installed bridge; none before one is installed.
  static std::shared_ptr<PZAppBridge> sharedInstance();
  static void setSharedInstance(std::shared_ptr<PZAppBridge> bridge);
};

// A web dialog.
class PZDialog {
 public:
  virtual ~PZDialog() = default;
  // Loads the dialog's page and presents it; under restricted treatment it
  // shows nothing.
  virtual void show() = 0;
};

// What the inline login dialog tells its delegate (the session).
class PZLoginDialogDelegate {
 public:
  virtual ~PZLoginDialogDelegate() = default;
  // The page finished with a token: its expiry (none when the page gave
  // none) and the parameters of the finishing URL's query and fragment.
  virtual void pzDialogLogin(const std::string& accessToken, const std::optional<plat::Value::Date>& expirationDate,
                             const std::map<std::string, std::string>& params) = 0;
  // No token: cancelled by the user (or finished without one) when true, a
  // failed load when false.
  virtual void pzDialogNotLogin(bool cancelled) = 0;
};

class PZLoginDialog {
 public:
  // The delegate is not kept alive by the dialog.
  using Maker = std::function<std::shared_ptr<PZDialog>(const std::string& url, const plat::Value::Dictionary& loginParams,
                                                         std::weak_ptr<PZLoginDialogDelegate> delegate)>;

  PZLoginDialog() = delete;
  // A dialog from the installed maker; none before one is installed.
  static std::shared_ptr<PZDialog> create(const std::string& url, const plat::Value::Dictionary& loginParams,
                                          std::weak_ptr<PZLoginDialogDelegate> delegate);
  static void setMaker(Maker maker);
};
