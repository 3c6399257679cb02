// How the controller turns its channel tree into graph wiring (main
// thread), and what runs on the audio thread for every output cycle.

#include <algorithm>
#include <cmath>

#include "audio/AudioGraph.h"
#include "audio/AudioUnit.h"
#include "audio/PcmSamples.h"
#include "audio_engine/AGAudioController.h"
#include "audio_engine/AGAudioFilter.h"
#include "audio_engine/AGAudioReceiver.h"
#include "audio_engine/AGAudioTimingReceiver.h"
#include "audio_engine/AGFloatConverter.h"
#include "audio_engine/AGLinkbusOutputPort.h"
#include "audio_engine/AGStatusCheck.h"
#include "audio_engine/internal/AGAudioControllerMessageExchange.h"
#include "audio_engine/internal/AGAudioControllerRecords.h"
#include "audio_engine/internal/AGChannelTree.h"
#include "sys/HostTime.h"

namespace {

// Sizes the stack array that receives the node's connections, and is also the capacity handed to
// the graph query.
constexpr UInt32 kMaximumInteractions = 200;

// The producer token: built for each bus render, copied for each filter step.
struct ProducerToken {
  AGChannel* channel;
  // Passed by address to the filters and to the group's unit, and moved on after each successful
  // group render.
  AudioTimeStamp timeStamp;
  AudioUnitRenderActionFlags* ioActionFlags;
  // How deep the pull has gone into the filter chain: 0 on entry from the bus, one more for each
  // filter passed.
  int32_t filtersEntered;
};

// Seconds to host ticks, computed once.
const double kHostTicksPerSecond = plat::hostTicksPerSecond();

}  // namespace

// --- Wiring (main thread) ---------------------------------------------------

void AGAudioController::configureChannelsInRange(int location, int length, AGChannelGroup* group) {
  // Brings the buses from location up to location + length in line with the channel tree, and
  // recurses into subgroups. A null group means the target is the output unit. Existing links are
  // reused where they still fit, so the method can be run again after any change to the tree.
  if (!audioGraph_) return;
  const AUNode targetNode = group ? group->mixerNode : ioNode_;
  plat::AudioUnit* const targetUnit = group ? group->mixerAudioUnit : ioAudioUnit_;
  // A group that has no mixer yet is left alone. Wiring its parent creates the mixer and then
  // recurses into the group.
  if (!targetNode || !targetUnit) return;

  plat::NodeInteraction interactions[kMaximumInteractions];
  // Holds the array's capacity going in and the number of entries filled in coming out, so the
  // search below must use it as its bound.
  UInt32 interactionCount = kMaximumInteractions;
  if (!AG_CHECK(audioGraph_->nodeInteractions(targetNode, &interactionCount, interactions),
                "AUGraphGetNodeInteractions")) {
    return;
  }

  // Slots past the group's channelCount are allowed and matter: they find no record and are
  // disconnected. With channelCount 3, location 2 and length 3, slot 2 is wired while 3 and 4 are
  // cleared.
  for (int slot = location; slot < location + length; ++slot) {
    const auto bus = UInt32(slot);
    AGChannel* record = nullptr;
    if (group) {
      if (slot < group->channelCount) record = group->channels[slot];
    } else if (slot == 0) {
      // The output unit is fed on bus 0 only, by the top channel. Any other slot keeps a null
      // record.
      record = tree_->topChannel();
    }

    // What feeds this bus now, according to the snapshot taken before the loop. The snapshot is
    // not refreshed, so code that disconnects early has to clear this pointer itself.
    const plat::NodeInteraction* upstream = nullptr;
    for (UInt32 i = 0; i < interactionCount; ++i) {
      if (interactions[i].destNode == targetNode && interactions[i].destInput == bus) {
        upstream = &interactions[i];
        break;
      }
    }

    if (!record) {
      if (upstream) AG_CHECK(audioGraph_->disconnectNodeInput(targetNode, bus), "AUGraphDisconnectNodeInput");
      continue;
    }

    // Decides whether the bus's input format is set at the end of the pass. Only the node-to-node
    // route clears it.
    bool fedByCallback = true;
    if (record->type == kAGChannelTypeChannel) {
      // A plain channel is always detached and attached again, with no test for an unchanged
      // callback as groups have below.
      if (upstream) AG_CHECK(audioGraph_->disconnectNodeInput(targetNode, bus), "AUGraphDisconnectNodeInput");
      AG_CHECK(audioGraph_->setNodeInputCallback(targetNode, bus, &AGChannelRenderCallback, record),
               "AUGraphSetNodeInputCallback");
    } else {
      // The meaning of ptr depends on the record's type: a group object here, a render function
      // for a plain channel.
      auto* sub = static_cast<AGChannelGroup*>(record->ptr);
      bool hasFilters = false;
      bool hasReceivers = false;
      for (int i = 0; i < record->callbacks.count; ++i) {
        const uint8_t flags = record->callbacks.callbacks[i].flags;
        if (flags & kAGCallbackIsFilter)
          hasFilters = true;
        else if (flags & kAGCallbackIsOutputCallback)
          hasReceivers = true;
      }

      // The mixer is made on first wiring and kept for later passes. The failure exits below reset
      // the node to 0, so the next wiring tries again, and they skip the group's children too.
      if (!sub->mixerNode) {
        const AudioComponentDescription mixer = AGMakeAudioComponentDescription(
            kAudioUnitManufacturer_System, kAudioUnitType_Mixer, kAudioUnitSubType_MultiChannelMixer);
        if (!AG_CHECK(audioGraph_->addNode(mixer, &sub->mixerNode), "AUGraphAddNode mixer")) {
          sub->mixerNode = 0;
          continue;
        }
        if (!AG_CHECK(audioGraph_->nodeInfo(sub->mixerNode, nullptr, &sub->mixerAudioUnit), "AUGraphNodeInfo")) {
          // The node is already in the graph at this point, so it has to be taken out before its
          // handle is forgotten.
          audioGraph_->removeNode(sub->mixerNode);
          sub->mixerNode = 0;
          sub->mixerAudioUnit = nullptr;
          continue;
        }
        AG_CHECK(sub->mixerAudioUnit->setMaximumFramesPerSlice(kAGMaximumFramesPerSlice),
                 "AudioUnitSetProperty(kAudioUnitProperty_MaximumFramesPerSlice)");
        if (sub->meterInputs)
          AG_CHECK(sub->mixerAudioUnit->setMeteringMode(true), "AudioUnitSetProperty(kAudioUnitProperty_MeteringMode)");
      }
      // The mixer's buses are sized before the recursion below sets formats and parameters on
      // them.
      setGroupMixerElementCount(sub);

      // The mixer produces the controller's format, or (when it cannot) a
      // format of its own at the controller's rate, which a converter after
      // it turns into the controller's format.
      AudioStreamBasicDescription mixerFormat;
      AG_CHECK(sub->mixerAudioUnit->getStreamFormat(plat::Scope::Output, 0, &mixerFormat),
               "AudioUnitGetProperty(kAudioUnitProperty_StreamFormat)");
      AudioStreamBasicDescription wanted = audioDescription_;
      // With a converter in place the mixer keeps its own format and only the rate follows the
      // controller. If the mixer runs at 48000 and the controller moves to 44100, only mSampleRate
      // differs and is rewritten.
      if (sub->converterNode) {
        wanted = mixerFormat;
        wanted.mSampleRate = audioDescription_.mSampleRate;
      }
      if (!AGSameFormat(mixerFormat, wanted)) {
        // The status is not checked at once, because a refused format is an expected answer that
        // leads to the converter branch. Other results are checked in the else branch.
        const OSStatus status = sub->mixerAudioUnit->setStreamFormat(plat::Scope::Output, 0, wanted);
        if (upstream) {
          AG_CHECK(audioGraph_->disconnectNodeInput(targetNode, bus), "AUGraphDisconnectNodeInput");
          // Cleared so that the keep tests below fail and the link is made anew with the changed
          // format, and so that the bus is not disconnected twice.
          upstream = nullptr;
        }
        if (!sub->converterNode && status == kAudioUnitErr_FormatNotSupported) {
          const AudioStreamBasicDescription variant = AGAudioDescriptionAtRateAndChannelsOf(mixerFormat, wanted);
          if (!AG_CHECK(sub->mixerAudioUnit->setStreamFormat(plat::Scope::Output, 0, variant),
                        "AudioUnitSetProperty")) {
            // Silent until the next wiring.
            AG_CHECK(audioGraph_->removeNode(sub->mixerNode), "AUGraphRemoveNode");
            sub->mixerNode = 0;
            sub->mixerAudioUnit = nullptr;
            // The notification was registered on the unit just dropped. If the flag stayed set,
            // the next mixer would never get one.
            record->setRenderNotification = false;
            continue;
          }
          const AudioComponentDescription converter = AGMakeAudioComponentDescription(
              kAudioUnitManufacturer_System, kAudioUnitType_FormatConverter, kAudioUnitSubType_AUConverter);
          if (!AG_CHECK(audioGraph_->addNode(converter, &sub->converterNode), "AUGraphAddNode converter")) {
            sub->converterNode = 0;
          } else if (!AG_CHECK(audioGraph_->nodeInfo(sub->converterNode, nullptr, &sub->converterUnit),
                               "AUGraphNodeInfo")) {
            audioGraph_->removeNode(sub->converterNode);
            sub->converterNode = 0;
            sub->converterUnit = nullptr;
          } else {
            AG_CHECK(sub->converterUnit->setMaximumFramesPerSlice(kAGMaximumFramesPerSlice),
                     "AudioUnitSetProperty(kAudioUnitProperty_MaximumFramesPerSlice)");
            // Once a converter exists it is the group's output unit, so the listener must leave
            // the mixer. Clearing the flag lets the code below register it on the converter if it
            // is still needed.
            if (record->setRenderNotification) {
              AG_CHECK(sub->mixerAudioUnit->removeRenderNotify(&AGGroupRenderNotify, record),
                       "AudioUnitRemoveRenderNotify");
              record->setRenderNotification = false;
            }
            AG_CHECK(audioGraph_->connectNodeInput(sub->mixerNode, 0, sub->converterNode, 0),
                     "AUGraphConnectNodeInput");
          }
        } else {
          AG_CHECK(status, "AudioUnitSetProperty(kAudioUnitProperty_StreamFormat)");
        }
      }

      if (sub->converterUnit) {
        // The format is read back from the mixer rather than assumed, so the converter's input
        // matches what the mixer really delivers.
        AudioStreamBasicDescription produced;
        AG_CHECK(sub->mixerAudioUnit->getStreamFormat(plat::Scope::Output, 0, &produced),
                 "AudioUnitGetProperty(kAudioUnitProperty_StreamFormat)");
        AG_CHECK(sub->converterUnit->setStreamFormat(plat::Scope::Input, 0, produced),
                 "AudioUnitSetProperty(kAudioUnitProperty_StreamFormat)");
        AG_CHECK(sub->converterUnit->setStreamFormat(plat::Scope::Output, 0, audioDescription_),
                 "AudioUnitSetProperty(kAudioUnitProperty_StreamFormat)");
        record->audioDescription = audioDescription_;
      } else {
        record->audioDescription = wanted;
      }
      // sendToLinkbus later converts the group's audio with this converter, so it is refreshed
      // once the group's output format is settled.
      refreshLinkbusFloatConverter(record);
      refreshGroupLevelMonitor(sub);

      // The last node of the group's chain, and its unit. Everything downstream, including the
      // render notification, attaches here.
      const AUNode outputNode = sub->converterNode ? sub->converterNode : sub->mixerNode;
      plat::AudioUnit* const outputUnit = sub->converterUnit ? sub->converterUnit : sub->mixerAudioUnit;
      const bool meterEnabled = sub->levelMeter.enabled();

      // Audio can flow directly between units only if nothing has to change it or divert it on the
      // way. A single filter or a port forces the callback route, while receivers and meters alone
      // do not.
      if (!hasFilters && !record->linkbusOutputPort) {
        // Node to node; receivers and meters listen on the group's output.
        fedByCallback = false;
        // An identical connection is left untouched, so a repeated wiring does not break a running
        // link.
        const bool keep =
            upstream && upstream->kind == plat::NodeInteraction::Kind::Connection && upstream->sourceNode == outputNode;
        if (!keep) {
          if (upstream) AG_CHECK(audioGraph_->disconnectNodeInput(targetNode, bus), "AUGraphDisconnectNodeInput");
          AG_CHECK(audioGraph_->connectNodeInput(outputNode, 0, targetNode, bus), "AUGraphConnectNodeInput");
        }
        // The notification costs a call in every cycle, so it stays registered only while a
        // receiver or the meter needs it. The flag prevents a double registration.
        if (!hasReceivers && !meterEnabled) {
          if (record->setRenderNotification) {
            AG_CHECK(outputUnit->removeRenderNotify(&AGGroupRenderNotify, record), "AudioUnitRemoveRenderNotify");
            record->setRenderNotification = false;
          }
        } else if (!record->setRenderNotification) {
          AG_CHECK(outputUnit->addRenderNotify(&AGGroupRenderNotify, record), "AudioUnitAddRenderNotify");
          record->setRenderNotification = true;
        }
      } else {
        // Filters (or inter-app output) run in the bus's render callback,
        // which renders the group's output unit itself.
        if (record->setRenderNotification) {
          // On this route AGChannelRenderCallback calls the receivers and the producer measures
          // the level. A notification left in place would do both a second time.
          AG_CHECK(outputUnit->removeRenderNotify(&AGGroupRenderNotify, record), "AudioUnitRemoveRenderNotify");
          record->setRenderNotification = false;
        }
        // Set here because the top group's target is the output unit, which the group-only block
        // at the end of the loop does not reach.
        AG_CHECK(targetUnit->setStreamFormat(plat::Scope::Input, bus, record->audioDescription),
                 "AudioUnitSetProperty(kAudioUnitProperty_StreamFormat)");
        // The refCon is compared too: the same callback with another record would render the wrong
        // channel.
        const bool keep = upstream && upstream->kind == plat::NodeInteraction::Kind::InputCallback &&
                          upstream->callback == &AGChannelRenderCallback && upstream->refCon == record;
        if (!keep) {
          if (upstream) AG_CHECK(audioGraph_->disconnectNodeInput(targetNode, bus), "AUGraphDisconnectNodeInput");
          AG_CHECK(audioGraph_->setNodeInputCallback(targetNode, bus, &AGChannelRenderCallback, record),
                   "AUGraphSetNodeInputCallback");
        }
      }

      // Children come last because they need this group's mixer as their target. Only slots below
      // channelCount are visited, so a removed channel's old slot must lie in the range a caller
      // passes.
      configureChannelsInRange(0, sub->channelCount, sub);
    }

    if (group) {
      setGroupMixerElementCount(group);
      // Muting and pausing both switch the mixer bus off, while the stored volume is still
      // written, so the level is right when the bus is enabled again.
      const bool audible = record->playing.load(std::memory_order_relaxed) && !record->muted;
      AG_CHECK(targetUnit->setParameter(plat::MixerParam::Volume, plat::Scope::Input, bus,
                                        record->volume.load(std::memory_order_relaxed)),
               "AudioUnitSetParameter(kMultiChannelMixerParam_Volume)");
      AG_CHECK(targetUnit->setParameter(plat::MixerParam::Pan, plat::Scope::Input, bus,
                                        AGMixerPan(record->pan.load(std::memory_order_relaxed))),
               "AudioUnitSetParameter(kMultiChannelMixerParam_Pan)");
      AG_CHECK(targetUnit->setParameter(plat::MixerParam::Enable, plat::Scope::Input, bus, audible ? 1.0f : 0.0f),
               "AudioUnitSetParameter(kMultiChannelMixerParam_Enable)");
      if (fedByCallback) {
        AG_CHECK(targetUnit->setStreamFormat(plat::Scope::Input, bus, record->audioDescription),
                 "AudioUnitSetProperty(kAudioUnitProperty_StreamFormat)");
      }
    }
  }
}

// --- Render path (audio thread) ---------------------------------------------

OSStatus AGChannelAudioProducer(void* producerToken, AudioBufferList* audio, UInt32* frames) {
  // Pulls audio through the filters by recursion. Each filter receives this same function as its
  // producer, with a token one step deeper. With two filters the counts run 0, 1, 2, and the call
  // that finds no further filter renders the source. Processing then happens on the way back out.
  auto* token = static_cast<ProducerToken*>(producerToken);
  AGChannel* channel = token->channel;

  if (const AGCallback* entry = AGNextFilter(channel->callbacks, token->filtersEntered)) {
    // A copy, so the caller's count stays as it was and a filter may call its producer more than
    // once without skipping a filter.
    ProducerToken next = *token;
    next.filtersEntered = token->filtersEntered + 1;
    const auto filter = reinterpret_cast<AGAudioFilterCallback>(entry->callback);
    return filter(static_cast<AGAudioFilter*>(entry->userInfo), channel->audioController, &AGChannelAudioProducer,
                  &next, &token->timeStamp, *frames, audio);
  }

  if (channel->type == kAGChannelTypeGroup) {
    auto* group = static_cast<AGChannelGroup*>(channel->ptr);
    plat::AudioUnit* unit = group->converterUnit ? group->converterUnit : group->mixerAudioUnit;
    if (!unit) return kAudioUnitErr_Uninitialized;
    const OSStatus status = unit->render(token->ioActionFlags, &token->timeStamp, 0, *frames, audio);
    if (status != noErr) {
      channel->audioController->noteRenderFailure(status);
      return status;
    }
    // Measured before any filter has processed the audio, since filters work on what this call
    // returns.
    group->levelMeter.measure(audio, *frames);
    // Lets a filter directly above the group pull in parts: two pulls of 256 frames render at
    // sample time t and then t + 256.
    token->timeStamp.mSampleTime += *frames;
    return noErr;
  }

  // Cleared first, so a render callback that writes nothing yields silence instead of old buffer
  // contents.
  plat::pcmZero(audio);
  const auto render = reinterpret_cast<AGAudioRenderCallback>(channel->ptr);
  const OSStatus status = render(static_cast<AGAudioPlayable*>(channel->userInfo), channel->audioController,
                                 &channel->timeStamp, *frames, audio);
  // Advances by the frames asked for even when the callback reports an error, which keeps the
  // channel's clock in step with the pulls.
  channel->timeStamp.mSampleTime += *frames;
  return status;
}

void AGDispatchOutputReceivers(const AGCallbackTable& table, AGAudioController* controller, void* source,
                               const AudioTimeStamp* time, UInt32 frames, AudioBufferList* audio) {
  // Receivers run in table order. Entries of other kinds share the table and must be skipped,
  // because their functions have a different signature.
  for (int i = 0; i < table.count; ++i) {
    const AGCallback& entry = table.callbacks[i];
    if (!(entry.flags & kAGCallbackIsOutputCallback)) continue;
    const auto receiver = reinterpret_cast<AGAudioReceiverCallback>(entry.callback);
    receiver(static_cast<AGAudioReceiver*>(entry.userInfo), controller, source, time, frames, audio);
  }
}

void AGRunTimingReceivers(const AGCallbackTable& table, AGAudioController* controller, const AudioTimeStamp* time,
                          UInt32 frames, AGAudioTimingContext context) {
  // No flags are tested here, so the table passed in must hold timing callbacks only.
  for (int i = 0; i < table.count; ++i) {
    const auto timing = reinterpret_cast<AGAudioTimingCallback>(table.callbacks[i].callback);
    timing(static_cast<AGAudioTimingReceiver*>(table.callbacks[i].userInfo), controller, time, frames, context);
  }
}

namespace {

constexpr double kLinkbusMaxPieceFrames = 256;

// Sends what a member rendered to its inter-app port: as float, scaled by
// the member's volume and pan (the mixer would have applied them).
void sendToLinkbus(AGChannel* channel, AGLinkbusOutputPort* port, const AudioTimeStamp* time, UInt32 frames,
                   AudioBufferList* audio, bool playsLive) {
  AudioBufferList* scratch = channel->linkbusScratchBuffer;
  AGFloatConverter* converter = channel->linkbusFloatConverter.get();
  if (!scratch || !converter) return;
  // Caps the block at the largest slice the engine works with before the scratch buffers are sized
  // for it.
  frames = std::min(frames, kAGMaximumFramesPerSlice);
  for (UInt32 i = 0; i < scratch->mNumberBuffers; ++i) scratch->mBuffers[i].mDataByteSize = frames * sizeof(float);
  if (AGFloatConverterToFloatBufferList(converter, audio, scratch, frames)) {
    const float volume = channel->volume.load(std::memory_order_relaxed);
    const float pan = channel->pan.load(std::memory_order_relaxed);
    // Within 0.01 of full volume and centre pan the samples are left as they are, which saves the
    // pass over them.
    if (std::abs(volume - 1.0f) > 0.01f || std::abs(pan) > 0.01f) {
      for (UInt32 i = 0; i < scratch->mNumberBuffers; ++i) {
        float gain = volume;
        // Pan only lowers the opposite side, and only for two buffers. Volume 0.8 with pan 0.5
        // gives 0.4 on the left and 0.8 on the right.
        if (scratch->mNumberBuffers == 2) {
          if (i == 0 && pan > 0) gain *= 1.0f - pan;
          if (i == 1 && pan < 0) gain *= 1.0f + pan;
        }
        auto* samples = static_cast<float*>(scratch->mBuffers[i].mData);
        for (UInt32 f = 0; f < frames; ++f) samples[f] *= gain;
      }
    }
  }
  // Ports take pieces of at most 256 frames at 44.1 kHz (scaled by the rate):
  // the block is halved until a piece fits, each piece stamped with its own
  // sample and host time.
  const double rate = converter->floatingPointAudioDescription().mSampleRate;
  // At 48000 Hz the limit is 278 frames, so a block of 512 goes out as two pieces of 256. The
  // lower bound of 1 keeps the halving loop finite.
  const auto limit = std::max<UInt32>(1, UInt32(kLinkbusMaxPieceFrames * (rate > 0 ? rate / 44100.0 : 1.0)));
  UInt32 piece = frames;
  while (piece > limit) piece /= 2;
  constexpr UInt32 kMaxViewBuffers = 8;
  // AudioBufferList declares a single buffer, so this struct repeats its layout with room for
  // eight. Being on the stack, it needs no allocation on the audio thread.
  struct {
    UInt32 mNumberBuffers;
    AudioBuffer mBuffers[kMaxViewBuffers];
  } view{};
  auto* list = reinterpret_cast<AudioBufferList*>(&view);
  view.mNumberBuffers = std::min(scratch->mNumberBuffers, kMaxViewBuffers);
  const double ticksPerFrame = rate > 0 ? kHostTicksPerSecond / rate : 0;
  for (UInt32 done = 0; done < frames; done += piece) {
    // Halving odd sizes leaves a remainder: 1023 frames with a limit of 256 become four pieces of
    // 255 and a last one of 3.
    const UInt32 n = std::min(piece, frames - done);
    for (UInt32 i = 0; i < view.mNumberBuffers; ++i) {
      view.mBuffers[i] = scratch->mBuffers[i];
      // Points into the scratch buffer at the piece's first frame; no samples are copied.
      view.mBuffers[i].mData = static_cast<float*>(scratch->mBuffers[i].mData) + done;
      view.mBuffers[i].mDataByteSize = n * sizeof(float);
    }
    AudioTimeStamp stamp = *time;
    stamp.mSampleTime += done;
    // Computed from the start of the block, so rounding does not add up from piece to piece.
    stamp.mHostTime += uint64_t(done * ticksPerFrame);
    port->sendAudio(list, n, &stamp, nullptr);
  }
  // The destination plays it: the device must not play it as well.
  if (playsLive) plat::pcmZero(audio);
}

}  // namespace

OSStatus AGChannelRenderCallback(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                                 const AudioTimeStamp* inTimeStamp, UInt32, UInt32 inNumberFrames,
                                 AudioBufferList* ioData) {
  auto* channel = static_cast<AGChannel*>(inRefCon);
  // A paused channel returns before its receivers and port are served, and its own sample time
  // stands still.
  if (!channel || !channel->ptr || !channel->playing.load(std::memory_order_relaxed)) {
    *ioActionFlags |= kAudioUnitRenderAction_OutputIsSilence;
    return noErr;
  }

  AudioTimeStamp timeStamp = *inTimeStamp;
  AGLinkbusOutputPort* port = channel->linkbusOutputPort.get();
  const bool playsLive = port && (port->connectedPortAttributes() & AGLinkbusOutputPort::kPlaysLiveAudio);
  // The latency is turned from seconds into host ticks, so receivers and the port see the later
  // time at which the destination plays the audio.
  if (playsLive) timeStamp.mHostTime += uint64_t(port->averageLatency() * kHostTicksPerSecond);

  // The channel's sample time runs on by itself once started.
  if (channel->timeStamp.mFlags == 0) {
    // Zero flags mark a clock that has not started, so the first cycle copies the whole stamp.
    // Later cycles take over only the host time, and time spent paused leaves no gap in the sample
    // count.
    channel->timeStamp = timeStamp;
  } else {
    channel->timeStamp.mHostTime = timeStamp.mHostTime;
  }

  ProducerToken token{channel, timeStamp, ioActionFlags, 0};
  UInt32 frames = inNumberFrames;
  const OSStatus status = AGChannelAudioProducer(&token, ioData, &frames);

  // Receivers hear the filtered audio before volume and pan. They must run before the port is
  // served, since that step may silence ioData.
  AGDispatchOutputReceivers(channel->callbacks, channel->audioController, channel->ptr, &timeStamp, inNumberFrames,
                            ioData);

  if (port && port->isConnected()) sendToLinkbus(channel, port, &timeStamp, inNumberFrames, ioData, playsLive);
  return status;
}

OSStatus AGGroupRenderNotify(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                             const AudioTimeStamp* inTimeStamp, UInt32, UInt32 inNumberFrames,
                             AudioBufferList* ioData) {
  // The unit calls this before and after rendering, and only afterwards does ioData hold the
  // finished audio.
  if (!(*ioActionFlags & kAudioUnitRenderAction_PostRender)) return noErr;
  auto* channel = static_cast<AGChannel*>(inRefCon);
  AGDispatchOutputReceivers(channel->callbacks, channel->audioController, channel->ptr, inTimeStamp, inNumberFrames,
                            ioData);
  static_cast<AGChannelGroup*>(channel->ptr)->levelMeter.measure(ioData, inNumberFrames);
  return noErr;
}

OSStatus AGAudioController::outputRenderNotify(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                                               const AudioTimeStamp* inTimeStamp, UInt32, UInt32 inNumberFrames,
                                               AudioBufferList* ioData) {
  auto* controller = static_cast<AGAudioController*>(inRefCon);
  if (*ioActionFlags & kAudioUnitRenderAction_PreRender) {
    AGRunTimingReceivers(*controller->timingCallbacks_, controller, inTimeStamp, inNumberFrames,
                         AGAudioTimingContextOutput);
  } else if (*ioActionFlags & kAudioUnitRenderAction_PostRender) {
    // Muting clears the finished mix only. Channels have already rendered, so their clocks and
    // receivers carry on as usual.
    if (controller->muteOutput()) plat::pcmZero(ioData);
    // Every output cycle ends by serving the main thread's messages.
    controller->exchange_->processPendingMessagesOnRealtimeThread();
  }
  return noErr;
}
