// Level meters of channel groups (the input meter lives with the input
// path; the meter itself is AGLevelMeter) and the top-level inter-app
// output.

#include <algorithm>
#include <atomic>
#include <cmath>

#include "audio/AudioUnit.h"
#include "audio_engine/AGAudioController.h"
#include "audio_engine/AGFloatConverter.h"
#include "audio_engine/AGLinkbusOutputPort.h"
#include "audio_engine/AGStatusCheck.h"
#include "audio_engine/internal/AGAudioControllerRecords.h"
#include "audio_engine/internal/AGChannelTree.h"
#include "audio_engine/internal/AGRenderRetirement.h"
#include "foundation/RunLoop.h"
#include "sys/Thread.h"

// --- Group meters ---------------------------------------------------------

void AGAudioController::outputAveragePowerLevel(float* averagePower, float* peakLevel) {
  averagePowerLevel(averagePower, peakLevel, tree_->topGroup());
}

void AGAudioController::averagePowerLevel(float* averagePower, float* peakLevel, AGChannelGroup* group) {
  group = tree_->resolve(group);
  AGLevelMeter& meter = group->levelMeter;
  if (!meter.enabled()) {
    if (!plat::isMainThread()) {
      // The graph may only be rewired on the main thread.
      plat::RunLoop::main().post([this, group] { averagePowerLevel(nullptr, nullptr, group); });
    } else {
      // Without a format yet (no graph), the wiring makes the converter.
      meter.enable(group->channel->audioDescription);
      // The render notification that feeds the meter comes with the wiring.
      rewireGroup(group);
      AG_CHECK(updateGraph(), "Update graph");
    }
  }
  meter.read(averagePower, peakLevel);
}

bool AGAudioController::channelAveragePowerLevel(float* averagePower, float* peakLevel, AGAudioPlayable* channel) {
  if (!channel) return false;
  int index = 0;
  AGChannelGroup* group = tree_->groupContaining(AGChannelTree::keyOf(channel), channel, &index);
  plat::AudioUnit* mixer = group ? group->mixerAudioUnit : nullptr;
  if (!mixer) return false;
  // The mixer measures every input while metering is on; a mixer the
  // wiring makes later for the group starts with it on.
  group->meterInputs = true;
  if (!AG_CHECK(mixer->setMeteringMode(true), "AudioUnitSetProperty(kAudioUnitProperty_MeteringMode)")) return false;
  const auto bus = UInt32(index);
  float average = 0;
  float peak = 0;
  if (!AG_CHECK(mixer->getParameter(plat::MixerParam::PostAveragePower, plat::Scope::Input, bus, &average),
                "AudioUnitGetParameter(kMultiChannelMixerParam_PostAveragePower)") ||
      !AG_CHECK(mixer->getParameter(plat::MixerParam::PostPeakHoldLevel, plat::Scope::Input, bus, &peak),
                "AudioUnitGetParameter(kMultiChannelMixerParam_PostPeakHoldLevel)")) {
    return false;
  }
  if (averagePower) *averagePower = average;
  if (peakLevel) *peakLevel = peak;
  return true;
}

void AGAudioController::refreshGroupLevelMonitor(AGChannelGroup* group) {
  AGLevelMeter& meter = group->levelMeter;
  if (!meter.enabled()) return;
  const AudioStreamBasicDescription& format = group->channel->audioDescription;
  const AGFloatConverter* inUse = meter.converter().converter;
  const AudioStreamBasicDescription current = inUse ? inUse->sourceFormat() : AudioStreamBasicDescription{};
  if (AGSameFormat(current, format)) return;
  // Converter and scratch list are replaced together: a format with more
  // channels would otherwise convert into a list too small for it. The
  // exchange happens on the audio thread; the response retires what was
  // replaced (a caller serving a stalled cycle's ring may have run it).
  auto parts = std::make_shared<AGLevelMeter::Converter>(AGLevelMeter::makeConverter(format));
  const bool queued = performAsynchronousMessageExchangeWithBlock([&meter, parts] { *parts = meter.exchange(*parts); },
                                                                  [this, parts] {
                                                                    AGRetiredBatch batch;
                                                                    if (parts->converter)
                                                                      batch.converters.emplace_back(parts->converter);
                                                                    if (parts->scratch)
                                                                      batch.lists.push_back(parts->scratch);
                                                                    retirement_->retire(ioAudioUnit_, std::move(batch));
                                                                  });
  if (!queued) AGLevelMeter::dispose(*parts);
}

// --- Top-level inter-app output -------------------------------------------

AGLinkbusOutputPort* AGAudioController::linkbusOutputPort() const {
  return tree_->topChannel()->linkbusOutputPort.get();
}

void AGAudioController::setLinkbusOutputPort(const std::shared_ptr<AGLinkbusOutputPort>& port) {
  AGLinkbusOutputPort* old = tree_->topChannel()->linkbusOutputPort.get();
  if (old == port.get()) return;
  if (old && linkbusOutputObservation_) old->removeConnectionObserver(linkbusOutputObservation_);
  linkbusOutputObservation_ = 0;

  notifyProperty(Property::AudioRoute, true);
  notifyProperty(Property::PlayingThroughDeviceSpeaker, true);
  setLinkbusOutputPortForChannelElement(port, tree_->topChannel());
  notifyProperty(Property::AudioRoute, false);
  notifyProperty(Property::PlayingThroughDeviceSpeaker, false);

  // The route answers "Linkbus" while destinations play live: whoever
  // watches the route hears of every change of the destinations.
  if (port) {
    linkbusOutputObservation_ = port->addConnectionObserver([this](bool prior) {
      notifyProperty(Property::AudioRoute, prior);
      notifyProperty(Property::PlayingThroughDeviceSpeaker, prior);
    });
  }
}
