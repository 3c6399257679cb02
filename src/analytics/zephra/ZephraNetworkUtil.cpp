/*
 * Keeps the server addresses, the last upload error and the reachability status as process-wide
 * state. initNetworkReachability() subscribes to reachability changes, starts a monitor on the
 * report host and takes a first status; later changes pass through updateNetworkStatus(), which
 * stores the status and posts the client's own notification. setServerURL() makes the monitor
 * follow a new host on the main thread. gLock is not recursive, so the helpers that take it,
 * reportHost() and makeMonitor(), must be called without it.
 */
#include "analytics/zephra/ZephraNetworkUtil.h"

#include <atomic>
#include <mutex>

#include "analytics/zephra/ZephraReachability.h"
#include "analytics/zephra/ZephraUtil.h"
#include "foundation/DispatchQueue.h"
#include "foundation/NotificationCenter.h"
#include "net/URLResolution.h"

namespace {

const std::string kReportPath = "report.zelvo-analytics.invalid/zephra/report";
const std::string kAdPath = "report.zelvo-analytics.invalid/zephra/ad";
const std::string kAdLogPath = "report.zelvo-analytics.invalid/zephra/adlog";

std::mutex gLock;  // the class lock
// The path constants must stay defined above these addresses: globals of one source file are
// initialized in the order of their definitions.
std::string gServerURL = "http://" + kReportPath;
std::string gAdServerURL = "http://" + kAdPath;
std::string gAdLogServerURL = "http://" + kAdLogPath;
bool gAppCloudProduction = true;
std::optional<plat::Error> gLastError;
ZephraNetworkUtil::MonitorFactory gFactory;
bool gReachabilityStarted = false;
// The report host's monitor and the host it watches; main thread only.
std::unique_ptr<ZephraReachability>* gHostMonitor = nullptr;  // kept for the life of the process
std::string gWatchedHost;
// Starts false, so before the first status is applied isNetworkReachable() gives true while
// networkStatus() gives 0.
std::atomic<bool> gNotReachable{false};
std::atomic<int32_t> gNetworkStatus{0};

std::unique_ptr<ZephraReachability> makeMonitor(const std::string& key) {
  ZephraNetworkUtil::MonitorFactory factory;
  {
    std::lock_guard lock(gLock);
    // Copied so that the factory runs outside the lock and may itself call into this class.
    factory = gFactory;
  }
  if (factory) return factory(key);
  if (key == "InternetConnection") return ZephraReachability::zephraReachabilityForInternetConnection();
  return ZephraReachability::zephraReachabilityWithHostName(key);
}

std::string reportHost() {
  std::lock_guard lock(gLock);
  return plat::urlParts(gServerURL).host;
}

// Main thread: the monitor watches the host of the report address; a
// monitor of another host is stopped and replaced.
void watchReportHost() {
  const std::string host = reportHost();
  // A null holder marks the first call, which must not be compared with gWatchedHost: that starts
  // empty and would match an empty host.
  if (gHostMonitor == nullptr) {
    gHostMonitor = new std::unique_ptr<ZephraReachability>;
  } else if (host == gWatchedHost) {
    return;
  }
  gHostMonitor->reset();
  // Recorded even when no monitor gets made, so a later call for the same host returns early.
  gWatchedHost = host;
  if (host.empty()) return;
  *gHostMonitor = makeMonitor(host);
  if (*gHostMonitor) (*gHostMonitor)->zephraStartNotifier();
}

// The URL with another scheme ("http" or "https").
std::string withScheme(const std::string& url, const std::string& scheme) {
  const size_t at = url.find("://");
  return scheme + "://" + (at == std::string::npos ? url : url.substr(at + 3));
}

// 1 (Wi-Fi) gives 2, 2 (cellular) gives 3, anything else not reachable.
void applyStatus(int status) {
  // Callers hold gLock so that two updates cannot mix their halves; the lock-free readers can
  // still see one value change before the other.
  gNotReachable = status != 1 && status != 2;
  gNetworkStatus = status == 1 ? 2 : status == 2 ? 3 : 0;
}

}  // namespace

void ZephraNetworkUtil::setLastNetworkOperationError(std::optional<plat::Error> error) {
  std::lock_guard lock(gLock);
  gLastError = std::move(error);
}

std::optional<plat::Error> ZephraNetworkUtil::lastNetworkOperationError() {
  std::lock_guard lock(gLock);
  return gLastError;
}

void ZephraNetworkUtil::setNetworkLikelyNotReachable() {
  setLastNetworkOperationError(plat::Error("kCFErrorDomainCFNetwork", 1));
}

bool ZephraNetworkUtil::isNetworkLikelyNotReachable() {
  if (!isNetworkReachable()) return true;
  const auto error = lastNetworkOperationError();
  // Only the domain is compared, so other errors of that domain count as well as the one from
  // setNetworkLikelyNotReachable(). This holds until the stored error is replaced or cleared, even
  // while the monitor reports a reachable network.
  return error && error->domain() == "kCFErrorDomainCFNetwork";
}

void ZephraNetworkUtil::setMonitorFactory(MonitorFactory factory) {
  std::lock_guard lock(gLock);
  gFactory = std::move(factory);
}

void ZephraNetworkUtil::initNetworkReachability() {
  {
    std::lock_guard lock(gLock);
    if (gReachabilityStarted) return;
    gReachabilityStarted = true;
  }
  // Registered before the notifier starts, so that an early change is not missed.
  plat::NotificationCenter::defaultCenter().addObserver(
      &gReachabilityStarted,
      [](const plat::Notification& notification) {
        // Only the client's own monitor is read: objects of other posts are
        // identities, not known monitors.
        const ZephraReachability* monitor = gHostMonitor != nullptr ? gHostMonitor->get() : nullptr;
        if (monitor != nullptr && notification.object == monitor) updateNetworkStatus(*monitor);
      },
      kZephraReachabilityChangedNotification);
  watchReportHost();
  // This monitor serves for a single reading: its notifier is not started here, and it is
  // destroyed on return.
  const auto internet = makeMonitor("InternetConnection");
  const int status = internet ? internet->zephraCurrentReachabilityStatus() : 0;
  ZephraUtil::log(2, "initial network status [" + std::to_string(status) + "] ========= ");
  std::lock_guard lock(gLock);
  applyStatus(status);
}

void ZephraNetworkUtil::updateNetworkStatus(const ZephraReachability& monitor) {
  {
    std::lock_guard lock(gLock);
    const int status = monitor.zephraCurrentReachabilityStatus();
    ZephraUtil::log(2, "updated network status [" + std::to_string(status) + "] ======== ");
    applyStatus(status);
  }
  // The address of this static identifies the sender. The post comes after the lock is released,
  // so an observer that runs within it can call the locking accessors.
  static const int sender = 0;
  plat::NotificationCenter::defaultCenter().post(kZephraNetworkStatusChangedNotification, &sender);
}

bool ZephraNetworkUtil::isNetworkReachable() { return !gNotReachable.load(); }

int32_t ZephraNetworkUtil::networkStatus() { return gNetworkStatus.load(); }

std::string ZephraNetworkUtil::serverURL() {
  std::lock_guard lock(gLock);
  return gServerURL;
}

void ZephraNetworkUtil::setServerURL(std::string url) {
  bool moved = false;
  {
    std::lock_guard lock(gLock);
    // Compared before the old address is overwritten. Before start-up there is nothing to move,
    // because initNetworkReachability() reads the address set by then; a new path on the same host
    // needs no new monitor.
    moved = gReachabilityStarted && plat::urlParts(url).host != plat::urlParts(gServerURL).host;
    gServerURL = std::move(url);
  }
  // The monitor lives on the main thread; it follows the address there.
  if (moved) plat::DispatchQueue::main().async([] { watchReportHost(); });
}

std::string ZephraNetworkUtil::adServerUrl() {
  std::lock_guard lock(gLock);
  return gAdServerURL;
}

void ZephraNetworkUtil::setAdServerUrl(std::string url) {
  std::lock_guard lock(gLock);
  gAdServerURL = std::move(url);
}

std::string ZephraNetworkUtil::adLogServerUrl() {
  std::lock_guard lock(gLock);
  return gAdLogServerURL;
}

void ZephraNetworkUtil::setAdLogServerUrl(std::string url) {
  std::lock_guard lock(gLock);
  gAdLogServerURL = std::move(url);
}

void ZephraNetworkUtil::setSecureTransportEnabled(bool enabled) {
  std::lock_guard lock(gLock);
  // The addresses keep their hosts (a named collector stays named).
  const std::string scheme = enabled ? "https" : "http";
  // No host changes here, so unlike setServerURL() this need not touch the monitor.
  gServerURL = withScheme(gServerURL, scheme);
  gAdServerURL = withScheme(gAdServerURL, scheme);
  gAdLogServerURL = withScheme(gAdLogServerURL, scheme);
}

void ZephraNetworkUtil::setAppCloudServerToStaging(bool staging) {
  std::lock_guard lock(gLock);
  gAppCloudProduction = !staging;
}

std::string ZephraNetworkUtil::appCloudServerUrl() {
  std::lock_guard lock(gLock);
  return gAppCloudProduction ? "https://cloud.zelvo-analytics.invalid/zephra"
                             : "https://staging.cloud.zelvo-analytics.invalid/zephra";
}
