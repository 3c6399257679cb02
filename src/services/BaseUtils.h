#pragma once
// Utilities of the shared services library: property lists from the
// bundles or a path, content scale of view trees for the tablet layout, the
// new-user and new-version tests against what the last run stored, and
// opening other programs' links. Main thread only.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Value.h"

namespace plat {
class Bundle;
class Image;
class UIView;
class UIViewController;
}  // namespace plat

class BaseUtils {
 public:
  // The shared instance, made by the settings hub. Its making runs
  // initEvents, so from then on it hears every activation, store link and
  // resignation of the application.
  static BaseUtils& sharedBaseUtils();

  // The library's store links: posted with user info {"url": link}.
  static constexpr const char* kEvJumpTo = "evJumpTo";
  // The help article explaining a refused microphone, on the help centre's
  // host (configurable).
  static constexpr const char* kMicrophoneArticlePath = "/hc/en-us/articles/200770958-Tuner-doesn-t-work-on-iOS7";
  static const std::string& helpCentreHost();
  static void setHelpCentreHost(std::string host);

  // Registers, in this order: the become-active hook (for the shared
  // application), the store-link hook and the resign hook.
  void initEvents();
  // Every activation: one configuration update (none while one runs), a
  // due pushed notice, the share-text watcher, and, when the hub asks for
  // the microphone and it is refused, the alert that explains it.
  void applicationDidBecomeActive();
  // A store link: logs "AD_Click_URL" with {"url"}. It opens nothing: the
  // application's own handler opens every link once.
  void jumpToStore(const plat::Value& userInfo);
  // The microphone alert's answer: "Learn More" (1) presents the article
  // in the library's web page (the URL opener takes it when no window has
  // a root controller to present it over).
  void microphoneAlertDismissed(int buttonIndex);

  // There are no share sheets on this system: all three answer false.
  bool canTwitt() const { return false; }
  bool canWeibo() const { return false; }
  bool canPlaza() const { return false; }

  // Loads the main bundle's property list into data(); true when it loaded.
  bool loadDataFromPlist(std::string_view name);
  const plat::Value& data() const { return data_; }

  // A bundle's "<name>.plist", else the resource named exactly <name>;
  // null when missing, malformed or not a dictionary.
  static plat::Value loadDictPlist(std::string_view name);
  static plat::Value loadDictPlistInDUDIziBundle(std::string_view name);
  static plat::Value loadDictPlistInBundle(std::string_view name, const plat::Bundle& bundle);
  // The property-list dictionary stored at the path; null when the file is
  // missing, does not parse, or holds something other than a dictionary.
  static plat::Value loadDictPlistInPath(const std::string& path);
  // "<directory>/<name>.plist".
  static plat::Value loadDictPlistInPath(std::string_view name, std::string_view directory);

  // A tablet, whose layouts differ from the phone's.
  static bool isPad();
  // A 4-inch phone: the screen's current mode is 640 x 1136 pixels either way.
  static bool isTallPhone();

  // The bundle's image of that name. A tablet shows the phone layout at
  // twice its size: there the image measures its pixels in points, taken
  // from the "@2x" variant on a screen of one pixel per point (the plain
  // image when the bundle has no variant).
  static plat::Image imageNamed(std::string_view name);
  // The controller of the key window's first view; null without one.
  static plat::UIViewController* getRootViewController();

  // Sets the content scale on the view and every view below it.
  static void LoadAtScale(double scale, plat::UIView& view);
  static void LoadForIPad(plat::UIView& view) { LoadAtScale(2.0, view); }
  static void LoadForIPadHD(plat::UIView& view) { LoadAtScale(4.0, view); }

  // Against the user defaults "appid" and "version" of the last run (an
  // absent one counts as different).
  static bool isNewUser();
  static bool isNewVersion();
  // A change in the first or second dot-separated component.
  static bool isNewMajorVersion();
  // Stores the program's version as the one last started.
  static void recordVersion();
  // The shared instance's resign hook: stores the program's store id under
  // "appid" and its version under "version", so that the version tests
  // answer true only until a new version first resigns.
  void becomeOldUserAndNewVersion();

  // The element at the index as text, or "" past the end.
  static std::string getStrAtIndex(size_t index, const std::vector<std::string>& parts);
  // Opens the link when some program takes it; false otherwise.
  static bool tryOpenOtherApps(const std::string& url);

 private:
  plat::Value data_;
};
