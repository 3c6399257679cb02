/*
 * Plays the other side of an app switch: open() records a dispatch URL, takes the next scripted
 * reply or an empty one, lets replyFor() turn the dispatch into a reply URL, and queues its
 * delivery on the main queue. The reply is built from the dispatch's own parameters. The opener's
 * back end and the queued deliveries both refer to this object, so the destructor has to cut both
 * ties.
 */
#include "PlazaNativeApp.h"

#include "foundation/Bundle.h"
#include "foundation/DispatchQueue.h"
#include "foundation/URLOpener.h"
#include "plaza/core/PZDialogServices.h"
#include "plaza/core/PZSettings.h"
#include "plaza/core/PZUtility.h"
#include "plaza/dialogs/PZCrypto.h"

namespace testsupport {

PlazaNativeApp::PlazaNativeApp(std::set<std::string> schemes, std::shared_ptr<PZAppBridge> bridge)
    : schemes_(std::move(schemes)), bridge_(std::move(bridge)) {
  plat::URLOpener::shared().setBackend({[this](const std::string& url) { return canOpen(url); },
                                        [this](const std::string& url) { return open(url); }});
}

PlazaNativeApp::~PlazaNativeApp() {
  *alive_ = false;
  // A delivery still queued holds its own share of alive_, so it can read the flag after this
  // object is gone and return before touching a member.
  plat::URLOpener::shared().setBackend({});
}

std::map<std::string, std::string> PlazaNativeApp::parametersOf(const std::string& url) {
  const auto question = url.find('?');
  if (question == std::string::npos) return {};
  return PZUtility::dictionaryByParsingURLQueryPart(url.substr(question + 1));
}

bool PlazaNativeApp::canOpen(const std::string& url) {
  canOpenAsked_.push_back(url);
  const auto colon = url.find(':');
  return colon != std::string::npos && schemes_.count(url.substr(0, colon)) > 0;
}

std::string PlazaNativeApp::replyFor(const std::string& dispatchURL, const Reply& reply) const {
  auto params = parametersOf(dispatchURL);
  const std::string method = dispatchURL.substr(dispatchURL.find("://dialog/") + 10,
                                                dispatchURL.find('?') - dispatchURL.find("://dialog/") - 10);
  auto dispatched = PZUtility::simpleJSONDecode(params["bridge_args"]).value_or(plat::Value::Dictionary{});
  plat::Value::Dictionary bridgeArgs{{"action_id", dispatched["action_id"]}};
  if (auto* state = dispatched.find("client_state")) bridgeArgs["client_state"] = *state;
  if (reply.error) bridgeArgs["error"] = *reply.error;

  std::string inner = "bridge_args=" + PZUtility::stringByURLEncodingString(*PZUtility::simpleJSONEncode(plat::Value(bridgeArgs)));
  inner.append("&method_results=")
      .append(PZUtility::stringByURLEncodingString(*PZUtility::simpleJSONEncode(plat::Value(reply.methodResults))));
  const std::string version = params["version"];
  std::string url = PZSettings::defaultURLSchemeWithAppID(params["app_id"], params["scheme_suffix"]);
  url.append("://bridge/").append(method).append("?");
  if (reply.sealed) {
    std::string signedText = plat::Bundle::mainBundle().bundleIdentifier();
    // This text goes into encrypt() beside the parameters, in the form "<bundle>:<app
    // id>:bridge:<method>:<version>"; it has to be built from the same method and version that the
    // reply URL shows.
    signedText.append(":").append(params["app_id"]).append(":bridge:").append(method).append(":").append(version);
    auto crypto = PZCrypto::createWithMasterKey(params["cipher_key"]);
    auto sealed = crypto->encrypt(PZCrypto::Bytes(inner.begin(), inner.end()),
                                  PZCrypto::Bytes(signedText.begin(), signedText.end()));
    url.append("cipher=").append(PZUtility::stringByURLEncodingString(*sealed));
  } else {
    url.append(inner);
  }
  return url.append("&version=").append(version);
}

bool PlazaNativeApp::open(const std::string& url) {
  // The scheme check goes through canOpen(), so an open also adds an entry to canOpenAsked_. A
  // refused URL is not recorded as a dispatch and uses up no scripted reply.
  if (!canOpen(url) || refusesOpen_) return false;
  dispatches_.push_back(url);
  if (!answers_) return true;
  Reply reply;
  if (!replies_.empty()) {
    reply = replies_.front();
    replies_.erase(replies_.begin());
  }
  const std::string source =
      reply.sourceApplication.empty() ? PZUtility::vendorReverseDNSPrefix() + ".app" : reply.sourceApplication;
  const std::string replyURL = replyFor(url, reply);
  repliesSent_.push_back(replyURL);
  // The native app answers after the program has handed over the URL.
  plat::DispatchQueue::main().async([this, alive = alive_, replyURL, source] {
    if (!*alive) return;
    handled_.push_back(bridge_->handleOpenURL(replyURL, source, nullptr, fallback_));
  });
  return true;
}

}  // namespace testsupport
