#pragma once
// The default ALSA mixer's master playback volume.

#include <optional>

namespace plat {

// 0 to 1 over the control's range (the mean of its channels, 0 when
// switched off); nullopt when there is no such mixer or control.
std::optional<float> mixerMasterVolume();

}  // namespace plat
