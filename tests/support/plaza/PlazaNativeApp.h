#pragma once
// The native Plaza app, as far as the app bridge sees it: a scripted back
// end of plat::URLOpener that answers to chosen schemes, records every
// dispatch URL, and answers each one by opening the program again — it
// builds the reply URL (sealed with the dispatched "cipher_key" when asked)
// and hands it to the bridge's handleOpenURL on the next turn of the main
// run loop. Installed for the object's lifetime; the live opener comes
// back when it goes.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/Value.h"

class PZAppBridge;
class PZAppCall;
class PZSession;

namespace testsupport {

class PlazaNativeApp {
 public:
  struct Reply {
    plat::Value::Dictionary methodResults;
    std::optional<plat::Value::Dictionary> error;  // under the bridge arguments' "error"
    bool sealed = false;
    // Whom the program is told opened it; empty: the Plaza app's identifier.
    std::string sourceApplication;
  };

  // Answers to the URLs whose scheme is one of `schemes` (such as
  // "pzapi20140410" or "pz-courier-api20140430"; "pzapi" alone is the bare
  // prefix). The bridge is the one replies go to.
  PlazaNativeApp(std::set<std::string> schemes, std::shared_ptr<PZAppBridge> bridge);
  ~PlazaNativeApp();
  PlazaNativeApp(const PlazaNativeApp&) = delete;
  PlazaNativeApp& operator=(const PlazaNativeApp&) = delete;

  // What the next dispatches get; without a script each is answered with
  // empty results. refuseOpen makes the next open fail.
  void queueReply(Reply reply) { replies_.push_back(std::move(reply)); }
  void setAnswers(bool answers) { answers_ = answers; }
  void setRefusesOpen(bool refuses) { refusesOpen_ = refuses; }
  // Handed to handleOpenURL with each reply.
  void setFallbackHandler(std::function<void(const std::shared_ptr<PZAppCall>&)> handler) { fallback_ = std::move(handler); }

  const std::vector<std::string>& canOpenAsked() const { return canOpenAsked_; }
  const std::vector<std::string>& dispatches() const { return dispatches_; }
  const std::vector<std::string>& repliesSent() const { return repliesSent_; }
  // A dispatch's query parameters, decoded.
  static std::map<std::string, std::string> parametersOf(const std::string& url);
  // The reply URL for a dispatch.
  std::string replyFor(const std::string& dispatchURL, const Reply& reply) const;
  // What handleOpenURL returned for each reply.
  const std::vector<bool>& handled() const { return handled_; }

 private:
  bool canOpen(const std::string& url);
  bool open(const std::string& url);

  std::set<std::string> schemes_;
  std::shared_ptr<PZAppBridge> bridge_;
  std::vector<Reply> replies_;
  bool answers_ = true;
  bool refusesOpen_ = false;
  std::function<void(const std::shared_ptr<PZAppCall>&)> fallback_;
  std::vector<std::string> canOpenAsked_, dispatches_, repliesSent_;
  std::vector<bool> handled_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace testsupport
