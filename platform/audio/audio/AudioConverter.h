#pragma once
// Converts audio between two linear-PCM stream formats: sample type (16- and
// 32-bit signed integer, integer with fraction bits such as 8.24 fixed point,
// 32- and 64-bit float, all native-endian), interleaved or one buffer per
// channel, a channel map, and the sample rate.
//
// Without a rate change a conversion neither allocates nor locks, so it may
// run on the audio thread; its working buffers are made by create(). With a
// rate change the resampler is used, whose queues grow during the first
// conversions until they hold what the pattern of calls needs; from then on
// it allocates nothing either (reset() shrinks them again).

#include <memory>
#include <span>
#include <vector>

#include "audio/Types.h"

namespace plat {

class AudioConverter {
 public:
  // A channel-map entry: the output channel is the mean of every input
  // channel (one recording heard as a whole).
  static constexpr SInt32 kChannelMapMix = -2;

  // Supplies input to fillComplexBuffer(). On entry ioNumberPackets holds the
  // frames wanted and ioData has one buffer per input buffer with no data;
  // the procedure aims the buffers at its audio, sets their byte sizes and
  // sets ioNumberPackets to the frames it hands over. More than wanted is
  // kept for the next fill. The data must stay valid until the procedure is
  // called again, or until reset().
  //   - 0 frames with noErr: the input has ended; a rate converter drains
  //     what it holds.
  //   - a non-zero status (for example "no more data now"): the fill stops
  //     after converting what it has and answers that status with the frames
  //     produced; the next fill asks again.
  using InputProc = OSStatus (*)(AudioConverter& converter, UInt32& ioNumberPackets, AudioBufferList& ioData,
                                 void* userData);

  // How a rate change trades fidelity against delay. Quality: 20 bits, a
  // steep filter, about 19 ms held back (files, mixed sources). LowDelay:
  // 16 bits, a gentler filter and short transforms, about 2 ms held back
  // (a live device). Pitch is exact either way.
  enum class RateConversion { Quality, LowDelay };

  // kAudioConverterErr_FormatNotSupported for a format it cannot handle.
  static OSStatus create(const AudioStreamBasicDescription& input, const AudioStreamBasicDescription& output,
                         std::unique_ptr<AudioConverter>& converter,
                         RateConversion rateConversion = RateConversion::Quality);
  ~AudioConverter();
  AudioConverter(const AudioConverter&) = delete;
  AudioConverter& operator=(const AudioConverter&) = delete;

  const AudioStreamBasicDescription& inputFormat() const;
  const AudioStreamBasicDescription& outputFormat() const;

  // One entry per output channel: the input channel it takes, -1 for
  // silence or kChannelMapMix for the mean of all input channels. By default
  // output channel k takes input channel k (silence when the input has fewer
  // channels), except that a mono input feeds every output channel.
  // kAudio_ParamError for a map of the wrong length or with an entry outside
  // the input's channels.
  const std::vector<SInt32>& channelMap() const;
  OSStatus setChannelMap(std::span<const SInt32> map);

  // Pulls input through proc until ioOutputPackets frames are produced (at
  // most what outData's buffers hold), the input ends, or proc answers a
  // non-zero status. On return ioOutputPackets and the byte sizes of
  // outData's buffers give what was produced.
  OSStatus fillComplexBuffer(InputProc proc, void* userData, UInt32& ioOutputPackets, AudioBufferList& outData);

  // Converts frames from input into output in one pass; equal rates only
  // (kAudioConverterErr_OperationNotSupported otherwise).
  OSStatus convertComplexBuffer(UInt32 frames, const AudioBufferList& input, AudioBufferList& output);

  // Forgets held input and the resampler's state, e.g. after a seek.
  void reset();

  struct State;

 private:
  explicit AudioConverter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// True when the converter can take this format on either side.
bool isConvertibleFormat(const AudioStreamBasicDescription& format);

}  // namespace plat
