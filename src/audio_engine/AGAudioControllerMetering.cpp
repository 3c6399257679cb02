// Level meters of channel groups (the input meter lives with the input
// path) and the top-level inter-app output.

#include <algorithm>
#include <atomic>
#include <cmath>

#include "audio_engine/AGAudioController.h"
#include "audio_engine/AGFloatConverter.h"
#include "audio_engine/AGLinkbusOutputPort.h"
#include "audio_engine/AGStatusCheck.h"
#include "audio_engine/internal/AGAudioControllerRecords.h"
#include "foundation/RunLoop.h"
#include "sys/Thread.h"

void AGUpdateLevelMonitor(AGAudioLevelMonitor* monitor, AudioBufferList* audio, UInt32 frames) {
  AudioBufferList* scratch = monitor->scratchBuffer;
  if (!monitor->floatConverter || !scratch) return;
  if (monitor->reset.exchange(false, std::memory_order_relaxed)) {
    monitor->average.store(0, std::memory_order_relaxed);
    monitor->meanAccumulator = 0;
    monitor->meanBlockCount = 0;
    monitor->peak.store(0, std::memory_order_relaxed);
  }
  frames = std::min(frames, kAGMaximumFramesPerSlice);
  if (frames == 0) return;
  for (UInt32 b = 0; b < scratch->mNumberBuffers; ++b) scratch->mBuffers[b].mDataByteSize = frames * sizeof(float);
  if (!AGFloatConverterToFloatBufferList(monitor->floatConverter, audio, scratch, frames)) return;

  float peak = monitor->peak.load(std::memory_order_relaxed);
  for (UInt32 b = 0; b < scratch->mNumberBuffers; ++b) {
    const auto* samples = static_cast<const float*>(scratch->mBuffers[b].mData);
    float largest = 0;
    double sum = 0;
    for (UInt32 i = 0; i < frames; ++i) {
      const float magnitude = std::fabs(samples[i]);
      largest = std::max(largest, magnitude);
      sum += magnitude;
    }
    peak = std::max(peak, largest);
    monitor->meanAccumulator += sum / frames;
    ++monitor->meanBlockCount;
  }
  monitor->peak.store(peak, std::memory_order_relaxed);
  if (monitor->meanBlockCount > 0)
    monitor->average.store(float(monitor->meanAccumulator / monitor->meanBlockCount), std::memory_order_relaxed);
}

void AGLevelMonitorMakeConverter(const AudioStreamBasicDescription& format, AGFloatConverter** converter,
                                 AudioBufferList** scratch) {
  *converter = new AGFloatConverter(format);
  *scratch = AGAudioBufferListCreate(&(*converter)->floatingPointAudioDescription(), int(kAGMaximumFramesPerSlice));
}

void AGLevelMonitorEnable(AGAudioLevelMonitor* monitor, const AudioStreamBasicDescription& format) {
  monitor->channels = int32_t(format.mChannelsPerFrame);
  if (format.mSampleRate > 0) AGLevelMonitorMakeConverter(format, &monitor->floatConverter, &monitor->scratchBuffer);
  // Release: the converter and scratch list are in place before the flag.
  monitor->monitoringEnabled.store(true, std::memory_order_release);
}

void AGLevelMonitorRead(AGAudioLevelMonitor* monitor, float* averagePower, float* peakLevel) {
  if (averagePower) *averagePower = 10.0f * std::log10(monitor->average.load(std::memory_order_relaxed));
  if (peakLevel) *peakLevel = 10.0f * std::log10(monitor->peak.load(std::memory_order_relaxed));
  monitor->reset.store(true, std::memory_order_relaxed);
}

void AGLevelMonitorClear(AGAudioLevelMonitor* monitor) {
  delete monitor->floatConverter;
  AGAudioBufferListDispose(monitor->scratchBuffer);
  monitor->floatConverter = nullptr;
  monitor->scratchBuffer = nullptr;
  monitor->monitoringEnabled.store(false, std::memory_order_relaxed);
  monitor->meanAccumulator = 0;
  monitor->meanBlockCount = 0;
  monitor->peak.store(0, std::memory_order_relaxed);
  monitor->average.store(0, std::memory_order_relaxed);
  monitor->channels = 0;
  monitor->reset.store(false, std::memory_order_relaxed);
}

// --- Group meters ---------------------------------------------------------

void AGAudioController::outputAveragePowerLevel(float* averagePower, float* peakLevel) {
  averagePowerLevel(averagePower, peakLevel, topGroup_);
}

void AGAudioController::averagePowerLevel(float* averagePower, float* peakLevel, AGChannelGroup* group) {
  group = resolve(group);
  AGAudioLevelMonitor* meter = &group->levelMonitorData;
  if (!meter->monitoringEnabled.load(std::memory_order_relaxed)) {
    if (!plat::isMainThread()) {
      // The graph may only be rewired on the main thread.
      plat::RunLoop::main().post([this, group] { averagePowerLevel(nullptr, nullptr, group); });
    } else {
      // Without a format yet (no graph), the wiring makes the converter.
      AGLevelMonitorEnable(meter, group->channel->audioDescription);
      // The render notification that feeds the meter comes with the wiring.
      rewireGroup(group);
      AG_CHECK(updateGraph(), "Update graph");
    }
  }
  AGLevelMonitorRead(meter, averagePower, peakLevel);
}

void AGAudioController::refreshGroupLevelMonitor(AGChannelGroup* group) {
  AGAudioLevelMonitor& meter = group->levelMonitorData;
  if (!meter.monitoringEnabled.load(std::memory_order_relaxed)) return;
  const AudioStreamBasicDescription& format = group->channel->audioDescription;
  const AudioStreamBasicDescription current = meter.floatConverter ? meter.floatConverter->sourceFormat()
                                                                   : AudioStreamBasicDescription{};
  if (AGSameFormat(current, format)) return;
  // Converter and scratch list are replaced together: a format with more
  // channels would otherwise convert into a list too small for it.
  AGFloatConverter* converter = nullptr;
  AudioBufferList* scratch = nullptr;
  AGLevelMonitorMakeConverter(format, &converter, &scratch);
  const auto channels = int32_t(format.mChannelsPerFrame);
  // Both swaps happen on the audio thread; each side's pointers end up in
  // the other's copy, and the response frees what was replaced.
  struct Swap {
    AGFloatConverter* converter;
    AudioBufferList* scratch;
  };
  auto swap = std::make_shared<Swap>(Swap{converter, scratch});
  const bool queued = performAsynchronousMessageExchangeWithBlock(
      [&meter, swap, channels] {
        std::swap(meter.floatConverter, swap->converter);
        std::swap(meter.scratchBuffer, swap->scratch);
        meter.channels = channels;
      },
      [swap] {
        delete swap->converter;
        AGAudioBufferListDispose(swap->scratch);
      });
  if (!queued) {
    delete converter;
    AGAudioBufferListDispose(scratch);
  }
}

// --- Top-level inter-app output -------------------------------------------

AGLinkbusOutputPort* AGAudioController::linkbusOutputPort() const { return topChannel_->linkbusOutputPort.get(); }

void AGAudioController::setLinkbusOutputPort(const std::shared_ptr<AGLinkbusOutputPort>& port) {
  AGLinkbusOutputPort* old = topChannel_->linkbusOutputPort.get();
  if (old == port.get()) return;
  if (old && linkbusOutputObservation_) old->removeConnectionObserver(linkbusOutputObservation_);
  linkbusOutputObservation_ = 0;

  notifyProperty(Property::AudioRoute, true);
  notifyProperty(Property::PlayingThroughDeviceSpeaker, true);
  setLinkbusOutputPortForChannelElement(port, topChannel_);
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
