/*
 * Receives audio from several sources and hands it out in the client format, mixed or source by
 * source. Each source has a slot with its own receiver, and both mixer buffers know the source by
 * that slot's address. Ordinary reads go through mixerBuffer_ and can bring metadata; live reads
 * go through liveBuffer_, which pulls from liveMixerBuffer_. Both end in receive(), which converts
 * from the wire format where needed. Audio threads look slots up without a lock, so setSources
 * fills a slot in before publishing it, and freeSlot takes it out of the mixers before emptying
 * it.
 */
#include "interapp/LBInputPort.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/AudioConverter.h"
#include "foundation/NotificationCenter.h"
#include "interapp/LBAudioPacket.h"
#include "interapp/LBLinkbus.h"
#include "interapp/LBLiveBufferManager.h"
#include "interapp/LBMixerBuffer.h"
#include "interapp/LBPeer.h"
#include "interapp/LBRealTimeLog.h"
#include "interapp/LBRepairingBuffer.h"
#include "interapp/LBWeakRetainingProxy.h"
#include "interapp/databus/DBLog.h"
#include "sys/HostTime.h"

namespace {

// The converter's "no more input now", which ends a fill without an error.
constexpr OSStatus kInputPortNoMoreInputNow = -2222;
constexpr UInt32 kInputPortShortestPiece = 64;
// Bounds the lists and pointer arrays kept on the stack; receive() refuses a longer list before
// filling them.
constexpr UInt32 kInputPortMaxClientBuffers = 32;

}  // namespace

// A wire-to-client converter and the staging area its input is read into.
struct LBInputPort::Conversion {
  std::unique_ptr<plat::AudioConverter> converter;
  // Has to be kScratchBytes long, the size that supplyInput divides among the converter's buffers.
  std::unique_ptr<uint8_t[]> staging{new uint8_t[kScratchBytes]};
};

// One source's place. The mixer buffers hold its address as the source's key and pass it back to
// the callbacks, so slots sit in one fixed array and are refilled, not moved.
struct LBInputPort::Slot {
  // Published last (release); the audio thread finds slots by it (acquire).
  std::atomic<LBPort*> port{nullptr};
  // Keeps the source alive while the bare pointer above is published, and marks the slot as taken.
  std::shared_ptr<LBPort> portRef;
  std::unique_ptr<LBAudioReceiver> receiver;
  std::unique_ptr<Conversion> conversion;  // per-source reading in another format
  bool wasIdle = false;                    // audio thread
};

// One receive's state, handed to the converter's input procedure.
struct LBInputPort::Pull {
  LBInputPort* port;
  Slot* slot;
  bool live;
  // Null when nothing is converted; pullWire then fills the caller's buffers directly.
  uint8_t* staging;
  AudioTimeStamp* timestamp;  // for the first pull only
};

LBInputPort::LBInputPort(DBLocalEndpoint* endpoint)
    : LBPort(LBPortTypeInput),
      endpoint_(endpoint),
      clientFormat_(LBWireAudioFormat()),
      slots_(new Slot[kMaxSources]),
      mixerBuffer_(std::make_unique<LBMixerBuffer>(LBWireAudioFormat())),
      liveMixerBuffer_(std::make_unique<LBMixerBuffer>(LBWireAudioFormat())),
      liveBuffer_(std::make_unique<LBLiveBufferManager>(LBWireAudioFormat(), liveManagerRender, liveManagerPeek, this)),
      scratch_(new uint8_t[2 * kScratchBytes]),
      liveScratch_(new uint8_t[2 * kScratchBytes]),
      scratchMetadata_(new uint8_t[kScratchBytes]) {
  liveMixerBuffer_->setAssumeInfiniteSources(true);
  liveModeTimer_ = std::make_unique<LBWeakRetainingProxy>(kLiveModeCheckInterval, true,
                                                          [this] { checkLiveModeAndUpdateAttributes(); });
  liveCountsTimer_ =
      std::make_unique<LBWeakRetainingProxy>(kLiveCountsReportInterval, true, [this] { reportLiveAudioCounts(); });
}

LBInputPort::~LBInputPort() {
  // The timers' blocks capture this port, so they go before anything they read. The empty source
  // list then frees the slots in their proper order.
  liveModeTimer_.reset();
  liveCountsTimer_.reset();
  setSources({});
}

void LBInputPort::detachFromEndpoint() {
  // The sources go while the endpoint is still set, since their receivers were made with it.
  setSources({});
  endpoint_ = nullptr;
}

// Reads clientFormat_, so a new format must be stored there before this is called.
std::unique_ptr<LBInputPort::Conversion> LBInputPort::makeConversion() const {
  auto conversion = std::make_unique<Conversion>();
  const OSStatus status = plat::AudioConverter::create(LBWireAudioFormat(), clientFormat_, conversion->converter);
  LBInputPortCheckResult(status, "AudioConverterNew", __FILE__, __LINE__);
  return conversion;
}

void LBInputPort::setClientFormat(const AudioStreamBasicDescription& format) {
  if (std::memcmp(&format, &clientFormat_, sizeof format) == 0) return;
  std::unique_lock lock(mixerLock_, std::defer_lock);
  // Without mixed audio, unicastReceiver holds this lock while it reads source by source, so the
  // conversions are not replaced in the middle of its round.
  if (!receiveMixedAudio_) lock.lock();
  clientFormat_ = format;
  mixedConversion_.reset();
  liveConversion_.reset();
  for (int i = 0; i < kMaxSources; ++i) slots_[i].conversion.reset();
  // One kScratchBytes for each channel, and at least one channel. receive() counts on this same
  // total when it lends the scratch out.
  const size_t channels = std::max<UInt32>(format.mChannelsPerFrame, 1);
  scratch_.reset(new uint8_t[channels * kScratchBytes]);
  liveScratch_.reset(new uint8_t[channels * kScratchBytes]);
  if (!LBFormatIsWireFormat(format)) {
    mixedConversion_ = makeConversion();
    liveConversion_ = makeConversion();
    // A converter carries state from one fill to the next, so sources read separately need one
    // each, while the mix is a single stream and needs only one.
    if (!receiveMixedAudio_) {
      for (int i = 0; i < kMaxSources; ++i) slots_[i].conversion = makeConversion();
    }
  }
}

void LBInputPort::setReceiveMixedAudio(bool mixed) {
  receiveMixedAudio_ = mixed;
  // Turning mixing on leaves the per-source conversions unused in their slots; turning it off
  // makes only those that are missing.
  if (mixed || LBFormatIsWireFormat(clientFormat_)) return;
  std::lock_guard lock(mixerLock_);
  for (int i = 0; i < kMaxSources; ++i)
    if (!slots_[i].conversion) slots_[i].conversion = makeConversion();
}

// Null for a null or unknown source. The acquire pairs with the release in setSources: a thread
// that finds the pointer also sees the receiver and conversion stored before it.
LBInputPort::Slot* LBInputPort::slotForSource(const LBPort* source) const {
  for (int i = 0; i < kMaxSources; ++i)
    if (source && slots_[i].port.load(std::memory_order_acquire) == source) return &slots_[i];
  return nullptr;
}

// The slot owns the receiver, so the pointer is good only until the source is removed.
LBAudioReceiver* LBInputPort::receiverForSource(const LBPort& source) const {
  Slot* slot = slotForSource(&source);
  return slot ? slot->receiver.get() : nullptr;
}

void LBInputPort::freeSlot(Slot& slot) {
  std::shared_ptr<LBPort> port = slot.portRef;
  // First out of the mixer buffers, which wait until the audio thread has
  // let go of the source: only then may the receiver's rings be cleared.
  mixerBuffer_->unregisterSource(&slot);
  liveMixerBuffer_->unregisterSource(&slot);
  // From here slotForSource no longer finds the source, so observers of the notification below get
  // no receiver for it.
  slot.port.store(nullptr, std::memory_order_release);
  slot.receiver->setDelegate(nullptr);
  slot.receiver->setSource(nullptr);
  plat::Notification note{LBInputPortPortRemovedNotification, this, {}, port};
  plat::NotificationCenter::defaultCenter().post(note);
  // Taken before the receiver is destroyed, so that the port's totals do not drop when a source
  // leaves.
  retiredCounts_ += slot.receiver->repairingBuffer().counts();
  slot.receiver.reset();
  slot.conversion.reset();
  slot.portRef.reset();
  slot.wasIdle = false;
}

// Replaces the whole list; a list that is too long changes nothing. Sources that stay keep their
// slot and receiver, with what it has buffered. Those that left are freed first, which makes room
// for the newcomers.
void LBInputPort::setSources(std::vector<std::shared_ptr<LBPort>> sources) {
  if (sources.size() > size_t(kMaxSources)) {
    DBLog("Tried to add more than %d sources", kMaxSources);
    return;
  }
  std::lock_guard lock(mixerLock_);
  const std::vector<std::shared_ptr<LBPort>> old = std::exchange(sources_, std::move(sources));
  connected_.store(!sources_.empty(), std::memory_order_release);
  liveBuffer_->reset();
  auto contains = [](const std::vector<std::shared_ptr<LBPort>>& list, const LBPort* port) {
    return std::any_of(list.begin(), list.end(), [port](const auto& p) { return p.get() == port; });
  };
  for (int i = 0; i < kMaxSources; ++i) {
    Slot& slot = slots_[i];
    if (slot.portRef && !contains(sources_, slot.portRef.get())) freeSlot(slot);
  }
  // Programs on this machine need a buffer as well: a busy machine holds
  // a program up for tens of milliseconds, and without one every hold-up
  // breaks the audio. The length grows from there with the hold-ups seen.
  liveBuffer_->setDefaultBufferLength(kLiveBufferLength);
  liveBuffer_->setMinimumBufferLength(kMinimumLiveBufferLength);
  liveBuffer_->setMaximumBufferLength(kMaximumLiveBufferLength);

  bool toSelf = false;
  for (const auto& source : sources_) {
    // A source counts as the port's own when it is an output port of the same peer; a port without
    // a peer is not connected to itself.
    if (source->type() == LBPortTypeOutput && peer() && source->peer() == peer()) toSelf = true;
    // This also passes over a source listed twice, as its first mention has filled a slot by now.
    if (slotForSource(source.get())) continue;
    Slot* slot = nullptr;
    for (int i = 0; i < kMaxSources && !slot; ++i)
      if (!slots_[i].portRef) slot = &slots_[i];
    // A free slot is sure to have been found: there are at most kMaxSources different sources, and
    // the slots still taken belong to others in the list.
    slot->receiver = std::make_unique<LBAudioReceiver>(endpoint_, numericIdentifier());
    if (!LBFormatIsWireFormat(clientFormat_) && !receiveMixedAudio_) slot->conversion = makeConversion();
    slot->receiver->setSource(source);
    slot->portRef = source;
    slot->port.store(source.get(), std::memory_order_release);
    // Once registered, the slot can come back in the callbacks, which use its receiver without a
    // check, so the receiver must be in place by now.
    mixerBuffer_->setRenderCallback(mixedRender, mixedPeek, this, slot);
    liveMixerBuffer_->setRenderCallback(liveRender, livePeek, this, slot);
    if (inputBlock_ || engineBlock_) slot->receiver->setDelegate(this);
    plat::Notification note{LBInputPortPortAddedNotification, this, {}, source};
    plat::NotificationCenter::defaultCenter().post(note);
  }
  // Observers hear only of a change, not of each new source list.
  if (toSelf != connectedToSelf()) {
    connectedToSelf_.store(toSelf, std::memory_order_relaxed);
    plat::ObserverList::notifyAfter(connectedToSelfObservers_.snapshot(), nullptr, nullptr);
  }
}

uint64_t LBInputPort::addConnectedToSelfObserver(std::function<void()> observer) {
  // The list hands its observers two pointers that are of no use here, so the wrapper drops them.
  return connectedToSelfObservers_.add([observer = std::move(observer)](const void*, const void*) { observer(); },
                                       nullptr);
}

void LBInputPort::removeConnectedToSelfObserver(uint64_t token) { connectedToSelfObservers_.remove(token); }

// Receivers push to this port while either block is set, so clearing one block leaves the push
// running for the other. setSources makes the same choice for receivers added later.
void LBInputPort::updateReceiverDelegates() {
  const bool push = inputBlock_ || engineBlock_;
  for (int i = 0; i < kMaxSources; ++i)
    if (slots_[i].receiver) slots_[i].receiver->setDelegate(push ? this : nullptr);
}

void LBInputPort::setInputBlock(InputBlock block) {
  inputBlock_ = std::move(block);
  updateReceiverDelegates();
}

void LBInputPort::setAudioInputBlock(AudioInputBlock block) {
  engineBlock_ = std::move(block);
  updateReceiverDelegates();
}

// Set on both mixers, so that a source is as loud in live reading as in ordinary reading. A source
// that is not connected is ignored.
void LBInputPort::setVolume(float volume, const LBPort& source) {
  if (Slot* slot = slotForSource(&source)) {
    mixerBuffer_->setVolume(volume, slot);
    liveMixerBuffer_->setVolume(volume, slot);
  }
}

void LBInputPort::setPan(float pan, const LBPort& source) {
  if (Slot* slot = slotForSource(&source)) {
    mixerBuffer_->setPan(pan, slot);
    liveMixerBuffer_->setPan(pan, slot);
  }
}

void LBInputPort::checkLiveModeAndUpdateAttributes() {
  const uint64_t last = lastLiveBufferAccess_.load(std::memory_order_relaxed);
  // Live means that LBInputPortReceiveLive got as far as reading within the last second. Zero
  // stands for no read yet and is ruled out first.
  const bool live = last != 0 && plat::hostTime() - last <= plat::secondsToHostTicks(1.0);
  const uint32_t next = live ? (attributes() | LBPortAttributeReceivingLive) : (attributes() & ~LBPortAttributeReceivingLive);
  if (next != attributes()) setAttributes(next);
}

// Adds the live buffer's own counts, those of receivers already gone and those of receivers still
// in slots.
LBLiveAudioCounts LBInputPort::liveAudioCounts() const {
  LBLiveAudioCounts counts = liveBuffer_->counts();
  counts += retiredCounts_;
  for (int i = 0; i < kMaxSources; ++i)
    if (slots_[i].receiver) counts += slots_[i].receiver->repairingBuffer().counts();
  return counts;
}

void LBInputPort::reportLiveAudioCounts() {
  const LBLiveAudioCounts counts = liveAudioCounts();
  // The timer repeats, so a line is written only when some count has moved since the last one.
  if (counts == reportedCounts_) return;
  reportedCounts_ = counts;
  const auto n = [](uint64_t value) { return static_cast<unsigned long long>(value); };
  DBLog("Linkbus input %s: %llu underruns, %llu skips (%llu frames), %llu repairs (%llu frames), %llu crossfades",
        name().value_or("").c_str(), n(counts.underruns), n(counts.skips), n(counts.skippedFrames), n(counts.repairs),
        n(counts.repairedFrames), n(counts.crossfades));
}

// The receiver's arguments are not used: how much can be read, and from what time, depends on the
// sources together, so the mixer is asked instead.
void LBInputPort::unicastReceiver(LBAudioReceiver&, UInt32, const AudioTimeStamp&) {
  std::unique_lock lock(mixerLock_, std::defer_lock);
  // The lock is tried, not waited for. If the sources are being changed, this round is skipped and
  // a later arrival looks again.
  if (!receiveMixedAudio_ && !lock.try_lock()) return;
  AudioTimeStamp stamp;
  UInt32 frames = LBInputPortPeek(this, &stamp);
  // The most frames that one channel's scratch can hold: at 32 bits a sample, a quarter of
  // kScratchBytes. A larger amount goes out in several pieces.
  const UInt32 most = UInt32(kScratchBytes / std::max<UInt32>(clientFormat_.mBitsPerChannel / 8, 1));
  AudioTimeStamp previous{};
  while (frames >= kInputPortShortestPiece) {
    const UInt32 piece = std::min(frames, most);
    if (receiveMixedAudio_) {
      if (inputBlock_) inputBlock_(*this, piece, stamp, nullptr);
      if (engineBlock_) {
        // The engine's block takes the audio itself, from the port's scratch.
        alignas(AudioBufferList) unsigned char storage[audioBufferListSize(kInputPortMaxClientBuffers)];
        auto* list = reinterpret_cast<AudioBufferList*>(storage);
        const bool interleaved = !(clientFormat_.mFormatFlags & kAudioFormatFlagIsNonInterleaved);
        list->mNumberBuffers = interleaved ? 1 : std::min(clientFormat_.mChannelsPerFrame, kInputPortMaxClientBuffers);
        for (UInt32 b = 0; b < list->mNumberBuffers; ++b) list->mBuffers[b] = {interleaved ? clientFormat_.mChannelsPerFrame : 1, 0, nullptr};
        UInt32 got = piece;
        AudioTimeStamp at;
        LBInputPortReceive(this, nullptr, list, &got, &at, nullptr);
        if (got) engineBlock_(this, list, got, at);
      }
    } else {
      // The sources are all offered the same interval, under the same time; only then is it ended,
      // so that the next peek can move on.
      for (const auto& source : sources_)
        if (inputBlock_) inputBlock_(*this, piece, stamp, source.get());
      if (endOfIntervalBlock_) endOfIntervalBlock_(stamp);
      LBInputPortEndReceiveTimeInterval(this);
    }
    previous = stamp;
    frames = LBInputPortPeek(this, &stamp);
    // A block that reads nothing leaves the time as it was, and the loop would not end. A filter
    // port does this: with 88 frames ready and blocks of 256 it takes none, and the second peek
    // gives the same time.
    if (previous.mFlags != 0 && stamp.mSampleTime == previous.mSampleTime && stamp.mHostTime == previous.mHostTime)
      break;  // no progress
  }
}

// --- Callbacks of the mixer buffers and the live buffer manager (audio thread)

UInt32 LBInputPort::mixedPeek(void* source, AudioTimeStamp* timestamp, void* userInfo) {
  auto* port = static_cast<LBInputPort*>(userInfo);
  auto* slot = static_cast<Slot*>(source);
  const UInt32 frames = LBAudioReceiverPeek(slot->receiver.get(), timestamp);
  // A port that also plays live is heard later than the audio is dated, by the receiver's latency
  // plus the live buffer's average. Adding both moves the host time to match.
  if (timestamp && (port->attributes() & LBPortAttributePlaysLiveAudio)) {
    timestamp->mHostTime += LBAudioReceiverGetLatency(slot->receiver.get()) +
                            LBLiveBufferManagerGetAverageLatency(port->liveBuffer_.get());
  }
  return frames;
}

// Reads one source for the mixer and gathers its metadata on the way. currentMetadata_ is set only
// while receive() serves a caller that asked for metadata; otherwise the work ends with the audio.
void LBInputPort::mixedRender(void* source, UInt32 frames, AudioBufferList* audio, void* userInfo) {
  auto* port = static_cast<LBInputPort*>(userInfo);
  auto* slot = static_cast<Slot*>(source);
  alignas(LBMetadataBlockList) unsigned char storage[LBMetadataBlockListSize(8)];
  auto* found = reinterpret_cast<LBMetadataBlockList*>(storage);
  found->numberOfBlocks = 8;
  found->dataArea = nullptr;
  UInt32 wanted = frames;
  LBAudioReceiverReceive(slot->receiver.get(), audio, &wanted, nullptr, found);
  LBMetadataBlockList* into = port->currentMetadata_;
  if (!into || found->numberOfBlocks == 0) return;
  // The same packet read again brings the same blocks: keep them once.
  for (int32_t i = 0; i < into->numberOfBlocks; ++i) {
    // The first block found speaks for them all: if its port and tag are already in the list, none
    // of this read's blocks are added.
    if (into->blocks[i].sourcePort == found->blocks[0].sourcePort &&
        into->blocks[i].sequenceTag == found->blocks[0].sequenceTag)
      return;
  }
  for (int32_t i = 0; i < found->numberOfBlocks && into->numberOfBlocks < port->currentMetadataCapacity_; ++i) {
    const LBMetadataBlock& block = found->blocks[i];
    // A block too large for the room left is dropped, but a smaller one after it may still fit:
    // with 100 bytes, 60 of them used, a block of 50 is passed over and one of 30 is copied. The
    // used count stays within the area, so the subtraction cannot wrap.
    if (block.length > size_t(std::max(into->dataAreaSize, 0)) - port->currentMetadataUsed_) continue;
    LBMetadataBlock& slotOut = into->blocks[into->numberOfBlocks++];
    slotOut = block;
    // The copied block still points at the data it was found with, so it is pointed at its own
    // copy in the caller's area.
    slotOut.data = static_cast<uint8_t*>(into->dataArea) + port->currentMetadataUsed_;
    if (block.length) std::memcpy(slotOut.data, block.data, block.length);
    port->currentMetadataUsed_ += block.length;
  }
}

// Tells the live mixer how much a source has, or that it should be left out for now. Zero frames
// means a source still sending but empty at the moment; inactive means the mix need not count on
// it.
UInt32 LBInputPort::livePeek(void* source, AudioTimeStamp* timestamp, void* userInfo) {
  auto* port = static_cast<LBInputPort*>(userInfo);
  auto* slot = static_cast<Slot*>(source);
  LBAudioReceiver* receiver = slot->receiver.get();
  LBAudioReceiverSetLivePriming(receiver, port->liveAudioPriming_);
  if (LBAudioReceiverIsIdle(receiver)) {
    slot->wasIdle = true;
    return LBMixerBufferSourceInactive;
  }
  const UInt32 frames = LBAudioReceiverPeekLive(receiver, timestamp);
  // While priming, sources all report time zero, so the mixer sees no difference in time between
  // them.
  if (port->liveAudioPriming_ && timestamp) {
    timestamp->mSampleTime = 0;
    timestamp->mHostTime = 0;
  }
  // A source back from idle is held out until it has a full live buffer's length. With a length of
  // 512, it stays inactive at 300 frames and joins at 512, so it does not run dry at once.
  if (slot->wasIdle) {
    if (frames < LBLiveBufferManagerGetBufferLength(port->liveBuffer_.get())) return LBMixerBufferSourceInactive;
    slot->wasIdle = false;
  }
  if (frames == 0 && !LBAudioReceiverIsReceiving(receiver)) return LBMixerBufferSourceInactive;
  return frames;
}

void LBInputPort::liveRender(void* source, UInt32 frames, AudioBufferList* audio, void* userInfo) {
  auto* port = static_cast<LBInputPort*>(userInfo);
  auto* slot = static_cast<Slot*>(source);
  LBAudioReceiverSetLivePriming(slot->receiver.get(), port->liveAudioPriming_);
  UInt32 wanted = frames;
  LBAudioReceiverReceiveLive(slot->receiver.get(), audio, &wanted, nullptr);
}

void LBInputPort::liveManagerRender(void*, UInt32* ioFrames, AudioBufferList* list, bool priming, void* userInfo) {
  auto* port = static_cast<LBInputPort*>(userInfo);
  // The mixer buffer's callbacks have no argument for priming, so it is left in the port for
  // livePeek and liveRender to pick up during the dequeue below.
  port->liveAudioPriming_ = priming;
  LBMixerBufferDequeue(port->liveMixerBuffer_.get(), list, ioFrames, nullptr);
}

UInt32 LBInputPort::liveManagerPeek(AudioTimeStamp* timestamp, void* userInfo) {
  return LBMixerBufferPeek(static_cast<LBInputPort*>(userInfo)->liveMixerBuffer_.get(), timestamp);
}

// --- The common receive path (audio thread)

UInt32 LBInputPort::pullWire(Pull& pull, AudioBufferList* list, UInt32 frames) {
  UInt32 got = frames;
  if (pull.live) {
    LBLiveBufferManagerRender(pull.port->liveBuffer_.get(), list, &got, pull.timestamp);
  } else if (pull.slot) {
    LBMixerBufferDequeueSingleSource(pull.port->mixerBuffer_.get(), pull.slot, list, &got, pull.timestamp);
  } else {
    LBMixerBufferDequeue(pull.port->mixerBuffer_.get(), list, &got, pull.timestamp);
  }
  // A receive may pull several times, but its time is that of the first frame, so later pulls get
  // no timestamp to write.
  pull.timestamp = nullptr;
  return got;
}

// The converter's input procedure. It divides the staging area evenly among the buffers, so a pull
// is cut to what one share holds, and the converter asks again if it needs more.
OSStatus LBInputPort::supplyInput(plat::AudioConverter&, UInt32& ioPackets, AudioBufferList& ioData, void* userData) {
  auto& pull = *static_cast<Pull*>(userData);
  const UInt32 buffers = std::max<UInt32>(ioData.mNumberBuffers, 1);
  const UInt32 share = UInt32(kScratchBytes / buffers);
  for (UInt32 b = 0; b < ioData.mNumberBuffers; ++b) {
    ioData.mBuffers[b].mData = pull.staging + size_t(b) * share;
    ioData.mBuffers[b].mDataByteSize = share;
  }
  const UInt32 frames = pullWire(pull, &ioData, std::min(ioPackets, share / kLBWireBytesPerFrame));
  // The converter must see the bytes that really came, not the room offered.
  for (UInt32 b = 0; b < ioData.mNumberBuffers; ++b) ioData.mBuffers[b].mDataByteSize = kLBWireBytesPerFrame * frames;
  ioPackets = frames;
  // No frames at all is reported as the private status: the fill ends there and receive() keeps
  // what was converted before it.
  return frames == 0 ? kInputPortNoMoreInputNow : noErr;
}

// The one path for live, mixed and single-source reads. On return frames and the byte sizes give
// what was delivered, which may be less than was asked, and the buffer pointers are the caller's
// own again or the lent scratch.
void LBInputPort::receive(Slot* slot, AudioBufferList* list, UInt32* frames, AudioTimeStamp* timestamp,
                          LBMetadataBlockList* metadata, bool live) {
  bool any = false;
  for (int i = 0; i < kMaxSources && !any; ++i) any = slots_[i].port.load(std::memory_order_acquire) != nullptr;
  if (!any) {
    *frames = 0;
    return;
  }
  // Cleared flags tell the caller that no time was delivered, should nothing fill it in.
  if (timestamp) *timestamp = AudioTimeStamp{};
  if (!live && !receiveMixedAudio_ && !slot) {
    *frames = 0;
    return;
  }
  const AudioStreamBasicDescription& format = clientFormat_;
  const UInt32 bytesPerFrame = std::max<UInt32>(format.mBytesPerFrame, 1);
  if (list->mNumberBuffers > kInputPortMaxClientBuffers) {
    *frames = 0;
    return;
  }
  // Buffers without memory are lent the port's scratch.
  if (!list->mBuffers[0].mData) {
    uint8_t* scratch = live ? liveScratch_.get() : scratch_.get();
    const size_t total = std::max<UInt32>(format.mChannelsPerFrame, 1) * kScratchBytes;
    for (UInt32 b = 0; b < list->mNumberBuffers; ++b) {
      // Each buffer takes kScratchBytes per channel it holds. One interleaved stereo buffer gets
      // both shares; two mono buffers get one each, the second starting at kScratchBytes. A buffer
      // that would run past the end gets no memory and size zero.
      const size_t size = std::max<UInt32>(list->mBuffers[b].mNumberChannels, 1) * kScratchBytes;
      const size_t at = size_t(b) * size;
      list->mBuffers[b].mDataByteSize = at + size <= total ? UInt32(size) : 0;
      list->mBuffers[b].mData = at + size <= total ? scratch + at : nullptr;
    }
  }
  if (metadata && !live) {
    if (!metadata->dataArea) {
      metadata->dataArea = scratchMetadata_.get();
      metadata->dataAreaSize = int32_t(kScratchBytes);
    }
    // numberOfBlocks comes in as the room for blocks and goes out as the count found, so the room
    // is set aside before it is zeroed.
    currentMetadataCapacity_ = metadata->numberOfBlocks;
    metadata->numberOfBlocks = 0;
    currentMetadata_ = metadata;
    currentMetadataUsed_ = 0;
  }
  // The first buffer's room caps the request; the others are taken to be as large.
  const UInt32 n = std::min(*frames, list->mBuffers[0].mDataByteSize / bytesPerFrame);
  *frames = n;

  // Live reads and the mix have a conversion each, since the converter's state must follow one
  // stream. A slot's own is used only when sources are read separately. Null means the client
  // format is the wire format.
  Conversion* conversion = live ? liveConversion_.get() : slot && !receiveMixedAudio_ ? slot->conversion.get()
                                                                                      : mixedConversion_.get();
  const bool converting = conversion && conversion->converter;
  // Client frames per wire frame; at twice the wire's rate it is 2.
  const double r = format.mSampleRate / kLBWireSampleRate;
  const UInt32 k = converting ? LBConversionChunk(n, r) : n;
  void* starts[kInputPortMaxClientBuffers];
  for (UInt32 b = 0; b < list->mNumberBuffers; ++b) starts[b] = list->mBuffers[b].mData;
  Pull pull{this, slot, live, converting ? conversion->staging.get() : nullptr, timestamp};
  UInt32 remaining = n;
  while (remaining > 0 && k > 0) {
    const UInt32 p = std::min(remaining, k);
    // A piece that needs fewer than 64 wire frames is made only if it is the last. At r = 2, a
    // piece of 100 client frames needs 50, so the loop stops if more than 100 remain.
    if (converting && std::ceil(double(p) / r) < kInputPortShortestPiece && p < remaining) break;
    for (UInt32 b = 0; b < list->mNumberBuffers; ++b) list->mBuffers[b].mDataByteSize = bytesPerFrame * p;
    UInt32 got = 0;
    if (!converting) {
      got = pullWire(pull, list, p);
    } else {
      // Goes in as the frames wanted and comes back as the frames made.
      got = p;
      const OSStatus status = conversion->converter->fillComplexBuffer(supplyInput, &pull, got, *list);
      if (status != noErr && status != kInputPortNoMoreInputNow) {
        LBInputPortCheckResult(status, "AudioConverterFillComplexBuffer/complexInputDataProc", __FILE__, __LINE__);
        remaining -= std::min(got, remaining);
        break;
      }
    }
    // Nothing more is available now, so the caller gets a short count.
    if (got == 0) break;
    for (UInt32 b = 0; b < list->mNumberBuffers; ++b)
      list->mBuffers[b].mData = static_cast<uint8_t*>(list->mBuffers[b].mData) + size_t(bytesPerFrame) * got;
    remaining -= std::min(got, remaining);
  }
  *frames = n - remaining;
  // The time came in wire frames and is turned into client frames: at r = 2, sample 1000 becomes
  // 2000.
  if (*frames && timestamp) timestamp->mSampleTime *= r;
  for (UInt32 b = 0; b < list->mNumberBuffers; ++b) {
    // The loop moved the pointers past what it wrote, so they are set back to the start.
    list->mBuffers[b].mData = starts[b];
    list->mBuffers[b].mDataByteSize = bytesPerFrame * *frames;
  }
  // The list belongs to the caller and may be gone after this call, so mixedRender must not find
  // it later.
  if (metadata && !live) currentMetadata_ = nullptr;
}

namespace {

// The status lines' rate limit, shared by all input ports. Lone relaxed
// values: threads failing at once may miscount by one, which only moves a
// line.
std::atomic<uint32_t> statusFailures{0};
std::atomic<uint64_t> lastStatusFailure{0};
// In seconds. After a pause longer than this, the next failure is counted as the first again.
constexpr double kStatusQuietInterval = 2.0;
constexpr uint32_t kSuppressAfter = 10;
constexpr uint32_t kLogEvery = 100;

}  // namespace

// Returns true for noErr and otherwise logs within limits. In a burst of 250 failures the first 9
// are logged, the 10th gives way to the notice, and after that only the 100th and 200th appear.
bool LBInputPortCheckResult(OSStatus status, const char* operation, const char* file, int line) {
  if (status == noErr) return true;
  const uint64_t now = plat::hostTime();
  const uint64_t last = lastStatusFailure.exchange(now, std::memory_order_relaxed);
  uint32_t count = 1;
  // Another thread may have stored a later time than this one read; the unsigned difference would
  // then mean nothing, so the count starts afresh.
  if (statusFailures.load(std::memory_order_relaxed) == 0 || now < last ||
      now - last > plat::secondsToHostTicks(kStatusQuietInterval)) {
    statusFailures.store(1, std::memory_order_relaxed);
  } else {
    count = statusFailures.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  if (count == kSuppressAfter) {
    LBRealTimeLog("Suppressing some messages");
  } else if (count < kSuppressAfter || count % kLogEvery == 0) {
    LBRealTimeLogStatus(status, operation, file, line);
  }
  return false;
}

// Reads the live path. There is no count to return: the byte sizes tell how much came. A null port
// leaves the buffers as they are.
void LBInputPortReceiveLive(LBInputPort* port, AudioBufferList* audio, UInt32 frames, AudioTimeStamp* timeStamp) {
  DB_REQUIRE(audio, "You must provide an audio buffer list to LBInputPortReceiveLive");
  if (!port) return;
  // A port that hears its own app's output could feed back, so it gives silence here when set to
  // mute. The access time is not moved, so the port stops counting as receiving live.
  if (port->connectedToSelf() && port->muteWhenConnectedToSelf_) {
    for (UInt32 b = 0; b < audio->mNumberBuffers; ++b)
      if (audio->mBuffers[b].mData) std::memset(audio->mBuffers[b].mData, 0, audio->mBuffers[b].mDataByteSize);
    return;
  }
  port->lastLiveBufferAccess_.store(plat::hostTime(), std::memory_order_relaxed);
  port->receive(nullptr, audio, &frames, timeStamp, nullptr, true);
}

// Reads the ordinary path. Without mixed audio a source must be named, and one that is not
// connected gives no frames.
void LBInputPortReceive(LBInputPort* port, LBPort* source, AudioBufferList* audio, UInt32* frames,
                        AudioTimeStamp* timeStamp, LBMetadataBlockList* metadata) {
  if (!port) {
    if (frames) *frames = 0;
    return;
  }
  DB_REQUIRE(port->receiveMixedAudio_ || source, "live || THIS->_receiveMixedAudio || sourcePort != nil");
  LBInputPort::Slot* slot = source ? port->slotForSource(source) : nullptr;
  if (source && !slot && !port->receiveMixedAudio_) {
    *frames = 0;
    return;
  }
  if (!audio) {
    // Only consumed: a list of the format's shape over the scratch.
    alignas(AudioBufferList) unsigned char storage[audioBufferListSize(2)];
    auto* list = reinterpret_cast<AudioBufferList*>(storage);
    list->mNumberBuffers = 1;
    // The null data pointer makes receive() lend its scratch, so the audio is read and thrown away
    // while the time and metadata still reach the caller.
    list->mBuffers[0] = {2, 0, nullptr};
    port->receive(slot, list, frames, timeStamp, metadata, false);
    return;
  }
  port->receive(slot, audio, frames, timeStamp, metadata, false);
}

// Tells what is ready in client frames, dropping any fraction: 512 wire frames at r = 2 give 1024.
// LBMixerBufferUnlimited is a marker, not a count, and so goes through unscaled.
UInt32 LBInputPortPeek(LBInputPort* port, AudioTimeStamp* timeStamp) {
  if (!port) return 0;
  const double r = port->clientFormat_.mSampleRate / kLBWireSampleRate;
  const UInt32 frames = LBMixerBufferPeek(port->mixerBuffer_.get(), timeStamp);
  if (timeStamp) timeStamp->mSampleTime *= r;
  return frames == LBMixerBufferUnlimited ? frames : UInt32(double(frames) * r);
}

// Call this once after the sources have been read for an interval. Mixed reads do not need it,
// hence the check.
void LBInputPortEndReceiveTimeInterval(LBInputPort* port) {
  DB_REQUIRE(port && !port->receiveMixedAudio_,
             "LBInputPortEndReceiveTimeInterval must only be called when receiveMixedAudio is NO");
  LBMixerBufferEndTimeInterval(port->mixerBuffer_.get());
}

bool LBInputPortIsConnected(LBInputPort* port) { return port && port->isConnected(); }

void LBInputPort::receiveLive(AudioBufferList* audio, UInt32 frames, AudioTimeStamp* timeStamp) {
  // The engine reads all `frames` frames of its buffers, whatever came: the
  // part the sources do not fill (a source that sends nothing, or stopped)
  // is silence, never what the buffers held before. Left alone, that is the
  // device's or an earlier cycle's audio, heard again every cycle as a
  // steady tone.
  const UInt32 count = std::min(audio->mNumberBuffers, kInputPortMaxClientBuffers);
  // Worked out in 64 bits, so that a large frame count cannot overflow before it is cut to the
  // buffer's own size.
  const uint64_t bytes = uint64_t(frames) * std::max<UInt32>(clientFormat_.mBytesPerFrame, 1);
  UInt32 wanted[kInputPortMaxClientBuffers];
  for (UInt32 b = 0; b < count; ++b) {
    AudioBuffer& buffer = audio->mBuffers[b];
    wanted[b] = buffer.mData ? UInt32(std::min<uint64_t>(buffer.mDataByteSize, bytes)) : 0;
    if (wanted[b]) std::memset(buffer.mData, 0, wanted[b]);
  }
  // The read shrinks the byte sizes to what came. They are set back afterwards, so that the
  // silence beyond the audio counts as part of the buffer.
  LBInputPortReceiveLive(this, audio, frames, timeStamp);
  for (UInt32 b = 0; b < count; ++b)
    if (wanted[b]) audio->mBuffers[b].mDataByteSize = wanted[b];
}
