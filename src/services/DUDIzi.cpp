/*
 * Holds the program's settings and fills their defaults as the hub is made, first from the
 * bundle's information entries and constants, then by seeding the configuration cache, and at the
 * end by making BaseUtils, which registers the notification hooks. The analytics setters hand
 * their key on to a client right away. The share texts are worked out at each call: an online
 * parameter for the user's language, then the English one, then the stored text.
 */
#include "services/DUDIzi.h"

#include <filesystem>
#include <system_error>

#include "foundation/Bundle.h"
#include "foundation/Home.h"
#include "foundation/Locale.h"
#include "foundation/UserDefaults.h"
#include "services/BaseUtils.h"
#include "services/KOVAnalyticsClients.h"

namespace {

// What a missing text reads as when formed into another.
std::string shown(const DUDIzi::Text& text) { return text ? *text : "(null)"; }

DUDIzi::Text infoText(std::string_view key) {
  plat::Value v = plat::Bundle::mainBundle().objectForInfoDictionaryKey(key);
  if (!v.isString()) return std::nullopt;
  return v.stringValue();
}

std::string mostPreferredLanguage() {
  auto preferred = plat::preferredLanguages();
  return preferred.empty() ? "en" : preferred.front();
}

// Language and region as the online parameters name them ("fr_CA").
std::string localeIdentifier() {
  std::string id = mostPreferredLanguage();
  for (char& c : id)
    if (c == '-') c = '_';
  return id;
}

}  // namespace

std::string DUDIzi::preferredLanguage() {
  plat::Value languages = plat::UserDefaults::standardUserDefaults().objectForKey("AppleLanguages");
  if (languages.isArray() && languages[size_t{0}].isString()) return languages[size_t{0}].stringValue();
  return mostPreferredLanguage();
}

DUDIzi& DUDIzi::sharedDUDIzi() {
  static DUDIzi* hub = new DUDIzi;  // lives until the process ends
  return *hub;
}

std::string DUDIzi::URLMainDUDIziResBundle() {
  return plat::Bundle::mainBundle().pathForResource("DUDIziRes", "bundle");
}

DUDIzi::DUDIzi() {
  initValues();
  seedConfigCache();
  BaseUtils::sharedBaseUtils();
}

void DUDIzi::initValues() {
  // Read first, because the friend-mail title and the feedback tag below are built from it.
  appName_ = infoText("CFBundleDisplayName");
  version_ = infoText("CFBundleVersion");
  tellFriendTitle_ = shown(appName_) + " rocks!";
  tellFriendBody_ = "Check it out! " + APPURL();
  feedbackRecipients_ = kFeedbackAddress;
  const std::string test = std::string("http://") + kTestHost;
  adPkg_ = test + "/test/AppList.plist";
  notifPkg_ = test + "/test/notif.kovpkg";
  evPg_ = test + "/test/event.html";
  hkApiKey_ = "4d209d1a73fece9ca4682f8918100fb7";
  hkAppid_ = "byfkqn_ewhqrzkd_39022507807795040-k2o55w1d05n15x2";
  instructionIssue_ = 1;
  instructionStep_ = 101;
  introductionStep_ = 201;
  whatsNewStep_ = 301;
  feedbackTag_ = shown(appName_) + ",ios";
  faqURL_ = std::string("https://") + kHelpHost + "/hc/en-us/";
}

void DUDIzi::seedConfigCache() {
  namespace fs = std::filesystem;
  const fs::path cache = plat::homeDirectory() + "/Library/Caches/config/";
  // The overloads taking an error code report file errors through it instead of throwing, so a
  // failed seeding does not stop the start-up.
  std::error_code error;
  // Anything at the path, even an empty folder, holds delivered files or
  // their place: the shipped ones must never replace them.
  if (fs::exists(fs::symlink_status(cache, error))) return;
  const std::string shipped = plat::Bundle::mainBundle().pathForResource("InitBundles", "");
  if (shipped.empty()) return;
  // The trailing slash costs one parent_path: the first call gives ".../Caches/config", the second
  // ".../Caches". The folders down to that one are made here, and the copy makes "config" itself.
  fs::create_directories(cache.parent_path().parent_path(), error);
  fs::copy(shipped, cache, fs::copy_options::recursive, error);  // a failed copy leaves it to the file manager
}

std::string DUDIzi::APPURL() const {
  return std::string("http://") + kStoreHost + "/app/id" + std::to_string(appid_) + "?mt=8";
}

void DUDIzi::setORIVO_APPKEY(Text v) {
  orivoAppkey_ = std::move(v);
  OrivoAgentClient& client = KOVAnalyticsClients::orivo();
  // An unset key starts the client with an empty text. The start comes before the update, which
  // takes no key of its own.
  client.startWithAppkey(orivoAppkey_.value_or(""), 0, std::nullopt);
  client.updateOnlineConfig();
}

void DUDIzi::setZephraSession(Text v) {
  zephraSession_ = std::move(v);
  KOVAnalyticsClients::zephra().startSession(zephraSession_.value_or(""));
}

DUDIzi::Text DUDIzi::getTxt(std::string_view prefix, std::string_view language) {
  Text local = KOVAnalyticsClients::getConfigParams(std::string(prefix) + std::string(language));
  // An empty local text counts as missing: for "fr" an empty "kovTwitterTxt_fr" leads on to
  // "kovTwitterTxt_en".
  if (local && !local->empty()) return local;
  return KOVAnalyticsClients::getConfigParams(std::string(prefix) + "en");
}

DUDIzi::Text DUDIzi::Twitt() const {
  Text online = getTxt("kovTwitterTxt_", preferredLanguage());
  // Tests whether a text is set, not its content, so an empty English parameter still wins over
  // the stored text.
  return online ? online : twitt_;
}

DUDIzi::Text DUDIzi::Weibo() const {
  // Underscores here, unlike Twitt: "fr-CA" asks for "kovWeiboTxt_fr_CA", and the "AppleLanguages"
  // default is not consulted by localeIdentifier itself.
  Text online = getTxt("kovWeiboTxt_", localeIdentifier());
  return online ? online : weibo_;
}

DUDIzi::Text DUDIzi::TellFriendBody() const {
  Text online = getTxt("kovEmailTxt_", localeIdentifier());
  return online ? online : tellFriendBody_;
}
