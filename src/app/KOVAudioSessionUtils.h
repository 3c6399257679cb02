#pragma once
// The audio-session utility of the program. For now it only answers and
// sets the speaker override, which the audio session model keeps; the rest
// of its work (counting inputs on route changes) joins it later.

// Posted (no object) when the number of available audio inputs changes.
inline constexpr const char* kEvAudioInputChanged = "kEvAudioInputChanged";

class KOVAudioSessionUtils {
 public:
  static KOVAudioSessionUtils& sharedUtils();

  // True while playback is forced to the built-in speaker.
  bool forceOutputToSpeaker() const;
  // Overrides the output (or removes the override) when the value changes.
  void setForceOutputToSpeaker(bool on);

 private:
  KOVAudioSessionUtils() = default;
};
