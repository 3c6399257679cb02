#pragma once
// An input or output receiver that hands the audio to a block.

#include <functional>

#include "audio_engine/AGAudioReceiver.h"

class AGBlockAudioReceiver final : public AGAudioReceiver {
 public:
  // Audio thread; `source` as for any receiver.
  using Block = std::function<void(void* source, const AudioTimeStamp* time, UInt32 frames, AudioBufferList* audio)>;

  explicit AGBlockAudioReceiver(Block block) : block_(std::move(block)) {}

  AGAudioReceiverCallback receiverCallback() const override { return &receive; }

  // Only while the receiver is not registered: the audio thread calls it.
  const Block& block() const { return block_; }
  void setBlock(Block block) { block_ = std::move(block); }

 private:
  static void receive(AGAudioReceiver* receiver, AGAudioController* controller, void* source,
                      const AudioTimeStamp* time, UInt32 frames, AudioBufferList* audio);

  Block block_;
};
