#pragma once
// The process's one URL opener: asks whether a URL can be opened and hands
// it to the desktop's handler for its scheme.
//
// Live, it asks xdg-mime for the scheme's handler and opens with xdg-open
// (a machine without them opens nothing). Tests script it with setBackend.
// Safe from any thread.

#include <functional>
#include <mutex>
#include <string>

namespace plat {

class URLOpener {
 public:
  struct Backend {
    std::function<bool(const std::string& url)> canOpen;
    std::function<bool(const std::string& url)> open;
  };

  static URLOpener& shared();

  bool canOpenURL(const std::string& url) const;
  // True when the handler took the URL.
  bool openURL(const std::string& url) const;

  // Replaces both operations; a backend with an empty member restores the
  // live one.
  void setBackend(Backend backend);

  // The live operations, usable on their own.
  static bool xdgCanOpen(const std::string& url);
  static bool xdgOpen(const std::string& url);

 private:
  URLOpener();
  Backend backend() const;

  mutable std::mutex mutex_;
  Backend backend_;  // guarded by mutex_
};

}  // namespace plat
