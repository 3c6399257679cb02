// OrivoAgent's update check.
#include <cctype>
#include <mutex>

#include "analytics/internal/orivo/ORANLog.h"
#include "analytics/orivo/ORANUtil.h"
#include "analytics/orivo/OrivoAgent.h"
#include "analytics/orivo/OrivoAgentInternal.h"
#include "foundation/Bundle.h"
#include "foundation/Error.h"
#include "foundation/OperationQueue.h"
#include "foundation/RunLoop.h"
#include "foundation/URLOpener.h"
#include "services/KOVAnalyticsClients.h"
#include "ui/Alert.h"

namespace {

// What the callers' threads, the client's queue and the main run loop share; every field is read
// and written under the mutex. The delegate is a plain pointer that is not owned, so it must
// outlive any check that may still call it.
struct UpdateState {
  std::mutex mutex;
  OrivoAgentUpdateDelegate* delegate = nullptr;
  OrivoAgent::AppUpdateSelector selector;
  std::optional<OrivoAgent::UpdateTitles> titles;  // read from the bundle on first use
  std::optional<std::string> link;
};

UpdateState& updateState() {
  // Never deleted, so a check still running on the queue while the process exits does not meet a
  // destroyed mutex.
  static UpdateState* s = new UpdateState;  // lives until the process ends
  return *s;
}

OrivoAgent::UpdateTitles bundleTitles() {
  const plat::Bundle& bundle = plat::Bundle::mainBundle();
  return {bundle.localizedStringForKey("orUpdateTitle", "有可用的新版本"),
          bundle.localizedStringForKey("orUpdateCancel", "忽略此版本"),
          bundle.localizedStringForKey("orUpdateOK", "访问 Store")};
}

// The link comes from the network: only a web page is opened.
bool isWebLink(const std::string& link) {
  std::string lower;
  for (const char c : link.substr(0, 8)) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const std::string_view prefix : {"http://", "https://"}) {
    if (lower.rfind(prefix, 0) == 0 && link.size() > prefix.size()) return true;
  }
  return false;
}

}  // namespace

OrivoAgent::UpdateTitles OrivoAgent::updateTitles() {
  UpdateState& s = updateState();
  std::lock_guard lock(s.mutex);
  // Titles given to checkUpdate earlier are kept; the bundle is asked only while none are set.
  if (!s.titles) s.titles = bundleTitles();
  return *s.titles;
}

void OrivoAgent::checkUpdate() {
  const UpdateTitles titles = updateTitles();
  checkUpdate(titles.title, titles.cancel, titles.ok);
}

void OrivoAgent::checkUpdate(std::string_view title, std::string_view cancelButtonTitle,
                             std::string_view otherButtonTitle) {
  {
    UpdateState& s = updateState();
    std::lock_guard lock(s.mutex);
    // Copied into strings because the alert is built later on the main run loop, when the caller's
    // views may no longer be valid. They also stay in force for later calls of checkUpdate without
    // titles.
    s.titles = UpdateTitles{std::string(title), std::string(cancelButtonTitle), std::string(otherButtonTitle)};
  }
  sharedInternal().creatQueue().addOperationWithBlock([] { checkAppUpdateResult(); });
}

// Both receivers are replaced under one lock and before the check is queued, so that check cannot
// see a new delegate with an old selector. They remain set for later checks, and a null delegate
// clears the previous one.
void OrivoAgent::checkUpdateWithDelegate(OrivoAgentUpdateDelegate* delegate, AppUpdateSelector selector) {
  {
    UpdateState& s = updateState();
    std::lock_guard lock(s.mutex);
    s.delegate = delegate;
    s.selector = std::move(selector);
  }
  checkUpdate();
}

void OrivoAgent::setAppUpdateSeletor(AppUpdateSelector selector) {
  UpdateState& s = updateState();
  std::lock_guard lock(s.mutex);
  s.selector = std::move(selector);
}

OrivoAgent::AppUpdateSelector OrivoAgent::appUpdateSeletor() {
  UpdateState& s = updateState();
  std::lock_guard lock(s.mutex);
  return s.selector;
}

void OrivoAgent::checkAppUpdateResult() {
  // The first host with a nonempty reply ends the search, even if the reply announces no update.
  for (const std::string& url : OrivoAgentInternal::serviceURLs("/api/check_app_update")) {
    if (checkAppUpdate(url)) break;
  }
}

plat::Value OrivoAgent::setAppUpdateData() {
  OrivoAgent& agent = sharedInstance();
  return plat::Value::Dictionary{{"package", ORANUtil::appPackageNameString()},
                                 {"current_version", ORANUtil::appVersionString()},
                                 {"appkey", agent.appKeyString()},
                                 {"sdk_type", ORANUtil::sdkTypeString()},
                                 {"type", "update"},
                                 {"time", ORANUtil::timeString()},
                                 {"channel", agent.channelIdString()}};
}

bool OrivoAgent::checkAppUpdate(const std::string& url) {
  const std::optional<std::string> json = ORANUtil::JSONFragment(setAppUpdateData());
  if (!json) return false;
  ORANLog("(Request  checkAppUpdate) content=%s", json->c_str());
  plat::Error error;
  const std::optional<std::string> body = postContentForm(url, *json, &error);
  if (!body || body->empty()) {
    ORANLog("(Error    checkAppUpdate) %s", body ? "" : error.localizedDescription().c_str());
    return false;
  }
  ORANLog("(Response checkAppUpdate) %s", body->c_str());
  // A reply that is not a dictionary still answers, as an empty one.
  std::optional<plat::Value> parsed = ORANUtil::JSONValue(*body);
  plat::Value reply = parsed && parsed->isDictionary() ? std::move(*parsed) : plat::Value(plat::Value::Dictionary{});
  // Replaces whatever the reply holds under this key, so receivers see the version that is
  // running.
  reply.set("current_version", ORANUtil::appVersionString());
  // Decides only about the built-in alert; a delegate or selector is called with the reply either
  // way.
  const bool hasUpdate = reply["update"] == plat::Value("YES");

  OrivoAgentUpdateDelegate* delegate = nullptr;
  AppUpdateSelector selector;
  {
    UpdateState& s = updateState();
    // The receivers are copied out and called after the lock is released, so a callback may call
    // setAppUpdateSeletor without a deadlock.
    std::lock_guard lock(s.mutex);
    delegate = s.delegate;
    selector = s.selector;
  }
  // One receiver at most is served, in the order delegate, selector, alert. The delegate is called
  // directly on the thread of the check, while the other two are posted to the main run loop with
  // their own copy of the reply.
  if (delegate != nullptr && delegate->respondsToAppUpdate()) {
    delegate->appUpdate(reply);
  } else if (selector) {
    plat::RunLoop::main().post([selector = std::move(selector), reply] { selector(reply); });
  } else if (hasUpdate) {
    plat::RunLoop::main().post([reply] { appUpdateWithAlert(reply); });
  }
  return true;
}

void OrivoAgent::appUpdateWithAlert(const plat::Value& reply) {
  // Fetched before the lock below, since updateTitles takes the same mutex.
  const UpdateTitles titles = updateTitles();
  {
    UpdateState& s = updateState();
    std::lock_guard lock(s.mutex);
    const plat::Value& path = reply["path"];
    // Stored for alertViewClickedButtonAtIndex, which receives only a button index. A path that is
    // not text clears the link, so the button cannot open one left from an earlier reply.
    s.link = path.isString() ? std::optional<std::string>(path.stringValue()) : std::nullopt;
  }
  std::string title = titles.title;
  title += KOVAnalyticsClients::textOf(reply["version"]).value_or("");
  const std::string message = KOVAnalyticsClients::textOf(reply["update_log"]).value_or("");
  plat::Alert::create(plat::Alert::Style::Alert, std::move(title), message, titles.cancel, {titles.ok},
                      [](plat::Alert&, int index) { alertViewClickedButtonAtIndex(index); })
      ->show();
}

void OrivoAgent::alertViewClickedButtonAtIndex(int buttonIndex) {
  // Only index 1 leads to the link; any other button just ends the alert.
  if (buttonIndex != 1) return;
  const std::optional<std::string> link = updateLink();
  if (!link) return;
  if (!isWebLink(*link)) {
    ORANSystemLog("Orivo: the update link is not a web address and was not opened");
    return;
  }
  plat::URLOpener::shared().openURL(*link);
}

std::optional<std::string> OrivoAgent::updateLink() {
  UpdateState& s = updateState();
  std::lock_guard lock(s.mutex);
  return s.link;
}

// After this, a tap on the open alert finds no link and does nothing, until appUpdateWithAlert
// stores a new one.
void OrivoAgent::discardUpdateLink() {
  UpdateState& s = updateState();
  std::lock_guard lock(s.mutex);
  s.link.reset();
}

void OrivoAgent::resetUpdateCheckForTesting() {
  UpdateState& s = updateState();
  std::lock_guard lock(s.mutex);
  s.delegate = nullptr;
  s.selector = nullptr;
  // The next updateTitles reads the bundle again.
  s.titles.reset();
  s.link.reset();
}
