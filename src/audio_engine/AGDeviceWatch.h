#pragma once
// Whether a controller's live device still runs, judged by what the device
// does: its audio arriving, and when it has not for a while, its sound
// server's answer to a question. Looked at from the main thread, every
// kLookInterval seconds (a timer of the caller's), never waiting.

#include <cstdint>

class AGAudioController;

class AGDeviceWatch {
 public:
  enum class Verdict {
    Runs,           // audio arrives, or the server still serves the stream
    Paused,         // the controller does not run (a hidden window)
    RestartFailed,  // the controller could not run it again
    Lost,           // the device stopped on its own
  };

  static constexpr double kLookInterval = 0.05;
  // What a program says when its device was lost.
  static constexpr const char* kLostLine =
      "the audio device stopped on its own (it may have been unplugged, or its sound server stopped)";

  explicit AGDeviceWatch(const AGAudioController& controller) : controller_(controller) {}

  // One look at host time `now` (seconds).
  Verdict look(double now);

 private:
  const AGAudioController& controller_;
  bool meant_ = false;   // the controller runs the device since the last look
  bool any_ = false;     // a cycle came since it started
  uint64_t cycles_ = 0;  // the count at the last look
  double since_ = 0;     // host seconds the silence is counted from
  double lastLook_ = 0;
  bool asked_ = false;   // a question to the server is out
  double askedAt_ = 0;
};
