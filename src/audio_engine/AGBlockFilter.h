#pragma once
// A filter whose processing a block performs. The block pulls its input
// through the producer it is handed, then changes the list in place.

#include <functional>

#include "audio_engine/AGAudioFilter.h"

class AGBlockFilter final : public AGAudioFilter {
 public:
  // Audio thread.
  using Block = std::function<void(AGAudioFilterProducer producer, void* producerToken, const AudioTimeStamp* time,
                                   UInt32 frames, AudioBufferList* audio)>;

  explicit AGBlockFilter(Block block) : block_(std::move(block)) {}

  AGAudioFilterCallback filterCallback() const override { return &filter; }

  // Only while the filter is not registered: the audio thread calls it.
  const Block& block() const { return block_; }
  void setBlock(Block block) { block_ = std::move(block); }
  // Stored for the client; all zero unless set.
  const AudioStreamBasicDescription& audioDescription() const { return audioDescription_; }
  void setAudioDescription(const AudioStreamBasicDescription& description) { audioDescription_ = description; }

 private:
  static OSStatus filter(AGAudioFilter* filter, AGAudioController* controller, AGAudioFilterProducer producer,
                         void* producerToken, const AudioTimeStamp* time, UInt32 frames, AudioBufferList* audio);

  Block block_;
  AudioStreamBasicDescription audioDescription_{};
};
