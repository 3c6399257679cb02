#pragma once
// The client's server URLs and its view of the network: a host monitor for
// the host of the report address (started once per process, made again for
// the new host when the address moves to another) whose changes set the
// network status and post "ZephraNetworkStatusChangedNotification", and the
// error of the last upload.
//
// Threads: the status is written on the main thread under the class lock
// and read from anywhere; the URLs and the last error under their lock; the
// host monitor lives on the main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/Error.h"

class ZephraReachability;

inline constexpr const char* kZephraNetworkStatusChangedNotification = "ZephraNetworkStatusChangedNotification";

// The host of the client's default endpoints. It names no real service:
// reports go nowhere until setServerURL names one (the program takes it
// from $ZELVO_ANALYTICS_URL).
inline constexpr const char* kZephraServerHost = "report.zelvo-analytics.invalid";

class ZephraNetworkUtil {
 public:
  static void setLastNetworkOperationError(std::optional<plat::Error> error);
  static std::optional<plat::Error> lastNetworkOperationError();
  static void setNetworkLikelyNotReachable();
  static bool isNetworkLikelyNotReachable();

  // Once per process, on the main thread: the monitor of the report host is
  // made (through the factory when one is set) and started, and the status
  // taken from an internet-connection monitor.
  static void initNetworkReachability();
  using MonitorFactory = std::function<std::unique_ptr<ZephraReachability>(const std::string& key)>;
  // Tests hand in their own monitors ("InternetConnection" and the report
  // host are asked for); null restores the platform's. Used from then on.
  static void setMonitorFactory(MonitorFactory factory);
  // Applies the monitor's status and posts the status change (main thread).
  static void updateNetworkStatus(const ZephraReachability& monitor);
  static bool isNetworkReachable();
  // 0 not reachable, 2 Wi-Fi, 3 cellular.
  static int32_t networkStatus();

  static std::string serverURL();
  // Once the monitor runs, an address on another host has that host
  // watched instead (on the main run loop).
  static void setServerURL(std::string url);
  static std::string adServerUrl();
  static void setAdServerUrl(std::string url);
  static std::string adLogServerUrl();
  static void setAdLogServerUrl(std::string url);
  // Switches the scheme of the three addresses; their hosts stay.
  static void setSecureTransportEnabled(bool enabled);
  static void setAppCloudServerToStaging(bool staging);
  static std::string appCloudServerUrl();
};
