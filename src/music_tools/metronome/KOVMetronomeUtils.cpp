/*
 * Connects the metronome's records, its looper and the audio engine. Construction makes the
 * looper, reads the bundle tables, loads the stored sound set and starts a timer that posts the
 * looper's notices; a bar notice leads to tempo increments and the bar limit. Taps fill a ring of
 * intervals whose mean becomes the tempo. Changes made here to the tempo are followed by a
 * publish, since the renderer does not read the record. The audio thread and the loading of sounds
 * share the looper through one flag, which the audio thread tries once and the main thread waits
 * for.
 */
#include "music_tools/metronome/KOVMetronomeUtils.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

#include "audio_engine/AGBlockChannel.h"
#include "foundation/Bundle.h"
#include "foundation/NotificationCenter.h"
#include "foundation/PropertyList.h"
#include "foundation/SystemLog.h"
#include "foundation/Timer.h"
#include "foundation/UserDefaults.h"
#include "music_tools/metronome/KOVMetronomeData.h"
#include "music_tools/metronome/KOVMetronomeSettings.h"
#include "music_tools/metronome/Looper.h"
#include "sys/HostTime.h"
#include "sys/Thread.h"
#include "tuner/KOVSoundEngine.h"

namespace {

constexpr double kNoticeInterval = 0.01;
constexpr double kTapInterval = 0.01;
// A set of this many names or more holds spoken numbers.
constexpr size_t kSpokenSetSize = 4;

}  // namespace

OSStatus metronomeUtilsRenderCallback(AGAudioPlayable* channel, AGAudioController*, const AudioTimeStamp* time,
                                      UInt32 frames, AudioBufferList* audio) {
  // Once per thread: naming is a system call, the render path makes no other.
  static thread_local bool named = false;
  if (!named) {
    plat::setCurrentThreadName("Audio");
    named = true;
  }
  auto* self = static_cast<KOVMetronomeUtils*>(channel);
  // acquire: the clips and records a load published before letting go.
  if (self->looperLock_.exchange(true, std::memory_order_acquire)) {
    self->watchDogCount_.fetch_add(1, std::memory_order_relaxed);
    return noErr;  // the engine zeroed the buffers: a silent buffer
  }
  self->looper_->fillAudioBuffer(*audio, frames, *time);
  self->looperLock_.store(false, std::memory_order_release);
  // Cleared after a successful render, so the count is of misses in a row, not of misses since the
  // start.
  self->watchDogCount_.store(0, std::memory_order_relaxed);
  return noErr;
}

KOVMetronomeUtils& KOVMetronomeUtils::sharedMetronomeUtils() {
  // For the process: the engine holds its channels by shared pointer.
  static const std::shared_ptr<KOVMetronomeUtils> shared = std::make_shared<KOVMetronomeUtils>(
      KOVMetronomeData::sharedMetronomeData(), KOVMetronomeSettings::sharedMetronomeSettings(),
      KOVSoundEngine::sharedSoundEngine().mainAudioController(), plat::Bundle::mainBundle());
  return *shared;
}

KOVMetronomeUtils::KOVMetronomeUtils(KOVMetronomeData& data, KOVMetronomeSettings& settings,
                                     AGAudioController& audioController, const plat::Bundle& bundle)
    : data_(data), settings_(settings), audioController_(audioController), bundle_(bundle) {
  // The looper must exist first: loadPref ends in applyTone, which mutes, unmutes or loads through
  // it.
  createSoundLooper();
  loadPref();
  plat::NotificationCenter::defaultCenter().addObserver(
      this, [this](const plat::Notification&) { barChanged(); }, kChangeToNextBar);
  noticeTimer_ = plat::Timer::schedule(kNoticeInterval, true, [this](plat::Timer&) { looper_->postPendingNotices(); });
}

KOVMetronomeUtils::~KOVMetronomeUtils() {
  // The observer and both timers call back through a plain this, so they are ended before the
  // members go.
  plat::NotificationCenter::defaultCenter().removeObserver(this);
  noticeTimer_->invalidate();
  if (tapTimer_) tapTimer_->invalidate();
}

void KOVMetronomeUtils::createSoundLooper() { looper_ = std::make_unique<Looper>(data_, settings_); }

AudioStreamBasicDescription KOVMetronomeUtils::audioDescription() const { return looper_->outputStreamFormat(); }

plat::Value KOVMetronomeUtils::loadDictPlistInBundle(const std::string& name, const plat::Bundle& bundle) {
  std::string path = bundle.pathForResource(name, "plist");
  if (path.empty()) path = bundle.pathForResource(name, "");
  // Prepared before the read, so that the log has a reason even when no path was found and nothing
  // was read.
  std::string reason = "no resource \"";
  reason.append(name).append("\" in ").append(bundle.bundlePath());
  plat::Value table = path.empty() ? plat::Value() : plat::readPropertyList(path, &reason);
  if (table.isNull()) plat::systemLogf("Failed to read artical data stuct. Error: %s", reason.c_str());
  return table;
}

void KOVMetronomeUtils::loadPref() {
  const plat::Value subdivisions = loadDictPlistInBundle("SubDivisions", bundle_);
  // A table that is missing or of another kind becomes an empty one, so later lookups find no
  // entry instead of a value of the wrong type.
  listSubdiv_ = subdivisions.isDictionary() ? subdivisions : plat::Value(plat::Value::Dictionary{});
  const plat::Value sounds = loadDictPlistInBundle("Sounds", bundle_)["sounds"];
  listSound_ = sounds.isArray() ? sounds : plat::Value(plat::Value::Array{});
  const plat::Value patterns = loadDictPlistInBundle("Patterns", bundle_)["patterns"];
  listBarPattern_ = patterns.isArray() ? patterns : plat::Value(plat::Value::Array{});

  // A stored default may hold anything: the record keeps its own rule for
  // a negative index, while the set chosen is none, as past the end.
  const int64_t stored = plat::UserDefaults::standardUserDefaults().integerForKey(kMetronomeToneKey);
  constexpr int64_t kLow = std::numeric_limits<int32_t>::min(), kHigh = std::numeric_limits<int32_t>::max();
  // Clamped before narrowing, as a plain cast would wrap 4294967296 to 0 and choose the first set.
  // applyTone gets the unclamped value: a stored -1 leaves the record at 0 but loads no set,
  // whereas a later reload goes by the record and loads set 0.
  settings_.setTone(static_cast<int32_t>(std::clamp(stored, kLow, kHigh)));
  applyTone(stored);
}

void KOVMetronomeUtils::reload() { applyTone(settings_.tone()); }

void KOVMetronomeUtils::applyTone(int64_t tone) {
  if (tone == kMutedTone) {
    looper_->setMute(true);
    return;
  }
  looper_->setMute(false);
  const auto& sets = listSound_.arrayValue();
  // The sign is tested before the unsigned cast, which would turn a negative index into a huge
  // one.
  const bool known = tone >= 0 && static_cast<uint64_t>(tone) < sets.size();
  loadSound(known ? sets[static_cast<size_t>(tone)] : plat::Value());
}

// Not recursive: a holder that calls lockLooper again, or loadSound, which takes the lock itself,
// waits forever.
void KOVMetronomeUtils::lockLooper() {
  // acquire: pairs with the render's release, so its writes are ours to see.
  while (looperLock_.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
}

void KOVMetronomeUtils::unlockLooper() { looperLock_.store(false, std::memory_order_release); }

void KOVMetronomeUtils::loadSound(const plat::Value& set) {
  // Held over both the numbers flag and the clips, so no render falls between the two changes.
  lockLooper();
  if (set.isArray()) {
    const auto& names = set.arrayValue();
    looper_->setUseNumbers(names.size() >= kSpokenSetSize);
    std::vector<std::optional<std::string>> paths;
    for (const plat::Value& name : names) {
      const std::string path = name.isString() ? bundle_.pathForResource(name.stringValue(), "") : std::string();
      // A name that does not resolve still takes its place as nullopt; dropping it would shift the
      // later clips to the wrong slots.
      paths.push_back(path.empty() ? std::nullopt : std::optional<std::string>(path));
    }
    looper_->loadSounds(paths);
  }
  unlockLooper();
}

bool KOVMetronomeUtils::mute() const { return looper_->mute(); }

void KOVMetronomeUtils::setMute(bool mute) { looper_->setMute(mute); }

bool KOVMetronomeUtils::muteBars() const { return looper_->muteBars(); }

void KOVMetronomeUtils::publish() { looper_->publish(); }

void KOVMetronomeUtils::setPlay(bool play) {
  if (play == play_) return;
  play_ = play;
  if (!play && settings_.useResetWhenStop) {
    data_.setBarCount(1);
    looper_->setBarCount(1);
  }
  // Published before the looper starts, so that the first bar uses the records' present values.
  if (play) looper_->publish();
  looper_->setPlay(play);
  looper_->resetToStartPoint();
  plat::Notification notification;
  notification.name = kPlayStop;
  notification.objects = plat::Value(plat::Value::Dictionary{{"value", play}, {"name", "play"}});
  plat::NotificationCenter::defaultCenter().post(notification);
}

void KOVMetronomeUtils::barChanged() {
  const int64_t bar = data_.barCount();
  // The test for 0 turns increments off and also guards the remainder. With 4 bars and an
  // increment of 5, a tempo of 120 becomes 125 at bar 4 and 130 at bar 8.
  if (settings_.bpmIncrementBars != 0 && bar % settings_.bpmIncrementBars == 0) {
    data_.setBpm(data_.bpm() + settings_.bpmIncrement);
    looper_->publish();
  }
  // Uses the bar number read on entry, so a bar that is both an increment bar and the limit gets
  // both effects. The count returns to 1 in the record and the looper alike; with looping, play
  // simply goes on.
  if (settings_.barLimits != 0 && bar == settings_.barLimits) {
    data_.setBarCount(1);
    looper_->setBarCount(1);
    if (!settings_.useLooping) setPlay(false);
  }
}

// Tap tempo.

int32_t KOVMetronomeUtils::tap() {
  const double now = plat::calendarTimeSeconds();
  int32_t set = 0;
  if (tapCount_ == 0) {
    if (!tapTimer_) {
      plat::systemLog("tap timer");
      timerCount_ = 0;
      tapTimer_ = plat::Timer::schedule(kTapInterval, true, [this](plat::Timer&) { calTapSpeed(); });
      currentTime_ = now;
    }
    plat::NotificationCenter::defaultCenter().post(kMetroShowKeepTapping, this);
  } else {
    // Hundredths of a second, half away from zero; a day's worth at most.
    const double hundredths = std::clamp(std::round((now - currentTime_) * 100.0), -8.64e6, 8.64e6);
    // The first tap only sets the time, so five taps fill the four slots. The pointer is not reset
    // between runs, which is harmless because the sum does not depend on the order.
    timeDiv_[static_cast<size_t>(timeDivPointer_)] = static_cast<int32_t>(hundredths);
    timeDivPointer_ = (timeDivPointer_ + 1) % static_cast<int32_t>(timeDiv_.size());
    currentTime_ = now;
    timerCount_ = 0;
    const int32_t tempo = calCurrentTapSpeed();
    // Both bounds are exclusive: with the defaults 10 and 500, a tap can set 11 to 499.
    if (tempo > settings_.minBpm && tempo < settings_.maxBpm) {
      data_.setBpm(tempo);
      looper_->publish();
      set = tempo;
    }
  }
  tapCount_ += 1;
  return set;
}

void KOVMetronomeUtils::calTapSpeed() {
  // Each tap sets the count back to 0, and the test precedes the increment, so the run ends on the
  // 302nd tick after the last tap. Clearing the ring makes the next run gather four intervals of
  // its own.
  if (timerCount_ >= kTapRunTicks) {
    tapTimer_->invalidate();
    tapTimer_.reset();
    tapCount_ = 0;
    timeDiv_.fill(0);
  }
  timerCount_ += 1;
}

int32_t KOVMetronomeUtils::calCurrentTapSpeed() const {
  // Zero marks an unfilled slot. An interval under half a hundredth of a second also rounds to 0
  // and holds the tempo back until that slot is overwritten.
  if (std::any_of(timeDiv_.begin(), timeDiv_.end(), [](int32_t d) { return d == 0; })) return 0;
  int64_t sum = 0;
  for (int32_t d : timeDiv_) sum += d;
  // The mean interval in single precision, as the tempo has always been reckoned.
  const float mean = static_cast<float>(sum) * 0.25f;
  // Four intervals of 50 give a mean of 50, that is 0.5 s, and so a rate of 120 taps a minute.
  const double rate = 60.0 / (static_cast<double>(mean) * 0.01);
  double tempo = rate * 4.0 * 0.25;
  // Here the tempo counts quarter notes while the taps count the record's note value: 120 taps a
  // minute on eighths give 120 * 4 / 8 = 60.
  if (settings_.bpmMeasure == 1 && !forceTapNoteQuarter_) tempo = rate * 4.0 / static_cast<double>(data_.note());
  const float narrowed = static_cast<float>(tempo);
  // Intervals can be negative when the calendar clock is set back; if they cancel to a sum of 0,
  // the rate is infinite and no tempo results.
  if (!std::isfinite(narrowed)) return 0;
  return static_cast<int32_t>(std::clamp(std::round(narrowed), -2.0e9f, 2.0e9f));
}

// Tables are keyed by the note value as decimal text. The match is exact and the first one wins;
// entries that are not strings are passed over but still count in the index.
int32_t KOVMetronomeUtils::findCurrentSubdivIdxBySubdivision(const std::string& pattern, int32_t note) const {
  const plat::Value& patterns = listSubdiv_[std::to_string(note)];
  if (!patterns.isArray()) return -1;
  const auto& list = patterns.arrayValue();
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].isString() && list[i].stringValue() == pattern) return static_cast<int32_t>(i);
  }
  return -1;
}
