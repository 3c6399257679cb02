/*
 * Brings audio from several sources onto one time line and mixes it. Pushed audio waits with its
 * time stamps in a ring per source, while pulled sources answer through callbacks. A peek finds
 * the span the sources share, the slice, and the dequeue functions read it, skipping late audio
 * with a short crossfade. A full mix renders a mixer unit whose input callback reads one source
 * per bus. The main thread builds each SlotConfig and Core aside, publishes it through an atomic
 * pointer and retires the old one through both epochs. Work the audio thread cannot do goes
 * through an action ring polled by a timer.
 */
#include "audio_engine/AGMixerBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "audio/AudioConverter.h"
#include "audio/AudioGraph.h"
#include "audio/AudioUnit.h"
#include "audio/RenderEpoch.h"
#include "audio_engine/AGAudioController.h"
#include "audio_engine/AGFloatConverter.h"
#include "audio_engine/AGStatusCheck.h"
#include "dsp/VectorOps.h"
#include "foundation/Timer.h"
#include "sys/HostTime.h"

namespace {

// Host time counts nanoseconds.
constexpr double kTicksPerSecond = 1e9;
constexpr int kActionBytes = 16;
// Size of the stack arrays in which AGMixerBufferDequeue saves the caller's buffer pointers and
// sizes, so that it needs no allocation.
constexpr UInt32 kMaxBuffers = 32;
constexpr UInt32 kMaxFramesPerSlice = 4096;
// Input frames a source at another rate is resampled in at a time.
constexpr UInt32 kResampleFrames = 1024;
// Pieces of silence that set a new resampler up on the main thread.
constexpr int kResamplerWarmUpPasses = 16;
// Said by the resampler's input when it has handed over what there is.
constexpr OSStatus kNoMoreInputNow = 1;

using Action = void (*)(AGMixerBuffer* mixer, void* argument);
// A request from the audio thread to the main thread. It is copied byte for byte into the action
// ring and out again, and the reader steps by kActionBytes, so the size is pinned by the assert:
// two pointers of 8 bytes.
struct ActionRecord {
  Action function;
  void* argument;
};
static_assert(sizeof(ActionRecord) == kActionBytes);

// Compares the raw bytes, so a difference in one flag is enough for two formats to count as
// different, even when the samples would look alike.
bool sameFormat(const AudioStreamBasicDescription& a, const AudioStreamBasicDescription& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Non-interleaved audio has a buffer for each channel, so stereo gives 2, and mBytesPerFrame then
// describes one channel. Interleaved stereo gives 1, with both channels inside a frame.
UInt32 buffersOf(const AudioStreamBasicDescription& f) {
  return (f.mFormatFlags & kAudioFormatFlagIsNonInterleaved) ? f.mChannelsPerFrame : 1;
}

// The result is cut to whole ticks: 512 frames at 48000 Hz last 10666666.67 ns and give 10666666.
uint64_t framesToTicks(double frames, double rate) { return uint64_t(frames / rate * kTicksPerSecond); }

// Rounds to the nearest frame, which makes up for the cut in framesToTicks: 10666666 ticks at
// 48000 Hz come back as 512, not 511. Comparisons of slice limits are made in these whole frames
// for that reason.
int64_t hostToFrames(uint64_t host, double rate) { return int64_t(plat::hostTicksToSeconds(host) * rate + 0.5); }

// Moves both clocks by the same span and leaves the flags alone, so a stamp that was not valid
// does not become valid by being advanced.
void advance(AudioTimeStamp& ts, UInt32 frames, double rate) {
  ts.mSampleTime += frames;
  ts.mHostTime += framesToTicks(frames, rate);
}

}  // namespace

// What one slot needs for one format. A format or callback change replaces the whole object
// through publishConfig instead of editing it. After publication the resampler and its time line
// belong to the producer, and the byte sizes of the skip-fade list to the consumer.
struct AGMixerBuffer::SlotConfig {
  AudioStreamBasicDescription ownFormat{};  // sample rate 0: the client format
  // What the ring holds and the mixer's bus takes: the source's own format,
  // at the client rate when a pushed source has another one.
  AudioStreamBasicDescription format{};
  // A pushed source at another rate: resampled as it is queued, by the
  // producer alone, into `resampled`; its time line continues from block to
  // block (re-anchored when the source's time stamps jump).
  std::unique_ptr<plat::AudioConverter> rateConverter;
  // One block holds the buffer list and, behind it, the samples its buffers point at. `resampled`
  // points into this vector, so it must not be resized once the list is set up.
  std::vector<std::byte> resampledStorage;
  AudioBufferList* resampled = nullptr;
  UInt32 resampledCapacity = 0;  // frames
  double delay = 0;  // frames of the client rate the resampler holds back
  bool anchored = false;
  // Host time at which the source's next block should start if it follows on without a gap;
  // queueResampled measures jumps against it.
  uint64_t expectedInputHost = 0;
  uint64_t nextHost = 0;
  double nextSample = 0;
  bool ringFed = false;
  // Guards the use of the ring and its cleanup. It stays false for a pulled source and when the
  // mapping failed, and such a ring counts as empty.
  bool ringMapped = false;
  RBCircularBuffer ring;
  std::unique_ptr<AGFloatConverter> floatConverter;  // only for an own format
  std::vector<std::byte> skipFadeStorage;
  AudioBufferList* skipFade = nullptr;  // the consumer changes its byte sizes
  UInt32 skipFadeCapacity = 0;          // bytes per buffer
  AGMixerBufferSourcePeekCallback peek = nullptr;
  AGMixerBufferSourceRenderCallback render = nullptr;
  void* userInfo = nullptr;

  ~SlotConfig() {
    if (ringMapped) RBCircularBufferCleanup(&ring);
  }
  // The byte size of the first buffer doubles as the record of how much audio waits to be faded
  // out. Zero means that no fade is pending.
  UInt32 skipFadeFrames() const {
    return format.mBytesPerFrame ? skipFade->mBuffers[0].mDataByteSize / format.mBytesPerFrame : 0;
  }
  void emptySkipFade() const {
    for (UInt32 b = 0; b < skipFade->mNumberBuffers; ++b) skipFade->mBuffers[b].mDataByteSize = 0;
  }
};

// The source pointer tells whether a slot is in use. It is stored last on registration and cleared
// first on removal, so a reader can see a source whose configuration is already null and has to
// test both.
struct AGMixerBuffer::Slot {
  std::atomic<AGMixerBufferSource> source{nullptr};
  std::atomic<SlotConfig*> config{nullptr};
  // Main thread.
  std::shared_ptr<SlotConfig> owned;
  float volume = 1.0f;
  float pan = 0.0f;
  // A freed slot is taken again only once no call can still see it: this
  // expires when both epochs have let go of the slot's removal.
  std::weak_ptr<const void> freed;
  // Consumer thread (and the main thread while the slot is free).
  uint64_t lastAudioTimestamp = 0;
  // Set once the source has been found in line with the slice; it widens the tolerated lag from 1
  // ms to 2 ms.
  bool synced = false;
  bool started = false;
  UInt32 consumedFramesInCurrentTimeSlice = 0;
};

// Buffers and converter that depend on the client format and the largest channel count. They are
// replaced together, so a consumer call that loaded the pointer once works with sizes that match
// each other.
struct AGMixerBuffer::Core {
  AudioStreamBasicDescription clientFormat{};
  std::unique_ptr<AGFloatConverter> floatConverter;
  UInt32 channels = 0;
  std::vector<std::byte> scratch;  // channels x 16384 bytes
  std::vector<float> microfadeStorage;
  std::vector<float*> microfade;  // 2 x channels arrays of 512 floats
};

// The consumer's and producer's brackets, and their loads: all seq_cst (see
// the header).
struct AGMixerBufferRealtime {
  // Marks a consumer call as running, which keeps the objects it loaded from being freed under it.
  // The scopes nest: AGMixerBufferDequeue opens one and then calls the single-source read, which
  // opens its own.
  struct ConsumerScope : plat::RenderEpochScope {
    explicit ConsumerScope(AGMixerBuffer* m) : plat::RenderEpochScope(*m->consumerEpoch_) {}
  };
  struct ProducerScope : plat::RenderEpochScope {
    explicit ProducerScope(AGMixerBuffer* m) : plat::RenderEpochScope(*m->producerEpoch_) {}
  };

  static AGMixerBufferSource source(AGMixerBuffer* m, int i) {
    return m->slots_[i].source.load(std::memory_order_seq_cst);
  }
  static AGMixerBuffer::Core* core(AGMixerBuffer* m) { return m->core_.load(std::memory_order_seq_cst); }

  // Producer: resamples a pushed block to the client rate and queues it,
  // with time stamps that run on from the previous block's.
  static void queueResampled(AGMixerBuffer::SlotConfig& c, const AudioBufferList* audio, UInt32 frames,
                             const AudioTimeStamp* timestamp) {
    const double ownRate = c.ownFormat.mSampleRate;
    const double rate = c.format.mSampleRate;
    // UINT32_MAX asks for the count to be taken from the buffer size: 4096 bytes at 8 bytes per
    // frame are 512 frames.
    if (frames == UINT32_MAX) frames = c.ownFormat.mBytesPerFrame ? audio->mBuffers[0].mDataByteSize / c.ownFormat.mBytesPerFrame : 0;
    AudioTimeStamp stamp = timestamp ? *timestamp : AudioTimeStamp{};
    if (stamp.mFlags & kAudioTimeStampHostTimeValid) {
      // The rate cancels out, so this is 2 ms at whatever rate the client runs.
      const uint64_t tolerance = framesToTicks(0.002 * rate, rate);
      // The times are unsigned, so the smaller is taken from the larger; a plain difference would
      // wrap around for a block that comes early.
      const uint64_t gap = stamp.mHostTime > c.expectedInputHost ? stamp.mHostTime - c.expectedInputHost
                                                                 : c.expectedInputHost - stamp.mHostTime;
      // Inside the tolerance the running time line is kept, so small jitter in the source's stamps
      // does not reach the ring.
      if (!c.anchored || gap > tolerance) {
        // What comes out next went in `delay` frames before this block.
        c.nextHost = stamp.mHostTime - std::min(stamp.mHostTime, framesToTicks(c.delay, rate));
        // Sample times are scaled to the client rate: 44100 at 44100 Hz becomes 48000 at 48000 Hz,
        // less the frames held back.
        c.nextSample = stamp.mSampleTime * rate / ownRate - c.delay;
        c.anchored = true;
      }
      // Taken from this block's own stamp and not from the running line, so the test above sees a
      // jump between neighbouring blocks, while slow drift does not add up to one.
      c.expectedInputHost = stamp.mHostTime + framesToTicks(frames, ownRate);
    }
    // The output list has room for what kResampleFrames input frames yield, so a block is cut up:
    // 1500 frames go through as 1024 and 476.
    for (UInt32 offset = 0; offset < frames;) {
      const UInt32 n = std::min(frames - offset, kResampleFrames);
      const UInt32 made = AGMixerBuffer::resample(c, audio, offset, n);
      offset += n;
      // The resampler may keep a short piece to itself. Nothing is queued then, and the time line
      // stays where it is.
      if (made == 0) continue;
      AudioTimeStamp out = stamp;
      out.mHostTime = c.nextHost;
      out.mSampleTime = c.nextSample;
      RBCircularBufferCopyAudioBufferList(&c.ring, c.resampled, timestamp ? &out : nullptr, made, &c.format);
      c.nextHost += framesToTicks(made, rate);
      c.nextSample += made;
    }
  }

  // Main thread, from the action ring: registers without entering the
  // producer's bracket, which belongs to the producer thread alone.
  static void registerAction(AGMixerBuffer* m, void* source) { m->registerSource(source); }

  // The slot's configuration when it is registered and complete.
  static AGMixerBuffer::SlotConfig* config(AGMixerBuffer* m, int i) {
    if (!source(m, i)) return nullptr;
    return m->slots_[i].config.load(std::memory_order_seq_cst);
  }

  // Free slots are the main thread's to prepare; only registered ones are touched.
  static void clearConsumed(AGMixerBuffer* m) {
    for (int i = 0; i < m->sourceLimit_; ++i) {
      if (source(m, i)) m->slots_[i].consumedFramesInCurrentTimeSlice = 0;
    }
  }

  // A zero count with cleared flags is what makes the next single-source read peek for a new
  // slice.
  static void resetSlice(AGMixerBuffer* m) {
    m->currentSliceFrameCount_ = 0;
    m->currentSliceTimestamp_ = AudioTimeStamp{};
    clearConsumed(m);
  }

  // Frames the source has; its next frame's time in *ts. With
  // `honourUnlimited`, assumeInfiniteSources turns a pulled source's answer
  // into unlimited.
  static UInt32 sourceFrames(AGMixerBuffer* m, AGMixerBuffer::SlotConfig& c, AGMixerBufferSource source,
                             AudioTimeStamp* ts, bool honourUnlimited = true) {
    *ts = AudioTimeStamp{};
    if (c.peek) {
      const UInt32 n = c.peek(source, ts, c.userInfo);
      // An inactive answer is passed on even when sources are assumed infinite, so a stopped
      // source still drops out of the slice. The time stamp is the callback's own in both cases.
      if (n != AGMixerBufferSourceInactive && honourUnlimited &&
          m->assumeInfiniteSources_.load(std::memory_order_relaxed)) {
        return UINT32_MAX;
      }
      return n;
    }
    if (!c.ringMapped) return 0;
    return RBCircularBufferPeek(&c.ring, ts, &c.format);
  }

  // Takes up to *frames frames (at most kMaxFadeFrames) of the source into
  // its skip-fade list, sized to what came.
  static void takeIntoSkipFade(AGMixerBuffer::SlotConfig& c, AGMixerBufferSource source, UInt32* frames) {
    // The last use left the sizes at the count taken or at zero, so the full capacity is restored
    // before the list is offered as a destination. Afterwards the sizes are set to what came,
    // which is the count skipFadeFrames reads.
    for (UInt32 b = 0; b < c.skipFade->mNumberBuffers; ++b) c.skipFade->mBuffers[b].mDataByteSize = c.skipFadeCapacity;
    take(c, source, frames, c.skipFade);
    for (UInt32 b = 0; b < c.skipFade->mNumberBuffers; ++b)
      c.skipFade->mBuffers[b].mDataByteSize = *frames * c.format.mBytesPerFrame;
  }

  // Takes up to *frames frames of the source into `list` (null: skips them).
  static void take(AGMixerBuffer::SlotConfig& c, AGMixerBufferSource source, UInt32* frames, AudioBufferList* list) {
    // The callback gets the count by value and cannot report a short delivery, so *frames stays as
    // asked. For a ring it comes back as the number of frames really taken.
    if (c.render) {
      c.render(source, *frames, list, c.userInfo);
      return;
    }
    if (!c.ringMapped) {
      *frames = 0;
      return;
    }
    RBCircularBufferDequeueBufferListFrames(&c.ring, frames, list, nullptr, &c.format);
  }

  // Gives a list without memory the Core's scratch space and lowers *frames to what fits: 16384
  // bytes per channel hold 4096 frames of 32-bit samples or 8192 of 16-bit ones. The next call
  // that passes an empty list writes over the same memory.
  static void useScratch(AGMixerBuffer::Core& core, AudioBufferList* list, UInt32* frames, UInt32 bits) {
    *frames = std::min(*frames, AGMixerBuffer::kScratchBytesPerChannel / std::max<UInt32>(bits / 8, 1));
    for (UInt32 i = 0; i < list->mNumberBuffers; ++i) {
      const UInt32 size =
          std::max<UInt32>(list->mBuffers[i].mNumberChannels, 1) * AGMixerBuffer::kScratchBytesPerChannel;
      // A buffer that would reach past the scratch space gets no memory and a size of zero, which
      // later steps take as nothing to clear.
      if (std::size_t(i + 1) * size > core.scratch.size()) {
        list->mBuffers[i].mDataByteSize = 0;
        list->mBuffers[i].mData = nullptr;
        continue;
      }
      list->mBuffers[i].mDataByteSize = size;
      list->mBuffers[i].mData = core.scratch.data() + std::size_t(i) * size;
    }
  }

  // The slice computation: frames every counted source can supply for one
  // common span, the span's first frame's time in *outTimestamp.
  static UInt32 peek(AGMixerBuffer* m, AudioTimeStamp* outTimestamp, bool honourUnlimited);

  // Per-source reads: `source` read `frames` of the slice.
  static void account(AGMixerBuffer* m, AGMixerBuffer::Slot& slot, UInt32 frames);

  // Called for a bus while AGMixerBufferDequeue renders the mixer unit. The bus number is the slot
  // index. The buffers are cleared first and noErr is returned throughout, so an unused bus or a
  // source that runs short adds silence instead of failing the whole mix.
  static OSStatus mixerInput(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32 bus,
                             UInt32 frames, AudioBufferList* ioData) {
    auto* m = static_cast<AGMixerBuffer*>(refCon);
    for (UInt32 b = 0; b < ioData->mNumberBuffers; ++b) {
      if (ioData->mBuffers[b].mData) std::memset(ioData->mBuffers[b].mData, 0, ioData->mBuffers[b].mDataByteSize);
    }
    if (bus >= UInt32(m->sourceLimit_)) return noErr;
    AGMixerBufferSource source = AGMixerBufferRealtime::source(m, int(bus));
    if (!source) return noErr;
    UInt32 n = frames;
    AGMixerBufferDequeueSingleSource(m, source, ioData, &n, nullptr);
    return noErr;
  }
};

using RT = AGMixerBufferRealtime;

namespace {

// Describes one piece of input for a single fill of the resampler. `given` records that the piece
// was handed over, so that a second request in the same fill is not answered with the same audio
// again.
struct ResampleInput {
  const AudioBufferList* audio;
  UInt32 bytesPerFrame;
  UInt32 offset;  // frames
  UInt32 frames;
  bool given;
};

// Points the converter straight at the caller's samples without a copy. The second request gets
// zero packets and kNoMoreInputNow, which ends the fill without signalling the end of the stream,
// so what the resampler holds back can come out with the next piece.
OSStatus resampleInput(plat::AudioConverter&, UInt32& ioPackets, AudioBufferList& ioData, void* userData) {
  auto* in = static_cast<ResampleInput*>(userData);
  if (in->given) {
    ioPackets = 0;
    return kNoMoreInputNow;
  }
  in->given = true;
  for (UInt32 b = 0; b < ioData.mNumberBuffers; ++b) {
    ioData.mBuffers[b].mData = static_cast<std::byte*>(in->audio->mBuffers[b].mData) +
                               std::size_t(in->offset) * in->bytesPerFrame;
    ioData.mBuffers[b].mDataByteSize = in->frames * in->bytesPerFrame;
  }
  ioPackets = in->frames;
  return noErr;
}

}  // namespace

UInt32 AGMixerBuffer::resample(SlotConfig& c, const AudioBufferList* audio, UInt32 offset, UInt32 frames) {
  ResampleInput in{audio, c.ownFormat.mBytesPerFrame, offset, frames, false};
  // The list is set up anew for each fill, with the full room in every buffer, so that sizes left
  // by the previous fill have no effect.
  for (UInt32 b = 0; b < c.resampled->mNumberBuffers; ++b) {
    c.resampled->mBuffers[b] = {c.resampled->mNumberBuffers == 1 ? c.format.mChannelsPerFrame : 1,
                                c.resampledCapacity * c.format.mBytesPerFrame,
                                c.resampledStorage.data() + audioBufferListSize(c.resampled->mNumberBuffers) +
                                    std::size_t(b) * c.resampledCapacity * c.format.mBytesPerFrame};
  }
  // Goes in as the room in frames and comes back as the count produced. The status is not looked
  // at, since running out of input is how a normal fill ends here.
  UInt32 made = c.resampledCapacity;
  c.rateConverter->fillComplexBuffer(&resampleInput, &in, made, *c.resampled);
  return made;
}

// --- Main thread -------------------------------------------------------------

AGMixerBuffer::AGMixerBuffer(const AudioStreamBasicDescription& clientFormat)
    : AGMixerBuffer(clientFormat, Options{}) {}

// The thread that builds the mixer becomes its main thread: AGMixerBufferEnqueue compares against
// it to decide whether it may register a source itself.
AGMixerBuffer::AGMixerBuffer(const AudioStreamBasicDescription& clientFormat, const Options& options)
    : sourceLimit_(std::clamp(options.sourceLimit, 1, kMaxSources)),
      sliceAccounting_(options.sliceAccounting),
      slots_(std::make_unique<Slot[]>(std::size_t(sourceLimit_))),
      producerEpoch_(std::make_unique<plat::RenderEpoch>()),
      consumerEpoch_(std::make_unique<plat::RenderEpoch>()),
      mainThread_(std::this_thread::get_id()) {
  // Asks for 2048 bytes, room for 128 waiting records.
  if (!RBCircularBufferInit(&mainThreadActionBuffer_, 2048)) AGLog("AGEN: Couldn't map the mixer's action ring");
  // The timer holds only a weak route back: it is invalidated with the mixer.
  pollTimer_ = plat::Timer::schedule(0.2, true, [this](plat::Timer&) { pollActionBuffer(); });
  // Publishes the first Core and builds the mixing graph. The consumer functions use the Core
  // without a null test, so it has to exist before the constructor ends.
  setClientFormat(clientFormat);
}

AGMixerBuffer::~AGMixerBuffer() {
  // The timer stops first, so that no poll reads the action ring after its cleanup. The graph goes
  // before the Core, which the graph's input callback uses.
  if (pollTimer_) pollTimer_->invalidate();
  RBCircularBufferCleanup(&mainThreadActionBuffer_);
  if (graph_) {
    graph_->uninitialize();
    graph_->close();
  }
  // No producer or consumer may run any more: the owner stopped them.
  delete core_.load(std::memory_order_relaxed);
}

int AGMixerBuffer::slotIndex(AGMixerBufferSource source) const {
  // Free slots hold a null source, so a null argument would otherwise match the first free one.
  if (!source) return -1;
  // seq_cst: the producer and consumer look slots up this way (see the header).
  for (int i = 0; i < sourceLimit_; ++i) {
    if (slots_[i].source.load(std::memory_order_seq_cst) == source) return i;
  }
  return -1;
}

int AGMixerBuffer::sourceCount() const {
  int n = 0;
  for (int i = 0; i < sourceLimit_; ++i) n += slots_[i].source.load(std::memory_order_relaxed) != nullptr;
  return n;
}

// One more than the highest slot in use, not the number of sources: with slots 0 and 3 taken it
// gives 4, and buses 1 and 2 are kept as silent ones.
UInt32 AGMixerBuffer::mixerBusCount() const {
  UInt32 count = 0;
  for (int i = 0; i < sourceLimit_; ++i) {
    if (slots_[i].source.load(std::memory_order_relaxed)) count = UInt32(i + 1);
  }
  return count;
}

void AGMixerBuffer::retire(std::shared_ptr<const void> object) {
  if (!object) return;
  // Called after the seq_cst store that unpublished the object: each epoch
  // keeps a reference until the calls it saw running have ended, and the
  // last reference to go frees it.
  producerEpoch_->retire(std::make_unique<std::shared_ptr<const void>>(object));
  consumerEpoch_->retire(std::make_unique<std::shared_ptr<const void>>(std::move(object)));
}

void AGMixerBuffer::collectRetired() {
  producerEpoch_->collect();
  consumerEpoch_->collect();
}

// Returns -1 when nothing can be handed out, which may happen while a slot is already free: one
// whose removal is still held by an epoch is passed over. Collecting first gives calls that have
// ended since the last poll a chance to let go.
int AGMixerBuffer::takeFreeSlot() {
  for (int i = 0; i < sourceLimit_; ++i) {
    Slot& s = slots_[i];
    if (s.source.load(std::memory_order_relaxed)) continue;
    if (!s.freed.expired()) collectRetired();
    if (!s.freed.expired()) continue;
    s.volume = 1.0f;
    s.pan = 0.0f;
    // Counts a new source as having just played, so it gets the full idle threshold to deliver
    // audio before peek leaves it out.
    s.lastAudioTimestamp = plat::hostTime();
    s.synced = false;
    s.started = false;
    s.consumedFramesInCurrentTimeSlice = 0;
    return i;
  }
  return -1;
}

std::unique_ptr<AGMixerBuffer::SlotConfig> AGMixerBuffer::makeConfig(const AudioStreamBasicDescription& ownFormat,
                                                                     bool ringFed) const {
  auto c = std::make_unique<SlotConfig>();
  c->ownFormat = ownFormat;
  // A sample rate of zero means the source has no format of its own and follows the client format.
  c->format = ownFormat.mSampleRate != 0 ? ownFormat : clientFormat_;
  const UInt32 buffers = buffersOf(c->format);
  if (ringFed && ownFormat.mSampleRate != 0 && ownFormat.mSampleRate != clientFormat_.mSampleRate) {
    // The mixer unit does not change rates: the ring holds the source's
    // audio already at the client rate.
    c->format.mSampleRate = clientFormat_.mSampleRate;
    if (AG_CHECK(plat::AudioConverter::create(ownFormat, c->format, c->rateConverter), "AudioConverterNew")) {
      const double ratio = clientFormat_.mSampleRate / ownFormat.mSampleRate;
      // Room for one piece after the rate change, rounded up, plus 64 frames of slack: from 44100
      // to 48000 Hz, 1024 frames become 1115, and 1179 are allotted.
      c->resampledCapacity = UInt32(std::ceil(kResampleFrames * ratio)) + 64;
      c->resampledStorage.resize(audioBufferListSize(buffers) +
                                 std::size_t(buffers) * c->resampledCapacity * c->format.mBytesPerFrame);
      c->resampled = reinterpret_cast<AudioBufferList*>(c->resampledStorage.data());
      c->resampled->mNumberBuffers = buffers;
      // Silence through it here, in pieces of the largest size the producer
      // uses, until the resampler's own buffers have grown to what it needs:
      // the audio thread then finds them made.
      std::vector<std::byte> silence(std::size_t(kResampleFrames) * ownFormat.mBytesPerFrame);
      std::vector<std::byte> listStorage(audioBufferListSize(buffers));
      auto* list = reinterpret_cast<AudioBufferList*>(listStorage.data());
      list->mNumberBuffers = buffers;
      // The buffers share the same zeros, which is fine because the resampler's input is only
      // read.
      for (UInt32 b = 0; b < buffers; ++b) {
        list->mBuffers[b] = {buffers == 1 ? ownFormat.mChannelsPerFrame : 1, UInt32(silence.size()), silence.data()};
      }
      // What it holds back then is its delay: the audio thread dates its
      // output that much earlier than the input it has just been given.
      double made = 0;
      for (int pass = 0; pass < kResamplerWarmUpPasses; ++pass) made += resample(*c, list, 0, kResampleFrames);
      // What should have come out less what did. At a ratio of 2 the 16 pieces, 16384 frames,
      // should make 32768; if 32700 came, 68 are held back.
      c->delay = std::max(0.0, double(kResamplerWarmUpPasses) * kResampleFrames * ratio - made);
    }
  }
  // A source whose samples end up in the client format uses the Core's converter instead, as
  // AGMixerBufferDequeueSingleSource falls back to it when this one is null.
  if (ownFormat.mSampleRate != 0 && !sameFormat(c->format, clientFormat_)) {
    c->floatConverter = std::make_unique<AGFloatConverter>(c->format);
  }
  c->skipFadeCapacity = c->format.mBytesPerFrame * kMaxFadeFrames;
  c->skipFadeStorage.resize(audioBufferListSize(buffers) + std::size_t(buffers) * c->skipFadeCapacity);
  c->skipFade = reinterpret_cast<AudioBufferList*>(c->skipFadeStorage.data());
  c->skipFade->mNumberBuffers = buffers;
  std::byte* data = c->skipFadeStorage.data() + audioBufferListSize(buffers);
  for (UInt32 b = 0; b < buffers; ++b) {
    c->skipFade->mBuffers[b].mNumberChannels = buffers == 1 ? c->format.mChannelsPerFrame : 1;
    // Starts empty, which skipFadeFrames reads as no fade pending.
    c->skipFade->mBuffers[b].mDataByteSize = 0;
    c->skipFade->mBuffers[b].mData = data + std::size_t(b) * c->skipFadeCapacity;
  }
  c->ringFed = ringFed;
  if (ringFed) {
    // The ring's size counts the bytes of all buffers, since it stores them together. A format
    // with zero bytes per frame gives length 0, and the ring stays unmapped.
    const auto length = int32_t(c->format.mBytesPerFrame * kRingFrames * buffers);
    c->ringMapped = length > 0 && RBCircularBufferInit(&c->ring, length);
  }
  return c;
}

// Builds a configuration for a new format and carries over the callbacks and the way the source is
// fed. Audio still queued in the old ring is not carried over.
std::unique_ptr<AGMixerBuffer::SlotConfig> AGMixerBuffer::makeConfig(const AudioStreamBasicDescription& ownFormat,
                                                                     const SlotConfig& old) const {
  auto c = makeConfig(ownFormat, old.ringFed);
  c->peek = old.peek;
  c->render = old.render;
  c->userInfo = old.userInfo;
  return c;
}

void AGMixerBuffer::publishConfig(int index, std::unique_ptr<SlotConfig> config) {
  Slot& s = slots_[index];
  // The old configuration is held here until config points at the new one. Letting it go earlier
  // could free it while an audio thread can still load the pointer.
  std::shared_ptr<SlotConfig> old = std::move(s.owned);
  s.owned = std::move(config);
  s.config.store(s.owned.get(), std::memory_order_seq_cst);
  retire(std::move(old));
}

void AGMixerBuffer::publishCore(std::unique_ptr<Core> core) {
  // The Core is owned through the atomic pointer itself. On the first call the old value is null,
  // and retire ignores it.
  Core* old = core_.exchange(core.release(), std::memory_order_seq_cst);
  retire(std::shared_ptr<const Core>(old));
}

// May be called again for a known source and then returns its slot. A new one gets a ring in the
// client format. The setters call it too, so a volume, pan or format can be set before the source
// has sent audio. The result is -1 when no slot can be taken.
int AGMixerBuffer::registerSource(AGMixerBufferSource source) {
  if (const int existing = slotIndex(source); existing >= 0) return existing;
  const int i = takeFreeSlot();
  if (i < 0) return -1;
  publishConfig(i, makeConfig({}, true));
  // The slot is complete before the audio thread can find it.
  slots_[i].source.store(source, std::memory_order_seq_cst);
  refreshMixingGraph();
  return i;
}

// Runs from the timer every 0.2 s, so a source first seen on the audio thread is registered about
// that much later at the latest, and the blocks it pushes until then are not queued.
void AGMixerBuffer::pollActionBuffer() {
  for (;;) {
    int32_t available = 0;
    void* tail = RBCircularBufferTail(&mainThreadActionBuffer_, &available);
    if (!tail || available < kActionBytes) break;
    ActionRecord record;
    std::memcpy(&record, tail, sizeof record);
    record.function(this, record.argument);
    RBCircularBufferConsume(&mainThreadActionBuffer_, kActionBytes);
  }
  // A render error is stored by the audio thread and reported here. The exchange resets it, so it
  // is reported once, and of several errors between two polls the last remains.
  AG_CHECK(renderFailure_.exchange(noErr, std::memory_order_relaxed), "AudioUnitRender");
  collectRetired();
}

// A source with its own format may have more channels than the client format, and the fade arrays
// have to hold those as well.
UInt32 AGMixerBuffer::requiredChannels() const {
  UInt32 channels = clientFormat_.mChannelsPerFrame;
  for (int i = 0; i < sourceLimit_; ++i) {
    const Slot& s = slots_[i];
    if (s.source.load(std::memory_order_relaxed) && s.owned && s.owned->ownFormat.mSampleRate != 0) {
      channels = std::max(channels, s.owned->ownFormat.mChannelsPerFrame);
    }
  }
  return channels;
}

void AGMixerBuffer::respondToChannelCountChange() {
  const Core* current = core_.load(std::memory_order_relaxed);
  const UInt32 channels = requiredChannels();
  // Keeps the present Core when neither the format nor the channel count changed, so its buffers
  // are not rebuilt without need.
  if (current && current->channels == channels && sameFormat(current->clientFormat, clientFormat_)) return;
  auto core = std::make_unique<Core>();
  core->clientFormat = clientFormat_;
  core->channels = channels;
  core->floatConverter = std::make_unique<AGFloatConverter>(clientFormat_);
  core->scratch.assign(std::size_t(channels) * kScratchBytesPerChannel, std::byte{0});
  // Twice the channel count, because a crossfade needs the outgoing and the incoming audio side by
  // side: 2 channels make 4 arrays.
  core->microfadeStorage.assign(std::size_t(2 * channels) * kMaxFadeFrames, 0.0f);
  for (UInt32 i = 0; i < 2 * channels; ++i)
    core->microfade.push_back(core->microfadeStorage.data() + i * kMaxFadeFrames);
  publishCore(std::move(core));
}

void AGMixerBuffer::setClientFormat(const AudioStreamBasicDescription& format) {
  // Comes first, since the channel count, the new configurations and the bus settings below are
  // all worked out from it.
  clientFormat_ = format;
  respondToChannelCountChange();
  // Sources in the client format get rings and fade lists of the new one.
  for (int i = 0; i < sourceLimit_; ++i) {
    Slot& s = slots_[i];
    if (!s.source.load(std::memory_order_relaxed) || !s.owned || s.owned->ownFormat.mSampleRate != 0) continue;
    publishConfig(i, makeConfig({}, *s.owned));
  }
  // On the constructor's call there is no unit yet; createMixingGraph, reached through
  // refreshMixingGraph, then sets the output format.
  if (mixerUnit_) {
    AG_CHECK(mixerUnit_->setStreamFormat(plat::Scope::Output, 0, clientFormat_),
             "AudioUnitSetProperty(kAudioUnitProperty_StreamFormat)");
  }
  refreshMixingGraph();
}

void AGMixerBuffer::createMixingGraph() {
  graph_ = std::make_unique<plat::AudioGraph>();
  AUNode node = 0;
  if (!AG_CHECK(graph_->addNode(AGMakeAudioComponentDescription(kAudioUnitManufacturer_System, kAudioUnitType_Mixer,
                                                                kAudioUnitSubType_MultiChannelMixer),
                                &node),
                "AUGraphAddNode mixer") ||
      !AG_CHECK(graph_->open(), "AUGraphOpen") ||
      !AG_CHECK(graph_->nodeInfo(node, nullptr, &mixerUnit_), "AUGraphNodeInfo")) {
    // Without a unit refreshMixingGraph returns early. graph_ stays set, so creation is not tried
    // again.
    mixerUnit_ = nullptr;
    return;
  }
  AG_CHECK(mixerUnit_->setMaximumFramesPerSlice(kMaxFramesPerSlice),
           "AudioUnitSetProperty(kAudioUnitProperty_MaximumFramesPerSlice)");
  // The mixer unit renders every linear-PCM format the engine uses, so the
  // client format is its output format.
  AG_CHECK(mixerUnit_->setStreamFormat(plat::Scope::Output, 0, clientFormat_),
           "AudioUnitSetProperty(kAudioUnitProperty_StreamFormat)");
}

// Writes a slot's format, volume and pan to its bus. A bus without a source gets the client format
// and volume 0, so it is valid for the unit but adds nothing.
void AGMixerBuffer::applyBus(UInt32 bus) {
  const Slot& s = slots_[bus];
  const bool used = s.source.load(std::memory_order_relaxed) && s.owned;
  const AudioStreamBasicDescription& format = used ? s.owned->format : clientFormat_;
  AG_CHECK(mixerUnit_->setStreamFormat(plat::Scope::Input, bus, format),
           "AudioUnitSetProperty(kAudioUnitProperty_StreamFormat)");
  AG_CHECK(mixerUnit_->setParameter(plat::MixerParam::Volume, plat::Scope::Input, bus, used ? s.volume : 0.0f),
           "AudioUnitSetParameter(kMultiChannelMixerParam_Volume)");
  // The unit gets a pan just inside the ends: 1.0 is sent as 0.999. The slot keeps the value as it
  // was given, so panForSource still returns 1.0.
  const float pan = std::clamp(used ? s.pan : 0.0f, -0.999f, 0.999f);
  AG_CHECK(mixerUnit_->setParameter(plat::MixerParam::Pan, plat::Scope::Input, bus, pan),
           "AudioUnitSetParameter(kMultiChannelMixerParam_Pan)");
  const OSStatus status = mixerUnit_->setRenderCallback(bus, &RT::mixerInput, this);
  if (status != kAUGraphErr_InvalidConnection)
    AG_CHECK(status, "AudioUnitSetProperty(kAudioUnitProperty_SetRenderCallback)");
}

void AGMixerBuffer::refreshMixingGraph() {
  if (!graph_) createMixingGraph();
  if (!mixerUnit_) return;
  // Bus i serves slot i, so freeing a low slot never silences a later one.
  const UInt32 count = std::max<UInt32>(mixerBusCount(), 1);
  if (!AG_CHECK(mixerUnit_->setElementCount(plat::Scope::Input, count),
                "AudioUnitSetProperty(kAudioUnitProperty_ElementCount)")) {
    return;
  }
  for (UInt32 bus = 0; bus < count; ++bus) applyBus(bus);
  if (!graph_->isInitialized()) {
    AG_CHECK(graph_->initialize(), "AUGraphInitialize");
    // Released after initialisation and read with acquire in AGMixerBufferDequeue, which delivers
    // zero frames until it sees the flag. A consumer that sees it set also sees the finished unit.
    graphReady_.store(true, std::memory_order_release);
  }
}

// Turns a source into a pulled one, registering it if it is new. A known source keeps its own
// format and its slot. When no slot can be taken the call has no effect.
void AGMixerBuffer::setRenderCallback(AGMixerBufferSourceRenderCallback renderCallback,
                                      AGMixerBufferSourcePeekCallback peekCallback, void* userInfo,
                                      AGMixerBufferSource source) {
  int i = slotIndex(source);
  const bool fresh = i < 0;
  if (fresh) i = takeFreeSlot();
  if (i < 0) return;
  // Built without a ring: copyIntoSlot ignores blocks pushed for a source that has a render
  // callback.
  auto c = makeConfig(fresh ? AudioStreamBasicDescription{} : slots_[i].owned->ownFormat, false);
  c->peek = peekCallback;
  c->render = renderCallback;
  c->userInfo = userInfo;
  // The callbacks are in place before the audio thread can find the slot.
  publishConfig(i, std::move(c));
  if (fresh) {
    slots_[i].source.store(source, std::memory_order_seq_cst);
    refreshMixingGraph();
  }
}

void AGMixerBuffer::setAudioDescription(const AudioStreamBasicDescription& format, AGMixerBufferSource source) {
  const int i = registerSource(source);
  if (i < 0) return;
  // The new configuration has to be in place before applyBus, which reads the bus format from it,
  // and before the channel count is worked out again.
  publishConfig(i, makeConfig(format, *slots_[i].owned));
  if (mixerUnit_) applyBus(UInt32(i));
  respondToChannelCountChange();
}

void AGMixerBuffer::setVolume(float volume, AGMixerBufferSource source) {
  const int i = registerSource(source);
  if (i < 0) return;
  // Kept in the slot as well as sent to the unit, because applyBus writes it again whenever the
  // graph is refreshed.
  slots_[i].volume = volume;
  if (mixerUnit_) {
    AG_CHECK(mixerUnit_->setParameter(plat::MixerParam::Volume, plat::Scope::Input, UInt32(i), volume),
             "AudioUnitSetParameter(kMultiChannelMixerParam_Volume)");
  }
}

float AGMixerBuffer::volumeForSource(AGMixerBufferSource source) const {
  const int i = slotIndex(source);
  // An unknown source answers 0, not the 1.0 with which a newly registered one starts.
  return i < 0 ? 0.0f : slots_[i].volume;
}

void AGMixerBuffer::setPan(float pan, AGMixerBufferSource source) {
  const int i = registerSource(source);
  if (i < 0) return;
  slots_[i].pan = pan;
  if (mixerUnit_) {
    AG_CHECK(mixerUnit_->setParameter(plat::MixerParam::Pan, plat::Scope::Input, UInt32(i),
                                      std::clamp(pan, -0.999f, 0.999f)),
             "AudioUnitSetParameter(kMultiChannelMixerParam_Pan)");
  }
}

float AGMixerBuffer::panForSource(AGMixerBufferSource source) const {
  const int i = slotIndex(source);
  return i < 0 ? 0.0f : slots_[i].pan;
}

void AGMixerBuffer::unregisterSource(AGMixerBufferSource source) {
  const int i = slotIndex(source);
  if (i < 0) return;
  Slot& s = slots_[i];
  // Read now, because s.owned is moved away below.
  const bool pulled = s.owned && s.owned->render;
  s.source.store(nullptr, std::memory_order_seq_cst);
  s.config.store(nullptr, std::memory_order_seq_cst);
  // A consumer call that found the slot before the stores may still call
  // the callbacks; the caller frees what they use once this returns.
  if (pulled) consumerEpoch_->waitForRunningCycle();
  // Calls running now may still read the slot: it is neither freed nor
  // handed out again until they have ended.
  auto removal = std::make_shared<std::shared_ptr<SlotConfig>>(std::move(s.owned));
  s.freed = removal;
  retire(std::move(removal));
  // Sets the freed bus to volume 0, or takes it away if it was the last one in use.
  if (mixerUnit_) refreshMixingGraph();
}

// --- Real-time functions -----------------------------------------------------


namespace {
// Inside the producer's bracket: the slot found cannot change hands before
// the copy is done.
bool copyIntoSlot(AGMixerBuffer* mixer, int i, AGMixerBufferSource source, const AudioBufferList* audio,
                  UInt32 frames, const AudioTimeStamp* timestamp) {
  // False means that the source is unknown and has to be registered. True means the call is dealt
  // with, even when the block was dropped.
  if (i < 0) return false;
  AGMixerBuffer::SlotConfig* c = RT::config(mixer, i);
  // The source is compared again because the slot may have been emptied since slotIndex found it.
  // A null audio list ends here too, so such a call does no more than get the source registered.
  if (!audio || !c || RT::source(mixer, i) != source || c->render || !c->ringMapped) return true;
  if (c->rateConverter) {
    RT::queueResampled(*c, audio, frames, timestamp);
  } else {
    RBCircularBufferCopyAudioBufferList(&c->ring, audio, timestamp, frames, &c->format);
  }
  return true;
}
}  // namespace

void AGMixerBufferEnqueue(AGMixerBuffer* mixer, AGMixerBufferSource source, const AudioBufferList* audio, UInt32 frames,
                          const AudioTimeStamp* timestamp) {
  {
    // The inner block closes the bracket before the code below registers a source, which may
    // itself collect retired objects from the producer's epoch.
    RT::ProducerScope scope(mixer);
    if (copyIntoSlot(mixer, mixer->slotIndex(source), source, audio, frames, timestamp)) return;
  }
  // An identifier compare, no system call: this runs on the audio thread.
  if (std::this_thread::get_id() != mixer->mainThread_) {
    int32_t room = 0;
    void* head = RBCircularBufferHead(&mixer->mainThreadActionBuffer_, &room);
    // With a full ring the request is dropped; the source's next block asks again. Several
    // requests for one source do no harm, as registerSource returns the slot it already has.
    if (head && room >= kActionBytes) {
      const ActionRecord record{&RT::registerAction, source};
      std::memcpy(head, &record, sizeof record);
      RBCircularBufferProduce(&mixer->mainThreadActionBuffer_, kActionBytes);
    }
    return;
  }
  // On the main thread the source is registered at once, so this first block is queued and not
  // lost.
  const int i = mixer->registerSource(source);
  RT::ProducerScope scope(mixer);
  copyIntoSlot(mixer, i, source, audio, frames, timestamp);
}

UInt32 AGMixerBufferPeek(AGMixerBuffer* m, AudioTimeStamp* outTimestamp) { return RT::peek(m, outTimestamp, true); }

UInt32 AGMixerBufferPeekAsReported(AGMixerBuffer* m, AudioTimeStamp* outTimestamp) {
  return RT::peek(m, outTimestamp, false);
}

UInt32 AGMixerBufferRealtime::peek(AGMixerBuffer* m, AudioTimeStamp* outTimestamp, bool honourUnlimited) {
  RT::ConsumerScope scope(m);
  AudioTimeStamp zero{};
  if (!outTimestamp) outTimestamp = &zero;
  // A peek begins a new slice, so what has been read of the current one is forgotten.
  RT::resetSlice(m);
  const AGMixerBuffer::Core* core = RT::core(m);
  const double clientRate = core->clientFormat.mSampleRate;
  const uint64_t now = plat::hostTime();
  const double idle = m->sourceIdleThreshold_.load(std::memory_order_relaxed);

  struct Counted {
    AGMixerBuffer::SlotConfig* config;
    AGMixerBufferSource source;
    UInt32 frames;
    uint64_t end;
  };
  Counted counted[AGMixerBuffer::kMaxSources];
  int nCounted = 0;
  UInt32 minimum = UINT32_MAX;
  uint64_t latestStart = 0;
  AudioTimeStamp latestTimestamp{};
  uint64_t earliestEnd = UINT64_MAX;

  for (int i = 0; i < m->sourceLimit_; ++i) {
    AGMixerBufferSource source = RT::source(m, i);
    AGMixerBuffer::SlotConfig* c = source ? m->slots_[i].config.load(std::memory_order_seq_cst) : nullptr;
    if (!c) continue;
    AudioTimeStamp ts;
    const UInt32 frames = RT::sourceFrames(m, *c, source, &ts, honourUnlimited);
    if (frames == AGMixerBufferSourceInactive) continue;
    AGMixerBuffer::Slot& s = m->slots_[i];
    // A source that has just run dry still counts, with zero frames, and makes the result zero, so
    // the others wait for it. Once its last audio is older than the idle threshold it is left out.
    // The inner min keeps the difference from wrapping below zero.
    if (frames == 0 && plat::hostTicksToSeconds(now - std::min(now, s.lastAudioTimestamp)) > idle) continue;
    // Only audio renews a source: a silent one that is merely asked would
    // otherwise never count as idle and would hold the others back for good.
    if (frames > 0) s.lastAudioTimestamp = now;
    minimum = std::min(minimum, frames);
    // The slice can start no earlier than the source that begins last. The first source counted is
    // taken whatever its time, so the stamp is set even when host times are zero.
    if (nCounted == 0 || ts.mHostTime > latestStart) {
      latestStart = ts.mHostTime;
      latestTimestamp = ts;
    }
    // An unlimited source has no end. UINT64_MAX keeps it from limiting the span, and the tests
    // below leave it out of the arithmetic.
    const uint64_t end =
        frames == UINT32_MAX ? UINT64_MAX : ts.mHostTime + framesToTicks(frames, c->format.mSampleRate);
    earliestEnd = std::min(earliestEnd, end);
    counted[nCounted++] = {c, source, frames, end};
  }
  if (nCounted == 0 || minimum == 0) {
    *outTimestamp = AudioTimeStamp{};
    return 0;
  }

  const int64_t startFrame = hostToFrames(latestStart, clientRate);
  // With one source covering frames 5000 to 6000 and another starting at 6200, the first one's
  // 1000 frames are dropped: 512 go to its skip-fade list, 488 are discarded, and the caller gets
  // 0 this time.
  if (earliestEnd != UINT64_MAX && hostToFrames(earliestEnd, clientRate) <= startFrame) {
    // No common span: drop what ends before the latest start, keeping the
    // head of it to fade out once the source is back in line.
    for (int k = 0; k < nCounted; ++k) {
      if (counted[k].end == UINT64_MAX || hostToFrames(counted[k].end, clientRate) > startFrame) continue;
      // What the count was made with: the slot may have been emptied since,
      // but nothing it held is freed before this call ends.
      AGMixerBuffer::SlotConfig& c = *counted[k].config;
      AGMixerBufferSource source = counted[k].source;
      UInt32 remaining = counted[k].frames;
      // Audio saved by an earlier peek is kept, since that is where the heard signal broke off;
      // later drops are then skipped without being saved.
      if (c.skipFadeFrames() == 0) {
        UInt32 n = std::min(remaining, AGMixerBuffer::kMaxFadeFrames);
        RT::takeIntoSkipFade(c, source, &n);
        remaining -= std::min(remaining, n);
      }
      if (remaining > 0) RT::take(c, source, &remaining, nullptr);
    }
    *outTimestamp = AudioTimeStamp{};
    return 0;
  }

  UInt32 result = minimum;
  if (earliestEnd != UINT64_MAX) {
    // Host times are not exact, so a span just short of the smallest frame count is taken as that
    // count. At 48000 Hz the tolerance is 96 frames: with a minimum of 512, a span of 450 gives
    // 512, and one of 400 gives 400.
    const auto span = UInt32(hostToFrames(earliestEnd, clientRate) - startFrame);
    auto tolerance = UInt32(clientRate * 0.002);
    // Keeps the unsigned subtraction below from wrapping when the minimum is less than the
    // tolerance.
    if (minimum < tolerance) tolerance = 0;
    result = span > minimum - tolerance ? minimum : span;
  }
  // Spans under 64 frames are reported as nothing yet, and the audio stays queued for a later
  // peek.
  if (result <= 63) {
    *outTimestamp = AudioTimeStamp{};
    return 0;
  }
  *outTimestamp = latestTimestamp;
  // The sample time is the mixer's own running count of frames delivered, while the host time is
  // that of the source that starts last.
  outTimestamp->mSampleTime = m->sampleTime_;
  outTimestamp->mFlags |= kAudioTimeStampSampleTimeValid;
  return result;
}

// Reads one source's share of the current slice and brings a late source back in line by dropping
// old audio under a crossfade. A null list takes the audio without delivering it. Frames the
// source cannot fill are left silent.
void AGMixerBufferDequeueSingleSource(AGMixerBuffer* m, AGMixerBufferSource source, AudioBufferList* audio,
                                      UInt32* ioFrames, AudioTimeStamp* outTimestamp) {
  RT::ConsumerScope scope(m);
  AGMixerBuffer::Core* core = RT::core(m);
  const int index = m->slotIndex(source);
  // Without an open slice this call peeks for one itself, so sources can be read one by one with
  // no peek before.
  if (m->currentSliceTimestamp_.mFlags == 0 || m->currentSliceFrameCount_ == 0) {
    AudioTimeStamp ts;
    const UInt32 n = AGMixerBufferPeek(m, &ts);
    m->currentSliceTimestamp_ = ts;
    m->currentSliceFrameCount_ = n;
    RT::clearConsumed(m);
  }
  AGMixerBuffer::SlotConfig* c = index >= 0 ? RT::config(m, index) : nullptr;
  const AudioStreamBasicDescription& format = c ? c->format : core->clientFormat;
  AGMixerBuffer::Slot* slot = index >= 0 ? &m->slots_[index] : nullptr;
  const UInt32 consumed = slot ? slot->consumedFramesInCurrentTimeSlice : 0;

  AudioTimeStamp sliceTime = m->currentSliceTimestamp_;
  // A second read within the slice is stamped later by what this source has already read.
  advance(sliceTime, consumed, core->clientFormat.mSampleRate);
  if (outTimestamp) *outTimestamp = sliceTime;

  // Hands out what is left of the slice: with 512 frames of which 200 are read, a request for 400
  // gives 312. The inner min prevents a wrap when more was read than the slice now holds.
  UInt32 frames = std::min(*ioFrames, m->currentSliceFrameCount_ - std::min(m->currentSliceFrameCount_, consumed));
  if (audio && audio->mNumberBuffers > 0 && !audio->mBuffers[0].mData) {
    RT::useScratch(*core, audio, &frames, format.mBitsPerChannel);
  }
  if (audio) {
    for (UInt32 b = 0; b < audio->mNumberBuffers; ++b) {
      if (audio->mBuffers[b].mData) std::memset(audio->mBuffers[b].mData, 0, audio->mBuffers[b].mDataByteSize);
    }
  }
  *ioFrames = frames;
  // An unknown source gets silence and the frame count. Past this point `slot` is never null,
  // which the accounting at the end relies on.
  if (!c) return;

  if (m->currentSliceFrameCount_ > 0) {
    AudioTimeStamp sourceTime;
    const UInt32 available = RT::sourceFrames(m, *c, source, &sourceTime);
    if (available != AGMixerBufferSourceInactive && available > 0) {
      UInt32 skip = 0;
      UInt32 lag = 0;
      if (sourceTime.mFlags & kAudioTimeStampHostTimeValid) {
        // Looser once in line, so that a source near the limit does not switch between skipping
        // and plain reading from call to call.
        const double tolerance = slot->synced ? 0.002 : 0.001;
        if (sourceTime.mHostTime + uint64_t(tolerance * kTicksPerSecond) < sliceTime.mHostTime) {
          lag = UInt32(plat::hostTicksToSeconds(sliceTime.mHostTime - sourceTime.mHostTime) * format.mSampleRate);
          // Drops only what the source has beyond this request: with 600 frames available, 512
          // wanted and a lag of 200, 88 are skipped and the rest of the lag is left for later
          // reads.
          const UInt32 spare = available > frames ? available - frames : 0;
          skip = std::min(lag, spare);
          if (skip > 0) slot->synced = false;
        } else {
          slot->synced = true;
          slot->started = true;
        }
      }

      // Nothing to drop and nothing saved to fade out: the audio goes straight to the caller, with
      // no trip through float.
      if (skip == 0 && c->skipFadeFrames() == 0) {
        RT::take(*c, source, &frames, audio);
      } else {
        // Crossfade from the audio being dropped to the current audio.
        UInt32 skipped = 0;
        UInt32 fade;
        // Audio saved by peek is faded out first. Otherwise the head of the part to be dropped is
        // used: a skip of 800 puts 512 frames in the fade list and leaves 288 to discard; a skip
        // of 300 becomes fade as a whole.
        if (c->skipFadeFrames() > 0) {
          fade = std::min(frames, c->skipFadeFrames());
        } else {
          fade = std::min({skip, frames, AGMixerBuffer::kMaxFadeFrames});
          RT::takeIntoSkipFade(*c, source, &fade);
          skip -= std::min(skip, fade);
          skipped += fade;
        }
        AGFloatConverter* converter = c->floatConverter ? c->floatConverter.get() : core->floatConverter.get();
        const UInt32 channels = format.mChannelsPerFrame;
        // The arrays for the outgoing audio come first and those for the incoming audio follow:
        // for a stereo source 0 and 1, then 2 and 3.
        float* const* fadeOut = core->microfade.data();
        float* const* fadeIn = core->microfade.data() + channels;
        if (fade > 0 && !AGFloatConverterToFloat(converter, c->skipFade, fadeOut, fade)) return;
        if (fade > 0) {
          float gain = 1.0f;
          plat::rampMultiplyChannels(fadeOut, channels, 0, &gain, -1.0f / float(fade), fade);
        }
        if (skip > 0) {
          UInt32 n = skip;
          RT::take(*c, source, &n, nullptr);
          skipped += n;
        }
        // Marks the saved audio as used, or the next read would fade it in again. It has to follow
        // the conversion to float above, which takes its data from this list.
        c->emptySkipFade();
        UInt32 delivered = frames;
        RT::take(*c, source, &delivered, audio);
        // The crossfade is no longer than the audio that really arrived.
        fade = std::min(fade, delivered);
        if (audio && fade > 0) {
          // Only the first `fade` frames are taken to float, summed with the outgoing audio and
          // written back; the rest of the buffer stays as it was delivered.
          if (!AGFloatConverterToFloat(converter, audio, fadeIn, fade)) return;
          float gain = 0.0f;
          plat::rampMultiplyChannels(fadeIn, channels, 0, &gain, 1.0f / float(fade), fade);
          for (UInt32 ch = 0; ch < channels; ++ch) plat::add(fadeIn[ch], fadeOut[ch], fadeIn[ch], fade);
          if (!AGFloatConverterFromFloat(converter, fadeIn, audio, fade)) return;
        }
        // The whole lag was made up in this call, so the source counts as in line again.
        if (skipped > 0 && skipped == lag) {
          slot->synced = true;
          slot->started = true;
        }
      }
    }
  }

  // While a mix or AGMixerBufferEndTimeInterval drives the reads, that function moves the time
  // line itself; counting here as well would advance it twice.
  if (m->automaticSingleSourceDequeueing_) return;
  RT::account(m, *slot, frames);
}

// Moves the time line once every registered source has read something, by the smallest amount
// read. In CloseWhenAllRead mode the slice then ends. Otherwise it goes on with the rest: after
// two sources have each read 128 of 512 frames, 384 remain, starting 128 frames later.
void AGMixerBufferRealtime::account(AGMixerBuffer* m, AGMixerBuffer::Slot& slot, UInt32 frames) {
  slot.consumedFramesInCurrentTimeSlice += frames;
  UInt32 least = UINT32_MAX;
  for (int i = 0; i < m->sourceLimit_; ++i) {
    if (RT::config(m, i)) least = std::min(least, m->slots_[i].consumedFramesInCurrentTimeSlice);
  }
  if (least == UINT32_MAX || least == 0) return;
  m->sampleTime_ += least;
  if (m->sliceAccounting_ == AGMixerBuffer::SliceAccounting::CloseWhenAllRead) {
    RT::resetSlice(m);
    return;
  }
  m->currentSliceFrameCount_ -= std::min(m->currentSliceFrameCount_, least);
  advance(m->currentSliceTimestamp_, least, RT::core(m)->clientFormat.mSampleRate);
  RT::clearConsumed(m);
}

// Ends a slice that was read source by source. Sources nobody read are made to drop as much as the
// least that was read from the others, so they do not fall behind: if one source gave 512 frames
// and another was left out, the second discards 512.
void AGMixerBufferEndTimeInterval(AGMixerBuffer* m) {
  RT::ConsumerScope scope(m);
  if (m->currentSliceFrameCount_ == 0) return;
  UInt32 least = UINT32_MAX;
  for (int i = 0; i < m->sourceLimit_; ++i) {
    // A free slot's counts are the main thread's to prepare: look only at
    // registered ones.
    if (!RT::config(m, i)) continue;
    const UInt32 consumed = m->slots_[i].consumedFramesInCurrentTimeSlice;
    if (consumed > 0) least = std::min(least, consumed);
  }
  if (least == UINT32_MAX) {
    // Nobody read this slice: nothing was delivered, so nothing is dropped
    // and the stream stays where it is.
    RT::resetSlice(m);
    return;
  }
  // Stops account from closing the slice between the reads below; the time line is moved once,
  // after the loop.
  m->automaticSingleSourceDequeueing_ = true;
  for (int i = 0; i < m->sourceLimit_; ++i) {
    AGMixerBufferSource source = RT::source(m, i);
    if (!source || !RT::config(m, i) || m->slots_[i].consumedFramesInCurrentTimeSlice > 0) continue;
    UInt32 n = least;
    AGMixerBufferDequeueSingleSource(m, source, nullptr, &n, nullptr);
  }
  m->automaticSingleSourceDequeueing_ = false;
  m->sampleTime_ += least;
  RT::resetSlice(m);
}

void AGMixerBufferDequeue(AGMixerBuffer* m, AudioBufferList* audio, UInt32* ioFrames, AudioTimeStamp* outTimestamp) {
  RT::ConsumerScope scope(m);
  // Nothing can be mixed before the graph is initialised, so the caller gets zero frames and
  // queued audio stays where it is.
  if (!m->graphReady_.load(std::memory_order_acquire)) {
    *ioFrames = 0;
    return;
  }
  auto* core = RT::core(m);
  const AudioStreamBasicDescription& client = core->clientFormat;
  UInt32 frames = *ioFrames;
  if (audio && audio->mNumberBuffers > 0 && !audio->mBuffers[0].mData) {
    RT::useScratch(*core, audio, &frames, client.mBitsPerChannel);
  }

  RT::clearConsumed(m);
  m->currentSliceFrameCount_ = AGMixerBufferPeek(m, &m->currentSliceTimestamp_);

  int registered = 0;
  int only = -1;
  for (int i = 0; i < m->sourceLimit_; ++i) {
    if (RT::config(m, i)) {
      ++registered;
      only = i;
    }
  }

  // Without a list the audio is discarded: the sources are read one after another with no
  // destination, and account moves the time line.
  if (!audio) {
    frames = std::min(frames, m->currentSliceFrameCount_);
    for (int i = 0; i < m->sourceLimit_; ++i) {
      if (AGMixerBufferSource source = RT::source(m, i)) {
        AGMixerBufferDequeueSingleSource(m, source, nullptr, &frames, outTimestamp);
      }
    }
    RT::resetSlice(m);
    *ioFrames = frames;
    return;
  }

  const UInt32 bpf = client.mBytesPerFrame;
  // The least of what was asked for, what the caller's buffer holds and what the slice offers:
  // 1024 frames wanted with 2048 bytes at 4 bytes per frame make at most 512.
  frames = std::min({frames, bpf ? audio->mBuffers[0].mDataByteSize / bpf : 0, m->currentSliceFrameCount_});
  if (outTimestamp) *outTimestamp = m->currentSliceTimestamp_;

  if (registered == 1) {
    const AGMixerBuffer::SlotConfig* c = RT::config(m, only);
    // A lone source already in the client format needs neither mixing nor conversion and is read
    // straight into the caller's buffers.
    if (c && (c->ownFormat.mSampleRate == 0 || sameFormat(c->ownFormat, client))) {
      AGMixerBufferDequeueSingleSource(m, RT::source(m, only), audio, &frames,
                                       nullptr);
      RT::resetSlice(m);
      *ioFrames = frames;
      return;
    }
  }

  // Mix, in chunks the mixer unit takes in one render.
  const UInt32 buffers = std::min(audio->mNumberBuffers, kMaxBuffers);
  // The loop below moves the buffer pointers along and shortens the sizes, so the caller's own
  // values are kept here and put back at the end.
  void* savedData[kMaxBuffers];
  UInt32 savedSize[kMaxBuffers];
  for (UInt32 b = 0; b < buffers; ++b) {
    savedData[b] = audio->mBuffers[b].mData;
    savedSize[b] = audio->mBuffers[b].mDataByteSize;
  }
  // The bus reads made by mixerInput must not touch the accounts, because this loop moves the
  // slice on after each chunk.
  m->automaticSingleSourceDequeueing_ = true;
  UInt32 remaining = frames;
  // Halved until it is no longer than the fade arrays: 1200 frames become 600 and then 300,
  // rendered in four passes.
  UInt32 chunk = remaining;
  while (chunk > AGMixerBuffer::kMaxFadeFrames) chunk /= 2;
  while (remaining > 0 && m->mixerUnit_) {
    const UInt32 n = std::min(remaining, chunk);
    if (n == 0) break;
    m->lastChunkFrames_ = n;
    for (UInt32 b = 0; b < buffers; ++b) audio->mBuffers[b].mDataByteSize = n * bpf;
    AudioTimeStamp ts;
    ts.mSampleTime = m->sampleTime_;
    ts.mFlags = kAudioTimeStampSampleTimeValid;
    // Rendering calls mixerInput for the buses before it returns. On an error the status is left
    // for pollActionBuffer to report, and the frames not yet mixed are taken off the count given
    // to the caller.
    if (const OSStatus status = m->mixerUnit_->render(nullptr, &ts, 0, n, audio); status != noErr) {
      m->renderFailure_.store(status, std::memory_order_relaxed);
      break;
    }
    // Moves the slice past this chunk, so that the bus reads of the next one are timed from where
    // this one ended.
    advance(m->currentSliceTimestamp_, n, client.mSampleRate);
    m->sampleTime_ += n;
    m->currentSliceFrameCount_ -= std::min(m->currentSliceFrameCount_, n);
    for (UInt32 b = 0; b < buffers; ++b) {
      audio->mBuffers[b].mData = static_cast<std::byte*>(audio->mBuffers[b].mData) + std::size_t(n) * bpf;
    }
    remaining -= n;
  }
  m->automaticSingleSourceDequeueing_ = false;
  *ioFrames = frames - remaining;
  RT::resetSlice(m);
  for (UInt32 b = 0; b < buffers; ++b) {
    audio->mBuffers[b].mData = savedData[b];
    audio->mBuffers[b].mDataByteSize = savedSize[b];
  }
}
