/*
 * Forwards the older insights calls to PZAppEvents and the version accessors to PZSettings. It
 * keeps no copy of its own, so a version set here is handed straight to the settings and read back
 * from them.
 */
#include "plaza/core/PZInsights.h"

#include "plaza/core/PZSettings.h"

std::optional<std::string> PZInsights::appVersion() { return PZSettings::appVersion(); }

void PZInsights::setAppVersion(std::optional<std::string> appVersion) { PZSettings::setAppVersion(std::move(appVersion)); }

void PZInsights::logPurchase(double purchaseAmount, const std::string& currency, plat::Value parameters,
                             const std::shared_ptr<PZSession>& session) {
  PZAppEvents::logPurchase(purchaseAmount, currency, std::move(parameters), session);
}

void PZInsights::logConversionPixel(const std::optional<std::string>& pixelID, double value,
                                    const std::shared_ptr<PZSession>& session) {
  PZAppEvents::logConversionPixel(pixelID, value, session);
}
