#pragma once
// The switches the sound engine reads when it is created. Main thread.

class KOVSoundEngineSettings {
 public:
  static KOVSoundEngineSettings& sharedSoundEngineSettings();

  // The main controller is created with audio input.
  bool useInput() const { return useInput_; }
  void setUseInput(bool on) { useInput_ = on; }
  // The engine puts a reverb on its player group; start-up turns this off
  // before the engine exists.
  bool useReverb() const { return useReverb_; }
  void setUseReverb(bool on) { useReverb_ = on; }
  // The main controller hears the mean of its input's channels until one is
  // chosen (a recording is heard as a whole; a device's channels are
  // separate sources, of which the first feeds the tuner).
  bool mixInputChannels() const { return mixInputChannels_; }
  void setMixInputChannels(bool on) { mixInputChannels_ = on; }

 private:
  KOVSoundEngineSettings() = default;
  bool useInput_ = true;
  bool useReverb_ = true;
  bool mixInputChannels_ = false;
};
