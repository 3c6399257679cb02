#pragma once
// A repairing buffer fed from a generated tone, for the buffer's tests.

#include <cmath>
#include <vector>

#include "audio/PcmSamples.h"
#include "audio/Types.h"
#include "interapp/LBRepairingBuffer.h"

namespace lbtest {

constexpr double kRate = 44100;

// The tone at sample time t: 440 Hz at half scale, so every frame's value
// says where in the stream it came from.
inline float tone(double t) { return float(0.5 * std::sin(2 * 3.14159265358979323846 * 440 * t / kRate)); }

inline AudioStreamBasicDescription floatMono() {
  return makeLinearPCMFormat(kRate, 1, 32, kAudioFormatFlagsNativeFloatPacked | kAudioFormatFlagIsNonInterleaved);
}

inline AudioTimeStamp stamp(double sampleTime) {
  AudioTimeStamp ts;
  ts.mSampleTime = sampleTime;
  ts.mHostTime = uint64_t(1'000'000'000 + sampleTime / kRate * 1e9);
  ts.mFlags = kAudioTimeStampSampleHostTimeValid;
  return ts;
}

struct Harness {
  explicit Harness(const AudioStreamBasicDescription& f = floatMono())
      : format(f), buffer(f), in(f, LBRepairingBuffer::kPieceFrames), out(f, LBRepairingBuffer::kPieceFrames) {}

  // Queues the tone's frames [t, t + frames) on every channel.
  bool enqueue(double t, UInt32 frames) {
    std::vector<float> samples(frames);
    for (UInt32 i = 0; i < frames; ++i) samples[i] = tone(t + i);
    in.prepare(frames);
    for (UInt32 c = 0; c < format.mChannelsPerFrame; ++c)
      plat::pcmWriteChannel(format, in.list(), c, frames, samples.data());
    const AudioTimeStamp ts = stamp(t);
    return LBRepairingBufferEnqueue(&buffer, in.list(), frames, &ts);
  }

  // Dequeues `frames` frames; channel `channel` as floats.
  std::vector<float> dequeue(UInt32 frames, AudioTimeStamp* ts = nullptr, UInt32 channel = 0) {
    out.prepare(frames);
    UInt32 n = frames;
    LBRepairingBufferDequeue(&buffer, out.list(), &n, ts);
    std::vector<float> samples(frames);
    plat::pcmReadChannel(format, out.list(), channel, frames, samples.data());
    return samples;
  }

  AudioStreamBasicDescription format;
  LBRepairingBuffer buffer;
  plat::PcmBuffer in;
  plat::PcmBuffer out;
};

}  // namespace lbtest
