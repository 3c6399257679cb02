#include "core/PZFetchedAppSettings.h"

#include "core/PZSettings.h"

PZFetchedAppSettings::PZFetchedAppSettings(std::optional<std::string> appID)
    : appID_(appID ? std::move(appID) : PZSettings::defaultAppID()) {}
