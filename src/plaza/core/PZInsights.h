#pragma once
// PZInsights: the older face of the app events, a subset of their
// operations (purchases, conversion pixels, flushing) and the application's
// version from the settings.

#include <memory>
#include <optional>
#include <string>

#include "foundation/Value.h"
#include "plaza/core/PZAppEvents.h"

class PZSession;

class PZInsights {
 public:
  PZInsights() = delete;

  static std::optional<std::string> appVersion();
  static void setAppVersion(std::optional<std::string> appVersion);
  static void logPurchase(double purchaseAmount, const std::string& currency, plat::Value parameters = {},
                          const std::shared_ptr<PZSession>& session = nullptr);
  static void logConversionPixel(const std::optional<std::string>& pixelID, double value,
                                 const std::shared_ptr<PZSession>& session = nullptr);
  static PZAppEventsFlushBehavior flushBehavior() { return PZAppEvents::flushBehavior(); }
  static void setFlushBehavior(PZAppEventsFlushBehavior behavior) { PZAppEvents::setFlushBehavior(behavior); }
  static void flush() { PZAppEvents::flush(); }
};
