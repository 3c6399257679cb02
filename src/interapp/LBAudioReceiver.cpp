/*
 * Sorts incoming messages into audio and pongs and carries the audio along two paths to a reader.
 * An audio packet goes first to the live path, which takes anything not old and ignores gaps, then
 * to the buffered path, which puts packets into buffer_ in sequence order and parks those behind a
 * gap in stash_. Pongs give the offset that turns the sender's times into local host ticks, and a
 * remote source's audio is dropped until one is known. Readers stamp the time of each access, and
 * the listener fills a path only while its stamp is recent or, for the buffered path, a delegate
 * is set.
 */
#include "interapp/LBAudioReceiver.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "interapp/LBAudioPacket.h"
#include "interapp/LBPeer.h"
#include "interapp/LBPort.h"
#include "interapp/LBRealTimeLog.h"
#include "interapp/LBRepairingBuffer.h"
#include "interapp/LBWeakRetainingProxy.h"
#include "interapp/databus/DBLog.h"
#include "interapp/databus/DBMessage.h"
#include "interapp/databus/DBPeer.h"
#include "sys/HostTime.h"

namespace {

constexpr size_t kEntryHeaderLength = 4;

double ticksPerNanosecond() { return plat::hostTicksPerSecond() / 1e9; }
double nanosecondsPerTick() { return 1e9 / plat::hostTicksPerSecond(); }
uint64_t ticks(double seconds) { return uint64_t(seconds * plat::hostTicksPerSecond()); }

// Conversions of values that came from another program: out of range
// saturates instead of being undefined.
int64_t toInt64(double value) {
  // The negated comparison also catches NaN, which becomes 0. The limits lie just inside the int64
  // range, so the cast below is always defined.
  if (!(value > -9.2e18)) return value != value ? 0 : INT64_MIN;
  if (value >= 9.2e18) return INT64_MAX;
  return int64_t(value);
}
uint64_t toUInt64(double value) {
  // Negative values and NaN both fail the comparison and give 0.
  if (!(value > 0)) return 0;
  if (value >= 1.8e19) return UINT64_MAX;
  return uint64_t(value);
}

// s is the expected number e or one after it, within half the number space
// either way round the wrap.
bool currentOrNewer(uint16_t s, uint16_t e) {
  // With 65535 expected, number 2 counts as newer because 2 <= 65535 - 32767. With 10 expected,
  // 40000 lies beyond 10 + 32767 and counts as old.
  const int si = s, ei = e;
  return (si >= ei || si <= ei - 32767) && si <= ei + 32767;
}

uint16_t entryLength(const uint8_t* entry) { return uint16_t(LBGetLE(entry, 2)); }
uint16_t entryDelivered(const uint8_t* entry) { return uint16_t(LBGetLE(entry + 2, 2)); }
std::span<const uint8_t> entryMessage(const uint8_t* entry) {
  return {entry + kEntryHeaderLength, entryLength(entry)};
}

// Entries hold only messages that passed LBReadAudioPacket.
LBAudioPacketView entryPacket(const uint8_t* entry) {
  // The view's spans point into the ring's own memory, so they hold only until the entry is
  // consumed.
  LBAudioPacketView packet;
  DB_REQUIRE(LBReadAudioPacket(entryMessage(entry), &packet), "Inconsistent buffer state");
  return packet;
}

// Writes the entry completely before producing it, so the other side never sees half of one. A
// message that does not fit leaves the ring untouched and gives false.
bool appendEntry(RBCircularBuffer* ring, std::span<const uint8_t> message, uint16_t delivered) {
  int32_t available = 0;
  auto* head = static_cast<uint8_t*>(RBCircularBufferHead(ring, &available));
  const size_t needed = kEntryHeaderLength + message.size();
  if (!head || size_t(available) < needed) return false;
  LBPutLE(head, message.size(), 2);
  LBPutLE(head + 2, delivered, 2);
  std::memcpy(head + kEntryHeaderLength, message.data(), message.size());
  RBCircularBufferProduce(ring, int32_t(needed));
  return true;
}

}  // namespace

LBAudioReceiver::LBAudioReceiver(DBLocalEndpoint* endpoint, uint32_t portHash)
    : localEndpoint_(endpoint),
      portHash_(portHash),
      scratchMetadataBuffer_(new uint8_t[kScratchMetadataLength]),
      repairingBuffer_(std::make_unique<LBRepairingBuffer>(LBWireAudioFormat())) {
  DB_REQUIRE(RBCircularBufferInit(&buffer_, kBufferLength), "Receiver buffer allocation");
  DB_REQUIRE(RBCircularBufferInit(&stash_, kStashLength), "Receiver stash allocation");
}

LBAudioReceiver::~LBAudioReceiver() {
  // The timer goes first because its callback uses this object. Dropping the source then takes the
  // receiver off the endpoint before the rings that a delivery would write to are freed.
  pingTimer_.reset();
  setSource(nullptr);
  RBCircularBufferCleanup(&buffer_);
  RBCircularBufferCleanup(&stash_);
}

void LBAudioReceiver::setSource(std::shared_ptr<LBPort> source) {
  // Setting the same source again keeps all state; a restart needs a null source in between.
  if (source == source_) return;
  // No delivery runs once the delegate is gone, so the state is ours.
  if (localEndpoint_) localEndpoint_->removeDelegate(this);
  // While this is null, endpoint() turns every message away. It is set again only after the rest
  // of the state has been prepared.
  sourcePeer_.store(nullptr, std::memory_order_release);
  hasSequence_ = false;
  hasLiveBufferSequence_ = false;
  clearPendingRequest();
  RBCircularBufferClear(&buffer_);
  RBCircularBufferClear(&stash_);
  source_ = std::move(source);
  pingTimer_.reset();
  // Zero means no packet yet, which makes the first one start the sequence tracking afresh.
  lastAudioPacketTime_.store(0, std::memory_order_relaxed);
  if (!source_) {
    sourceHash_.store(0, std::memory_order_relaxed);
    return;
  }
  sourceHash_.store(source_->numericIdentifier(), std::memory_order_relaxed);
  LBPeer* peer = source_->peer();
  const bool remote = peer && peer->type() != DBPeer::TypeLocal;
  sourceIsRemote_.store(remote, std::memory_order_relaxed);
  std::fill(std::begin(timeOffsetRecordBuffer_), std::end(timeOffsetRecordBuffer_), 0);
  std::fill(std::begin(latencyRecordBuffer_), std::end(latencyRecordBuffer_), 0);
  timeOffsetRecordBufferHead_ = latencyRecordBufferHead_ = 0;
  // A local source shares this device's host clock, so its offset is 0 at once. A remote one holds
  // the marker until the first pong.
  timeConversionOffset_.store(remote ? kUnknownOffset : 0, std::memory_order_release);
  latency_.store(0, std::memory_order_relaxed);
  sourcePeer_.store(peer, std::memory_order_release);
  if (localEndpoint_) localEndpoint_->addDelegate(this);
  if (remote) {
    pingTimer_ = std::make_unique<LBWeakRetainingProxy>(kPingInterval, true, [this] { ping(); });
    ping();
  }
}

void LBAudioReceiver::ping() {
  // The first three bytes are version, body offset and type; the time fills the remaining eight.
  // It travels in nanoseconds because the two devices' host ticks may differ in length.
  uint8_t message[11] = {1, 3, LBMessageTypePing};
  const uint64_t now = plat::hostTime();
  // Stamped here for receiveAudio, which uses it to space out the early pings it sends itself.
  lastPingTime_.store(now, std::memory_order_relaxed);
  LBPutLE(message + 3, uint64_t(double(now) * nanosecondsPerTick()), 8);
  LBPeerSendMessage(sourcePeer_.load(std::memory_order_acquire), message, sizeof message);
}

// Both ends are included in the range asked for.
void LBAudioReceiver::requestRetransmission(uint16_t start, uint16_t end) {
  uint8_t message[11] = {1, 3, LBMessageTypeRetransmissionRequest};
  LBPutLE(message + 3, sourceHash_.load(std::memory_order_relaxed), 4);
  LBPutLE(message + 7, start, 2);
  LBPutLE(message + 9, end, 2);
  LBPeerSendMessage(sourcePeer_.load(std::memory_order_acquire), message, sizeof message);
}

bool LBAudioReceiver::liveReadRecently(uint64_t now) const {
  const uint64_t last = lastLiveBufferAccess_.load(std::memory_order_relaxed);
  // Zero means never read. The timeout is added to the last access rather than subtracting the two
  // times, because the reader may have stored a time slightly later than the caller's now, and an
  // unsigned difference would wrap.
  return last != 0 && last + ticks(kReaderTimeout) >= now;
}

bool LBAudioReceiver::bufferReadRecently(uint64_t now) const {
  const uint64_t last = lastBufferAccess_.load(std::memory_order_relaxed);
  return last != 0 && last + ticks(kReaderTimeout) >= now;
}

void LBAudioReceiver::endpoint(DBLocalEndpoint&, std::span<const uint8_t> data, DBPeer& peer) {
  if (data.size() < 3) return;
  LBPeer* source = sourcePeer_.load(std::memory_order_acquire);
  // Messages are matched by the identity of the peer object, so those of other apps end here.
  // Which port a packet came from is checked later, in receiveAudio.
  if (!source || source->peer().get() != &peer) return;
  const uint64_t now = plat::hostTime();
  if (data[2] == LBMessageTypeAudio) {
    receiveAudio(data, now);
  } else if (data[2] == LBMessageTypePong) {
    receivePong(data, now);
  }
}

void LBAudioReceiver::receiveAudio(std::span<const uint8_t> message, uint64_t now) {
  if (message.size() < kLBAudioPacketHeaderLength) return;
  // Every packet of the source's app counts as a sign of life; after a
  // silence the sender may have restarted, so tracking starts afresh.
  const uint64_t last = lastAudioPacketTime_.load(std::memory_order_relaxed);
  if (last == 0 || now - last > ticks(kSilenceTimeout)) {
    // Audio already in buffer_ stays for the reader. Only the expectations about what comes next,
    // and the stashed packets that depended on them, are dropped.
    hasSequence_ = false;
    hasLiveBufferSequence_ = false;
    clearPendingRequest();
    RBCircularBufferClear(&stash_);
  }
  lastAudioPacketTime_.store(now, std::memory_order_relaxed);

  LBAudioPacketView packet;
  // The size limit comes from the entry header, which stores the message length in 16 bits.
  if (!LBReadAudioPacket(message, &packet) || message.size() > UINT16_MAX) return;
  if (packet.source != sourceHash_.load(std::memory_order_relaxed) || packet.destination != portHash_) return;
  const int64_t offset = timeConversionOffset_.load(std::memory_order_acquire);
  if (offset == kUnknownOffset) {
    const uint64_t pinged = lastPingTime_.load(std::memory_order_relaxed);
    // The ping timer may have stamped a time later than this packet's now, so the order is tested
    // before the unsigned subtraction.
    if (sourceIsRemote_.load(std::memory_order_relaxed) && now >= pinged && now - pinged >= ticks(kEarlyPingInterval))
      ping();
    return;
  }
  const uint16_t s = packet.sequence;

  // The live path runs before the buffered path's checks, because those can return early for an
  // old packet or when nobody reads the buffer.
  if (liveReadRecently(now)) {
    if (!hasLiveBufferSequence_) {
      liveBufferSequence_ = s;
      hasLiveBufferSequence_ = true;
    }
    // Gaps are simply jumped here. A resent packet that fills one on the buffered path usually
    // counts as old by now and is left out.
    bool take = currentOrNewer(s, liveBufferSequence_);
    if (take) {
      liveOldRunLength_ = 0;
    } else if (liveOldRunLength_ == 0) {
      liveOldRunStart_ = now;
      liveOldRunLength_ = 1;
    } else if (++liveOldRunLength_ >= kOldPacketsBeforeLiveResync &&
               now - liveOldRunStart_ >= ticks(kOldRunBeforeLiveResync)) {
      // Nothing but old packets for a while: the sender's numbers jumped
      // (it restarted, or something numbered far ahead came in its name).
      // Resent and doubled packets come amid the newer ones and never last
      // this long.
      take = true;
      liveOldRunLength_ = 0;
    }
    if (take) {
      const auto frames = UInt32(packet.audio.size() / kLBWireBytesPerFrame);
      if (frames > 0) {
        AudioBufferList list;
        list.mNumberBuffers = 1;
        list.mBuffers[0].mNumberChannels = 2;
        list.mBuffers[0].mDataByteSize = UInt32(packet.audio.size());
        list.mBuffers[0].mData = const_cast<uint8_t*>(packet.audio.data());
        AudioTimeStamp stamp;
        stamp.mSampleTime = double(packet.sampleTime);
        // The sender's nanoseconds become ticks first, then the offset moves them onto this
        // device's clock.
        stamp.mHostTime = toUInt64(double(packet.hostTimeNanos) * ticksPerNanosecond() + double(offset));
        stamp.mFlags = kAudioTimeStampSampleHostTimeValid;
        LBRepairingBufferEnqueue(repairingBuffer_.get(), &list, frames, &stamp);
      }
      liveBufferSequence_ = uint16_t(s + 1);
    }
  } else {
    hasLiveBufferSequence_ = false;
  }

  LBAudioReceiverDelegate* delegate = this->delegate();
  if (!delegate && !bufferReadRecently(now)) {
    // With nobody reading, the next packet that is wanted sets the expected number itself, so the
    // pause is not taken for a gap.
    hasSequence_ = false;
    return;
  }
  if (!hasSequence_) {
    sequence_ = s;
    hasSequence_ = true;
  }
  bool toStash = false;
  bool inOrder = false;
  if (s == sequence_) {
    sequence_ = uint16_t(s + 1);
    inOrder = true;
  } else if (requestPending() &&
             size_t(stash_.length - stash_.fillCount.load(std::memory_order_relaxed)) < 2 * message.size()) {
    // Less than twice this packet's size is left in the stash, so waiting on could lose packets
    // from it. The gap is given up: the stash is replayed from its first entry, jumping further
    // gaps, and this packet follows. The replay has to come before the append below to keep the
    // buffer in order.
    LBRealTimeLog("Linkbus: Receiver timed out waiting for retransmission.");
    clearPendingRequest();
    hasSequence_ = false;
    replayStash(false, now);
    sequence_ = uint16_t(s + 1);
    hasSequence_ = true;
    inOrder = true;
  } else if (currentOrNewer(s, sequence_)) {
    toStash = true;
  } else {
    // The counter is compared before it is raised, so 200 old packets in a row are dropped and the
    // next one is followed.
    if (contiguousOldSequenceNumbers_++ < kOldPacketsBeforeResync) return;
    // The sender restarted its numbers: follow it. A gap asked for under the
    // old numbers will never be filled, and would hold back every request
    // for a new one until the stash overflowed.
    sequence_ = liveBufferSequence_ = uint16_t(s + 1);
    liveOldRunLength_ = 0;
    clearPendingRequest();
    RBCircularBufferClear(&stash_);
    inOrder = true;
  }
  // Any packet that gets this far ends the run of old ones, which is why a few late duplicates
  // never add up to a resync.
  contiguousOldSequenceNumbers_ = 0;
  // If the ring is full the packet is dropped. The expected number has already moved past it, so
  // it is not asked for again.
  appendEntry(toStash ? &stash_ : &buffer_, message, 0);
  if (!toStash && delegate) notifyDelegate();

  const uint64_t retry = now + ticks(kRetransmissionInterval);
  // First sign of a gap. With 10 expected and 13 arriving, 13 is stashed and 10 to 12 are
  // requested. The timeout serves both as the time of the next repeat and, by being nonzero, as
  // the mark of a pending request.
  if (toStash && !requestPending()) {
    repeatRequestTimeout_ = retry;
    repeatRequestStartSequence_ = sequence_;
    repeatRequestEndSequence_ = uint16_t(s - 1);
    requestRetransmission(uint16_t(repeatRequestStartSequence_), uint16_t(repeatRequestEndSequence_));
    return;
  }
  if (!requestPending()) return;
  // The last number asked for has come, so the gap may be closed. If earlier ones are still
  // missing, the replay finds that out and requests again.
  if (s == uint16_t(repeatRequestEndSequence_)) {
    clearPendingRequest();
    replayStash(true, now);
    return;
  }
  if (inOrder) {
    // Resent packets arriving in order push the request's start on.
    repeatRequestTimeout_ = retry;
    // After 10 of a requested 10 to 12 has come, a repeat asks for 11 to 12 only.
    repeatRequestStartSequence_ = sequence_;
    return;
  }
  // Reached by packets that went to the stash while a request is pending. No timer drives the
  // repeats; they depend on further packets arriving.
  if (now > repeatRequestTimeout_) {
    repeatRequestTimeout_ = retry;
    requestRetransmission(uint16_t(repeatRequestStartSequence_), uint16_t(repeatRequestEndSequence_));
  }
}

// Moves stashed entries into the packet buffer, starting at the oldest stored. When waiting is
// allowed it stops at the first gap and requests it; otherwise it takes the next entry's number as
// the new position and goes on.
void LBAudioReceiver::replayStash(bool waitForRetransmissions, uint64_t now) {
  int32_t available = 0;
  auto* stored = static_cast<const uint8_t*>(RBCircularBufferTail(&stash_, &available));
  if (!stored) return;
  size_t at = 0;
  while (at + kEntryHeaderLength <= size_t(available)) {
    const uint8_t* entry = stored + at;
    DB_REQUIRE(at + kEntryHeaderLength + entryLength(entry) <= size_t(available), "Inconsistent buffer state");
    const uint16_t s = entryPacket(entry).sequence;
    // This is the case after a gap was given up: the first stashed entry decides where the
    // sequence resumes.
    if (!hasSequence_) {
      sequence_ = s;
      hasSequence_ = true;
    }
    if (s != sequence_) {
      // The stash holds packets in order of arrival, so it can contain overtaken ones. If 13 was
      // stashed, then 12, and 10 to 12 came again later, the replay delivers 13 and drops the
      // stashed 12 here.
      if (!currentOrNewer(s, sequence_)) {
        at += kEntryHeaderLength + entryLength(entry);
        continue;
      }
      if (waitForRetransmissions) {
        // Still a gap before this one: it and the rest wait.
        repeatRequestTimeout_ = now + ticks(kRetransmissionInterval);
        repeatRequestStartSequence_ = sequence_;
        // The entry in hand is the first one after the gap, so the last missing number is one
        // less.
        repeatRequestEndSequence_ = uint16_t(s - 1);
        requestRetransmission(uint16_t(repeatRequestStartSequence_), uint16_t(repeatRequestEndSequence_));
        break;
      }
    }
    // The number moves on even when nobody reads and the entry is not copied, so the stash still
    // drains.
    sequence_ = uint16_t(s + 1);
    LBAudioReceiverDelegate* delegate = this->delegate();
    if (delegate || bufferReadRecently(now)) appendEntry(&buffer_, entryMessage(entry), 0);
    if (delegate) notifyDelegate();
    at += kEntryHeaderLength + entryLength(entry);
  }
  // Entries are read in place, so they are released only after the loop. After a break, the
  // waiting entry and those behind it remain.
  RBCircularBufferConsume(&stash_, int32_t(at));
}

void LBAudioReceiver::notifyDelegate() {
  // The delegate reads now: what just arrived is not stale, even when
  // nobody read before (the first packet would be thrown away otherwise).
  lastBufferAccess_.store(plat::hostTime(), std::memory_order_relaxed);
  AudioTimeStamp stamp;
  // Peek counts everything unread, not just the new packet, and gives the time of the oldest
  // unread frame.
  const UInt32 frames = LBAudioReceiverPeek(this, &stamp);
  if (LBAudioReceiverDelegate* delegate = this->delegate()) delegate->unicastReceiver(*this, frames, stamp);
}

void LBAudioReceiver::receivePong(std::span<const uint8_t> message, uint64_t now) {
  const size_t body = message[1];
  // Both times must be there; and only a remote source's clock needs them.
  if (body < 3 || body + 16 > message.size() || !sourceIsRemote_.load(std::memory_order_relaxed)) return;
  const double pingTime = double(LBGetLE(&message[body], 8)) * ticksPerNanosecond();
  const double responderTime = double(LBGetLE(&message[body + 8], 8)) * ticksPerNanosecond();
  // The trip is taken to last equally long both ways. In ticks, a ping sent at 1000 and answered
  // at 1400 with a responder time of 5200 gives a half trip of 200 and an offset of 1200 - 5200 =
  // -4000, which is then added to the sender's times.
  const int64_t halfTrip = toInt64((double(now) - pingTime) * 0.5);
  const int64_t offsetSample = toInt64((double(now) - double(halfTrip)) - responderTime);

  // Keeps the last 60 samples in a circle and returns their mean. A zero marks an unused slot, so
  // early averages cover only the pongs received so far. The floating-point sum cannot overflow on
  // saturated samples.
  auto storeAndAverage = [](int64_t* records, int* head, int64_t value) {
    records[*head] = value;
    *head = (*head + 1) % kClockRecords;
    long double sum = 0;
    int count = 0;
    for (int i = 0; i < kClockRecords; ++i) {
      if (records[i] == 0) continue;
      sum += records[i];
      ++count;
    }
    return count ? toInt64(double(sum / count)) : int64_t(0);
  };
  const int64_t offset = storeAndAverage(timeOffsetRecordBuffer_, &timeOffsetRecordBufferHead_, offsetSample);
  // An average that happens to equal the marker is lowered by one, or the clock would count as
  // unknown.
  timeConversionOffset_.store(offset == kUnknownOffset ? kUnknownOffset - 1 : offset, std::memory_order_release);
  const int64_t latency = storeAndAverage(latencyRecordBuffer_, &latencyRecordBufferHead_, halfTrip);
  // A negative mean would turn into a huge value in the unsigned field, so it is held at 0.
  latency_.store(uint64_t(std::max<int64_t>(latency, 0)), std::memory_order_relaxed);

  // The report adds the audio last seen by the live reader to the trip time: 441 frames there add
  // 10 ms.
  const double nanoseconds = double(latency_.load(std::memory_order_relaxed)) * nanosecondsPerTick() +
                             double(lastLiveBufferLength_.load(std::memory_order_relaxed)) / kLBWireSampleRate * 1e9;
  uint8_t report[7] = {1, 3, LBMessageTypeLatencyReport};
  LBPutLE(report + 3, uint32_t(toUInt64(nanoseconds)), 4);
  LBPeerSendMessage(sourcePeer_.load(std::memory_order_acquire), report, sizeof report);
}

AudioTimeStamp LBAudioReceiver::entryTimestamp(const uint8_t* entry) const {
  const LBAudioPacketView packet = entryPacket(entry);
  // For a packet read in part, both times move on by the frames already taken: 512 bytes delivered
  // are 128 frames, about 2.9 ms.
  const double consumed = double(entryDelivered(entry) / kLBWireBytesPerFrame);
  AudioTimeStamp stamp;
  stamp.mHostTime = toUInt64(consumed / kLBWireSampleRate * plat::hostTicksPerSecond() +
                             double(packet.hostTimeNanos) * ticksPerNanosecond() +
                             double(timeConversionOffset_.load(std::memory_order_acquire)));
  stamp.mSampleTime = double(packet.sampleTime) + consumed;
  stamp.mFlags = kAudioTimeStampSampleHostTimeValid;
  return stamp;
}

void LBAudioReceiverReceive(LBAudioReceiver* receiver, AudioBufferList* bufferList, UInt32* ioLengthInFrames,
                            AudioTimeStamp* outTimestamp, LBMetadataBlockList* metadata) {
  if (!receiver) {
    if (ioLengthInFrames) *ioLengthInFrames = 0;
    return;
  }
  DB_REQUIRE(ioLengthInFrames, "LBAudioReceiverReceive: a frame count is required");
  const uint64_t now = plat::hostTime();
  // Whatever comes of the call, the list says what it holds.
  auto deliverNothing = [&] {
    *ioLengthInFrames = 0;
    if (bufferList) bufferList->mBuffers[0].mDataByteSize = 0;
  };
  // Audio nobody read for a while is stale: never delivered.
  if (!receiver->bufferReadRecently(now)) {
    // The access time is renewed as well, so this call returns nothing but the listener starts
    // filling the buffer again.
    RBCircularBufferClear(&receiver->buffer_);
    receiver->lastBufferAccess_.store(now, std::memory_order_relaxed);
    deliverNothing();
    return;
  }
  receiver->lastBufferAccess_.store(now, std::memory_order_relaxed);
  int32_t available = 0;
  auto* stored = static_cast<uint8_t*>(RBCircularBufferTail(&receiver->buffer_, &available));
  if (!stored) {
    deliverNothing();
    return;
  }
  int32_t capacity = 0;
  size_t metadataUsed = 0;
  if (metadata) {
    if (!metadata->dataArea) {
      // The lent buffer is refilled from its start on each call, so block data in it must be used
      // before the next receive that lends it.
      metadata->dataArea = receiver->scratchMetadataBuffer_.get();
      metadata->dataAreaSize = LBAudioReceiver::kScratchMetadataLength;
    }
    // The field changes meaning here: on entry it gives the slots available, from now on the
    // blocks stored.
    capacity = metadata->numberOfBlocks;
    metadata->numberOfBlocks = 0;
  }
  UInt32 wanted = *ioLengthInFrames;
  // The byte size is read as the room in the buffer and later overwritten with what was copied, so
  // the caller has to set it again before each call.
  if (bufferList) wanted = std::min(wanted, bufferList->mBuffers[0].mDataByteSize / kLBWireBytesPerFrame);
  size_t copied = 0;
  size_t at = 0;
  AudioTimeStamp stamp;
  bool first = true;
  LBPort* source = receiver->source_.get();
  while (at + kEntryHeaderLength <= size_t(available) && wanted >= 1) {
    uint8_t* entry = stored + at;
    DB_REQUIRE(at + kEntryHeaderLength + entryLength(entry) <= size_t(available), "bufferEnd <= dataEnd");
    const LBAudioPacketView packet = entryPacket(entry);
    if (first) {
      // Taken before the delivered count changes below, so it belongs to the first frame this call
      // hands out.
      stamp = receiver->entryTimestamp(entry);
      first = false;
    }
    if (metadata) {
      LBForEachMetadataBlock(packet.metadata, [&](uint32_t identifier, std::span<const uint8_t> data) {
        // A block without a free slot is left out, and it is gone once its packet is consumed.
        if (metadata->numberOfBlocks >= capacity) return;
        // A block too large for the remaining room is skipped, yet a smaller one after it can
        // still be taken. A negative area size counts as 0 instead of becoming a huge unsigned
        // number.
        if (data.size() > size_t(std::max(metadata->dataAreaSize, 0)) - metadataUsed) return;
        LBMetadataBlock& slot = metadata->blocks[metadata->numberOfBlocks++];
        slot.sourcePort = source;
        slot.sequenceTag = uint8_t(packet.sequence);
        slot.identifier = identifier;
        slot.length = uint16_t(data.size());
        slot.data = static_cast<uint8_t*>(metadata->dataArea) + metadataUsed;
        if (!data.empty()) std::memcpy(slot.data, data.data(), data.size());
        metadataUsed += data.size();
      });
    }
    const size_t delivered = entryDelivered(entry);
    // Asked for 100 frames of a 256-frame packet, this copies 400 of 1024 bytes and records 400 as
    // delivered. The next call goes on at byte 400.
    const size_t n = std::min(packet.audio.size() - delivered, size_t(kLBWireBytesPerFrame) * wanted);
    if (bufferList && n) {
      DB_REQUIRE(bufferList->mBuffers[0].mData, "LBAudioReceiverReceive: the buffer list has no data");
      std::memcpy(static_cast<uint8_t*>(bufferList->mBuffers[0].mData) + copied, packet.audio.data() + delivered, n);
    }
    copied += n;
    wanted -= UInt32(n / kLBWireBytesPerFrame);
    LBPutLE(entry + 2, delivered + n, 2);
    // A packet with audio left stays in the ring, since only entries that at has passed are
    // consumed.
    if (delivered + n < packet.audio.size()) break;
    at += kEntryHeaderLength + entryLength(entry);
  }
  RBCircularBufferConsume(&receiver->buffer_, int32_t(at));
  if (bufferList) {
    bufferList->mNumberBuffers = 1;
    bufferList->mBuffers[0].mNumberChannels = 2;
    bufferList->mBuffers[0].mDataByteSize = UInt32(copied);
  }
  if (outTimestamp) *outTimestamp = stamp;
}

// Peeking counts as reading: it renews the same access time as Receive, so it keeps the buffered
// path running and applies the same rule for stale audio.
UInt32 LBAudioReceiverPeek(LBAudioReceiver* receiver, AudioTimeStamp* outTimestamp) {
  if (!receiver) return 0;
  const uint64_t now = plat::hostTime();
  if (!receiver->bufferReadRecently(now)) {
    RBCircularBufferClear(&receiver->buffer_);
    receiver->lastBufferAccess_.store(now, std::memory_order_relaxed);
    return 0;
  }
  receiver->lastBufferAccess_.store(now, std::memory_order_relaxed);
  int32_t available = 0;
  auto* stored = static_cast<const uint8_t*>(RBCircularBufferTail(&receiver->buffer_, &available));
  if (!stored) return 0;
  if (outTimestamp) *outTimestamp = receiver->entryTimestamp(stored);
  size_t bytes = 0;
  for (size_t at = 0; at + kEntryHeaderLength <= size_t(available);) {
    const uint8_t* entry = stored + at;
    DB_REQUIRE(at + kEntryHeaderLength + entryLength(entry) <= size_t(available),
               "(uint8_t*)(audio_header+1) <= bufferEnd");
    // Only a partly read packet has a nonzero delivered count, and that part is not counted again.
    bytes += entryPacket(entry).audio.size() - entryDelivered(entry);
    at += kEntryHeaderLength + entryLength(entry);
  }
  return UInt32(bytes / kLBWireBytesPerFrame);
}

namespace {

// Resets before storing the new time, because after a long pause the listener puts nothing into
// the repairing buffer until it sees a recent access.
void markLiveRead(std::atomic<uint64_t>& lastAccess, LBRepairingBuffer* buffer) {
  const uint64_t now = plat::hostTime();
  const uint64_t last = lastAccess.load(std::memory_order_relaxed);
  // A reader back after a pause starts from fresh audio.
  if (last == 0 || now - last > ticks(LBAudioReceiver::kReaderTimeout)) LBRepairingBufferReset(buffer);
  lastAccess.store(now, std::memory_order_relaxed);
}

}  // namespace

void LBAudioReceiverReceiveLive(LBAudioReceiver* receiver, AudioBufferList* bufferList, UInt32* ioLengthInFrames,
                                AudioTimeStamp* outTimestamp) {
  if (!receiver) {
    if (ioLengthInFrames) *ioLengthInFrames = 0;
    return;
  }
  markLiveRead(receiver->lastLiveBufferAccess_, receiver->repairingBuffer_.get());
  LBRepairingBufferDequeue(receiver->repairingBuffer_.get(), bufferList, ioLengthInFrames, outTimestamp);
  // Kept for the latency report sent with the next pong. The frame count is read here, so it must
  // not be null when there is a receiver.
  receiver->lastLiveBufferLength_.store(*ioLengthInFrames, std::memory_order_relaxed);
}

// Counts as a live read too, so peeking alone keeps packets flowing into the repairing buffer.
UInt32 LBAudioReceiverPeekLive(LBAudioReceiver* receiver, AudioTimeStamp* outTimestamp) {
  if (!receiver) return 0;
  markLiveRead(receiver->lastLiveBufferAccess_, receiver->repairingBuffer_.get());
  const UInt32 frames = LBRepairingBufferPeek(receiver->repairingBuffer_.get(), outTimestamp);
  receiver->lastLiveBufferLength_.store(frames, std::memory_order_relaxed);
  return frames;
}

bool LBAudioReceiverIsReceiving(LBAudioReceiver* receiver) {
  if (!receiver) return false;
  const uint64_t last = receiver->lastAudioPacketTime_.load(std::memory_order_relaxed);
  // The time is zero after a change of source, so a new source is not taken as receiving because
  // of the old one's packets.
  return last != 0 && plat::hostTime() - last < ticks(LBAudioReceiver::kSilenceTimeout);
}

bool LBAudioReceiverIsIdle(LBAudioReceiver* receiver) {
  if (!receiver) return false;
  // Sets the access time without the reset that markLiveRead does. Polling this therefore makes
  // the listener feed the live path, and a live read within 2 s of it finds that audio waiting.
  receiver->lastLiveBufferAccess_.store(plat::hostTime(), std::memory_order_relaxed);
  return !LBAudioReceiverIsReceiving(receiver);
}

void LBAudioReceiverSetLivePriming(LBAudioReceiver* receiver, bool priming) {
  if (receiver) LBRepairingBufferSetPriming(&receiver->repairingBuffer(), priming);
}

uint64_t LBAudioReceiverGetLatency(LBAudioReceiver* receiver) {
  // Stays 0 until the first pong, and for a source on this device, whose pongs are ignored.
  return receiver ? receiver->latency_.load(std::memory_order_relaxed) : 0;
}
