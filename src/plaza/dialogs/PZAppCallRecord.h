#pragma once
// PZAppCallRecord: one exchange with a native Plaza app, or one incoming
// app link — the dialogs library's PZAppCall. Calls are equal when their
// IDs are.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "plaza/core/PZAccessTokenData.h"
#include "plaza/core/PZDialogServices.h"
#include "plaza/dialogs/PZAppLinkData.h"
#include "plaza/dialogs/PZDialogsDataRecord.h"

class PZAppCallRecord : public PZAppCall {
 public:
  using Ptr = std::shared_ptr<PZAppCallRecord>;
  using OptionalString = std::optional<std::string>;

  // A new UUID unless an ID is given. With the scheme enforced, none (and a
  // developer-error log entry) when the program's Plaza URL scheme for the
  // application id and suffix (the settings' for absent ones) is not
  // registered.
  static Ptr create(bool enforceScheme = true, OptionalString ID = std::nullopt, const OptionalString& appID = std::nullopt,
                    const OptionalString& urlSchemeSuffix = std::nullopt);

  // An app call carrying the app link data of an opened URL, or none.
  static Ptr appCallFromURL(const std::string& url);

  // The entry points for the host program's application hooks
  // (PZAppCallEntryPoints.cpp). The fallback handler hears what nothing
  // else claimed: app links, replies for calls not pending, tokens in URLs
  // and errors.
  using FallbackHandler = std::function<void(const Ptr& call)>;
  using ErrorHandler = std::function<void(const std::optional<plat::Error>& error)>;
  // Tries in turn the app bridge, the session (the given one, else the
  // active one), a token in the URL and app link data; true when one of
  // them took the URL.
  static bool handleOpenURL(const std::string& url, const std::string& sourceApplication,
                            const std::shared_ptr<PZSession>& session = nullptr, FallbackHandler fallbackHandler = nullptr);
  // The bridge first (pending calls end), then the given session and the
  // active one.
  static void handleDidBecomeActive();
  static void handleDidBecomeActiveWithSession(const std::shared_ptr<PZSession>& session);
  // Once per installation and application id: asks the social network for
  // the app link the user followed before installing, and opens it; the
  // handler (on the main queue) hears an error, or none when nothing was
  // opened. A failed request is asked again next time.
  static void openDeferredAppLink(ErrorHandler handler);
  // The user-defaults key of the deferred app link's fetch for the application.
  static std::string deferredAppLinkKey(const std::string& appID);

  // Opens the session (the active one when none is given, a new active one
  // in place of a closed active one) with the token; false without one.
  static bool tryOpenSession(std::shared_ptr<PZSession> session, const std::optional<PZAccessTokenData>& token);
  // A new call holding the token and the app link data, handed to the
  // handler; false with neither, true without a handler.
  static bool invokeHandler(const FallbackHandler& handler, const std::optional<PZAccessTokenData>& token,
                            std::optional<PZAppLinkData> appLinkData);
  static void invokeHandler(const FallbackHandler& handler, const plat::Error& error);

  std::string ID() const override { return ID_; }
  std::optional<plat::Error> error() const override { return error_; }
  std::shared_ptr<PZDialogsData> dialogData() const override { return dialogData_; }

  const std::shared_ptr<PZDialogsDataRecord>& dialogsData() const { return dialogData_; }
  void setDialogData(std::shared_ptr<PZDialogsDataRecord> data) { dialogData_ = std::move(data); }
  void setError(std::optional<plat::Error> error) { error_ = std::move(error); }
  const std::optional<PZAppLinkData>& appLinkData() const { return appLinkData_; }
  void setAppLinkData(std::optional<PZAppLinkData> data) { appLinkData_ = std::move(data); }
  const std::shared_ptr<PZAccessTokenData>& accessTokenData() const { return accessTokenData_; }
  void setAccessTokenData(std::shared_ptr<PZAccessTokenData> data) { accessTokenData_ = std::move(data); }

  bool isValid() const;
  bool isEqualToAppCall(const PZAppCallRecord& other) const { return this == &other || ID_ == other.ID_; }
  std::string description() const;

 private:
  explicit PZAppCallRecord(std::string ID) : ID_(std::move(ID)) {}

  std::string ID_;
  std::optional<plat::Error> error_;
  std::shared_ptr<PZDialogsDataRecord> dialogData_;
  std::optional<PZAppLinkData> appLinkData_;
  std::shared_ptr<PZAccessTokenData> accessTokenData_;
};
