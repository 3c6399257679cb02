#pragma once
// A filter made of an effect unit of the controller's graph (a reverb, say).
// The unit pulls its input through the engine's producer chain; converter
// nodes sit before or after it where it cannot work in the controller's
// format. Rebuilt like AGAudioUnitChannel after the graph was recreated.

#include <atomic>
#include <functional>
#include <memory>

#include "AGAudioFilter.h"
#include "audio/Types.h"
#include "foundation/Error.h"
#include "foundation/NotificationCenter.h"

class AGAudioController;
namespace plat {
class AudioGraph;
class AudioUnit;
}  // namespace plat

class AGAudioUnitFilter final : public AGAudioFilter {
 public:
  using PreInitializeBlock = std::function<void(plat::AudioUnit* unit)>;

  // As AGAudioUnitChannel::create. With useDefaultInputFormat the unit is
  // fed in its own input format through a converter.
  static std::shared_ptr<AGAudioUnitFilter> create(const AudioComponentDescription& description,
                                                   AGAudioController* audioController,
                                                   bool useDefaultInputFormat = false,
                                                   PreInitializeBlock preInitializeBlock = {},
                                                   plat::Error* error = nullptr);
  ~AGAudioUnitFilter() override;

  AGAudioFilterCallback filterCallback() const override { return &filter; }
  plat::AudioUnit* audioUnit() const { return audioUnit_.load(std::memory_order_relaxed); }
  AUNode audioGraphNode() const { return node_; }
  // The converter nodes (0 when none).
  AUNode inputConverterNode() const { return inConverterNode_; }
  AUNode outputConverterNode() const { return outConverterNode_; }

  bool setup(const PreInitializeBlock& block, plat::Error* error);
  void didRecreateGraph();

 private:
  AGAudioUnitFilter(const AudioComponentDescription& description, AGAudioController* audioController,
                    bool useDefaultInputFormat);
  static OSStatus filter(AGAudioFilter* filter, AGAudioController* audioController, AGAudioFilterProducer producer,
                         void* producerToken, const AudioTimeStamp* time, UInt32 frames, AudioBufferList* audio);
  static OSStatus pullInput(void* refCon, AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp* timeStamp,
                            UInt32 bus, UInt32 frames, AudioBufferList* data);
  void removeNodes();

  AGAudioController* audioController_;
  AudioComponentDescription componentDescription_;
  bool useDefaultInputFormat_;
  AUNode node_ = 0;
  AUNode inConverterNode_ = 0;
  AUNode outConverterNode_ = 0;
  plat::AudioGraph* audioGraph_ = nullptr;
  std::atomic<plat::AudioUnit*> audioUnit_{nullptr};
  std::atomic<plat::AudioUnit*> outConverterUnit_{nullptr};
  std::atomic<uint64_t> graphGeneration_{~uint64_t(0)};
  // Audio thread, within one filter call.
  AGAudioFilterProducer currentProducer_ = nullptr;
  void* currentProducerToken_ = nullptr;
  plat::NotificationCenter::Token observation_{};
};
