// A MIDI file of many tempo changes, one a tick, taken turn about by its
// two tracks, read and played from its start to its end through a sequence
// player on the manual back end (512-frame cycles at 44.1 kHz, into a music
// device that only counts what it is sent). The cost grows with the
// changes and the music's length, not their product: a million changes
// (about 3 minutes of music) take a few seconds.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "audio/AudioBackend.h"
#include "audio/AudioGraph.h"
#include "audio/AudioSession.h"
#include "audio/AudioUnitRegistry.h"
#include "audio/PcmSamples.h"
#include "midi/MusicDevice.h"
#include "midi/MusicPlayer.h"
#include "midi/MusicSequence.h"
#include "midi/TempoMap.h"

namespace {

constexpr uint32_t kDivision = 960;

class CountingDevice final : public plat::MusicDevice {
 public:
  explicit CountingDevice(const AudioComponentDescription& d) : MusicDevice(d, 0, 1) {}
  OSStatus midiEvent(UInt32, UInt32, UInt32, UInt32) override { return noErr; }
  OSStatus renderThreadMIDIEvent(UInt32 status, UInt32, UInt32, UInt32) override {
    if ((status & 0xF0) == 0x90) ++noteOns;
    return noErr;
  }
  uint64_t noteOns = 0;

 protected:
  OSStatus renderOutput(const RenderState&, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
                        AudioBufferList* data) override {
    for (UInt32 b = 0; b < data->mNumberBuffers; ++b) std::fill_n(static_cast<float*>(data->mBuffers[b].mData), frames, 0.0f);
    return noErr;
  }
};

constexpr AudioComponentDescription kCounter{kAudioUnitType_MusicDevice, plat_fourCC("cntd"), plat_fourCC("zelv"), 0, 0};
constexpr AudioComponentDescription kIO{kAudioUnitType_Output, kAudioUnitSubType_RemoteIO, kAudioUnitManufacturer_System,
                                        0, 0};

void putVarLen(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t buf[5];
  int n = 0;
  buf[n++] = v & 0x7F;
  while (v >>= 7) buf[n++] = static_cast<uint8_t>((v & 0x7F) | 0x80);
  while (n) out.push_back(buf[--n]);
}

// `changes` tempo changes, about 480 and 240 bpm turn about, and a note
// of one tick every 1000 ticks on the second track.
std::vector<uint8_t> tempoFile(uint32_t changes) {
  std::vector<uint8_t> file{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, kDivision >> 8, kDivision & 0xFF};
  for (uint32_t track = 0; track < 2; ++track) {
    std::vector<uint8_t> body;
    uint32_t last = 0;
    for (uint32_t k = track; k < changes; k += 2) {
      const uint32_t us = (k % 2 ? 250000u : 125000u) + k % 1000u;
      putVarLen(body, k - last);
      body.insert(body.end(), {0xFF, 0x51, 0x03, uint8_t(us >> 16), uint8_t(us >> 8), uint8_t(us)});
      last = k;
      if (track == 1 && k % 1000 == 1) {  // a note of one tick
        body.insert(body.end(), {0x00, 0x90, 0x45, 0x64, 0x01, 0x80, 0x45, 0x00});
        last = k + 1;
      }
    }
    body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
    file.insert(file.end(), {'M', 'T', 'r', 'k', uint8_t(body.size() >> 24), uint8_t(body.size() >> 16),
                             uint8_t(body.size() >> 8), uint8_t(body.size())});
    file.insert(file.end(), body.begin(), body.end());
  }
  return file;
}

void BM_TempoChangesReadAndPlayed(benchmark::State& state) {
  const auto changes = static_cast<uint32_t>(state.range(0));
  const std::vector<uint8_t> bytes = tempoFile(changes);
  plat::registerAudioUnitType(kCounter.componentType, kCounter.componentSubType, kCounter.componentManufacturer,
                              [](const AudioComponentDescription& d) { return std::make_unique<CountingDevice>(d); });
  const auto format = makeLinearPCMFormat(44100, 2, 32, kAudioFormatFlagsNativeFloatPacked | kAudioFormatFlagIsNonInterleaved);
  double seconds = 0;
  for (auto _ : state) {
    plat::AudioSession::shared().reset();
    auto device = std::make_shared<plat::ManualAudioDevice>(44100.0, 1, 2);
    plat::AudioBackend backend;
    backend.manual = device;
    plat::AudioBackend::select(backend);
    OSStatus status = noErr;
    std::unique_ptr<plat::MusicSequence> sequence = plat::MusicSequence::fromSMF(bytes, false, &status);
    if (!sequence) {
      state.SkipWithError("the file did not read");
      return;
    }
    plat::AudioGraph graph;
    AUNode io = 0, node = 0;
    plat::AudioUnit* ioUnit = nullptr;
    plat::AudioUnit* unit = nullptr;
    graph.addNode(kIO, &io);
    graph.addNode(kCounter, &node);
    graph.open();
    graph.nodeInfo(io, nullptr, &ioUnit);
    graph.nodeInfo(node, nullptr, &unit);
    unit->setStreamFormat(plat::Scope::Output, 0, format);
    ioUnit->setStreamFormat(plat::Scope::Input, 0, format);
    graph.connectNodeInput(node, 0, io, 0);
    graph.initialize();
    graph.start();
    sequence->setAUGraph(&graph);
    plat::MusicPlayer player;
    player.setSequence(sequence.get());
    player.start();
    seconds = sequence->secondsForBeats(static_cast<double>(changes) / kDivision);
    std::vector<std::vector<float>> out;
    for (double done = 0; done < seconds; done += 512 / 44100.0) device->renderCycle(512, {}, &out);
    benchmark::DoNotOptimize(static_cast<CountingDevice*>(unit)->noteOns);
    player.stop();
    player.setSequence(nullptr);
    graph.stop();
  }
  plat::AudioSession::shared().reset();
  state.counters["music_s"] = seconds;
}
BENCHMARK(BM_TempoChangesReadAndPlayed)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The map alone: built once, then a time looked up at every tempo change.
void BM_TempoMapLookups(benchmark::State& state) {
  const auto changes = static_cast<uint32_t>(state.range(0));
  plat::MusicTrack tempo;
  std::vector<plat::MusicEvent> events(changes);
  for (uint32_t k = 0; k < changes; ++k) {
    events[k].time = static_cast<double>(k) / kDivision;
    events[k].type = plat::MusicEventType::ExtendedTempo;
    events[k].bpm = 60e6 / ((k % 2 ? 250000.0 : 125000.0) + k % 1000);
  }
  tempo.addEvents(std::move(events));
  for (auto _ : state) {
    const plat::TempoMap map(tempo);
    double sum = 0;
    for (uint32_t k = 0; k < changes; ++k) sum += map.secondsFor(static_cast<double>(k) / kDivision);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_TempoMapLookups)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
