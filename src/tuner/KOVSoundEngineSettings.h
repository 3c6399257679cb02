#pragma once
// The two switches the sound engine reads when it is created. Main thread.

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

 private:
  KOVSoundEngineSettings() = default;
  bool useInput_ = true;
  bool useReverb_ = true;
};
