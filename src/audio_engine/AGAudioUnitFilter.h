#pragma once
// A filter made of an effect unit of the controller's graph (a reverb, say).
// The unit pulls its input through the engine's producer chain; converter
// nodes sit before or after it where it cannot work in the controller's
// format. Rebuilt like AGAudioUnitChannel after the graph was recreated.

#include <functional>
#include <memory>

#include "audio/Types.h"
#include "audio_engine/AGAudioFilter.h"
#include "audio_engine/AGAudioUnitNodes.h"
#include "foundation/Error.h"

class AGAudioController;
namespace plat {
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
  plat::AudioUnit* audioUnit() const { return nodes_.audioUnit(); }
  AUNode audioGraphNode() const { return nodes_.node(); }
  // The converter nodes (0 when none).
  AUNode inputConverterNode() const { return nodes_.inputConverterNode(); }
  AUNode outputConverterNode() const { return nodes_.outputConverterNode(); }

  bool setup(const PreInitializeBlock& block, plat::Error* error);
  void didRecreateGraph();

 private:
  AGAudioUnitFilter(const AudioComponentDescription& description, AGAudioController* audioController,
                    bool useDefaultInputFormat);
  static OSStatus filter(AGAudioFilter* filter, AGAudioController* audioController, AGAudioFilterProducer producer,
                         void* producerToken, const AudioTimeStamp* time, UInt32 frames, AudioBufferList* audio);
  static OSStatus pullInput(void* refCon, AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp* timeStamp,
                            UInt32 bus, UInt32 frames, AudioBufferList* data);

  AGAudioUnitNodes nodes_;
  bool useDefaultInputFormat_;
  // Audio thread, within one filter call.
  AGAudioFilterProducer currentProducer_ = nullptr;
  void* currentProducerToken_ = nullptr;
};
