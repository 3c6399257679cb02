/*
 * Turns the beat pattern, the settings and the loaded clips into sample frames, bar after bar.
 * Main-thread methods build a new render state or sound set, swap its pointer in and retire the
 * old one, while resets and shifts wait in atomics. fillLeftBuffer first takes those requests,
 * then refreshes the bar length, then walks the buffer in chunks that stay within one slot,
 * starting bars and queuing notices on the way. The main thread has to call postPendingNotices
 * regularly, since queued notices are posted only there.
 */
#include "music_tools/metronome/Looper.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "audio/ExtAudioFile.h"
#include "foundation/NotificationCenter.h"
#include "foundation/SystemLog.h"
#include "music_tools/metronome/KOVMetronomeData.h"
#include "music_tools/metronome/KOVMetronomeSettings.h"

namespace {

constexpr AudioFormatFlags kFixed824Flags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked |
                                            kAudioFormatFlagIsNonInterleaved |
                                            (24u << kLinearPCMFormatFlagsSampleFractionShift);
// The sum is 4 (signed integer) + 8 (packed) + 32 (non-interleaved) + 3072 (24 fraction bits
// shifted left by 7).
static_assert(kFixed824Flags == 3116);

// Frames decoded per read of a clip.
constexpr UInt32 kDecodeChunkFrames = 4096;

void zero(int32_t* buffer, uint32_t from, uint32_t count) {
  std::memset(buffer + from, 0, sizeof(int32_t) * count);
}

}  // namespace

Looper::Looper(KOVMetronomeData& data, KOVMetronomeSettings& settings) : data_(data), settings_(settings) {
  setupSteamFormat();
  barCount_.store(data.barCount(), std::memory_order_relaxed);
  publish();
  publishSoundSet(std::make_unique<SoundSet>());
}

// Rendering must have stopped by now: the current state and set are deleted at once, without
// passing through the epoch.
Looper::~Looper() {
  delete state_.load(std::memory_order_relaxed);
  delete sounds_.load(std::memory_order_relaxed);
}

// The formats apply to clips decoded from now on; loaded clips keep their frames. A new rate also
// needs publish(), which carries it to the renderer. A trainer mute in force is lifted here.
void Looper::setupSteamFormat() {
  const double rate = settings_.sampleRate();
  stereoStreamFormat_ = makeLinearPCMFormat(rate, 2, 32, kFixed824Flags);
  monoStreamFormat_ = makeLinearPCMFormat(rate, 1, 32, kFixed824Flags);
  dispatchBeats_.store(true, std::memory_order_relaxed);
  muteBars_.store(false, std::memory_order_relaxed);
}

// The renderer sees a change of the records only after this call. The position is not part of the
// state, so a bar in progress goes on from where it is.
void Looper::publish() {
  auto state = std::make_unique<RenderState>();
  state->playString = data_.playString();
  state->beat = data_.beat();
  state->note = data_.note();
  state->bpm = data_.bpm();
  state->bpmMeasure = settings_.bpmMeasure;
  state->rhythmMode = data_.rhythmMode();
  state->subdivisionLength = data_.subdivision().value_or("").size();
  state->subdivisionPolyLength = data_.subdivisionPoly().size();
  state->sampleRate = settings_.sampleRate();
  state->useTraining = settings_.useTraining;
  state->playBars = settings_.playBars;
  state->muteBars = settings_.muteBars;
  state->useVisualFeedbackWhenTraining = settings_.useVisualFeedbackWhenTraining;
  // release: the state's contents before the pointer, for the audio thread's acquire.
  const RenderState* old = state_.exchange(state.release(), std::memory_order_acq_rel);
  // Retired rather than deleted, since a render call that loaded the old pointer may still be
  // reading through it.
  epoch_.retire(std::unique_ptr<const RenderState>(old));
}

// Sound sets.

void Looper::publishSoundSet(std::unique_ptr<SoundSet> set) {
  // A plain pointer to the set that sounds_ owns, for main-thread reads; it must be taken before
  // release() empties `set`.
  ownedSounds_ = set.get();
  const SoundSet* old = sounds_.exchange(set.release(), std::memory_order_acq_rel);
  epoch_.retire(std::unique_ptr<const SoundSet>(old));
}

// Copies the clip pointers, not the samples, so changing one slot leaves the other 16 clips shared
// with the old set. Edits go to a copy because the audio thread may be reading the published set.
std::unique_ptr<Looper::SoundSet> Looper::copyOfSoundSet() const {
  return ownedSounds_ ? std::make_unique<SoundSet>(*ownedSounds_) : std::make_unique<SoundSet>();
}

// 500 frames are filled, but the frameCount of 100 limits what sounds to the first 99, as
// fillSampleBuffer leaves out a clip's last frame.
std::shared_ptr<const SoundClip> Looper::fallbackClip() {
  auto clip = std::make_shared<SoundClip>();
  clip->isStereo = false;
  clip->frameCount = 100;
  clip->audioDataLeft = std::make_unique<int32_t[]>(1000);
  const unsigned char pulse[4] = {0xFF, 0x3F, 0xFF, 0x3F};  // these bytes, whatever they read as
  for (int i = 0; i < 500; ++i) std::memcpy(&clip->audioDataLeft[i], pulse, 4);
  return clip;
}

// Returns a clip on failure too, so callers recognise a failure by a non-empty `error`, not by a
// null result. A null path gives the fallback clip and leaves `error` empty.
std::shared_ptr<const SoundClip> Looper::decode(const std::optional<std::string>& path,
                                                const AudioStreamBasicDescription& stereo,
                                                const AudioStreamBasicDescription& mono, std::string& error) {
  if (!path) return fallbackClip();
  const auto failed = [&](std::string why) {
    error = std::move(why);
    plat::systemLogf("Load Sound Error: %s", error.c_str());
    return fallbackClip();
  };
  try {
    std::unique_ptr<plat::ExtAudioFile> file;
    std::string message;
    if (plat::ExtAudioFile::open(*path, file, &message) != 0) return failed(message);
    const UInt32 channels = file->fileDataFormat().mChannelsPerFrame;
    if (channels != 1 && channels != 2) {
      return failed("\"" + *path + "\" has " + std::to_string(channels) + " channels; a clip is mono or stereo");
    }
    // The client format has as many channels as the file, so only a stereo file delivers the
    // second buffer that the callback below reads.
    const AudioStreamBasicDescription& format = channels == 2 ? stereo : mono;
    if (file->checkLoadLimits(format) != 0 || file->setClientDataFormat(format) != 0) {
      return failed(file->lastErrorMessage());
    }
    // Grown as frames really arrive: the header's length is only a claim.
    std::vector<int32_t> left, right;
    const OSStatus status = file->readChunks(plat::ExtAudioFile::maxLoadFrames(format.mSampleRate), kDecodeChunkFrames,
                                             [&](const AudioBufferList& chunk, UInt32 frames) {
                                               const auto* l = static_cast<const int32_t*>(chunk.mBuffers[0].mData);
                                               left.insert(left.end(), l, l + frames);
                                               if (channels == 2) {
                                                 const auto* r = static_cast<const int32_t*>(chunk.mBuffers[1].mData);
                                                 right.insert(right.end(), r, r + frames);
                                               }
                                               return true;
                                             });
    if (status != 0) return failed(file->lastErrorMessage());
    auto clip = std::make_shared<SoundClip>();
    clip->isStereo = channels == 2;
    // At most maxLoadFrames, which a uint32_t holds.
    clip->frameCount = static_cast<uint32_t>(left.size());
    const auto keep = [](const std::vector<int32_t>& frames) {
      auto data = std::make_unique<int32_t[]>(std::max<size_t>(frames.size(), 1));
      std::copy(frames.begin(), frames.end(), data.get());
      return data;
    };
    clip->audioDataLeft = keep(left);
    if (clip->isStereo) clip->audioDataRight = keep(right);
    plat::systemLog("Sound loaded");
    return clip;
  } catch (const std::exception& e) {
    // An exception on the way, such as a failed allocation while the frames grow, also ends in the
    // fallback clip.
    return failed("Couldn't load \"" + *path + "\": " + e.what());
  }
}

// Loading clip by clip has to begin with slot 0, since that load drops clips loaded earlier. The
// audio thread keeps playing the old set until decoding is done. A slot out of range changes
// nothing, not even loadErrors_.
void Looper::loadSound(const std::optional<std::string>& path, int slot) {
  if (slot < 0 || slot >= kSlotCount) return;
  plat::systemLogf("Load Sound: %s for:%d", path ? path->c_str() : "(null)", slot);
  auto set = copyOfSoundSet();
  if (slot == 0) {
    for (auto& clip : set->clips) {
      if (!clip) break;
      clip.reset();
    }
  }
  loadErrors_.clear();
  std::string error;
  set->clips[static_cast<size_t>(slot)] = decode(path, stereoStreamFormat_, monoStreamFormat_, error);
  if (!error.empty()) loadErrors_.push_back(std::move(error));
  publishSoundSet(std::move(set));
}

// Starts from an empty set instead of a copy: slots past the end of `paths` become empty, paths
// past the 17th are ignored, and only useNumbers carries over. A null path gives its slot the
// fallback clip, not silence.
void Looper::loadSounds(const std::vector<std::optional<std::string>>& paths) {
  auto set = std::make_unique<SoundSet>();
  set->useNumbers = ownedSounds_ && ownedSounds_->useNumbers;
  loadErrors_.clear();
  for (size_t i = 0; i < paths.size() && i < kSlotCount; ++i) {
    std::string error;
    set->clips[i] = decode(paths[i], stereoStreamFormat_, monoStreamFormat_, error);
    if (!error.empty()) loadErrors_.push_back(std::move(error));
  }
  publishSoundSet(std::move(set));
}

void Looper::cleanSoundSamples(int slot) {
  if (slot < 0 || slot >= kSlotCount) return;
  auto set = copyOfSoundSet();
  set->clips[static_cast<size_t>(slot)].reset();
  publishSoundSet(std::move(set));
}

void Looper::cleanAllSamples() {
  auto set = copyOfSoundSet();
  for (auto& clip : set->clips) {
    // With slots 0, 1 and 3 filled, the walk ends at slot 2 and the clip in slot 3 stays.
    if (!clip) break;
    clip.reset();
  }
  publishSoundSet(std::move(set));
}

void Looper::handelException(int slot) {
  if (slot < 0 || slot >= kSlotCount) return;
  auto set = copyOfSoundSet();
  set->clips[static_cast<size_t>(slot)] = fallbackClip();
  publishSoundSet(std::move(set));
}

// The flag travels in the same set as the clips, so a render call cannot see it change halfway
// through.
void Looper::setUseNumbers(bool useNumbers) {
  auto set = copyOfSoundSet();
  set->useNumbers = useNumbers;
  publishSoundSet(std::move(set));
}

// The fallback clip counts as a clip, so true does not mean that a file was loaded; loadErrors()
// tells that.
bool Looper::hasClip(int slot) const {
  return slot >= 0 && slot < kSlotCount && ownedSounds_ && ownedSounds_->clips[static_cast<size_t>(slot)];
}

uint32_t Looper::clipFrameCount(int slot) const {
  return hasClip(slot) ? ownedSounds_->clips[static_cast<size_t>(slot)]->frameCount : 0;
}

void Looper::resetToStartPoint() {
  // Stores 1: position 0 times 2, plus 1 to drop the clock's anchor. The next call that renders a
  // playing bar then starts it at position 0, with its count and notices.
  resetRequest_.store(0 * 2 + 1, std::memory_order_release);
  plat::systemLog("current point reset");
}

void Looper::resetToStartPointWithBufferSize() {
  constexpr int64_t kBufferFrames = 2048;
  // Stores 4096, an even number, so the anchor stays. Position 2048 skips position 0, where the
  // renderer would queue beat 0, so pendingStartBeat_ makes the main thread post that beat
  // instead.
  resetRequest_.store(kBufferFrames * 2, std::memory_order_release);
  plat::systemLog("current point reset to 2048");
  pendingStartBeat_ = true;
}

// At 44100 Hz, 0.01 seconds gives a shift of -441, and subtracting it adds 441 to pendingShift_.
// Calls made before the next render add up. The limits come before the cast because converting a
// non-finite or huge double to an integer is undefined.
void Looper::slowDown(double seconds) {
  const double frames = -(settings_.sampleRate() * seconds);
  // Spans beyond a day of frames are not shifts of a bar.
  const int64_t shift = std::isfinite(frames) ? static_cast<int64_t>(std::clamp(frames, -4.0e9, 4.0e9)) : 0;
  plat::systemLogf("Fixed: %lld Samples", static_cast<long long>(shift));
  pendingShift_.fetch_sub(shift, std::memory_order_release);
}

// Notices.

void Looper::queue(const Notice& notice) {
  const size_t tail = tail_.load(std::memory_order_relaxed);
  const size_t next = (tail + 1) % kNoticeCapacity;
  // The ring counts as full one entry early, so that head equal to tail can mean empty; at most
  // 1023 notices wait. When full, the new notice is dropped and the older ones stay.
  if (next == head_.load(std::memory_order_acquire)) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  notices_[tail] = notice;
  tail_.store(next, std::memory_order_release);
}

// An exception from an observer ends only the current notice; it is logged and later notices are
// still posted.
void Looper::post(const Notice& notice) {
  auto& center = plat::NotificationCenter::defaultCenter();
  try {
    if (notice.kind == Notice::Kind::Bar) {
      // Observers of the bar read the count as of this bar's start.
      data_.setBarCount(static_cast<int32_t>(notice.barCount));
      center.post(kChangeToNextBar);
      return;
    }
    // Independent of dispatchBeats: in a bar where the trainer withholds kBeatSync, beat 0 still
    // sends this one.
    if (notice.beatNumber == 0) center.post(kAccBeatSync);
    if (notice.playStringLength >= static_cast<size_t>(notice.beatNumber) + 1) {
      if (notice.dispatchBeats) {
        center.post(kBeatSync, nullptr,
                    plat::Value(plat::Value::Dictionary{
                        {"beatNumber", notice.beatNumber}, {"bpm", notice.bpm}, {"uid", 0}}));
      }
    } else {
      plat::systemLog("currentSoundClip over flow!!!!");
    }
  } catch (const std::exception&) {
    plat::systemLog("Got crash...");
  }
}

size_t Looper::postPendingNotices() {
  size_t posted = 0;
  // Repeats the conditions of post(), so the two must change together. Beat 0 with dispatching on
  // counts 2, a bar 1.
  const auto count = [](const Notice& notice) -> size_t {
    if (notice.kind == Notice::Kind::Bar) return 1;
    const bool beat = notice.playStringLength >= static_cast<size_t>(notice.beatNumber) + 1 && notice.dispatchBeats;
    return (notice.beatNumber == 0 ? 1 : 0) + (beat ? 1 : 0);
  };
  if (pendingStartBeat_) {
    // Cleared before posting, so that a reset requested by an observer is kept for the next call.
    pendingStartBeat_ = false;
    const RenderState* state = state_.load(std::memory_order_relaxed);  // main thread: its own pointer
    const Notice start{Notice::Kind::Beat, 0, bpmLooper(*state), dispatchBeats_.load(std::memory_order_relaxed),
                       state->playString.size(), 0};
    post(start);
    posted += count(start);
  }
  size_t head = head_.load(std::memory_order_relaxed);
  // The tail is read again on each pass, so notices queued while observers run are posted in this
  // call too.
  while (head != tail_.load(std::memory_order_acquire)) {
    // Copied before head_ moves on, because the producer may overwrite the entry from then on.
    const Notice notice = notices_[head];
    head = (head + 1) % kNoticeCapacity;
    head_.store(head, std::memory_order_release);
    post(notice);
    posted += count(notice);
  }
  // Bar notices set the count of their own bar; this brings the data to the live count, including
  // bars whose notice was dropped.
  data_.setBarCount(static_cast<int32_t>(barCount_.load(std::memory_order_relaxed)));
  return posted;
}

// Rendering (audio thread).

size_t Looper::slotsPerBeat(const RenderState& state) {
  const size_t slots = state.playString.size();
  // Mode 2 spreads the play string evenly over the beats: 16 slots and 4 beats give 4 slots per
  // beat.
  const size_t perBeat = state.rhythmMode == 2   ? (state.beat > 0 ? slots / static_cast<size_t>(state.beat) : 0)
                         : state.rhythmMode == 0 ? state.subdivisionLength
                                                 : state.subdivisionPolyLength;
  // updateBarLength must come first: it refreshes sampleLen_, which the later test and the callers
  // use. The test for zero slots must precede the division.
  const bool degenerate = !updateBarLength(state) || slots == 0 || state.beat <= 0 || perBeat == 0 ||
                          sampleLen_ / slots == 0 || (state.useTraining && state.playBars + state.muteBars <= 0);
  return degenerate ? 0 : perBeat;
}

// The reset is taken before the shift, so a shift pending with it moves the new position. Both are
// taken even while play is off.
void Looper::applyRequests(const RenderState* state) {
  const int64_t reset = resetRequest_.exchange(kNoRequest, std::memory_order_acquire);
  if (reset != kNoRequest) {
    currentIndex_ = static_cast<uint32_t>(reset / 2);
    if (reset % 2 == 1) flagStartTimeHasBeenSet_ = false;
  }
  const int64_t shift = pendingShift_.exchange(0, std::memory_order_acquire);
  if (shift == 0) return;
  int64_t index = static_cast<int64_t>(currentIndex_) + shift;
  if (index < 0) {
    // Worked out from the state because sampleLen_ is refreshed only later in the render call and
    // may still belong to the previous state.
    const int64_t bpm = state ? bpmLooper(*state) : 0;
    const double bar = bpm > 0 ? state->sampleRate * static_cast<double>(state->beat) * 60.0 / static_cast<double>(bpm) : 0;
    // With a bar of 88200 frames, position 100 and a shift of -441, the index is -341 and becomes
    // 88541.
    index = static_cast<int64_t>(std::clamp(bar, 0.0, 4.0e9)) - index;
  }
  currentIndex_ = static_cast<uint32_t>(std::min<int64_t>(index, UINT32_MAX));
}

// Leaves pending requests untouched and ignores play and mute. With numbers in use, the clip
// depends on the beat that fillLeftBuffer last set.
uint32_t Looper::getCurrentIndexSampleBuffer(int32_t* left, int32_t* right, uint32_t index) {
  plat::RenderEpochScope scope(epoch_);
  // acquire: pairs with the main thread's release of each published pointer.
  const RenderState* state = state_.load(std::memory_order_acquire);
  const SoundSet* set = sounds_.load(std::memory_order_acquire);
  const size_t perBeat = state ? slotsPerBeat(*state) : 0;
  const size_t slots = state ? state->playString.size() : 0;
  const uint32_t slotLen = perBeat ? sampleLen_ / static_cast<uint32_t>(slots) : 0;
  // An unusable bar gets slot == slots, so the one test below covers it, a null state and the
  // frames left over after the last slot.
  const size_t slot = slotLen ? currentIndex_ / slotLen : slots;
  if (slot >= slots) {
    left[index] = 0;
    right[index] = 0;
    return 1;
  }
  fillSampleBuffer(*state, set, left, right, index, 1, currentIndex_ - static_cast<uint32_t>(slot) * slotLen, slot,
                   perBeat);
  return 1;
}

int64_t Looper::bpmLooper(const RenderState& state) {
  // Whole-number arithmetic: note 8 at 120 gives 240, and note 2 at 125 gives 62, the half being
  // dropped.
  return state.bpmMeasure == 1 ? state.note * state.bpm / 4 : state.bpm;
}

bool Looper::updateBarLength(const RenderState& state) {
  if (state.note != cachedNote_ || state.beat != cachedBeat_ || state.bpm != cachedBpm_ ||
      state.bpmMeasure != cachedMeasure_ || state.sampleRate != cachedRate_) {
    const int64_t bpm = bpmLooper(state);
    // Four beats at 130 and 44100 Hz make 81415.38 frames; sampleLen_ keeps 81415 for positions,
    // while the exact length serves the clock test in fillLeftBuffer. A length that is below 1 or
    // does not fit becomes 0, which marks the bar unusable.
    sampleLenInFloat_ = bpm > 0 ? (60.0 / static_cast<double>(bpm)) * static_cast<double>(state.beat) * state.sampleRate : 0;
    sampleLen_ = sampleLenInFloat_ >= 1 && sampleLenInFloat_ < 4294967295.0 ? static_cast<uint32_t>(sampleLenInFloat_) : 0;
    cachedNote_ = state.note;
    cachedBeat_ = state.beat;
    cachedBpm_ = state.bpm;
    cachedMeasure_ = state.bpmMeasure;
    cachedRate_ = state.sampleRate;
    // An anchor taken under the old length no longer fits, so bars run by position alone until the
    // next bar end sets a new one.
    flagStartTimeHasBeenSet_ = false;
  }
  return sampleLen_ > 0;
}

// Called once per bar start. With 2 played bars and 1 muted, the cycle is 3: bars 0 and 1 play, at
// b = 2 the sum 1 + 2 divides by 3 and mutes, and at b = 3 the sound returns and the count
// restarts.
void Looper::trainBars(const RenderState& state) {
  if (!state.useTraining) {
    muteBars_.store(false, std::memory_order_relaxed);
    barsCountTraining_ = 0;
    dispatchBeats_.store(true, std::memory_order_relaxed);
    return;
  }
  const int32_t cycle = state.playBars + state.muteBars;  // positive: checked before rendering
  const int32_t b = barsCountTraining_;
  if (b % cycle == 0) {
    muteBars_.store(false, std::memory_order_relaxed);
    barsCountTraining_ = 0;
    dispatchBeats_.store(true, std::memory_order_relaxed);
  } else if ((state.muteBars + b) % cycle == 0) {
    dispatchBeats_.store(state.useVisualFeedbackWhenTraining, std::memory_order_relaxed);
    muteBars_.store(true, std::memory_order_relaxed);
  }
  barsCountTraining_ += 1;
}

void Looper::startBar(const RenderState& state) {
  // Comes first so that the bar's opening frames and its beat 0 notice already follow the
  // trainer's new flags.
  trainBars(state);
  const int64_t count = barCount_.fetch_add(1, std::memory_order_relaxed) + 1;
  queue(Notice{Notice::Kind::Bar, 0, 0, true, 0, count});
}

// Each of the two buffers must hold `frames` 32-bit samples. With fewer than two buffers nothing
// is written and no request is taken.
void Looper::fillAudioBuffer(AudioBufferList& buffers, uint32_t frames, const AudioTimeStamp& time) {
  currentBufferStartTime_ = time.mSampleTime > 0 ? static_cast<uint64_t>(time.mSampleTime) : 0;
  if (buffers.mNumberBuffers < 2) return;
  fillLeftBuffer(static_cast<int32_t*>(buffers.mBuffers[0].mData), static_cast<int32_t*>(buffers.mBuffers[1].mData),
                 frames);
}

uint32_t Looper::fillLeftBuffer(int32_t* left, int32_t* right, uint32_t frames) {
  plat::RenderEpochScope scope(epoch_);
  // acquire: pairs with the main thread's release of each published pointer.
  const RenderState* state = state_.load(std::memory_order_acquire);
  const SoundSet* set = sounds_.load(std::memory_order_acquire);
  applyRequests(state);
  const uint64_t bufferStart = currentBufferStartTime_;
  // Callers without time stamps get a clock that runs with the frames rendered.
  currentBufferStartTime_ += frames;

  if (!play() || !state) {
    zero(left, 0, frames);
    zero(right, 0, frames);
    // After a stop the trainer begins a new cycle, whereas the position stays where it was unless
    // a reset moves it.
    barsCountTraining_ = 0;
    return frames;
  }
  const size_t slots = state->playString.size();
  const size_t perBeat = slotsPerBeat(*state);
  if (perBeat == 0) {
    zero(left, 0, frames);
    zero(right, 0, frames);
    return frames;
  }
  const uint32_t barLen = sampleLen_;
  // Rounded down: 88200 frames over 16 slots give 5512 each, or 88192 in all, and the last 8
  // frames of the bar are silent.
  const uint32_t slotLen = barLen / static_cast<uint32_t>(slots);
  // Read once for the whole call, while muteBars_ is read for each chunk because a bar starting
  // inside the buffer can change it.
  const bool muted = mute();

  uint32_t i = 0;
  while (i < frames) {
    uint32_t pos = currentIndex_;
    if (!flagStartTimeHasBeenSet_) {
      // Without an anchor the bar runs by position alone. Reaching its end makes this frame the
      // anchor from which later bars are timed; a bar starting at position 0 sets none.
      if (pos >= barLen) {
        startTime_ = bufferStart + i;
        flagStartTimeHasBeenSet_ = true;
        currentIndex_ = 0;
        startBar(*state);
      } else if (pos == 0) {
        startBar(*state);
      }
    } else {
      const int64_t since = static_cast<int64_t>(bufferStart + i) - static_cast<int64_t>(startTime_);
      const double elapsed = static_cast<double>(since);
      // Holds when the chunk begins less than one frame past a whole number of exact bar lengths
      // since the anchor; the bar then starts here whatever the position. With a length of
      // 88200.0, frame 176400 qualifies. A time stamp before the anchor is left out.
      if (since >= 0 &&
          static_cast<int64_t>(elapsed - std::trunc(elapsed / sampleLenInFloat_) * sampleLenInFloat_) == 0) {
        pos = 0;
        currentIndex_ = 0;
      }
      if (pos >= barLen) {
        currentIndex_ = 0;
        startBar(*state);
      } else if (pos == 0) {
        startBar(*state);
      }
    }

    uint32_t chunk = std::min(slotLen, frames - i);
    pos = currentIndex_;
    const size_t slot = pos / slotLen;
    // True at the first frame of a beat. The beat is set before the chunk is filled, since number
    // clips are chosen by it. The comparison below keeps leftover slots or frames after the last
    // whole beat from queuing a beat.
    if (pos % (perBeat * slotLen) == 0) {
      currentBeat_ = static_cast<int32_t>(slot / perBeat);
      if (static_cast<size_t>(currentBeat_) < slots / perBeat) {
        queue(Notice{Notice::Kind::Beat, currentBeat_, bpmLooper(*state), dispatchBeats_.load(std::memory_order_relaxed),
                     slots, 0});
      }
    } else {
      // Ends the chunk at the slot's end, so one clip serves all of it: at position 6000 with
      // slots of 5512, slot 1 has 5024 frames left.
      chunk = std::min(static_cast<uint32_t>((slot + 1) * slotLen - pos), frames - i);
    }
    if (pos + chunk > barLen) chunk = barLen - pos;

    if (slot < slots) {
      if (!muted && !muteBars_.load(std::memory_order_relaxed)) {
        fillSampleBuffer(*state, set, left, right, i, chunk, pos - static_cast<uint32_t>(slot) * slotLen, slot, perBeat);
      } else {
        zero(left, i, chunk);
        zero(right, i, chunk);
      }
      i += chunk;
      currentIndex_ += chunk;
    } else {
      // Leftover frames go one at a time, so the bar's end is tested before each of them.
      left[i] = 0;
      right[i] = 0;
      ++i;
      ++currentIndex_;
    }
  }
  return frames;
}

// Fills all `count` frames of both channels on each path. `sampleInClip` restarts at 0 with each
// slot, so a clip longer than its slot is cut off there.
void Looper::fillSampleBuffer(const RenderState& state, const SoundSet* set, int32_t* left, int32_t* right,
                              uint32_t index, uint32_t count, uint32_t sampleInClip, size_t slot, size_t perBeat) {
  enum class Channels { Both, LeftOnly, RightOnly } channels = Channels::Both;
  const char code = state.playString[slot];
  int clipIndex = -1;
  if (set && set->useNumbers) {
    // A beat's first slot plays the clip numbered like the beat, 0 to 15, and its other slots play
    // clip 16. Code '3' and the first slots of beats from 16 on are silent.
    if (code != '3') clipIndex = slot % perBeat == 0 ? (currentBeat_ < 16 ? currentBeat_ : -1) : 16;
  } else {
    switch (code) {
      case '2':
        clipIndex = 0;
        break;
      case '1':
        clipIndex = 1;
        break;
      case '4':
        clipIndex = 1;
        channels = Channels::LeftOnly;
        break;
      case '5':
        clipIndex = 2;
        channels = Channels::RightOnly;
        break;
      case '3':
        break;
      default:
        clipIndex = 2;
        break;
    }
  }
  const SoundClip* clip = set && clipIndex >= 0 ? set->clips[static_cast<size_t>(clipIndex)].get() : nullptr;
  const int32_t* clipLeft = clip ? clip->audioDataLeft.get() : nullptr;
  const int32_t* clipRight = clip ? (clip->isStereo ? clip->audioDataRight.get() : clipLeft) : nullptr;
  if (!clipLeft || !clipRight) {
    zero(left, index, count);
    zero(right, index, count);
    return;
  }
  // The clip's last frame is not played; the slot's frames after the clip are silent.
  const int64_t remaining = static_cast<int64_t>(clip->frameCount) - sampleInClip - 1;
  // For a clip of 100 frames at sample 90 and a count of 20, 9 frames are copied and 11 zeroed.
  // Past the clip's end `remaining` is negative and nothing is copied.
  const uint32_t copied = static_cast<int64_t>(count) < remaining ? count : static_cast<uint32_t>(std::max<int64_t>(remaining, 0));
  std::memcpy(left + index, clipLeft + sampleInClip, sizeof(int32_t) * copied);
  std::memcpy(right + index, clipRight + sampleInClip, sizeof(int32_t) * copied);
  zero(left, index + copied, count - copied);
  zero(right, index + copied, count - copied);
  // Both channels were filled above; a one-sided code then silences the other side over the whole
  // chunk.
  if (channels == Channels::LeftOnly) zero(right, index, count);
  if (channels == Channels::RightOnly) zero(left, index, count);
}
