#include "app/KOVPlazaSessionBinding.h"

#include <memory>
#include <string>

#include "plaza/core/PZGraphRequestStarter.h"
#include "plaza/core/PZSession.h"
#include "plaza/core/PZSettings.h"
#include "services/social/KOVPlazaSession.h"

namespace {

class PlazaSessionAdapter : public KOVPlazaSession {
 public:
  explicit PlazaSessionAdapter(PZSession::Ptr session) : session_(std::move(session)) {}
  bool isOpen() const override { return session_->isOpen(); }
  void openWithCompletionHandler(StateHandler handler) override {
    handler_ = std::move(handler);
    if (handler_) handler_(*this, State::ClosedLoginFailed, plat::Error("KOVPlazaSession", 1));
  }
  void closeAndClearTokenInformation() override {
    session_->closeAndClearTokenInformation();
    if (handler_) handler_(*this, State::Closed, std::nullopt);
  }

 private:
  PZSession::Ptr session_;
  StateHandler handler_;
};

}  // namespace

void bindPlazaSessions() {
  // The install publish and the server-settings fetch go out as Graph requests.
  PZGraphRequestStarter::setShared(PZGraphRequestStarter::requestConnectionStarter());
  KOVPlazaSession::setMaker({[] { return PZSettings::defaultAppID(); },
                             [](const std::string& appID) -> std::shared_ptr<KOVPlazaSession> {
                               return std::make_shared<PlazaSessionAdapter>(PZSession::create(appID));
                             }});
}

