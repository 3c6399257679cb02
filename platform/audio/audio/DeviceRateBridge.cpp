#include "audio/DeviceRateBridge.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "audio/AudioDevice.h"
#include "audio/IOUnit.h"
#include "audio/PcmSamples.h"

namespace plat {
namespace {

// Device frames converted at a time: a longer device cycle is taken in
// pieces, so that the queues' sizes do not depend on the device's.
constexpr UInt32 kChunkFrames = 1024;

// What the input procedure answers once it has handed its frames over.
constexpr OSStatus kNoMoreInputNow = 1;

// Non-interleaved float frames, oldest first; storage made once.
class FrameQueue {
 public:
  void make(UInt32 channels, UInt32 capacity) {
    channels_ = channels;
    capacity_ = capacity;
    count_ = 0;
    data_.assign(std::size_t(channels) * capacity, 0.0f);
  }
  UInt32 count() const { return count_; }
  UInt32 room() const { return capacity_ - count_; }
  float* channel(UInt32 c) { return data_.data() + std::size_t(c) * capacity_; }

  // Aims `list` at `frames` frames from the front (or at the free room).
  void front(AudioBufferList& list, UInt32 frames) { aim(list, 0, frames); }
  void back(AudioBufferList& list) { aim(list, count_, room()); }
  void added(UInt32 frames) { count_ += frames; }
  void addSilence(UInt32 frames) {
    for (UInt32 c = 0; c < channels_; ++c) std::fill_n(channel(c) + count_, frames, 0.0f);
    count_ += frames;
  }
  void consume(UInt32 frames) {
    for (UInt32 c = 0; c < channels_; ++c)
      std::memmove(channel(c), channel(c) + frames, std::size_t(count_ - frames) * sizeof(float));
    count_ -= frames;
  }

 private:
  void aim(AudioBufferList& list, UInt32 offset, UInt32 frames) {
    list.mNumberBuffers = channels_;
    for (UInt32 c = 0; c < channels_; ++c) list.mBuffers[c] = {1, frames * UInt32(sizeof(float)), channel(c) + offset};
  }

  std::vector<float> data_;
  UInt32 channels_ = 0, capacity_ = 0, count_ = 0;
};

// A run of frames handed to a converter's input procedure once.
struct Handover {
  const AudioBufferList* list;
  UInt32 offset;
  UInt32 frames;
  bool given;
};

OSStatus handOnce(AudioConverter&, UInt32& packets, AudioBufferList& data, void* userData) {
  auto* h = static_cast<Handover*>(userData);
  if (h->given) {
    packets = 0;
    return kNoMoreInputNow;
  }
  h->given = true;
  for (UInt32 b = 0; b < data.mNumberBuffers; ++b) {
    data.mBuffers[b].mData = static_cast<float*>(h->list->mBuffers[b].mData) + h->offset;
    data.mBuffers[b].mDataByteSize = h->frames * UInt32(sizeof(float));
  }
  packets = h->frames;
  return noErr;
}

struct ListStorage {
  alignas(AudioBufferList) unsigned char bytes[audioBufferListSize(kMaxPcmChannels)];
  AudioBufferList& list() { return *reinterpret_cast<AudioBufferList*>(bytes); }
};

// Converts `frames` frames of `list` from `offset` on into the queue's free
// room. The converter keeps pointers into frames it has not used, so a
// conversion cut short by a full queue is forgotten (false).
bool convertInto(AudioConverter& converter, const AudioBufferList& list, UInt32 offset, UInt32 frames,
                 FrameQueue& queue) {
  Handover handover{&list, offset, frames, false};
  ListStorage tail;
  queue.back(tail.list());
  UInt32 made = queue.room();
  const OSStatus status = converter.fillComplexBuffer(&handOnce, &handover, made, tail.list());
  queue.added(made);
  if (status == kNoMoreInputNow) return true;
  converter.reset();
  return false;
}

// Runs `converter` on silence in pieces of each size in `pieces`, as the
// device will feed it, and answers the most frames it held back from what
// its ratio promises: how far its output may lag its input. Its queues have
// grown to what such pieces need, so that the audio thread's conversions
// allocate nothing; the silence it still holds comes out first later on.
double warmUp(AudioConverter& converter, UInt32 channels, std::initializer_list<UInt32> pieces) {
  const double ratio = converter.outputFormat().mSampleRate / converter.inputFormat().mSampleRate;
  FrameQueue source, sink;
  source.make(channels, kChunkFrames);
  source.addSilence(kChunkFrames);
  ListStorage list;
  source.front(list.list(), kChunkFrames);
  sink.make(channels, UInt32(std::ceil(kChunkFrames * ratio)) + 8192);
  double worst = 0;
  uint64_t fed = 0, got = 0;
  for (const UInt32 piece : pieces) {
    for (int round = 0; piece > 0 && round < 64; ++round) {
      convertInto(converter, list.list(), 0, std::min(piece, kChunkFrames), sink);
      fed += std::min(piece, kChunkFrames);
      got += sink.count();
      sink.consume(sink.count());
      worst = std::max(worst, double(fed) * ratio - double(got));
    }
  }
  return worst;
}

}  // namespace

struct DeviceRateBridge::State {
  Setup setup;
  std::unique_ptr<AudioConverter> in, out;
  FrameQueue capture;   // at the session's rate
  FrameQueue playback;  // at the device's rate
  FrameQueue unitOutput;
  UInt32 prime = 0;
  double inputHoldBack = 0;
  Float64 sampleTime = 0;
  uint64_t shortfall = 0;

  // One cycle of the unit; with capture, on the block at the capture's front.
  void runUnit(IOUnit& unit, bool withCapture, bool withOutput) {
    const UInt32 block = setup.blockFrames;
    ListStorage in, out;
    if (withCapture) capture.front(in.list(), block);
    unitOutput.front(out.list(), block);
    unit.deviceCycle(withCapture ? &in.list() : nullptr, withOutput ? &out.list() : nullptr, block,
                     deviceTimeStamp(sampleTime));
    sampleTime += block;
    if (withCapture) capture.consume(block);
    if (withOutput && !convertInto(*this->out, out.list(), 0, block, playback)) shortfall += block;
  }
};

std::unique_ptr<DeviceRateBridge> DeviceRateBridge::make(const Setup& setup, std::string* message) {
  auto s = std::make_unique<State>();
  s->setup = setup;
  const UInt32 block = setup.blockFrames;
  const double toSession = setup.sessionRate / setup.deviceRate;
  if (setup.inputChannels > kMaxPcmChannels || setup.outputChannels > kMaxPcmChannels || block == 0) {
    *message = "The audio device's channels or block size cannot be converted.";
    return nullptr;
  }
  const auto lowDelay = AudioConverter::RateConversion::LowDelay;
  if (setup.inputChannels > 0) {
    if (AudioConverter::create(deviceFloatFormat(setup.deviceRate, setup.inputChannels),
                               deviceFloatFormat(setup.sessionRate, setup.inputChannels), s->in, lowDelay) != noErr) {
      *message = "The audio device's rate of " + std::to_string(setup.deviceRate) + " Hz cannot be converted.";
      return nullptr;
    }
    s->inputHoldBack = warmUp(*s->in, setup.inputChannels, {kChunkFrames, 1, 64, setup.deviceFrames, kChunkFrames});
    s->capture.make(setup.inputChannels,
                    block + 2 * UInt32(std::ceil(kChunkFrames * toSession + s->inputHoldBack)) + 4096);
  }
  if (setup.outputChannels > 0) {
    if (AudioConverter::create(deviceFloatFormat(setup.sessionRate, setup.outputChannels),
                               deviceFloatFormat(setup.deviceRate, setup.outputChannels), s->out, lowDelay) != noErr) {
      *message = "The audio device's rate of " + std::to_string(setup.deviceRate) + " Hz cannot be converted.";
      return nullptr;
    }
    const double outputHoldBack = warmUp(*s->out, setup.outputChannels, {block});
    // Driven by capture, the unit may lag the device by a block and what
    // both converters hold back; that much silence goes first.
    if (setup.inputChannels > 0)
      s->prime = UInt32(std::ceil((block + s->inputHoldBack) / toSession + outputHoldBack)) + 1;
    s->playback.make(setup.outputChannels,
                     s->prime + 2 * UInt32(std::ceil((block + kChunkFrames * toSession) / toSession + outputHoldBack)) +
                         8192);
    s->playback.addSilence(s->prime);
    s->unitOutput.make(setup.outputChannels, block);
  } else {
    s->unitOutput.make(1, block);
  }
  return std::unique_ptr<DeviceRateBridge>(new DeviceRateBridge(std::move(s)));
}

DeviceRateBridge::DeviceRateBridge(std::unique_ptr<State> state) : state_(std::move(state)) {}
DeviceRateBridge::~DeviceRateBridge() = default;

void DeviceRateBridge::cycle(IOUnit& unit, const AudioBufferList* input, AudioBufferList* output, UInt32 frames) {
  State& s = *state_;
  const bool capturing = input && s.in;
  const bool playing = output && s.out;
  for (UInt32 done = 0; done < frames;) {
    const UInt32 n = std::min(frames - done, kChunkFrames);
    if (capturing) {
      convertInto(*s.in, *input, done, n, s.capture);
      while (s.capture.count() >= s.setup.blockFrames) s.runUnit(unit, true, playing);
    } else {
      // Without capture the device's need for output drives the unit.
      while (s.playback.count() < n && playing) s.runUnit(unit, false, true);
    }
    if (output) {
      const UInt32 ready = playing ? std::min(n, s.playback.count()) : 0;
      ListStorage queued;
      if (ready > 0) s.playback.front(queued.list(), ready);
      for (UInt32 c = 0; c < output->mNumberBuffers; ++c) {
        auto* dst = static_cast<float*>(output->mBuffers[c].mData) + done;
        if (ready > 0) std::memcpy(dst, queued.list().mBuffers[std::min(c, s.setup.outputChannels - 1)].mData,
                                   ready * sizeof(float));
        std::fill(dst + ready, dst + n, 0.0f);
      }
      if (ready > 0) s.playback.consume(ready);
      if (playing) s.shortfall += n - ready;
    }
    done += n;
  }
}

double DeviceRateBridge::addedInputLatency() const { return state_->inputHoldBack / state_->setup.sessionRate; }

double DeviceRateBridge::addedOutputLatency() const { return double(state_->prime) / state_->setup.deviceRate; }

uint64_t DeviceRateBridge::outputShortfall() const { return state_->shortfall; }

}  // namespace plat
