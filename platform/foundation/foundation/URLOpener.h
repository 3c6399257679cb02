#pragma once
// Opens links and other programs' URLs.
//
// The live opener hands a URL to the desktop (xdg-open) and asks the desktop
// whether any program handles its scheme (xdg-mime). Tests install a
// scripted opener in its place. Main thread only.

#include <set>
#include <string>
#include <vector>

namespace plat {

class URLOpener {
 public:
  virtual ~URLOpener() = default;
  // The opener in use: the live one unless another was installed.
  static URLOpener& current();
  // Installs an opener (not owned); null puts the live one back.
  static void install(URLOpener* opener);

  // Whether some program takes URLs of this one's scheme.
  virtual bool canOpenURL(const std::string& url) = 0;
  // True when the URL was handed on.
  virtual bool openURL(const std::string& url) = 0;
};

// The desktop's opener. A URL without a well-formed scheme is refused before
// any program runs, so nothing can pass for an option of the helper.
class DesktopURLOpener : public URLOpener {
 public:
  bool canOpenURL(const std::string& url) override;
  // Waits for xdg-open, which returns once the handler is launched.
  bool openURL(const std::string& url) override;
};

// For tests: opens the schemes it is given and records every URL opened.
class ScriptedURLOpener : public URLOpener {
 public:
  std::set<std::string> openableSchemes;
  std::vector<std::string> opened;

  bool canOpenURL(const std::string& url) override;
  bool openURL(const std::string& url) override;
};

// The scheme of a URL, lower-cased; empty when it has none.
std::string urlScheme(const std::string& url);

}  // namespace plat
