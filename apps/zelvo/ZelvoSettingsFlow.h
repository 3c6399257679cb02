#pragma once
// Opens the settings flow over the main screen, as the screen's settings
// button will: the stored face, the face named, or the page named pushed
// onto the flow's root.

#include <string>

namespace plat {
class UIViewController;
}

// `page` is empty, "presets", "advanced", "wave", "tiles", "notation",
// "transposition" or "damping" (anything else shows the stored face).
void openSettingsFlow(plat::UIViewController& mainScreen, const std::string& page);
