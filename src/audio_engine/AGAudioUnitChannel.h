#pragma once
// A channel whose audio comes from a generator unit of the controller's
// graph (a sampler, say). The unit is a node of the graph, so the graph owns
// and initialises it; the engine pulls it through the channel's render
// function. A unit that cannot produce the controller's format gets a
// converter node after it. After the controller rebuilt its graph (its
// did-recreate-graph notification) the channel makes its nodes again; a
// pre-initialise block given at creation is not applied again.

#include <functional>
#include <memory>

#include "audio/Types.h"
#include "audio_engine/AGAudioPlayable.h"
#include "audio_engine/AGAudioUnitNodes.h"
#include "foundation/Error.h"

class AGAudioController;
namespace plat {
class AudioUnit;
}  // namespace plat

class AGAudioUnitChannel final : public AGAudioPlayable {
 public:
  // Called with the unit before it is initialised.
  using PreInitializeBlock = std::function<void(plat::AudioUnit* unit)>;

  // Null when the unit cannot be set up; *error (when given) says why:
  // "Couldn't initialise audio unit", "Incompatible audio format" or
  // "Couldn't setup converter audio unit", with the status as code. The
  // controller must have a graph and outlive the channel.
  static std::shared_ptr<AGAudioUnitChannel> create(const AudioComponentDescription& description,
                                                    AGAudioController* audioController,
                                                    PreInitializeBlock preInitializeBlock = {},
                                                    plat::Error* error = nullptr);
  ~AGAudioUnitChannel() override;

  AGAudioRenderCallback renderCallback() const override { return &render; }
  float volume() const override { return volume_; }
  float pan() const override { return pan_; }
  bool channelIsPlaying() const override { return channelIsPlaying_; }
  bool channelIsMuted() const override { return channelIsMuted_; }
  void setVolume(float volume);
  void setPan(float pan);
  void setChannelIsPlaying(bool playing);
  void setChannelIsMuted(bool muted);

  plat::AudioUnit* audioUnit() const { return nodes_.audioUnit(); }
  AUNode audioGraphNode() const { return nodes_.node(); }

  bool setup(const PreInitializeBlock& block, plat::Error* error);
  void didRecreateGraph();

 private:
  AGAudioUnitChannel(const AudioComponentDescription& description, AGAudioController* audioController);
  static OSStatus render(AGAudioPlayable* channel, AGAudioController* audioController, const AudioTimeStamp* time,
                         UInt32 frames, AudioBufferList* audio);

  AGAudioUnitNodes nodes_;
  bool channelIsPlaying_ = true;
  bool channelIsMuted_ = false;
  float volume_ = 1.0f;
  float pan_ = 0.0f;
};
