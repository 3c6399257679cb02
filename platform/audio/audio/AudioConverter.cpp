/*
 * Converts linear PCM between sample formats, channel layouts and rates, pulling input through a
 * callback or taking it whole in a one-shot call. Input buffers wait as pending descriptors, are
 * decoded to doubles and mapped to output channels in the stage, pass through a soxr resampler
 * when the rates differ, and are encoded into the caller's buffers. The State object carries
 * leftovers of each step from one fill to the next, so successive fills continue one stream until
 * a reset. The one-shot call shares that state and drops whatever a fill left there.
 */
#include "audio/AudioConverter.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "audio/PcmCodec.h"

namespace plat {

namespace {

// Working block in frames: input is decoded and resampled this much at a time.
constexpr UInt32 kBlockFrames = 1024;
// Also the size of the fixed pointer arrays in emitFromStage() and run(); layoutOf() refuses wider
// formats, which keeps their indexing in bounds.
constexpr UInt32 kMaxChannels = 64;

// The converter takes 16-bit integer, 32-bit integer with any fraction bits
// (8.24 among them), 32- and 64-bit float, up to kMaxChannels channels, at a
// positive rate.
std::optional<PcmLayout> layoutOf(const AudioStreamBasicDescription& f) {
  // Written as a negated comparison so that NaN is refused along with zero and negative rates.
  if (!(f.mSampleRate > 0) || !std::isfinite(f.mSampleRate)) return {};
  const bool isFloat = f.mFormatFlags & kAudioFormatFlagIsFloat;
  if (isFloat && (f.mFormatFlags & kAudioFormatFlagIsSignedInteger)) return {};
  const auto l = pcmLayoutOf(f);
  // Packets must be exactly one frame long, because the rest of the converter uses packet counts
  // as frame counts.
  if (!l || l->channels > kMaxChannels || f.mBytesPerPacket != l->bytesPerFrame) return {};
  return l;
}

// Frames every buffer of the list holds, or nothing when the list does not
// fit the layout.
std::optional<UInt32> framesHeld(const PcmLayout& l, const AudioBufferList& list) {
  // Extra buffers in the list are tolerated and ignored; too few are an error.
  if (list.mNumberBuffers < l.buffers()) return {};
  UInt32 frames = UINT32_MAX;
  for (UInt32 b = 0; b < l.buffers(); ++b) {
    const AudioBuffer& buf = list.mBuffers[b];
    // A buffer without data counts as zero frames, and a trailing partial frame is dropped: 10
    // bytes at 4 bytes per frame hold 2 frames. The shortest buffer then decides for the whole
    // list.
    const UInt32 n = buf.mData ? buf.mDataByteSize / l.bytesPerFrame : 0;
    frames = std::min(frames, n);
  }
  return frames;
}

}  // namespace

// Staged frames are older than pending ones, so pending input is decoded only once the stage is
// empty; decoding earlier would overwrite frames not yet used.
struct AudioConverter::State {
  AudioStreamBasicDescription inputFormat;
  AudioStreamBasicDescription outputFormat;
  PcmLayout in;
  PcmLayout out;
  std::vector<SInt32> channelMap;
  // One block of a decoded input channel while a mix is summed; made with
  // a map that mixes.
  std::vector<double> mixScratch;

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
  // Divides the output frames still wanted to estimate how much input to ask for.
  double ratio = 1.0;  // output rate / input rate
  std::vector<double> resampled;
  std::vector<const double*> inPointers;
  std::vector<double*> outPointers;

  ~State() {
    if (resampler) soxr_delete(resampler);
  }

  // The stage is planar: channel c starts at c * kBlockFrames, so channel 1 begins at sample 1024.
  double* stageChannel(UInt32 c) { return stage.data() + std::size_t(c) * kBlockFrames; }

  void decodeChannel(UInt32 channel, UInt32 n, double* dst) {
    pcmDecode(in, pcmSampleAddress(in, pending.data(), channel, pendingOffset), in.stride(), n, dst);
  }

  // Averages all input channels rather than summing them, so the mix of full-scale channels stays
  // within full scale: stereo samples 1.0 and 0.5 give 1.5 * 0.5 = 0.75. Needs mixScratch, which
  // setChannelMap() allocates.
  void decodeMix(UInt32 n, double* dst) {
    decodeChannel(0, n, dst);
    for (UInt32 k = 1; k < in.channels; ++k) {
      decodeChannel(k, n, mixScratch.data());
      for (UInt32 j = 0; j < n; ++j) dst[j] += mixScratch[j];
    }
    const double scale = 1.0 / in.channels;
    for (UInt32 j = 0; j < n; ++j) dst[j] *= scale;
  }

  // Moves at most one block from pending to the stage: 2500 pending frames take three calls, of
  // 1024, 1024 and 452 frames. The channel map is applied here, so a map changed later does not
  // affect frames already staged.
  void decodePending() {
    const UInt32 n = std::min(pendingFrames, kBlockFrames);
    const double* mixed = nullptr;  // the first output channel that holds the mix
    for (UInt32 c = 0; c < out.channels; ++c) {
      const SInt32 source = channelMap[c];
      double* dst = stageChannel(c);
      // Tested before the sign check, so that the mix marker is not taken for a silent channel.
      // The mix is computed once per block and copied to further outputs that ask for it.
      if (source == kChannelMapMix) {
        if (mixed) {
          std::copy_n(mixed, n, dst);
        } else {
          decodeMix(n, dst);
          mixed = dst;
        }
      } else if (source < 0) {
        std::fill_n(dst, n, 0.0);
      } else {
        decodeChannel(UInt32(source), n, dst);
      }
    }
    stageStart = 0;
    stageCount = n;
    pendingOffset += n;
    pendingFrames -= n;
  }

  void emit(const double* const* channels, UInt32 frames, AudioBufferList& list, UInt32 at) {
    for (UInt32 c = 0; c < out.channels; ++c)
      pcmEncode(out, channels[c], frames, pcmSampleAddress(out, list.mBuffers, c, at), out.stride());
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
    // Copies the buffer descriptors, not the samples. The input procedure's memory must therefore
    // stay valid until these frames are decoded, which may happen in a later fill.
    std::copy_n(list.mBuffers, in.buffers(), pending.begin());
    pendingOffset = 0;
    // The procedure may claim more frames than its buffers hold; the smaller figure wins, so
    // decoding stays inside them.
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
    // Frames delivered together with an error status are still taken, and the status is passed on.
    // Zero packets with noErr means the end of input, which holds until clear(); zero packets with
    // an error does not, so a later fill asks again.
    if (packets > 0) {
      const OSStatus taken = takeInput(*request, packets);
      if (taken != noErr) return taken;
    } else if (status == noErr) {
      inputEnded = true;
    }
    return status;
  }

  // Fills up to ioFrames frames, limited by the room in the output, and answers the count produced
  // in ioFrames. A null proc means that only input already pending is converted. After an error
  // from the procedure it stops asking but still converts what it holds, then returns that error.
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
        // Frames staged beyond what this call wants stay there for the next one.
        const UInt32 n = std::min(stageCount, wanted - produced);
        emitFromStage(n, output, produced);
        produced += n;
        continue;
      }

      if (stageCount == 0 && pendingFrames == 0 && mayAsk) {
        // Converts the output still wanted into input frames, plus one spare: 100 frames from
        // 44100 to 48000 Hz need 91.875, so 93 are requested. The clamp keeps the cast to UInt32
        // in range.
        const auto need = UInt32(std::min<double>(std::ceil((wanted - produced) / ratio) + 1, double(UINT32_MAX)));
        const OSStatus asked = askInput(proc, userData, self, need);
        if (asked != noErr) status = asked;
      }
      if (stageCount == 0 && pendingFrames > 0) decodePending();
      // The resampled scratch holds one block per channel, so a larger request takes several
      // rounds.
      const UInt32 room = std::min(kBlockFrames, wanted - produced);
      std::size_t consumed = 0;
      std::size_t made = 0;
      for (UInt32 c = 0; c < out.channels; ++c) {
        inPointers[c] = stageChannel(c) + stageStart;
        outPointers[c] = resampled.data() + std::size_t(c) * kBlockFrames;
      }
      soxr_error_t error;
      // A null input tells soxr that the stream is over, making it release the frames it still
      // holds back. This must wait until stage and pending are empty, or their frames would be
      // lost.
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
      // A round without progress is normal while the resampler fills up, but a procedure that
      // keeps delivering empty buffers would loop forever; the third idle round in a row ends the
      // call.
      if (consumed == 0 && made == 0) {
        const bool moreInput = stageCount > 0 || pendingFrames > 0 || (proc && status == noErr && !inputEnded);
        if (!moreInput || ++idleRounds > 2) break;
      } else {
        idleRounds = 0;
      }
    }
    // The byte sizes shrink to what was written. As framesHeld() reads the same field as room, a
    // caller reusing the list must restore the sizes before the next fill.
    for (UInt32 b = 0; b < out.buffers(); ++b) output.mBuffers[b].mDataByteSize = produced * out.bytesPerFrame;
    ioFrames = produced;
    return status;
  }

  // Format, channel map and allocated buffers survive. Clearing inputEnded and the resampler's
  // history is what lets a converter that reached its end start a new stream.
  void clear() {
    stageStart = stageCount = 0;
    pendingOffset = pendingFrames = 0;
    inputEnded = false;
    if (resampler) soxr_clear(resampler);
  }
};

bool isConvertibleFormat(const AudioStreamBasicDescription& format) { return layoutOf(format).has_value(); }

OSStatus AudioConverter::create(const AudioStreamBasicDescription& input, const AudioStreamBasicDescription& output,
                                std::unique_ptr<AudioConverter>& converter, RateConversion rateConversion) {
  // Emptied first, so a failed create leaves the caller with null instead of an earlier converter.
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
    // Mono input feeds every output; otherwise channels map one to one and surplus outputs are
    // silent. Stereo into four channels gives 0, 1, -1, -1, while six into two keeps the first two
    // and drops the rest.
    s->channelMap[c] = in->channels == 1 ? 0 : (c < in->channels ? SInt32(c) : -1);
  }
  s->stage.assign(std::size_t(out->channels) * kBlockFrames, 0.0);
  s->pending.resize(in->buffers());
  s->requestStorage.resize(audioBufferListSize(in->buffers()));
  s->request = new (s->requestStorage.data()) AudioBufferList;

  // Equal rates leave the resampler null, which selects the direct path in run() and is what
  // permits convertComplexBuffer().
  if (input.mSampleRate != output.mSampleRate) {
    // The split sample type takes one pointer per channel, matching the planar stage and resampled
    // blocks.
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_S, SOXR_FLOAT64_S);
    const bool lowDelay = rateConversion == RateConversion::LowDelay;
    const soxr_quality_spec_t quality = soxr_quality_spec(lowDelay ? SOXR_LQ : SOXR_HQ, 0);
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    // The resampler holds back about a transform's length.
    if (lowDelay) runtime.log2_min_dft_size = runtime.log2_large_dft_size = 8;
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
  bool mixes = false;
  for (SInt32 c : map) {
    // For stereo input the accepted entries are -1, 0, 1 and the mix marker. The whole map is
    // checked before it is assigned, so a refused map leaves the current one in force.
    if ((c < -1 && c != kChannelMapMix) || c >= SInt32(state_->in.channels)) return kAudio_ParamError;
    mixes = mixes || c == kChannelMapMix;
  }
  state_->channelMap.assign(map.begin(), map.end());
  // Allocated here rather than during conversion, and kept if a later map no longer mixes.
  if (mixes && state_->mixScratch.empty()) state_->mixScratch.assign(kBlockFrames, 0.0);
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
  // With a rate change the output count would no longer equal the input count, which this call
  // promises.
  if (s.resampler) return kAudioConverterErr_OperationNotSupported;
  const auto held = framesHeld(s.in, input);
  if (!held || *held < frames) return kAudioConverterErr_InvalidInputSize;
  const auto room = framesHeld(s.out, output);
  if (!room || *room < frames) return kAudioConverterErr_InvalidOutputSize;
  // A one-shot conversion owns the whole pass: nothing left from a fill may
  // get mixed into it, and nothing of the caller's input outlives it.
  s.clear();
  // The result needs no check: the input was measured above and holds at least this many frames.
  s.takeInput(input, frames);
  UInt32 done = frames;
  const OSStatus status = s.run(nullptr, nullptr, *this, done, output);
  s.clear();
  return status;
}

void AudioConverter::reset() { state_->clear(); }

}  // namespace plat
