#include "audio/AudioConverter.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace plat {

namespace {

// Working block in frames: input is decoded and resampled this much at a time.
constexpr UInt32 kBlockFrames = 1024;
constexpr UInt32 kMaxChannels = 64;

enum class SampleKind { Int16, Int32, Float32, Float64 };

struct Layout {
  SampleKind kind = SampleKind::Float32;
  double toUnit = 1.0;  // integer sample x toUnit = the value in [-1, 1)
  UInt32 channels = 0;
  UInt32 bytesPerSample = 0;
  UInt32 bytesPerFrame = 0;
  bool interleaved = true;
  UInt32 buffers() const { return interleaved ? 1 : channels; }
};

std::optional<Layout> layoutOf(const AudioStreamBasicDescription& f) {
  if (f.mFormatID != kAudioFormatLinearPCM || !(f.mSampleRate > 0) || !std::isfinite(f.mSampleRate)) return {};
  if (f.mFormatFlags & kAudioFormatFlagIsBigEndian) return {};
  if (f.mFramesPerPacket != 1 || f.mChannelsPerFrame == 0 || f.mChannelsPerFrame > kMaxChannels) return {};
  Layout l;
  l.channels = f.mChannelsPerFrame;
  l.interleaved = !(f.mFormatFlags & kAudioFormatFlagIsNonInterleaved);
  const UInt32 fraction =
      (f.mFormatFlags & kLinearPCMFormatFlagsSampleFractionMask) >> kLinearPCMFormatFlagsSampleFractionShift;
  const bool isFloat = f.mFormatFlags & kAudioFormatFlagIsFloat;
  const bool isSigned = f.mFormatFlags & kAudioFormatFlagIsSignedInteger;
  if (isFloat) {
    if (isSigned || fraction != 0) return {};
    if (f.mBitsPerChannel == 32) {
      l.kind = SampleKind::Float32;
    } else if (f.mBitsPerChannel == 64) {
      l.kind = SampleKind::Float64;
    } else {
      return {};
    }
  } else {
    if (!isSigned) return {};
    if (f.mBitsPerChannel == 16 && fraction == 0) {
      l.kind = SampleKind::Int16;
    } else if (f.mBitsPerChannel == 32 && fraction < 32) {
      l.kind = SampleKind::Int32;
    } else {
      return {};
    }
    l.toUnit = std::ldexp(1.0, -int(fraction != 0 ? fraction : f.mBitsPerChannel - 1));
  }
  l.bytesPerSample = f.mBitsPerChannel / 8;
  l.bytesPerFrame = l.interleaved ? l.bytesPerSample * l.channels : l.bytesPerSample;
  if (f.mBytesPerFrame != l.bytesPerFrame || f.mBytesPerPacket != l.bytesPerFrame) return {};
  return l;
}

template <typename T>
void decodeSamples(const uint8_t* src, std::size_t stride, UInt32 frames, double scale, double* dst) {
  for (UInt32 i = 0; i < frames; ++i, src += stride) {
    T v;
    std::memcpy(&v, src, sizeof v);
    dst[i] = double(v) * scale;
  }
}

void decode(const Layout& l, const uint8_t* src, std::size_t stride, UInt32 frames, double* dst) {
  switch (l.kind) {
    case SampleKind::Int16:
      decodeSamples<int16_t>(src, stride, frames, l.toUnit, dst);
      break;
    case SampleKind::Int32:
      decodeSamples<int32_t>(src, stride, frames, l.toUnit, dst);
      break;
    case SampleKind::Float32:
      decodeSamples<float>(src, stride, frames, 1.0, dst);
      break;
    case SampleKind::Float64:
      decodeSamples<double>(src, stride, frames, 1.0, dst);
      break;
  }
}

// Rounds to nearest and clips to the integer's range; NaN becomes 0.
template <typename T>
void encodeIntegers(const double* src, UInt32 frames, double fromUnit, uint8_t* dst, std::size_t stride) {
  constexpr double lo = double(std::numeric_limits<T>::min());
  constexpr double hi = double(std::numeric_limits<T>::max());
  for (UInt32 i = 0; i < frames; ++i, dst += stride) {
    double x = src[i] * fromUnit;
    x = std::isnan(x) ? 0.0 : std::clamp(std::nearbyint(x), lo, hi);
    const T v = static_cast<T>(x);
    std::memcpy(dst, &v, sizeof v);
  }
}

template <typename T>
void encodeFloats(const double* src, UInt32 frames, uint8_t* dst, std::size_t stride) {
  for (UInt32 i = 0; i < frames; ++i, dst += stride) {
    const T v = static_cast<T>(src[i]);
    std::memcpy(dst, &v, sizeof v);
  }
}

void encode(const Layout& l, const double* src, UInt32 frames, uint8_t* dst, std::size_t stride) {
  switch (l.kind) {
    case SampleKind::Int16:
      encodeIntegers<int16_t>(src, frames, 1.0 / l.toUnit, dst, stride);
      break;
    case SampleKind::Int32:
      encodeIntegers<int32_t>(src, frames, 1.0 / l.toUnit, dst, stride);
      break;
    case SampleKind::Float32:
      encodeFloats<float>(src, frames, dst, stride);
      break;
    case SampleKind::Float64:
      encodeFloats<double>(src, frames, dst, stride);
      break;
  }
}

// Where channel c of frame `frame` lies in a buffer list of layout l.
const uint8_t* sampleAddress(const Layout& l, const AudioBuffer* buffers, UInt32 c, UInt32 frame) {
  if (l.interleaved) {
    return static_cast<const uint8_t*>(buffers[0].mData) + std::size_t(frame) * l.bytesPerFrame +
           std::size_t(c) * l.bytesPerSample;
  }
  return static_cast<const uint8_t*>(buffers[c].mData) + std::size_t(frame) * l.bytesPerSample;
}

// Frames every buffer of the list holds, or nothing when the list does not
// fit the layout.
std::optional<UInt32> framesHeld(const Layout& l, const AudioBufferList& list) {
  if (list.mNumberBuffers < l.buffers()) return {};
  UInt32 frames = UINT32_MAX;
  for (UInt32 b = 0; b < l.buffers(); ++b) {
    const AudioBuffer& buf = list.mBuffers[b];
    const UInt32 n = buf.mData ? buf.mDataByteSize / l.bytesPerFrame : 0;
    frames = std::min(frames, n);
  }
  return frames;
}

}  // namespace

struct AudioConverter::State {
  AudioStreamBasicDescription inputFormat;
  AudioStreamBasicDescription outputFormat;
  Layout in;
  Layout out;
  std::vector<SInt32> channelMap;

  // Input decoded and mapped to output channels, one block per output
  // channel; frames [stageStart, stageStart + stageCount) are not used yet.
  std::vector<double> stage;
  UInt32 stageStart = 0;
  UInt32 stageCount = 0;

  // Input handed over by the input procedure and not decoded yet.
  std::vector<AudioBuffer> pending;
  UInt32 pendingOffset = 0;
  UInt32 pendingFrames = 0;

  // The list handed to the input procedure.
  std::vector<std::byte> requestStorage;
  AudioBufferList* request = nullptr;

  bool inputEnded = false;

  // Rate conversion only.
  soxr_t resampler = nullptr;
  double ratio = 1.0;  // output rate / input rate
  std::vector<double> resampled;
  std::vector<const double*> inPointers;
  std::vector<double*> outPointers;

  ~State() {
    if (resampler) soxr_delete(resampler);
  }

  double* stageChannel(UInt32 c) { return stage.data() + std::size_t(c) * kBlockFrames; }

  void decodePending() {
    const UInt32 n = std::min(pendingFrames, kBlockFrames);
    for (UInt32 c = 0; c < out.channels; ++c) {
      const SInt32 source = channelMap[c];
      double* dst = stageChannel(c);
      if (source < 0) {
        std::fill_n(dst, n, 0.0);
      } else {
        const std::size_t stride = in.interleaved ? in.bytesPerFrame : in.bytesPerSample;
        decode(in, sampleAddress(in, pending.data(), UInt32(source), pendingOffset), stride, n, dst);
      }
    }
    stageStart = 0;
    stageCount = n;
    pendingOffset += n;
    pendingFrames -= n;
  }

  void emit(const double* const* channels, UInt32 frames, AudioBufferList& list, UInt32 at) {
    const std::size_t stride = out.interleaved ? out.bytesPerFrame : out.bytesPerSample;
    for (UInt32 c = 0; c < out.channels; ++c) {
      auto* dst = const_cast<uint8_t*>(sampleAddress(out, list.mBuffers, c, at));
      encode(out, channels[c], frames, dst, stride);
    }
  }

  void emitFromStage(UInt32 frames, AudioBufferList& list, UInt32 at) {
    const double* channels[kMaxChannels];
    for (UInt32 c = 0; c < out.channels; ++c) channels[c] = stageChannel(c) + stageStart;
    emit(channels, frames, list, at);
    stageStart += frames;
    stageCount -= frames;
  }

  // Takes a list of input buffers as pending input; answers the frames taken.
  OSStatus takeInput(const AudioBufferList& list, UInt32 frames) {
    const auto held = framesHeld(in, list);
    if (!held) return kAudioConverterErr_InvalidInputSize;
    std::copy_n(list.mBuffers, in.buffers(), pending.begin());
    pendingOffset = 0;
    pendingFrames = std::min(frames, *held);
    return noErr;
  }

  // Asks the input procedure for about `wanted` frames.
  OSStatus askInput(InputProc proc, void* userData, AudioConverter& self, UInt32 wanted) {
    request->mNumberBuffers = in.buffers();
    for (UInt32 b = 0; b < in.buffers(); ++b)
      request->mBuffers[b] = AudioBuffer{in.interleaved ? in.channels : 1, 0, nullptr};
    UInt32 packets = std::max<UInt32>(wanted, 1);
    const OSStatus status = proc(self, packets, *request, userData);
    if (packets > 0) {
      const OSStatus taken = takeInput(*request, packets);
      if (taken != noErr) return taken;
    } else if (status == noErr) {
      inputEnded = true;
    }
    return status;
  }

  OSStatus run(InputProc proc, void* userData, AudioConverter& self, UInt32& ioFrames, AudioBufferList& output) {
    const auto room = framesHeld(out, output);
    if (!room) {
      ioFrames = 0;
      return kAudioConverterErr_InvalidOutputSize;
    }
    const UInt32 wanted = std::min(ioFrames, *room);
    UInt32 produced = 0;
    OSStatus status = noErr;
    int idleRounds = 0;
    while (produced < wanted) {
      const bool mayAsk = proc && status == noErr && !inputEnded;
      if (!resampler) {
        if (stageCount == 0) {
          if (pendingFrames == 0 && mayAsk) {
            const OSStatus asked = askInput(proc, userData, self, wanted - produced);
            if (asked != noErr) status = asked;
          }
          if (pendingFrames == 0) break;
          decodePending();
        }
        const UInt32 n = std::min(stageCount, wanted - produced);
        emitFromStage(n, output, produced);
        produced += n;
        continue;
      }

      if (stageCount == 0 && pendingFrames == 0 && mayAsk) {
        const auto need = UInt32(std::min<double>(std::ceil((wanted - produced) / ratio) + 1, double(UINT32_MAX)));
        const OSStatus asked = askInput(proc, userData, self, need);
        if (asked != noErr) status = asked;
      }
      if (stageCount == 0 && pendingFrames > 0) decodePending();
      const UInt32 room = std::min(kBlockFrames, wanted - produced);
      std::size_t consumed = 0;
      std::size_t made = 0;
      for (UInt32 c = 0; c < out.channels; ++c) {
        inPointers[c] = stageChannel(c) + stageStart;
        outPointers[c] = resampled.data() + std::size_t(c) * kBlockFrames;
      }
      soxr_error_t error;
      if (stageCount == 0 && pendingFrames == 0 && inputEnded) {
        error = soxr_process(resampler, nullptr, 0, nullptr, outPointers.data(), room, &made);  // drain
      } else {
        error = soxr_process(resampler, inPointers.data(), stageCount, &consumed, outPointers.data(), room, &made);
      }
      if (error) {
        status = kAudioConverterErr_UnspecifiedError;
        break;
      }
      stageStart += UInt32(consumed);
      stageCount -= UInt32(consumed);
      const double* channels[kMaxChannels];
      for (UInt32 c = 0; c < out.channels; ++c) channels[c] = outPointers[c];
      emit(channels, UInt32(made), output, produced);
      produced += UInt32(made);
      if (consumed == 0 && made == 0) {
        const bool moreInput = stageCount > 0 || pendingFrames > 0 || (proc && status == noErr && !inputEnded);
        if (!moreInput || ++idleRounds > 2) break;
      } else {
        idleRounds = 0;
      }
    }
    for (UInt32 b = 0; b < out.buffers(); ++b) output.mBuffers[b].mDataByteSize = produced * out.bytesPerFrame;
    ioFrames = produced;
    return status;
  }

  void clear() {
    stageStart = stageCount = 0;
    pendingOffset = pendingFrames = 0;
    inputEnded = false;
    if (resampler) soxr_clear(resampler);
  }
};

bool isConvertibleFormat(const AudioStreamBasicDescription& format) { return layoutOf(format).has_value(); }

OSStatus AudioConverter::create(const AudioStreamBasicDescription& input, const AudioStreamBasicDescription& output,
                                std::unique_ptr<AudioConverter>& converter) {
  converter.reset();
  const auto in = layoutOf(input);
  const auto out = layoutOf(output);
  if (!in || !out) return kAudioConverterErr_FormatNotSupported;

  auto s = std::make_unique<State>();
  s->inputFormat = input;
  s->outputFormat = output;
  s->in = *in;
  s->out = *out;
  s->channelMap.resize(out->channels);
  for (UInt32 c = 0; c < out->channels; ++c) {
    s->channelMap[c] = in->channels == 1 ? 0 : (c < in->channels ? SInt32(c) : -1);
  }
  s->stage.assign(std::size_t(out->channels) * kBlockFrames, 0.0);
  s->pending.resize(in->buffers());
  s->requestStorage.resize(audioBufferListSize(in->buffers()));
  s->request = new (s->requestStorage.data()) AudioBufferList;

  if (input.mSampleRate != output.mSampleRate) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_S, SOXR_FLOAT64_S);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    s->resampler = soxr_create(input.mSampleRate, output.mSampleRate, out->channels, &error, &io, &quality, &runtime);
    if (error || !s->resampler) return kAudioConverterErr_FormatNotSupported;
    s->ratio = output.mSampleRate / input.mSampleRate;
    s->resampled.assign(std::size_t(out->channels) * kBlockFrames, 0.0);
    s->inPointers.resize(out->channels);
    s->outPointers.resize(out->channels);
  }
  converter.reset(new AudioConverter(std::move(s)));
  return noErr;
}

AudioConverter::AudioConverter(std::unique_ptr<State> state) : state_(std::move(state)) {}
AudioConverter::~AudioConverter() = default;

const AudioStreamBasicDescription& AudioConverter::inputFormat() const { return state_->inputFormat; }
const AudioStreamBasicDescription& AudioConverter::outputFormat() const { return state_->outputFormat; }
const std::vector<SInt32>& AudioConverter::channelMap() const { return state_->channelMap; }

OSStatus AudioConverter::setChannelMap(std::span<const SInt32> map) {
  if (map.size() != state_->out.channels) return kAudio_ParamError;
  for (SInt32 c : map) {
    if (c < -1 || c >= SInt32(state_->in.channels)) return kAudio_ParamError;
  }
  state_->channelMap.assign(map.begin(), map.end());
  return noErr;
}

OSStatus AudioConverter::fillComplexBuffer(InputProc proc, void* userData, UInt32& ioOutputPackets,
                                           AudioBufferList& outData) {
  if (!proc) {
    ioOutputPackets = 0;
    return kAudio_ParamError;
  }
  return state_->run(proc, userData, *this, ioOutputPackets, outData);
}

OSStatus AudioConverter::convertComplexBuffer(UInt32 frames, const AudioBufferList& input, AudioBufferList& output) {
  State& s = *state_;
  if (s.resampler) return kAudioConverterErr_OperationNotSupported;
  const auto held = framesHeld(s.in, input);
  if (!held || *held < frames) return kAudioConverterErr_InvalidInputSize;
  const auto room = framesHeld(s.out, output);
  if (!room || *room < frames) return kAudioConverterErr_InvalidOutputSize;
  // A one-shot conversion owns the whole pass: nothing left from a fill may
  // get mixed into it, and nothing of the caller's input outlives it.
  s.clear();
  s.takeInput(input, frames);
  UInt32 done = frames;
  const OSStatus status = s.run(nullptr, nullptr, *this, done, output);
  s.clear();
  return status;
}

void AudioConverter::reset() { state_->clear(); }

}  // namespace plat
