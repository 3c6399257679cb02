#pragma once
// PZNativeAppBridge: the dialogs library's PZAppBridge. It hands dialog
// calls to the native Plaza or Courier app as URLs of the app's scheme
// (through plat::URLOpener), keeps the calls waiting for a reply, and
// completes them from the reply URL the app opens the program with; a
// sealed reply is opened with the installation's master key, which every
// dispatch carries ("cipher_key", kept in the user defaults).
//
// Made with std::make_shared (a posted dispatch keeps the bridge alive).
//
// Threads: the main thread. dispatchDialogAppCall only posts the dispatch
// to the main queue, so handlers always run there.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "foundation/Error.h"
#include "plaza/core/PZDialogServices.h"
#include "plaza/dialogs/PZAppBridgeTypeToJSONConverter.h"
#include "plaza/dialogs/PZAppCallRecord.h"

class PZAppBridgeScheme;

// The user-defaults key of the master key.
inline constexpr const char* PZAppBridgeCipherKey = "cipher_key";
inline constexpr const char* PZAppBridgeUnprocessedURLKey = "invalid.plaza.sdk:UnprocessedURLKey";
inline constexpr const char* PZAppBridgeSDKVersion = "3.14.1";

class PZNativeAppBridge : public PZAppBridge, public std::enable_shared_from_this<PZNativeAppBridge> {
 public:
  using Params = std::map<std::string, std::string>;
  using CompletionHandler = std::function<void(const PZAppCallRecord::Ptr& call)>;

  // Raises "invalid.plaza.sdk:InvalidOperationException" when no
  // application id is configured.
  PZNativeAppBridge();

  // The installed bridge when it is this kind; otherwise a new one, which is
  // installed (and raises as above without an application id).
  static std::shared_ptr<PZNativeAppBridge> sharedInstance();

  void dispatchDialogAppCall(PZAppCallRecord::Ptr call, std::shared_ptr<PZAppBridgeScheme> scheme,
                             std::shared_ptr<PZSession> session, CompletionHandler handler);
  void performDialogAppCall(const PZAppCallRecord::Ptr& call, const std::shared_ptr<PZAppBridgeScheme>& scheme,
                            std::shared_ptr<PZSession> session, CompletionHandler handler);

  bool handleOpenURL(const std::string& url, const std::string& sourceApplication,
                     const std::shared_ptr<PZSession>& session, FallbackHandler fallbackHandler) override;
  void handleDidBecomeActive() override;

  // The stored master key, or a new one (stored) when there is none or a
  // refresh is asked for. None when a new key cannot be made: a refresh
  // then still removes the stored one.
  static std::optional<std::string> symmetricKeyAndForceRefresh(bool forceRefresh);
  static std::optional<plat::Error> errorFromDictionary(const plat::Value& dictionary);
  // The icon named first under "CFBundleIconFiles" (inside
  // CFBundleIcons/CFBundlePrimaryIcon when present); null when none.
  static plat::Image appIconFromBundleInfo(const plat::Value& info);

  size_t pendingCallCount() const { return pendingAppCalls_.size(); }

 private:
  void invokeForFailedAppCall(const CompletionHandler& handler, const PZAppCallRecord::Ptr& call, const char* message);
  bool processResponse(const Params& params, const std::string& method,
                       const std::shared_ptr<PZSession>& session, const FallbackHandler& fallbackHandler);
  std::optional<Params> decryptUrlQueryParams(const Params& params, const std::string& method) const;
  std::optional<std::string> jsonStringFromDictionary(const PZAppBridgeObject::Dictionary& dictionary) const;
  std::optional<PZAppBridgeObject::Dictionary> dictionaryFromJSONString(const std::string* json) const;
  void stopTrackingCallWithID(const std::string& ID);

  std::map<std::string, PZAppCallRecord::Ptr> pendingAppCalls_;
  std::map<std::string, CompletionHandler> callbacks_;
  PZAppBridgeTypeToJSONConverter jsonConverter_;
  std::string appID_;
  std::string bundleID_;
  std::optional<std::string> appName_;
};
