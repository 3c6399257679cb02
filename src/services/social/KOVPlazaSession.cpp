#include "services/social/KOVPlazaSession.h"

#include "foundation/Bundle.h"
#include "foundation/Exception.h"

namespace {

// Without a bound maker: the main bundle's key, and a session that fails
// every login, since no Plaza client stands behind it.
std::optional<std::string> bundleAppID() {
  plat::Value id = plat::Bundle::mainBundle().objectForInfoDictionaryKey("PlazaAppID");
  if (!id.isString() || id.stringValue().empty()) return std::nullopt;
  return id.stringValue();
}

class UnboundSession : public KOVPlazaSession {
 public:
  bool isOpen() const override { return false; }
  void openWithCompletionHandler(StateHandler handler) override {
    // One attempt per session: a second open, or one after a close, returns without calling its
    // handler.
    if (state_ != State::Created) return;
    // The state changes before the handler runs, so a call back into the session finds the login
    // already settled.
    state_ = State::ClosedLoginFailed;
    handler_ = std::move(handler);
    if (handler_) handler_(*this, state_, plat::Error("KOVPlazaSession", 1));
  }
  void closeAndClearTokenInformation() override {
    if (state_ == State::Closed) return;
    state_ = State::Closed;
    if (handler_) handler_(*this, state_, std::nullopt);
  }

 private:
  State state_ = State::Created;
  StateHandler handler_;
};

KOVPlazaSession::Maker& boundMaker() {
  static KOVPlazaSession::Maker maker;
  return maker;
}

}  // namespace

void KOVPlazaSession::setMaker(Maker maker) {
  // Half a maker counts as none; otherwise create could pair the maker's id with the unbound
  // session, or the bundle's id with the maker's session.
  if (!maker.appID || !maker.make) maker = {};
  boundMaker() = std::move(maker);
}

std::shared_ptr<KOVPlazaSession> KOVPlazaSession::create() {
  const Maker& maker = boundMaker();
  std::optional<std::string> id = maker.appID ? maker.appID() : bundleAppID();
  if (!id || id->empty()) throw plat::Exception(kNoAppIDName, kNoAppIDReason);
  if (maker.make) return maker.make(*id);
  return std::make_shared<UnboundSession>();
}
