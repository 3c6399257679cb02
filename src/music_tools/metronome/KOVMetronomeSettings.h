#pragma once
// How the metronome plays: sound set, tempo bounds and measure, bar limits
// and looping, tempo increments and the trainer's played and muted bars.
// A model record; used on the main thread only (see KOVMetronomeData).

#include <cstdint>

#include "music_tools/model/MDModel.h"

class KOVMetronomeSettings : public MDModel {
  MD_MODEL_CLASS
 public:
  static KOVMetronomeSettings& sharedMetronomeSettings();

  uint64_t bpmMeasure = 0;  // 0: bpm counts beats; 1: quarter notes
  int32_t maxBpm = 500;
  int32_t minBpm = 10;
  float sampleRate() const { return sampleRate_; }
  int32_t tone() const { return tone_; }
  // A negative index is logged and taken as 0.
  void setTone(int32_t tone);
  int32_t bpmIncrementBars = 0;
  int32_t bpmIncrement = 0;
  bool useLooping = false;
  bool useResetWhenStop = false;
  int32_t barLimits = 0;
  bool useTraining = false;
  int32_t playBars = 1;
  int32_t muteBars = 1;
  bool useVisualFeedbackWhenTraining = true;

 private:
  float sampleRate_ = 44100.0f;
  int32_t tone_ = 0;
};
