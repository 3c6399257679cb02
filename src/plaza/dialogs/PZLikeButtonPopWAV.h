#pragma once
// The like button's pop: 16-bit stereo PCM at 48 kHz, 38,112 frames,
// compiled into the program and played as a system sound from
// <caches>/pz_audio/0/PZLikeButtonPop.wav.

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "plaza/dialogs/PZAudioResourceLoader.h"

class PZLikeButtonPopWAV : public PZAudioResourceLoader {
 public:
  PZLikeButtonPopWAV();

  static std::optional<std::string> name() { return "PZLikeButtonPop.wav"; }
  static std::span<const unsigned char> data();

  static std::shared_ptr<PZAudioResourceLoader> sharedLoader();
};
