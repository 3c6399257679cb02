/*
 * Turns share, message and like requests into app calls and hands them to the native app bridge.
 * The convenience overloads fill in missing arguments, build a parameter object and end in a
 * fuller overload; that one picks a bridge scheme, whose absence means the dialog cannot run.
 * Links and photos then go through one common path, open graph actions through another and likes
 * through a third, each of which builds the call, dispatches it and logs an outcome event. The
 * class holds no state, so everything a request needs travels in its arguments, and the handler is
 * moved along until the bridge's completion owns it. The share sheet functions stand apart: they
 * make no app call and report through a different handler type.
 */
#include "plaza/dialogs/PZDialogs.h"

#include "foundation/DispatchQueue.h"
#include "plaza/core/PZAppEvents.h"
#include "plaza/core/PZConstants.h"
#include "plaza/core/PZDynamicFrameworkLoader.h"
#include "plaza/core/PZSession.h"
#include "plaza/core/PZSettings.h"
#include "plaza/dialogs/PZAppBridgeScheme.h"
#include "plaza/dialogs/PZLikeDialogParams.h"
#include "plaza/dialogs/PZLinkShareParams.h"
#include "plaza/dialogs/PZNativeAppBridge.h"
#include "plaza/dialogs/PZOpenGraphActionParams.h"
#include "plaza/dialogs/PZPhotoParams.h"
#include "ui/UIViewController.h"

namespace {

// The parameter key and its two possible values in the implicit event that logOutcome sends.
constexpr const char* kDialogOutcome = "pz_dialog_outcome";
constexpr const char* kOutcomeCompleted = "Completed";
constexpr const char* kOutcomeFailed = "Failed";

// Only the value 1 restricts; any other setting leaves the dialogs available. The setting is read
// again on each call, so a change takes effect with the next request.
bool restricted() { return PZSettings::restrictedTreatment() == 1; }

// The outcome says whether the caller ended up with a call object, not how the dialog itself
// ended: it is logged as soon as the present path finishes, without waiting for the bridge's
// completion.
void logOutcome(const std::string& eventName, bool callMade) {
  PZAppEvents::logImplicitEvent(
      eventName, std::nullopt,
      plat::Value(plat::Value::Dictionary{{kDialogOutcome, callMade ? kOutcomeCompleted : kOutcomeFailed}}), nullptr);
}

// A new call (none when the program's Plaza URL scheme is not registered)
// holding the dialog data.
PZAppCallRecord::Ptr newCall(const std::string& method, PZAppBridgeObject::Dictionary arguments,
                             PZDialogs::ClientState clientState) {
  // The record is created first because it may be none; the arguments and client state are moved
  // into the dialog data only once there is a call to hold them.
  auto call = PZAppCallRecord::create();
  if (!call) return nullptr;
  auto data = std::make_shared<PZDialogsDataRecord>(method, std::move(arguments));
  data->setClientState(std::move(clientState));
  call->setDialogData(std::move(data));
  return call;
}

// Hands the call to the bridge; its end reaches the handler with the
// call's results and error. A call that is none goes nowhere.
void dispatch(const PZAppCallRecord::Ptr& call, const std::shared_ptr<PZAppBridgeScheme>& scheme,
              PZDialogs::AppCallHandler handler) {
  // This lets callers pass the result of newCall straight on without testing it. The handler is
  // then dropped unheard, and the caller's log entry reads "Failed".
  if (!call) return;
  PZNativeAppBridge::CompletionHandler completion;
  // Without a handler the completion stays an empty function, so the bridge is given nothing to
  // call back rather than a wrapper around an empty handler, which would throw when invoked.
  if (handler) {
    completion = [handler = std::move(handler)](const PZAppCallRecord::Ptr& done) {
      // The results live in the call's dialog data, so a finished call without such data reports
      // no results instead of dereferencing null. The error is read from the call itself and is
      // passed on in either case.
      handler(done, done->dialogsData() ? done->dialogsData()->resultsObject() : std::nullopt, done->error());
    };
  }
  // The call is passed by const reference and the caller keeps its own pointer, which it still
  // needs for logging and for its return value.
  PZNativeAppBridge::sharedInstance()->dispatchDialogAppCall(call, scheme, nullptr, std::move(completion));
}

}  // namespace

// ---- Tests ----

bool PZDialogs::canPresentShareDialogWithParams(const PZLinkShareParams& params) {
  // Restriction is tested first, so under restricted treatment no scheme is looked up. The scheme
  // depends on the parameters, so one link share may be presentable while another is not.
  return !restricted() && PZAppBridgeScheme::bridgeSchemeForPZAppForShareDialogParams(params) != nullptr;
}

bool PZDialogs::canPresentShareDialogWithPhotos() {
  return !restricted() && PZAppBridgeScheme::bridgeSchemeForPZAppForShareDialogPhotos() != nullptr;
}

bool PZDialogs::canPresentShareDialogWithOpenGraphActionParams(const PZOpenGraphActionParams& params) {
  return !restricted() && PZAppBridgeScheme::bridgeSchemeForPZAppForOpenGraphActionShareDialogParams(params) != nullptr;
}

// This test is stricter than presentLikeDialogWithParams, which looks only for the scheme. Under
// restricted treatment it answers false although the present operation would still try.
bool PZDialogs::canPresentLikeDialog() {
  return !restricted() && PZAppBridgeScheme::bridgeSchemeForPZAppForLike() != nullptr;
}

// Courier's three tests rest on the scheme alone, matching the message operations below, which do
// not consult restricted treatment either.
bool PZDialogs::canPresentMessageDialogWithParams(const PZLinkShareParams& params) {
  return PZAppBridgeScheme::bridgeSchemeForPZCourierForShareDialogParams(params) != nullptr;
}

bool PZDialogs::canPresentMessageDialogWithPhotos() {
  return PZAppBridgeScheme::bridgeSchemeForPZCourierForShareDialogPhotos() != nullptr;
}

bool PZDialogs::canPresentMessageDialogWithOpenGraphActionParams(const PZOpenGraphActionParams& params) {
  return PZAppBridgeScheme::bridgeSchemeForPZCourierForOpenGraphActionShareDialogParams(params) != nullptr;
}

// The null handler keeps the look-up silent, so asking has no callback. Since
// composeViewControllerWithSession returns null on every path, the answer is false whatever the
// session.
bool PZDialogs::canPresentOSIntegratedShareDialogWithSession(const std::shared_ptr<PZSession>& session) {
  return !restricted() && composeViewControllerWithSession(session, nullptr) != nullptr;
}

// ---- The Plaza app ----

PZAppCallRecord::Ptr PZDialogs::presentShareDialogWithParams(PZLinkShareParams& params, ClientState clientState,
                                                             AppCallHandler handler) {
  // The check must come before the handler is moved on, because it copies the handler for its
  // delayed callback. A restricted request ends here: no scheme is looked up and no outcome event
  // is logged.
  if (cancelAppCallBecauseOfRestrictedTreatment(handler)) return nullptr;
  // The four-argument overload is the common path, which takes the scheme as given. A null scheme
  // is passed on deliberately, so that a missing app is still logged as "Failed".
  return presentShareDialogWithParams(params, PZAppBridgeScheme::bridgeSchemeForPZAppForShareDialogParams(params),
                                      std::move(clientState), std::move(handler));
}

PZAppCallRecord::Ptr PZDialogs::presentShareDialogWithLink(const OptionalString& link, AppCallHandler handler) {
  return presentShareDialogWithLink(link, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                    std::move(handler));
}

PZAppCallRecord::Ptr PZDialogs::presentShareDialogWithLink(const OptionalString& link, const OptionalString& name,
                                                           AppCallHandler handler) {
  return presentShareDialogWithLink(link, name, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                    std::move(handler));
}

PZAppCallRecord::Ptr PZDialogs::presentShareDialogWithLink(const OptionalString& link, const OptionalString& name,
                                                           const OptionalString& caption,
                                                           const OptionalString& description,
                                                           const OptionalString& picture, ClientState clientState,
                                                           AppCallHandler handler) {
  // The parameter object may be a local because its arguments are turned into a dictionary before
  // the call returns; the completion captures only the handler, not the parameters.
  PZLinkShareParams params(link, name, caption, description, picture);
  return presentShareDialogWithParams(params, std::move(clientState), std::move(handler));
}

PZAppCallRecord::Ptr PZDialogs::presentShareDialogWithPhotoParams(PZPhotoParams& params, ClientState clientState,
                                                                  AppCallHandler handler) {
  // Same gate as for links, but the photo scheme is chosen without looking at the parameters, so
  // the photos themselves are judged only by the validation in the common path.
  if (cancelAppCallBecauseOfRestrictedTreatment(handler)) return nullptr;
  return presentShareDialogWithParams(params, PZAppBridgeScheme::bridgeSchemeForPZAppForShareDialogPhotos(),
                                      std::move(clientState), std::move(handler));
}

PZAppCallRecord::Ptr PZDialogs::presentShareDialogWithPhotos(Photos photos, AppCallHandler handler) {
  return presentShareDialogWithPhotos(std::move(photos), std::nullopt, std::move(handler));
}

PZAppCallRecord::Ptr PZDialogs::presentShareDialogWithPhotos(Photos photos, ClientState clientState,
                                                             AppCallHandler handler) {
  PZPhotoParams params(std::move(photos));
  return presentShareDialogWithPhotoParams(params, std::move(clientState), std::move(handler));
}

PZAppCallRecord::Ptr PZDialogs::presentShareDialogWithOpenGraphActionParams(PZOpenGraphActionParams& params,
                                                                            ClientState clientState,
                                                                            AppCallHandler handler) {
  // Open graph shares pass the same restriction gate and then take their own path, since their
  // parameters need the scheme before they can be checked and flattened.
  if (cancelAppCallBecauseOfRestrictedTreatment(handler)) return nullptr;
  return presentShareDialogWithOpenGraphActionParams(
      params, PZAppBridgeScheme::bridgeSchemeForPZAppForOpenGraphActionShareDialogParams(params),
      std::move(clientState), std::move(handler));
}

PZAppCallRecord::Ptr PZDialogs::presentShareDialogWithOpenGraphAction(Action action, const OptionalString& actionType,
                                                                      const OptionalString& previewPropertyName,
                                                                      AppCallHandler handler) {
  return presentShareDialogWithOpenGraphAction(std::move(action), actionType, previewPropertyName, std::nullopt,
                                               std::move(handler));
}

PZAppCallRecord::Ptr PZDialogs::presentShareDialogWithOpenGraphAction(Action action, const OptionalString& actionType,
                                                                      const OptionalString& previewPropertyName,
                                                                      ClientState clientState, AppCallHandler handler) {
  // The action is shared through its pointer, not cloned here, so the parameter object refers to
  // the same graph object as the caller.
  PZOpenGraphActionParams params(std::move(action), actionType, previewPropertyName);
  return presentShareDialogWithOpenGraphActionParams(params, std::move(clientState), std::move(handler));
}

// ---- Courier ----

PZAppCallRecord::Ptr PZDialogs::presentMessageDialogWithParams(const PZLinkShareParams& params, ClientState clientState,
                                                               AppCallHandler handler) {
  // The scheme is chosen from the caller's full parameters, not from the reduced copy made below.
  auto scheme = PZAppBridgeScheme::bridgeSchemeForPZCourierForShareDialogParams(params);
  // Leaving here keeps a null scheme out of the common path, where eventNameForParams would name
  // the attempt a share rather than a message. So without a Courier scheme no event is logged and
  // the handler is not called.
  if (!scheme) return nullptr;
  // The common path takes its parameters by mutable reference while the caller's are const, so it
  // works on this copy, and validation also sees only what the message carries.
  PZLinkShareParams message(params.link(), params.name(), params.caption(), params.linkDescription(), params.picture());
  // Calling the scheme-taking overload directly bypasses the restriction gate, which sits only in
  // the overloads that choose a Plaza app scheme.
  return presentShareDialogWithParams(message, scheme, std::move(clientState), std::move(handler));
}

PZAppCallRecord::Ptr PZDialogs::presentMessageDialogWithLink(const OptionalString& link, AppCallHandler handler) {
  return presentMessageDialogWithLink(link, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                      std::move(handler));
}

PZAppCallRecord::Ptr PZDialogs::presentMessageDialogWithLink(const OptionalString& link, const OptionalString& name,
                                                             AppCallHandler handler) {
  return presentMessageDialogWithLink(link, name, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                      std::move(handler));
}

PZAppCallRecord::Ptr PZDialogs::presentMessageDialogWithLink(const OptionalString& link, const OptionalString& name,
                                                             const OptionalString& caption,
                                                             const OptionalString& description,
                                                             const OptionalString& picture, ClientState clientState,
                                                             AppCallHandler handler) {
  const PZLinkShareParams params(link, name, caption, description, picture);
  return presentMessageDialogWithParams(params, std::move(clientState), std::move(handler));
}

PZAppCallRecord::Ptr PZDialogs::presentMessageDialogWithPhotoParams(const PZPhotoParams& params,
                                                                    ClientState clientState, AppCallHandler handler) {
  auto scheme = PZAppBridgeScheme::bridgeSchemeForPZCourierForShareDialogPhotos();
  if (!scheme) return nullptr;
  // Only the photos are carried over; anything else set on the caller's parameters does not reach
  // the message.
  PZPhotoParams message(params.photos());
  return presentShareDialogWithParams(message, scheme, std::move(clientState), std::move(handler));
}

PZAppCallRecord::Ptr PZDialogs::presentMessageDialogWithPhotos(Photos photos, AppCallHandler handler) {
  return presentMessageDialogWithPhotos(std::move(photos), std::nullopt, std::move(handler));
}

PZAppCallRecord::Ptr PZDialogs::presentMessageDialogWithPhotos(Photos photos, ClientState clientState,
                                                               AppCallHandler handler) {
  const PZPhotoParams params(std::move(photos));
  return presentMessageDialogWithPhotoParams(params, std::move(clientState), std::move(handler));
}

PZAppCallRecord::Ptr PZDialogs::presentMessageDialogWithOpenGraphActionParams(PZOpenGraphActionParams& params,
                                                                              ClientState clientState,
                                                                              AppCallHandler handler) {
  // Unlike link and photo messages, no copy is made: the caller's own parameter object is handed
  // on and has the Courier scheme set on it, which is why this operation takes a mutable
  // reference.
  auto scheme = PZAppBridgeScheme::bridgeSchemeForPZCourierForOpenGraphActionShareDialogParams(params);
  if (!scheme) return nullptr;
  return presentShareDialogWithOpenGraphActionParams(params, scheme, std::move(clientState), std::move(handler));
}

PZAppCallRecord::Ptr PZDialogs::presentMessageDialogWithOpenGraphAction(Action action, const OptionalString& actionType,
                                                                        const OptionalString& previewPropertyName,
                                                                        AppCallHandler handler) {
  return presentMessageDialogWithOpenGraphAction(std::move(action), actionType, previewPropertyName, std::nullopt,
                                                 std::move(handler));
}

PZAppCallRecord::Ptr PZDialogs::presentMessageDialogWithOpenGraphAction(Action action, const OptionalString& actionType,
                                                                        const OptionalString& previewPropertyName,
                                                                        ClientState clientState,
                                                                        AppCallHandler handler) {
  PZOpenGraphActionParams params(std::move(action), actionType, previewPropertyName);
  return presentMessageDialogWithOpenGraphActionParams(params, std::move(clientState), std::move(handler));
}

// ---- The three paths ----

PZAppCallRecord::Ptr PZDialogs::presentLikeDialogWithParams(PZLikeDialogParams& params, ClientState clientState,
                                                            AppCallHandler handler) {
  // The call stays null if the scheme is missing or no record could be created. Both cases return
  // none, leave the handler uncalled and log "Failed".
  PZAppCallRecord::Ptr call;
  if (auto scheme = PZAppBridgeScheme::bridgeSchemeForPZAppForLike()) {
    call = newCall("like", params.dictionaryMethodArgs(), std::move(clientState));
    dispatch(call, scheme, std::move(handler));
  }
  // The event name is fixed here because eventNameForParams knows only the message and share
  // names. Logging stands outside the branch so that an attempt without a scheme is recorded too.
  logOutcome("pz_dialogs_present_like_og", call != nullptr);
  return call;
}

// The common path for links and photos. It has three ways to end without a call: no scheme, which
// is silent towards the handler; refused parameters, which the handler hears about; and no call
// record, which is silent again. Each of them is logged as "Failed" and returns none.
PZAppCallRecord::Ptr PZDialogs::presentShareDialogWithParams(PZDialogsParams& params,
                                                             const std::shared_ptr<PZAppBridgeScheme>& bridgeScheme,
                                                             ClientState clientState, AppCallHandler handler) {
  PZAppCallRecord::Ptr call;
  if (bridgeScheme) {
    if (auto error = params.validate()) {
      // The handler runs synchronously here, before the event is logged and before the caller has
      // its return value, unlike the restricted answer, which arrives later on the main queue.
      if (handler) handler(nullptr, std::nullopt, error);
    } else {
      // The arguments are flattened only after validation succeeded, so refused parameters never
      // reach a call.
      call = newCall("share", params.dictionaryMethodArgs(), std::move(clientState));
      dispatch(call, bridgeScheme, std::move(handler));
    }
  }
  // This reads the concrete type of the parameters and the scheme, both untouched by the moves
  // above. A null scheme is allowed and gives the share name.
  logOutcome(eventNameForParams(params, bridgeScheme.get()), call != nullptr);
  return call;
}

// The open graph path differs from the common one in its order: scheme, call record, validation,
// then data. Because the record precedes validation, a returned call does not prove that it was
// dispatched; after a refusal it carries no dialog data from here and the handler has already
// heard the error, synchronously.
PZAppCallRecord::Ptr PZDialogs::presentShareDialogWithOpenGraphActionParams(
    PZOpenGraphActionParams& params, const std::shared_ptr<PZAppBridgeScheme>& bridgeScheme, ClientState clientState,
    AppCallHandler handler) {
  PZAppCallRecord::Ptr call;
  if (bridgeScheme) {
    // The flattening reads the scheme's version; the call exists before the
    // check, so a refused action still hands it over.
    params.setBridgeScheme(bridgeScheme);
    call = PZAppCallRecord::create();
    // Validation runs even if no record could be created, so a refused action reports its error in
    // that case too, with a null call. A valid action without a record ends silently and returns
    // none.
    if (auto error = params.validate()) {
      if (handler) handler(call, std::nullopt, error);
    } else if (call) {
      // The data is attached before dispatching, since the completion reads its results from the
      // call's dialog data. The record already exists, so newCall, which would create a second
      // one, is not used.
      auto data = std::make_shared<PZDialogsDataRecord>("ogshare", params.dictionaryMethodArgs());
      data->setClientState(std::move(clientState));
      call->setDialogData(std::move(data));
      dispatch(call, bridgeScheme, std::move(handler));
    }
  }
  logOutcome(eventNameForParams(params, bridgeScheme.get()), call != nullptr);
  return call;
}

// ---- The share sheet ----

bool PZDialogs::presentOSIntegratedShareDialogModallyFrom(const std::shared_ptr<plat::UIViewController>&,
                                                          const std::shared_ptr<PZSession>& session,
                                                          const OptionalString&, const std::vector<plat::Image>&,
                                                          const std::vector<std::string>&, ShareDialogHandler handler) {
  // Restriction is answered before the compose view is looked up; in the other order the handler
  // would also hear result 2. The callback is queued, so this function has returned false before a
  // caller on the main thread hears result 1, whereas the unrestricted answer below comes during
  // the call.
  if (restricted()) {
    if (handler) {
      plat::DispatchQueue::main().async([handler = std::move(handler)] {
        handler(PZOSIntegratedShareDialogResultCancelled, plat::Error(PZSDKDomain, PZErrorDialogRestricted));
      });
    }
    return false;
  }
  // With a compose view the sheet would take the text, images and URLs and
  // be presented here. There is none (the handler has heard 2 already).
  composeViewControllerWithSession(session, handler);
  return false;
}

bool PZDialogs::presentOSIntegratedShareDialogModallyFrom(const std::shared_ptr<plat::UIViewController>& viewController,
                                                          const OptionalString& initialText,
                                                          const std::vector<plat::Image>& images,
                                                          const std::vector<std::string>& urls,
                                                          ShareDialogHandler handler) {
  // The null session selects the overload above and means that an error given to the handler
  // carries no session description.
  return presentOSIntegratedShareDialogModallyFrom(viewController, nullptr, initialText, images, urls,
                                                   std::move(handler));
}

bool PZDialogs::presentOSIntegratedShareDialogModallyFrom(const std::shared_ptr<plat::UIViewController>& viewController,
                                                          const OptionalString& initialText, const plat::Image* image,
                                                          const OptionalString& url, ShareDialogHandler handler) {
  // A null image or an absent URL becomes an empty list, not a list with an empty entry. The image
  // is copied, so the pointer need only be valid during this call.
  std::vector<plat::Image> images;
  if (image) images.push_back(*image);
  std::vector<std::string> urls;
  if (url) urls.push_back(*url);
  return presentOSIntegratedShareDialogModallyFrom(viewController, nullptr, initialText, images, urls,
                                                   std::move(handler));
}

std::shared_ptr<plat::UIViewController> PZDialogs::composeViewControllerWithSession(
    const std::shared_ptr<PZSession>& session, const ShareDialogHandler& handler) {
  // The compose view class and its Plaza service are the platform's share
  // sheet. Neither exists here, and a class found by name could not be
  // driven from this code, so the sheet is never available.
  PZDynamicFrameworkLoader::loadClass("SLComposeViewController", "Social");
  // The return values of both look-ups are ignored, so the answer below is the same whatever they
  // find.
  PZDynamicFrameworkLoader::loadStringConstant("SLServiceTypePlaza", "Social");
  // The handler is called in place, before this function returns, and an empty one is skipped;
  // canPresentOSIntegratedShareDialogWithSession relies on that.
  if (handler) handler(PZOSIntegratedShareDialogResultError, createError(PZDialogNotSupported, session));
  return nullptr;
}

// ---- Helpers ----

plat::Error PZDialogs::createError(const std::string& reason, const std::shared_ptr<PZSession>& session) {
  // The user info is borrowed from a validation error so that the reason sits under the same key
  // as in errors from parameter checks. Only that dictionary is kept; the domain and code are set
  // anew below.
  plat::Value info = PZDialogsParams::validationError(reason, std::nullopt).userInfo();
  // Without a session the key is left out, so readers must expect it to be absent.
  if (session) info.set(PZErrorSessionKey, session->description());
  return plat::Error(PZSDKDomain, PZErrorDialog, std::move(info));
}

bool PZDialogs::cancelAppCallBecauseOfRestrictedTreatment(const AppCallHandler& handler) {
  // When unrestricted, the handler is left untouched, and the caller can go on to move it into the
  // present path.
  if (!restricted()) return false;
  if (handler) {
    // The handler is captured by value because the block runs after the caller's own handler may
    // be gone. Queuing it also lets the present operation return none before a caller on the main
    // thread hears the error.
    plat::DispatchQueue::main().async([handler] {
      handler(nullptr, std::nullopt, plat::Error(PZSDKDomain, PZErrorDialogRestricted));
    });
  }
  return true;
}

std::string PZDialogs::eventNameForParams(const PZDialogsParams& params, const PZAppBridgeScheme* bridgeScheme) {
  // A dynamic_cast of a null pointer yields null, so a missing scheme counts as not Courier and
  // needs no test of its own.
  const bool courier = dynamic_cast<const _PZMAppBridgeScheme*>(bridgeScheme) != nullptr;
  std::string name = courier ? "pz_dialogs_present_message" : "pz_dialogs_present_share";
  // The suffix follows the concrete parameter type, and links get none. Photo parameters with a
  // Courier scheme give "pz_dialogs_present_message_photo"; open graph parameters with a null
  // scheme give "pz_dialogs_present_share_og"; a link through the Plaza app gives plain
  // "pz_dialogs_present_share". A new parameter kind would be logged like a link until it has a
  // branch here.
  if (dynamic_cast<const PZPhotoParams*>(&params)) {
    name.append("_photo");
  } else if (dynamic_cast<const PZOpenGraphActionParams*>(&params)) {
    name.append("_og");
  }
  return name;
}
