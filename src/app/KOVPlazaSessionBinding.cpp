#include "app/KOVPlazaSessionBinding.h"

#include <memory>
#include <string>

#include "plaza/core/PZDialogServices.h"
#include "plaza/core/PZGraphRequestStarter.h"
#include "plaza/core/PZSession.h"
#include "plaza/core/PZSettings.h"
#include "plaza/dialogs/PZLoginDialogView.h"
#include "plaza/dialogs/PZNativeAppBridge.h"
#include "plaza/dialogs/PZProfilePictureView.h"
#include "services/social/KOVProfilePicture.h"
#include "services/social/KOVPlazaSession.h"

namespace {

KOVPlazaSession::State libraryState(PZSessionState state) {
  switch (state) {
    case PZSessionStateCreated:
    case PZSessionStateCreatedTokenLoaded:
      return KOVPlazaSession::State::Created;
    case PZSessionStateCreatedOpening:
      return KOVPlazaSession::State::Opening;
    case PZSessionStateOpen:
      return KOVPlazaSession::State::Open;
    case PZSessionStateOpenTokenExtended:
      return KOVPlazaSession::State::OpenTokenExtended;
    case PZSessionStateClosedLoginFailed:
      return KOVPlazaSession::State::ClosedLoginFailed;
    case PZSessionStateClosed:
      break;
  }
  return KOVPlazaSession::State::Closed;
}

// The library's session over one of the client's: opening logs in through
// the client (the login strategies, in practice the inline dialog), and the
// handler hears the client session's moves.
class PlazaSessionAdapter : public KOVPlazaSession, public std::enable_shared_from_this<PlazaSessionAdapter> {
 public:
  explicit PlazaSessionAdapter(PZSession::Ptr session) : session_(std::move(session)) {}
  bool isOpen() const override { return session_->isOpen(); }
  void openWithCompletionHandler(StateHandler handler) override {
    // The client session keeps the handler; it must not keep this adapter.
    std::weak_ptr<PlazaSessionAdapter> weak = weak_from_this();
    session_->openWithCompletionHandler(
        [weak, handler = std::move(handler)](PZSession&, PZSessionState state,
                                             const std::optional<plat::Error>& error) {
          const auto self = weak.lock();
          if (self && handler) handler(*self, libraryState(state), error);
        });
  }
  void closeAndClearTokenInformation() override { session_->closeAndClearTokenInformation(); }

 private:
  PZSession::Ptr session_;
};

// Without an application id there is no app bridge: a bridge that takes
// no URL stands in.
class NoAppBridge : public PZAppBridge {
 public:
  bool handleOpenURL(const std::string&, const std::string&, const std::shared_ptr<PZSession>&,
                     FallbackHandler) override {
    return false;
  }
  void handleDidBecomeActive() override {}
};

}  // namespace

void bindPlazaSessions() {
  // The app bridge needs the application id; a program without one takes
  // no bridge replies.
  if (PZSettings::defaultAppID()) {
    PZAppBridge::setSharedInstance(std::make_shared<PZNativeAppBridge>());
  } else {
    PZAppBridge::setSharedInstance(std::make_shared<NoAppBridge>());
  }
  // The session's inline login is the dialogs library's web dialog.
  PZLoginDialogView::install();
  // The install publish and the server-settings fetch go out as Graph requests.
  PZGraphRequestStarter::setShared(PZGraphRequestStarter::requestConnectionStarter());
  KOVPlazaSession::setMaker({[] { return PZSettings::defaultAppID(); },
                             [](const std::string& appID) -> std::shared_ptr<KOVPlazaSession> {
                               return std::make_shared<PlazaSessionAdapter>(PZSession::create(appID));
                             }});
  // The like screen's profile pictures are the dialogs library's view.
  KOVProfilePicture::setMaker([](const plat::CGRect& frame) -> std::shared_ptr<plat::UIView> {
    return std::make_shared<PZProfilePictureView>(frame);
  });
}

