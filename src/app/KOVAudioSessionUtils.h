#pragma once
// The audio-session utility: follows the audio route, counts the available
// inputs and announces when their number changes or grows, answers the
// current input and output ports, and forces playback to the built-in
// speaker on request.
//
// Route changes may be raised on any thread; the utility counts and posts
// on the main run loop, so that the announcement and the pages that reload
// on it run on the main thread. The count is read and written there only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/AudioSession.h"

// Posted (no object, main thread) when the number of available audio inputs changes.
inline constexpr const char* kEvAudioInputChanged = "kEvAudioInputChanged";
// Posted (no object, main thread) after kEvAudioInputChanged when the number grew.
inline constexpr const char* kEvAudioInputAdded = "kEvAudioInputAdded";

class KOVAudioSessionUtils {
 public:
  // Made once; the start-up root makes it. Where input selection exists, it
  // follows route changes and the application's activation from then on.
  static KOVAudioSessionUtils& sharedUtils();

  // The route's first input and first output; none when the route has none.
  static std::optional<plat::AudioSessionPort> getCurrentPort();
  static std::optional<plat::AudioSessionPort> getCurrentOutputPort();
  // The input data source's name split at "+", when the input has at least
  // two channels and that gives one part per channel; empty otherwise.
  static std::vector<std::string> dataSourceChannelNames();
  // Whether the system offers input selection (version 7.0 or later).
  static bool useInputChannel();

  // Whether playback is forced to the built-in speaker; off at start, not stored.
  bool forceOutputToSpeaker() const { return forceOutputToSpeaker_; }
  // Overrides the output port (or removes the override) when the value changes.
  void setForceOutputToSpeaker(bool on);
  void forceOutput(bool on);

  // Compares the number of available inputs with the last count, posts
  // kEvAudioInputChanged and, when it grew, kEvAudioInputAdded, and keeps
  // the new number. Main thread.
  void myRouteChangeSelector();
  // The route-change steps, then observeInputDevices. Main thread.
  void applicationDidBecomeActive();
  // Takes the number of available inputs as the last count.
  void observeInputDevices();

  // The number of available inputs seen last; 1 before the first look.
  static int32_t lastInputCount() { return lastInputCount_; }

 private:
  KOVAudioSessionUtils();
  static void routeChanged(void* self, const plat::AudioSessionChange& change);

  bool forceOutputToSpeaker_ = false;
  static int32_t lastInputCount_;
};
