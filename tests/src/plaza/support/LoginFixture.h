#pragma once
// Logins without a user: a fake inline dialog the test finishes, the
// implicit events recorded and the URL opener scripted (nothing opens
// unless its start is allowed).

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/URLOpener.h"
#include "foundation/Value.h"
#include "plaza/core/PZAppEvents.h"
#include "plaza/core/PZDialogServices.h"
#include "plaza/core/PZSession.h"
#include "plaza/core/PZSettings.h"
#include "plaza/core/PZSystemAccountStoreAdapter.h"

namespace plazatest {

using plat::Value;

// The inline dialog as the session sees it; the test finishes it.
class FakeDialog : public PZDialog {
 public:
  FakeDialog(std::string url, Value::Dictionary params, std::weak_ptr<PZLoginDialogDelegate> delegate)
      : url(std::move(url)), params(std::move(params)), delegate(std::move(delegate)) {}
  void show() override { shown = true; }
  void finish(const std::string& token, std::map<std::string, std::string> replyParams,
              std::optional<Value::Date> expiry = std::nullopt) {
    if (auto d = delegate.lock()) d->pzDialogLogin(token, expiry, replyParams);
  }
  void notLogin(bool cancelled) {
    if (auto d = delegate.lock()) d->pzDialogNotLogin(cancelled);
  }
  std::string url;
  Value::Dictionary params;
  std::weak_ptr<PZLoginDialogDelegate> delegate;
  bool shown = false;
};

struct Heard {
  std::vector<PZSessionState> states;
  std::vector<std::optional<plat::Error>> errors;
};

// The fresh client of PlazaFixture (virtual clock) with a fake dialog, the
// events recorded and the URL opener scripted.
struct LoginFixture {
  void install() {
    PZSettings::setShouldAutoPublishInstall(false);
    PZAppEvents::setImplicitEventRecorder([this](const PZAppEvents::ImplicitEvent& event) { events.push_back(event); });
    PZLoginDialog::setMaker([this](const std::string& url, const Value::Dictionary& params,
                                   std::weak_ptr<PZLoginDialogDelegate> delegate) -> std::shared_ptr<PZDialog> {
      dialog = std::make_shared<FakeDialog>(url, params, std::move(delegate));
      return dialog;
    });
    plat::URLOpener::shared().setBackend({[](const std::string&) { return false; },
                                          [this](const std::string& url) {
                                            opened.push_back(url);
                                            return url.starts_with(opens);
                                          }});
  }
  void uninstall() {
    PZAppEvents::setImplicitEventRecorder(nullptr);
    PZLoginDialog::setMaker(nullptr);
    PZAppBridge::setSharedInstance(nullptr);
    PZSystemAccountStoreAdapter::setSharedInstance(nullptr);
    plat::URLOpener::shared().setBackend({});
    PZSession::resetActiveSessionForTesting();
  }
  PZSession::StateHandler record(Heard& heard) {
    return [&heard](PZSession&, PZSessionState state, const std::optional<plat::Error>& error) {
      heard.states.push_back(state);
      heard.errors.push_back(error);
    };
  }
  std::vector<std::string> eventNames() const {
    std::vector<std::string> names;
    for (const auto& e : events) names.push_back(e.eventName);
    return names;
  }
  const PZAppEvents::ImplicitEvent* lastEvent(const std::string& name) const {
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if (it->eventName == name) return &*it;
    }
    return nullptr;
  }

  std::vector<PZAppEvents::ImplicitEvent> events;
  std::shared_ptr<FakeDialog> dialog;
  std::vector<std::string> opened;
  std::string opens = "(nothing)";  // URLs with this start open
};

}  // namespace plazatest
