/*
 * Joins the stages of live playback: the manager's callbacks pull from the mixer buffer, whose
 * callbacks in turn pull from each source's repairing buffer. A fixed table of entries links the
 * opaque source pointers to those buffers and is shared by the main thread, which fills it, and
 * the audio thread, which searches it. A null source pointer marks a free slot, so publishing that
 * pointer is the last step in filling one. Formats travel the other way, from the setters down to
 * the mixer buffer, the manager and the repairing buffers.
 */
#include "interapp/LBLiveBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "interapp/LBLiveBufferManager.h"
#include "interapp/LBMixerBuffer.h"
#include "interapp/LBRepairingBuffer.h"
#include "interapp/LBWeakRetainingProxy.h"
#include "interapp/databus/DBLog.h"
#include "interapp/internal/LBSameFormat.h"

static_assert(sizeof(LBLiveBuffer::ActionRecord) == 16, "an action record is 16 bytes");

namespace {

// A zero rate stands for no format of its own, which is also the state of a freshly registered
// entry.
bool hasOwnFormat(const AudioStreamBasicDescription& format) { return format.mSampleRate != 0; }

}  // namespace

void LBLiveBufferPollProxy::pollActionBuffer() {
  if (liveBuffer_) liveBuffer_->pollActionBuffer();
}

// The mixer buffer is made before the manager, whose callbacks use it, and the timer last, once
// the queue it polls is ready.
LBLiveBuffer::LBLiveBuffer(const AudioStreamBasicDescription& clientFormat) : table_(new Entry[kMaxSources]) {
  clientFormat_ = clientFormat;
  respondToChannelCountChange();
  mixer_ = std::make_unique<LBMixerBuffer>(clientFormat);
  mixer_->setAssumeInfiniteSources(true);
  liveBufferManager_ = std::make_unique<LBLiveBufferManager>(clientFormat, &LBLiveBuffer::managerRender,
                                                             &LBLiveBuffer::managerPeek, this);
  DB_REQUIRE(RBCircularBufferInit(&mainThreadActionBuffer_, kActionBufferBytes), "_mainThreadActionBuffer");
  pollProxy_ = std::make_unique<LBLiveBufferPollProxy>(this);
  LBLiveBufferPollProxy* proxy = pollProxy_.get();
  mainThreadActionPollTimer_ =
      std::make_unique<LBWeakRetainingProxy>(kPollInterval, true, [proxy] { proxy->pollActionBuffer(); });
}

LBLiveBuffer::~LBLiveBuffer() {
  // Stopped first, so that no poll can reach the queue after its memory is released.
  mainThreadActionPollTimer_.reset();
  RBCircularBufferCleanup(&mainThreadActionBuffer_);
  // The mixer buffer first: it calls into the repairing buffers.
  liveBufferManager_.reset();
  mixer_.reset();
  table_.reset();
}

void LBLiveBuffer::setClientFormat(const AudioStreamBasicDescription& format) {
  if (LBSameFormat(format, clientFormat_)) return;
  clientFormat_ = format;
  mixer_->setClientFormat(format);
  liveBufferManager_->setClientFormat(format);
  respondToChannelCountChange();
  for (int i = 0; i < kMaxSources; ++i) {
    Entry& entry = table_[i];
    // Sources with a rate of their own keep their format; only those following the client format
    // change with it.
    if (entry.source.load(std::memory_order_relaxed) && !hasOwnFormat(entry.audioDescription))
      entry.repairingBuffer->setClientFormat(format);
  }
}

// Registers before comparing, so even an all-zero description, which equals that of a new entry,
// adds the source and leaves it in the client format.
void LBLiveBuffer::setAudioDescription(const AudioStreamBasicDescription& format, void* source) {
  Entry* entry = registerSource(source);
  if (!entry || LBSameFormat(format, entry->audioDescription)) return;
  mixer_->setAudioDescription(format, source);
  entry->audioDescription = format;
  // A description without a rate leaves the source in the client format.
  entry->repairingBuffer->setClientFormat(hasOwnFormat(format) ? format : clientFormat_);
  // Has to follow the store above, because the count is taken from the descriptions in the table.
  respondToChannelCountChange();
}

// Volume and pan go straight to the mixer buffer and do not register the source here.
void LBLiveBuffer::setVolume(float volume, void* source) { mixer_->setVolume(volume, source); }
float LBLiveBuffer::volumeForSource(void* source) const { return mixer_->volumeForSource(source); }
void LBLiveBuffer::setPan(float pan, void* source) { mixer_->setPan(pan, source); }
float LBLiveBuffer::panForSource(void* source) const { return mixer_->panForSource(source); }

LBLiveBuffer::Entry* LBLiveBuffer::entryForSource(const void* source) const {
  // Without this test a null source would match the first free slot.
  if (!source || !table_) return nullptr;
  for (int i = 0; i < kMaxSources; ++i)
    if (table_[i].source.load(std::memory_order_acquire) == source) return &table_[i];
  return nullptr;
}

LBLiveBuffer::Entry* LBLiveBuffer::registerSource(void* source) {
  if (!source) return nullptr;
  if (Entry* entry = entryForSource(source)) return entry;
  for (int i = 0; i < kMaxSources; ++i) {
    Entry& entry = table_[i];
    // Relaxed is enough here: slots are filled on this same thread.
    if (entry.source.load(std::memory_order_relaxed)) continue;
    entry.repairingBuffer = std::make_unique<LBRepairingBuffer>(clientFormat_);
    entry.newlyMarkedAsIdle.store(false, std::memory_order_relaxed);
    entry.idle.store(false, std::memory_order_relaxed);
    entry.audioDescription = {};
    entry.source.store(source, std::memory_order_release);
    // Set after the pointer is published, since both callbacks look the source up in the table and
    // would not find it earlier.
    mixer_->setRenderCallback(&LBLiveBuffer::sourceRender, &LBLiveBuffer::sourcePeek, this, source);
    return &entry;
  }
  DBLog("Reached maximum source count in live buffer");
  return nullptr;
}

int LBLiveBuffer::sourceCount() const {
  int count = 0;
  for (int i = 0; i < kMaxSources; ++i)
    if (table_[i].source.load(std::memory_order_relaxed)) ++count;
  return count;
}

LBRepairingBuffer* LBLiveBuffer::repairingBufferForSource(void* source) const {
  Entry* entry = entryForSource(source);
  return entry ? entry->repairingBuffer.get() : nullptr;
}

// Resizes the scratch space to the widest format in use, up or down. With a stereo client format
// and one source of four channels, it takes 4 * 8192 = 32768 bytes.
void LBLiveBuffer::respondToChannelCountChange() {
  int32_t channels = int32_t(clientFormat_.mChannelsPerFrame);
  if (table_) {
    for (int i = 0; i < kMaxSources; ++i) {
      const Entry& entry = table_[i];
      if (entry.source.load(std::memory_order_relaxed) && hasOwnFormat(entry.audioDescription))
        channels = std::max(channels, int32_t(entry.audioDescription.mChannelsPerFrame));
    }
  }
  if (channels == configuredChannels_) return;
  scratchBuffer_.reset(new (std::nothrow) uint8_t[size_t(std::max(channels, 0)) * kScratchBytesPerChannel]);
  DB_REQUIRE(scratchBuffer_ != nullptr, "_scratchBuffer");
  configuredChannels_ = channels;
}

void LBLiveBuffer::pollActionBuffer() {
  for (;;) {
    int32_t available = 0;
    void* tail = RBCircularBufferTail(&mainThreadActionBuffer_, &available);
    // Stops at anything shorter than a whole record: with 40 bytes queued, two records run and the
    // loop ends at the remaining 8.
    if (!tail || available < int32_t(sizeof(ActionRecord))) return;
    ActionRecord record;
    std::memcpy(&record, tail, sizeof record);
    if (record.function) record.function(this, record.userInfo);
    // Consumed only after the action has returned. A record without a function is dropped the same
    // way, so it cannot block those behind it.
    RBCircularBufferConsume(&mainThreadActionBuffer_, int32_t(sizeof(ActionRecord)));
  }
}

// --- Audio thread ---------------------------------------------------------

void LBLiveBuffer::managerRender(void* source, UInt32* ioFrames, AudioBufferList* bufferList, bool priming,
                                 void* userInfo) {
  auto* self = static_cast<LBLiveBuffer*>(userInfo);
  // Stored before the dequeue, because the source callbacks that run inside it pass the flag on to
  // the repairing buffers.
  self->priming_ = priming;
  if (!source) LBMixerBufferDequeue(self->mixer_.get(), bufferList, ioFrames, nullptr);
  else LBMixerBufferDequeueSingleSource(self->mixer_.get(), source, bufferList, ioFrames, nullptr);
}

UInt32 LBLiveBuffer::managerPeek(AudioTimeStamp* timestamp, void* userInfo) {
  auto* self = static_cast<LBLiveBuffer*>(userInfo);
  self->liveBufferPeeking_ = true;
  const UInt32 frames = LBMixerBufferPeek(self->mixer_.get(), timestamp);
  self->liveBufferPeeking_ = false;
  return frames;
}

void LBLiveBuffer::sourceRender(void* source, UInt32 frames, AudioBufferList* audio, void* userInfo) {
  auto* self = static_cast<LBLiveBuffer*>(userInfo);
  Entry* entry = self->entryForSource(source);
  if (!entry) return;
  LBRepairingBuffer* buffer = entry->repairingBuffer.get();
  // The exchange clears the flag as it reads it, so whichever of sourceRender and sourcePeek comes
  // first does the one reset.
  if (entry->newlyMarkedAsIdle.exchange(false, std::memory_order_relaxed)) LBRepairingBufferReset(buffer);
  LBRepairingBufferSetPriming(buffer, self->priming_);
  // A copy, because the dequeue takes the count by pointer.
  UInt32 n = frames;
  LBRepairingBufferDequeue(buffer, audio, &n, nullptr);
}

UInt32 LBLiveBuffer::sourcePeek(void* source, AudioTimeStamp* timestamp, void* userInfo) {
  auto* self = static_cast<LBLiveBuffer*>(userInfo);
  Entry* entry = self->entryForSource(source);
  if (!entry) return 0;
  LBRepairingBuffer* buffer = entry->repairingBuffer.get();
  if (entry->newlyMarkedAsIdle.exchange(false, std::memory_order_relaxed)) LBRepairingBufferReset(buffer);
  LBRepairingBufferSetPriming(buffer, self->priming_);
  if (!LBRepairingBufferIsReceivingAudio(buffer)) return LBMixerBufferSourceInactive;
  // Stands in when the caller wants no time stamp, as the flags are still needed at the end.
  AudioTimeStamp local{};
  AudioTimeStamp* stamp = timestamp ? timestamp : &local;
  const UInt32 frames = LBRepairingBufferPeek(buffer, stamp);
  if (self->priming_) {
    // Only the times are cleared; the flags stay for the test below.
    stamp->mSampleTime = 0;
    stamp->mHostTime = 0;
  }
  if (entry->idle.load(std::memory_order_relaxed)) {
    // With a buffer length of 1024, an idle source holding 1000 frames stays inactive; at 1024 it
    // becomes active again, and later peeks skip this test.
    if (frames < LBLiveBufferManagerGetBufferLength(self->liveBufferManager_.get()))
      return LBMixerBufferSourceInactive;
    entry->idle.store(false, std::memory_order_relaxed);
  }
  if (frames != 0) return frames;
  // An empty buffer counts as inactive only if its peek set no time stamp flags; otherwise the
  // source stays active with zero frames.
  return stamp->mFlags == 0 ? LBMixerBufferSourceInactive : 0;
}
