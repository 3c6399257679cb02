#pragma once
// The process's one URL opener: asks whether a URL can be opened and hands
// it to the desktop's handler for its scheme.
//
// Live, it never makes its caller wait for a program:
// - openURL starts xdg-open detached (standard input and output on
//   /dev/null, its errors too unless setProgramErrorsShown, no other
//   descriptor of this process), and a thread of the opener's own reaps it
//   and logs a failure when it ends. xdg-open may run a browser in the
//   foreground for as long as the user keeps it open.
// - canOpenURL answers from what the desktop said about the URL's scheme
//   (xdg-mime's handler for it), kept for the run once it came. A scheme
//   not known yet answers false and is asked about on the opener's one
//   asking thread: one ask at a time, once per scheme, each given up after
//   kAskTimeout (an ask given up on is not kept, so a later call asks
//   again). When an answer comes, kURLOpenerDidLearnSchemeNotification is
//   posted on the main run loop, so that what was drawn from the answer can
//   be drawn again.
// A machine without xdg-open or xdg-mime opens nothing.
//
// Tests script it with setBackend; a scripted backend answers at once on
// the caller's thread. Safe from any thread.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace plat {

// Posted on the main run loop when the desktop's answer about a scheme
// came; user info: {"scheme": the scheme in lower case}.
inline constexpr const char* kURLOpenerDidLearnSchemeNotification = "URLOpenerDidLearnSchemeNotification";

class URLOpener {
 public:
  struct Backend {
    std::function<bool(const std::string& url)> canOpen;
    std::function<bool(const std::string& url)> open;
  };

  // How long one ask about a scheme may take before it is given up.
  static constexpr double kAskTimeout = 2.0;
  // Schemes waiting to be asked about; later ones are not queued (a caller
  // that meets them again queues them again).
  static constexpr size_t kLargestPendingAsks = 256;

  static URLOpener& shared();

  // Live: the kept answer for the URL's scheme; false while it is not known
  // yet (the ask is queued then). Never runs a program on this thread.
  bool canOpenURL(const std::string& url) const;
  // Live: true when xdg-open was started for the URL (it has a scheme and
  // the program could be run), without waiting for it.
  bool openURL(const std::string& url) const;

  // Queues asks about the schemes of these URLs that are not known yet, so
  // that their answers are there before a caller needs them. Live only,
  // and only while asking ahead is on.
  void askAhead(const std::vector<std::string>& urls) const;
  // Whether askAhead asks (on by default). A program that draws no links
  // (no window) turns it off: each ask runs the desktop's query, many
  // programs and a second of CPU, for an answer nothing would show.
  // canOpenURL still asks when it is called.
  static void setAskingAhead(bool asks);

  // Whether the started programs' standard error goes to this process's
  // (else to /dev/null). Off by default.
  static void setProgramErrorsShown(bool shown);

  // Replaces both operations; a backend with an empty member restores the
  // live one. Either way the live answers kept so far are forgotten.
  void setBackend(Backend backend);

 private:
  // The answers kept and the asks waiting (in the source file).
  struct Asks;

  URLOpener();
  ~URLOpener();
  // Queues the scheme unless it is known, waiting or being asked about.
  // Called with mutex_ held.
  void queueAsk(const std::string& scheme) const;
  void askLoop() const;

  mutable std::mutex mutex_;
  Backend backend_;                    // guarded by mutex_
  const std::unique_ptr<Asks> asks_;  // its fields guarded by mutex_
};

}  // namespace plat
