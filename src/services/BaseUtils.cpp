/*
 * Reacts to the application's notifications and answers questions about the device, the bundles
 * and the last run. The shared instance registers its hooks as it is made: activation starts the
 * configuration and notice work and may end in the microphone alert, whose answer can lead to a
 * help page. Resignation writes the store id and version into the user defaults, and the new-user
 * and new-version tests compare the running program with those two entries. The property-list
 * loaders all end in loadDictPlistInPath, which turns a failure into null.
 */
#include "services/BaseUtils.h"

#include <algorithm>

#include "foundation/ApplicationNotifications.h"
#include "foundation/Bundle.h"
#include "foundation/NotificationCenter.h"
#include "foundation/PropertyList.h"
#include "foundation/URLOpener.h"
#include "foundation/UserDefaults.h"
#include "audio/AudioSession.h"
#include "foundation/DispatchQueue.h"
#include "foundation/SystemLog.h"
#include "services/DUDIzi.h"
#include "services/KOVAnalyze.h"
#include "services/KOVApplicationFileManager.h"
#include "services/KOVConfigFileManager.h"
#include "services/KOVShareTxtDownloader.h"
#include "services/notices/KOVNotifController.h"
#include "services/notices/KOVStoreLink.h"
#include "services/social/KOVWebViewController.h"
#include "services/ui/BABlockAlertView.h"
#include "ui/NamedImage.h"
#include "ui/UIScreen.h"
#include "ui/UIView.h"
#include "ui/UIViewController.h"
#include "ui/UIWindow.h"

namespace {

// The user default holding the version of the last run.
constexpr std::string_view kLastVersionKey = "version";

// Cuts at each dot and keeps empty parts: "2.3.1" gives "2", "3", "1", and empty text gives one
// empty part. At the last part `dot` is npos, so the length asked for runs past the end and substr
// stops where the text does.
std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot - start));
    if (dot == std::string::npos) return parts;
    start = dot + 1;
  }
}

std::optional<std::string> storedText(std::string_view key) {
  plat::Value v = plat::UserDefaults::standardUserDefaults().objectForKey(key);
  if (!v.isString()) return std::nullopt;
  return v.stringValue();
}

}  // namespace

bool BaseUtils::isPad() { return plat::UIScreen::userInterfaceIdiom() == plat::UserInterfaceIdiom::Pad; }

bool BaseUtils::isTallPhone() {
  const plat::CGSize px = plat::UIScreen::mainScreen().currentModeSize();
  return (px.width == 640 && px.height == 1136) || (px.width == 1136 && px.height == 640);
}

plat::Image BaseUtils::imageNamed(std::string_view name) {
  if (!isPad()) return plat::imageNamed(name);
  plat::Image image;
  if (plat::UIScreen::mainScreen().scale() == 1.0) {
    const size_t dot = std::min(name.rfind('.'), name.size());
    std::string doubled(name.substr(0, dot));
    doubled.append("@2x").append(name.substr(dot));
    image = plat::imageNamed(doubled);
  }
  if (!image) image = plat::imageNamed(name);
  if (!image) return image;
  // The rectangle covers the whole image, so nothing is cut; the scale of 1.0 is what makes 200
  // pixels measure 200 points.
  return image.cropped({0, 0, static_cast<double>(image.pixelWidth()), static_cast<double>(image.pixelHeight())}, 1.0);
}

plat::UIViewController* BaseUtils::getRootViewController() {
  plat::UIWindow* window = plat::UIWindow::keyWindow();
  if (window == nullptr || window->subviews().empty()) return nullptr;
  // The responder after a controller's own view is the controller; the cast gives null when
  // something else follows the view.
  return dynamic_cast<plat::UIViewController*>(window->subviews().front()->nextResponder());
}

BaseUtils& BaseUtils::sharedBaseUtils() {
  static BaseUtils* shared = [] {
    auto* utils = new BaseUtils;  // lives until the process ends
    // Must not reach for DUDIzi::sharedDUDIzi(): the hub's constructor makes this object, and the
    // call would re-enter the hub's unfinished static initialisation.
    utils->initEvents();
    return utils;
  }();
  return *shared;
}

namespace {

std::string& helpHost() {
  static auto* host = new std::string("https://help.zelvo.example");
  return *host;
}

}  // namespace

const std::string& BaseUtils::helpCentreHost() { return helpHost(); }
void BaseUtils::setHelpCentreHost(std::string host) { helpHost() = std::move(host); }
// The handlers hold a plain `this`, so the registering object must live as long as they can be
// called; the shared instance is never freed.
void BaseUtils::initEvents() {
  plat::NotificationCenter& centre = plat::NotificationCenter::defaultCenter();
  // The application object posts its moves without an object: there is
  // only the one.
  centre.addObserver(
      this, [this](const plat::Notification&) { applicationDidBecomeActive(); },
      plat::UIApplicationDidBecomeActiveNotification);
  centre.addObserver(this, [this](const plat::Notification& n) { jumpToStore(n.userInfo); }, kEvJumpTo);
  centre.addObserver(
      this, [this](const plat::Notification&) { becomeOldUserAndNewVersion(); },
      plat::UIApplicationWillResignActiveNotification);
}

void BaseUtils::applicationDidBecomeActive() {
  // Only a named service is asked; the placeholder host is nobody's.
  auto* config = dynamic_cast<KOVConfigFileManager*>(KOVApplicationFileManager::managerNamed("config"));
  if (config && config->hasNamedService()) config->update();
  KOVNotifController::sharedNotifControl().checkNewNotifView();
  KOVShareTxtDownloader::sharedDownloader();
  if (!DUDIzi::sharedDUDIzi().requestMic()) return;
  plat::AudioSession::shared().requestRecordPermission([this](bool granted) {
    if (granted) return;
    // The answer may come on any thread; the alert is the main thread's.
    plat::DispatchQueue::main().async([this] {
      const std::string name = DUDIzi::sharedDUDIzi().APPName().value_or("");
      // Nobody here keeps the view; its own slot does until it is answered. "Dismiss" is button 0
      // and "Learn More" is 1, the index microphoneAlertDismissed acts on.
      BABlockAlertView::create(
          "Microphone Access Denied",
          name + " requires access to your device's Microphone.\n\nPlease enable Microphone access in Settings / "
                 "Privacy / Microphone",
          [this](BABlockAlertView&, int index) { microphoneAlertDismissed(index); }, "Dismiss", {"Learn More"})
          ->show();
    });
  });
}

void BaseUtils::microphoneAlertDismissed(int buttonIndex) {
  if (buttonIndex != 1) return;
  // The article path begins with a slash, so the host is expected without one at its end.
  const std::string url = helpCentreHost() + kMicrophoneArticlePath;
  if (!KOVWebViewController::presentPage(url)) plat::URLOpener::shared().openURL(url);
}

void BaseUtils::jumpToStore(const plat::Value& userInfo) {
  const plat::Value* url = userInfo.find("url");
  const std::string link = url ? url->stringValue() : std::string();
  KOVAnalyze::logEvent("AD_Click_URL", plat::Value::Dictionary{{"url", link}});
  // Without a product sheet every link is opened, and the application's own
  // handler opens each once; the identifier decides nothing more here.
  (void)KOVStoreLink::identifierInLink(link);
}

void BaseUtils::becomeOldUserAndNewVersion() {
  plat::UserDefaults& defaults = plat::UserDefaults::standardUserDefaults();
  plat::systemLog("Become Old User");
  // Stored as decimal text because isNewUser compares text; the two forms must change together.
  defaults.setString(std::to_string(DUDIzi::sharedDUDIzi().APPID()), "appid");
  plat::systemLog("Become New Version");
  recordVersion();
}

bool BaseUtils::loadDataFromPlist(std::string_view name) {
  // A failed load also replaces what data() held before with null.
  data_ = loadDictPlist(name);
  return !data_.isNull();
}

plat::Value BaseUtils::loadDictPlist(std::string_view name) {
  return loadDictPlistInBundle(name, plat::Bundle::mainBundle());
}

plat::Value BaseUtils::loadDictPlistInDUDIziBundle(std::string_view name) {
  const std::string path = DUDIzi::URLMainDUDIziResBundle();
  if (path.empty()) return {};
  return loadDictPlistInBundle(name, plat::Bundle(path));
}

plat::Value BaseUtils::loadDictPlistInBundle(std::string_view name, const plat::Bundle& bundle) {
  plat::Value v;
  std::string path = bundle.pathForResource(name, "plist");
  if (!path.empty()) v = loadDictPlistInPath(path);
  // Reached too when the ".plist" file exists but did not load. A name that carries its extension
  // is found here: "a.plist" was first sought as "a.plist.plist".
  if (v.isNull()) {
    path = bundle.pathForResource(name, "");
    if (!path.empty()) v = loadDictPlistInPath(path);
  }
  return v;
}

plat::Value BaseUtils::loadDictPlistInPath(const std::string& path) {
  // Callers treat every failure alike (and a missing file is the usual case
  // on a first start), so the reason is not logged here.
  std::string reason;
  plat::Value v = plat::readPropertyList(path, &reason);
  return v.isDictionary() ? v : plat::Value();
}

// The leading slash is added here, so directory "tmp/x" and name "a" give "/tmp/x/a.plist".
plat::Value BaseUtils::loadDictPlistInPath(std::string_view name, std::string_view directory) {
  // Appended piece by piece: g++ 12 at -O3 warns falsely about a chain of "+".
  std::string path("/");
  path.append(directory).append("/").append(name).append(".plist");
  return loadDictPlistInPath(path);
}

// Each level gets the same scale, not a product: with 2.0 a grandchild is also set to 2.0.
void BaseUtils::LoadAtScale(double scale, plat::UIView& view) {
  view.setContentScaleFactor(scale);
  for (const auto& sub : view.subviews()) LoadAtScale(scale, *sub);
}

bool BaseUtils::isNewUser() {
  return storedText("appid") != std::to_string(DUDIzi::sharedDUDIzi().APPID());
}

// Both sides are optional: a missing stored version against a known one is new, while two missing
// ones are equal and answer false.
bool BaseUtils::isNewVersion() { return storedText(kLastVersionKey) != DUDIzi::sharedDUDIzi().Version(); }

// "2.3.1" to "2.3.9" is false and "2.3.1" to "2.4" true. A missing component reads as "", so "2"
// to "2.0" also counts as a change.
bool BaseUtils::isNewMajorVersion() {
  const std::optional<std::string> stored = storedText(kLastVersionKey);
  const DUDIzi::Text& current = DUDIzi::sharedDUDIzi().Version();
  if (stored == current) return false;
  const auto was = split(stored.value_or("")), now = split(current.value_or(""));
  if (getStrAtIndex(0, was) != getStrAtIndex(0, now)) return true;
  return getStrAtIndex(1, was) != getStrAtIndex(1, now);
}

std::string BaseUtils::getStrAtIndex(size_t index, const std::vector<std::string>& parts) {
  return index < parts.size() ? parts[index] : std::string();
}

bool BaseUtils::tryOpenOtherApps(const std::string& url) {
  if (url.empty()) return false;
  const plat::URLOpener& opener = plat::URLOpener::shared();
  if (!opener.canOpenURL(url)) return false;
  return opener.openURL(url);
}

void BaseUtils::recordVersion() {
  const DUDIzi::Text& current = DUDIzi::sharedDUDIzi().Version();
  // Without a version of its own the program leaves the stored one as it was.
  if (current) plat::UserDefaults::standardUserDefaults().setString(*current, kLastVersionKey);
}
