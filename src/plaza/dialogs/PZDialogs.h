#pragma once
// PZDialogs: the host program's front door to the share, message and like
// dialogs that run in the native Plaza app or Courier app. For each kind it
// offers a test (canPresent…) and ways to present it: the parameters are
// checked, an app call is built and handed to the app bridge, and every
// attempt logs one implicit app event ("pz_dialog_outcome": "Completed" when
// a call was made, "Failed" otherwise).
//
// A present… operation returns the call it dispatched, or none; the handler
// then hears the call's end (results or error) through the bridge. A dialog
// whose native app is missing returns none and calls no handler. Under
// restricted treatment the Plaza app's dialogs return none and their
// handler gets code 15 on the main queue; Courier's check no restriction.
//
// There is no system share sheet here: the run-time look-up of its compose
// view never finds one, so the OS-integrated share dialog answers "cannot
// be shown" (2) with the "DialogNotSupported" reason and its test is false.
//
// Threads: the main thread. Class operations only; no state.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Error.h"
#include "foundation/Value.h"
#include "plaza/dialogs/PZAppBridgeObject.h"
#include "plaza/dialogs/PZAppCallRecord.h"

class PZAppBridgeScheme;
class PZDialogsParams;
class PZGraphObject;
class PZLikeDialogParams;
class PZLinkShareParams;
class PZOpenGraphActionParams;
class PZPhotoParams;
class PZSession;
namespace plat {
class UIViewController;
}

// The share sheet's results.
enum PZOSIntegratedShareDialogResult : int {
  PZOSIntegratedShareDialogResultSucceeded = 0,
  PZOSIntegratedShareDialogResultCancelled = 1,
  PZOSIntegratedShareDialogResultError = 2,
};

// Restricted treatment forbids the dialog (code of the client's domain).
inline constexpr int PZErrorDialogRestricted = 15;
// A dialog that cannot be shown, or parameters it refuses.
inline constexpr int PZErrorDialog = 7;
inline constexpr const char* PZDialogNotSupported = "invalid.plaza.sdk:DialogNotSupported";
inline constexpr const char* PZDialogCantBeDisplayed = "invalid.plaza.sdk:DialogCantBeDisplayed";

class PZDialogs {
 public:
  using OptionalString = std::optional<std::string>;
  using ClientState = std::optional<plat::Value::Dictionary>;
  using Results = std::optional<PZAppBridgeObject::Dictionary>;
  // The call (none when no call was made), its results and its error.
  using AppCallHandler =
      std::function<void(const PZAppCallRecord::Ptr& call, const Results& results, const std::optional<plat::Error>& error)>;
  using ShareDialogHandler = std::function<void(PZOSIntegratedShareDialogResult result, const std::optional<plat::Error>& error)>;
  using Photos = std::vector<PZAppBridgeObject>;
  using Action = std::shared_ptr<PZGraphObject>;

  PZDialogs() = delete;

  // Whether the dialog can be presented now.
  static bool canPresentShareDialogWithParams(const PZLinkShareParams& params);
  static bool canPresentShareDialogWithPhotos();
  static bool canPresentShareDialogWithOpenGraphActionParams(const PZOpenGraphActionParams& params);
  static bool canPresentLikeDialog();
  static bool canPresentMessageDialogWithParams(const PZLinkShareParams& params);
  static bool canPresentMessageDialogWithPhotos();
  static bool canPresentMessageDialogWithOpenGraphActionParams(const PZOpenGraphActionParams& params);
  static bool canPresentOSIntegratedShareDialogWithSession(const std::shared_ptr<PZSession>& session);

  // Link shares through the Plaza app.
  static PZAppCallRecord::Ptr presentShareDialogWithParams(PZLinkShareParams& params, ClientState clientState,
                                                           AppCallHandler handler);
  static PZAppCallRecord::Ptr presentShareDialogWithLink(const OptionalString& link, AppCallHandler handler);
  static PZAppCallRecord::Ptr presentShareDialogWithLink(const OptionalString& link, const OptionalString& name,
                                                         AppCallHandler handler);
  static PZAppCallRecord::Ptr presentShareDialogWithLink(const OptionalString& link, const OptionalString& name,
                                                         const OptionalString& caption, const OptionalString& description,
                                                         const OptionalString& picture, ClientState clientState,
                                                         AppCallHandler handler);
  // Photo shares through the Plaza app.
  static PZAppCallRecord::Ptr presentShareDialogWithPhotoParams(PZPhotoParams& params, ClientState clientState,
                                                                AppCallHandler handler);
  static PZAppCallRecord::Ptr presentShareDialogWithPhotos(Photos photos, AppCallHandler handler);
  static PZAppCallRecord::Ptr presentShareDialogWithPhotos(Photos photos, ClientState clientState, AppCallHandler handler);
  // Open graph shares through the Plaza app.
  static PZAppCallRecord::Ptr presentShareDialogWithOpenGraphActionParams(PZOpenGraphActionParams& params,
                                                                          ClientState clientState, AppCallHandler handler);
  static PZAppCallRecord::Ptr presentShareDialogWithOpenGraphAction(Action action, const OptionalString& actionType,
                                                                    const OptionalString& previewPropertyName,
                                                                    AppCallHandler handler);
  static PZAppCallRecord::Ptr presentShareDialogWithOpenGraphAction(Action action, const OptionalString& actionType,
                                                                    const OptionalString& previewPropertyName,
                                                                    ClientState clientState, AppCallHandler handler);

  // Messages through Courier: a copy carrying only what a message holds
  // (a link's link, name, caption, description and picture; the photos).
  static PZAppCallRecord::Ptr presentMessageDialogWithParams(const PZLinkShareParams& params, ClientState clientState,
                                                             AppCallHandler handler);
  static PZAppCallRecord::Ptr presentMessageDialogWithLink(const OptionalString& link, AppCallHandler handler);
  static PZAppCallRecord::Ptr presentMessageDialogWithLink(const OptionalString& link, const OptionalString& name,
                                                           AppCallHandler handler);
  static PZAppCallRecord::Ptr presentMessageDialogWithLink(const OptionalString& link, const OptionalString& name,
                                                           const OptionalString& caption,
                                                           const OptionalString& description,
                                                           const OptionalString& picture, ClientState clientState,
                                                           AppCallHandler handler);
  static PZAppCallRecord::Ptr presentMessageDialogWithPhotoParams(const PZPhotoParams& params, ClientState clientState,
                                                                  AppCallHandler handler);
  static PZAppCallRecord::Ptr presentMessageDialogWithPhotos(Photos photos, AppCallHandler handler);
  static PZAppCallRecord::Ptr presentMessageDialogWithPhotos(Photos photos, ClientState clientState,
                                                             AppCallHandler handler);
  static PZAppCallRecord::Ptr presentMessageDialogWithOpenGraphActionParams(PZOpenGraphActionParams& params,
                                                                            ClientState clientState,
                                                                            AppCallHandler handler);
  static PZAppCallRecord::Ptr presentMessageDialogWithOpenGraphAction(Action action, const OptionalString& actionType,
                                                                      const OptionalString& previewPropertyName,
                                                                      AppCallHandler handler);
  static PZAppCallRecord::Ptr presentMessageDialogWithOpenGraphAction(Action action, const OptionalString& actionType,
                                                                      const OptionalString& previewPropertyName,
                                                                      ClientState clientState, AppCallHandler handler);

  // The like dialog: neither validated nor subject to restricted treatment.
  static PZAppCallRecord::Ptr presentLikeDialogWithParams(PZLikeDialogParams& params, ClientState clientState,
                                                          AppCallHandler handler);

  // The common share path (links and photos) and the open graph path for a
  // chosen scheme; none for none.
  static PZAppCallRecord::Ptr presentShareDialogWithParams(PZDialogsParams& params,
                                                           const std::shared_ptr<PZAppBridgeScheme>& bridgeScheme,
                                                           ClientState clientState, AppCallHandler handler);
  static PZAppCallRecord::Ptr presentShareDialogWithOpenGraphActionParams(
      PZOpenGraphActionParams& params, const std::shared_ptr<PZAppBridgeScheme>& bridgeScheme, ClientState clientState,
      AppCallHandler handler);

  // The OS-integrated share dialog: whether it was presented. Here it never
  // is: restricted treatment answers 1 and code 15 on the main queue, a
  // missing sheet answers 2 at once (see composeViewControllerWithSession).
  static bool presentOSIntegratedShareDialogModallyFrom(const std::shared_ptr<plat::UIViewController>& viewController,
                                                        const std::shared_ptr<PZSession>& session,
                                                        const OptionalString& initialText,
                                                        const std::vector<plat::Image>& images,
                                                        const std::vector<std::string>& urls, ShareDialogHandler handler);
  static bool presentOSIntegratedShareDialogModallyFrom(const std::shared_ptr<plat::UIViewController>& viewController,
                                                        const OptionalString& initialText,
                                                        const std::vector<plat::Image>& images,
                                                        const std::vector<std::string>& urls, ShareDialogHandler handler);
  static bool presentOSIntegratedShareDialogModallyFrom(const std::shared_ptr<plat::UIViewController>& viewController,
                                                        const OptionalString& initialText, const plat::Image* image,
                                                        const OptionalString& url, ShareDialogHandler handler);
  // The platform's compose view for posting to Plaza, looked up at run time.
  // None here; the handler, when given, hears 2 and the "DialogNotSupported"
  // error at once.
  static std::shared_ptr<plat::UIViewController> composeViewControllerWithSession(
      const std::shared_ptr<PZSession>& session, const ShareDialogHandler& handler);

  // Code 7 with the reason under the dialog reason key and the session's
  // description under the session key when one is given.
  static plat::Error createError(const std::string& reason, const std::shared_ptr<PZSession>& session);
  // True under restricted treatment, after scheduling the handler (when
  // given) on the main queue with no call, no results and code 15.
  static bool cancelAppCallBecauseOfRestrictedTreatment(const AppCallHandler& handler);
  // The implicit event of a bridge dialog: "…_message…" for Courier's
  // schemes, "…_share…" otherwise; "_photo" and "_og" by the kind.
  static std::string eventNameForParams(const PZDialogsParams& params, const PZAppBridgeScheme* bridgeScheme);
};
