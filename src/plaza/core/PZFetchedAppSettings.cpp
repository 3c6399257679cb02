/*
 * Falls back to the default application id when none is given.
 */
#include "plaza/core/PZFetchedAppSettings.h"

#include "plaza/core/PZSettings.h"

PZFetchedAppSettings::PZFetchedAppSettings(std::optional<std::string> appID)
    : appID_(appID ? std::move(appID) : PZSettings::defaultAppID()) {}
