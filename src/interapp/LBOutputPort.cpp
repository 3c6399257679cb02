/*
 * Cuts the client's audio into chunks that fit a packet and queues them on a transmission thread,
 * which exists only while the port has destinations. Setting destinations creates, updates or
 * retires that thread and publishes it through an atomic pointer, which the audio thread's send
 * function loads once per call. While connected, the port is also a delegate of its endpoint and
 * answers retransmission requests, pings and latency reports from the peers it sends to.
 */
#include "interapp/LBOutputPort.h"

#include <algorithm>
#include <cstring>

#include "foundation/DelayedDispatch.h"
#include "foundation/DispatchQueue.h"
#include "interapp/LBAudioPacket.h"
#include "interapp/LBOutputPortTransmissionThread.h"
#include "interapp/LBPeer.h"
#include "interapp/databus/DBLog.h"
#include "interapp/databus/DBPeer.h"
#include "sys/HostTime.h"

namespace {

// The client's buffer descriptors are copied onto the stack per send.
constexpr UInt32 kMaxClientBuffers = 32;
// The hub app's name on the Data Bus.
constexpr const char* kHubName = "Linkbus";

}  // namespace

LBOutputPort::LBOutputPort(DBLocalEndpoint* endpoint)
    : LBPort(LBPortTypeOutput), localEndpoint_(endpoint), clientFormat_(LBWireAudioFormat()) {}

// Frees the transmission thread at once, without the delay used on disconnecting, so no send may
// still be running on this port.
LBOutputPort::~LBOutputPort() { stopThread(false); }

bool LBOutputPort::isConnected() const { return transmissionThread() != nullptr; }

uint32_t LBOutputPort::connectedPortAttributes() const {
  return connectedPortAttributes_.load(std::memory_order_relaxed);
}

double LBOutputPort::averageLatency() const { return averageLatency_.load(std::memory_order_relaxed); }

void LBOutputPort::setClientFormat(const AudioStreamBasicDescription& format) {
  clientFormat_ = format;
  if (ownedThread_) ownedThread_->setClientFormat(format);
}

void LBOutputPort::setConnectedPortAttributes(uint32_t attributes) {
  // An unchanged value leaves before connectionsChange, so the pair of calls brackets real changes
  // only.
  if (attributes == connectedPortAttributes()) return;
  connectionsChange(true);
  connectedPortAttributes_.store(attributes, std::memory_order_relaxed);
  if (ownedThread_) ownedThread_->setConnectedPortAttributes(attributes);
  connectionsChange(false);
}

// The thread starts when the list goes from empty to filled and stops when it goes back to empty.
// A change between two filled lists keeps the running thread and only hands it the new
// destinations.
void LBOutputPort::setDestinations(std::vector<std::shared_ptr<LBPort>> destinations) {
  connectionsChange(true);
  destinations_ = std::move(destinations);
  if (ownedThread_) ownedThread_->setDestinations(destinations_);
  bool hubSpeaker = false;
  // True for a lone destination only: the hub next to a second destination does not count.
  if (destinations_.size() == 1) {
    const LBPeer* peer = destinations_[0]->peer();
    hubSpeaker = peer && peer->type() == DBPeer::TypeLocal && peer->name() == kHubName;
  }
  destinationIsDeviceLocalLinkbusSpeaker_.store(hubSpeaker, std::memory_order_relaxed);

  if (!destinations_.empty() && !ownedThread_) {
    auto thread = std::make_unique<LBOutputPortTransmissionThread>(
        numericIdentifierForName(name().value_or(std::string()), type()), clientFormat_);
    thread->setClientFormat(clientFormat_);
    thread->setDestinations(destinations_);
    thread->setConnectedPortAttributes(connectedPortAttributes());
    thread->start();
    ownedThread_ = std::move(thread);
    // release: the audio thread sees a thread whose set-up is complete.
    transmissionThread_.store(ownedThread_.get(), std::memory_order_release);
    if (localEndpoint_) localEndpoint_->addDelegate(this);
  } else if (destinations_.empty() && ownedThread_) {
    stopThread(true);
  }
  connectionsChange(false);
}

// The order matters: first the pointer is cleared so new sends find no thread, then endpoint
// messages end, then the thread stops, and its memory goes last. Without an owned thread the call
// ends after the first two steps.
void LBOutputPort::stopThread(bool delayRelease) {
  // The audio thread sees the port unconnected before anything stops.
  transmissionThread_.store(nullptr, std::memory_order_release);
  if (localEndpoint_) localEndpoint_->removeDelegate(this);
  if (!ownedThread_) return;
  // The thread itself stops now, so it sends to no peer after this; only
  // its memory waits for a render cycle that may still hold the pointer.
  ownedThread_->stop();
  if (!delayRelease) {
    ownedThread_.reset();
    return;
  }
  // The empty block exists to hold the last reference: the thread object is freed when the queue
  // lets go of the block.
  std::shared_ptr<LBOutputPortTransmissionThread> retired(ownedThread_.release());
  plat::dispatchAfter(plat::hostTime() + plat::secondsToHostTicks(kThreadReleaseDelay),
                      plat::DispatchQueue::global(), [retired] {});
}

// The destinations go first because stopThread needs localEndpoint_ to remove this port as a
// delegate.
void LBOutputPort::detachFromEndpoint() {
  if (!destinations_.empty()) setDestinations({});
  localEndpoint_ = nullptr;
}

void LBOutputPort::endpoint(DBLocalEndpoint&, std::span<const uint8_t> data, DBPeer& peer) {
  // Byte 1 is the header length and byte 2 the message type. The length must cover these three
  // bytes and stay within the data, or subspan below would run past the end. An 11-byte message
  // with a header length of 3 leaves a body of 8.
  if (data.size() < 3 || data[1] < 3 || data[1] > data.size()) return;
  LBOutputPortTransmissionThread* thread = transmissionThread();
  if (!thread) return;
  // Only the apps this port sends to are heard.
  const auto destinations = thread->destinations();
  // Points into the destination list, so the local above must live until the pong is sent.
  const LBOutputPortTransmissionThread::Destination* from = nullptr;
  for (const auto& destination : *destinations) {
    if (destination.peer && destination.peer->peer().get() == &peer) {
      from = &destination;
      break;
    }
  }
  if (!from) return;
  const std::span<const uint8_t> body = data.subspan(data[1]);
  switch (data[2]) {
    case LBMessageTypeRetransmissionRequest:
      if (body.size() < 8) return;
      // A request carrying another port's hash is ignored; the two 16-bit numbers after it are
      // passed on as they come.
      if (uint32_t(LBGetLE(&body[0], 4)) != thread->portHash()) return;
      thread->repeatPackets(uint16_t(LBGetLE(&body[4], 2)), uint16_t(LBGetLE(&body[6], 2)));
      return;
    case LBMessageTypePing: {
      if (body.size() < 8) return;
      // As long as an audio packet, so its round trip measures what audio takes.
      const size_t longest = std::min<size_t>(sizeof pongBuffer_ - 1, size_t(std::max(peer.maxPacketSize(), 19)));
      // The fields written below end at 3 + 8 + 8 = 19 bytes, hence the floor of 19 in the upper
      // limit, which wins over the minimum length. A negative average is raised to 0 before the
      // cast, which would otherwise turn it into a huge size.
      const size_t length =
          std::min(std::max<size_t>(kLBPongMinimumLength, size_t(std::max(thread->averagePacketSize(), 0))), longest);
      std::memset(pongBuffer_, 0, length);
      pongBuffer_[0] = 1;
      pongBuffer_[1] = 3;
      pongBuffer_[2] = LBMessageTypePong;
      // The ping's first 8 body bytes go back unchanged, followed by this host's time in
      // nanoseconds.
      std::memcpy(pongBuffer_ + 3, body.data(), 8);
      const double nanosPerTick = 1e9 / plat::hostTicksPerSecond();
      LBPutLE(pongBuffer_ + 11, uint64_t(double(plat::hostTime()) * nanosPerTick), 8);
      LBPeerSendMessage(from->peer, pongBuffer_, length);
      return;
    }
    case LBMessageTypeLatencyReport:
      if (body.size() < 4) return;
      recordLatency(uint32_t(LBGetLE(&body[0], 4)));
      return;
    default:
      return;
  }
}

// Keeps the latest reports in a ring and averages the filled slots into seconds. A slot holding 0
// counts as empty, so a report of 0 ns takes a slot without pulling the average down.
void LBOutputPort::recordLatency(uint32_t nanoseconds) {
  latencyRecordBuffer_[latencyRecordBufferHead_] = nanoseconds;
  latencyRecordBufferHead_ = (latencyRecordBufferHead_ + 1) % kLatencyRecords;
  uint64_t sum = 0;
  int count = 0;
  for (uint64_t record : latencyRecordBuffer_) {
    if (record == 0) continue;
    sum += record;
    ++count;
  }
  if (count == 0) return;
  // The first report counts at once; later ones once half the slots are full.
  if (averageLatency() == 0.0 || count >= kLatencyRecords / 2) {
    averageLatency_.store(double(sum) / count * 1e-9, std::memory_order_relaxed);
  }
}

bool LBOutputPort::sendAudio(const AudioBufferList* audio, UInt32 frames, const AudioTimeStamp* timeStamp,
                             const void* metadata) {
  return LBOutputPortSendAudio(this, audio, frames, timeStamp, static_cast<const LBMetadataBlockList*>(metadata));
}

bool LBOutputPortIsConnected(LBOutputPort* port) { return port && port->isConnected(); }

bool LBOutputPortIsConnectedToHubSpeaker(LBOutputPort* port) { return port && port->isConnectedToHubSpeaker(); }

uint32_t LBOutputPortGetConnectedPortAttributes(LBOutputPort* port) {
  return port ? port->connectedPortAttributes() : 0;
}

double LBOutputPortGetAverageLatency(LBOutputPort* port) { return port ? port->averageLatency() : 0.0; }

// Returns true when there is nothing to do, that is when unconnected or given no frames. The
// argument checks come before that return, so a caller's mistake shows even while unconnected.
bool LBOutputPortSendAudio(LBOutputPort* port, const AudioBufferList* audio, UInt32 frames,
                           const AudioTimeStamp* timeStamp, const LBMetadataBlockList* metadata) {
  if (!port) return false;
  DB_REQUIRE(timeStamp && (timeStamp->mFlags & kAudioTimeStampHostTimeValid),
             "LBOutputPort: You must specify a timestamp with a valid host time field when sending audio");
  const AudioStreamBasicDescription& format = port->clientFormat();
  const size_t bytesNeeded = size_t(format.mBytesPerFrame) * frames;
  bool enough = audio && audio->mNumberBuffers > 0 && audio->mNumberBuffers <= kMaxClientBuffers;
  for (UInt32 b = 0; enough && b < audio->mNumberBuffers; ++b) enough = audio->mBuffers[b].mDataByteSize >= bytesNeeded;
  // With 0 frames even a null list passes, so the return below must stay ahead of the first use of
  // audio.
  DB_REQUIRE(enough || frames == 0, "You provided a buffer list with too little data for the number of frames");
  LBOutputPortTransmissionThread* thread = port->transmissionThread();
  if (!thread || frames == 0) return true;

  const double rate = format.mSampleRate;
  // The packet limit counts frames at the wire rate, so it is scaled to the client's: at half the
  // wire rate a chunk may hold half as many frames.
  const auto largestChunk = rate == kLBWireSampleRate ? kLBMaxPacketFrames
                                                      : UInt32(double(kLBMaxPacketFrames) / (kLBWireSampleRate / rate));
  // Halving keeps the chunks nearly equal. With a limit of 256, 1000 frames go out as four chunks
  // of 250, while 1023 give four of 255 and a last one of 3.
  UInt32 chunk = frames;
  while (chunk > largestChunk) chunk /= 2;
  if (chunk == 0) return false;  // a rate so high that no frame fits a packet

  // Only the descriptors are copied, since the loop changes their sizes and pointers and the
  // caller's list is const; the samples stay where they are.
  alignas(AudioBufferList) unsigned char storage[audioBufferListSize(kMaxClientBuffers)];
  auto* list = reinterpret_cast<AudioBufferList*>(storage);
  list->mNumberBuffers = audio->mNumberBuffers;
  for (UInt32 b = 0; b < audio->mNumberBuffers; ++b) list->mBuffers[b] = audio->mBuffers[b];
  AudioTimeStamp stamp = *timeStamp;
  const double ticksPerSecond = plat::hostTicksPerSecond();
  bool allQueued = true;
  for (UInt32 remaining = frames; remaining > 0;) {
    const UInt32 n = std::min(remaining, chunk);
    const UInt32 bytes = format.mBytesPerFrame * n;
    for (UInt32 b = 0; b < list->mNumberBuffers; ++b) list->mBuffers[b].mDataByteSize = bytes;
    // A chunk that cannot be queued does not end the loop: later chunks still go out with their
    // own times, and the result reports the loss.
    if (!thread->enqueue(list, n, stamp, metadata)) allQueued = false;
    // Each chunk carries the time of its own first frame: after 480 frames at 48000 Hz the host
    // time moves on by 0.01 s worth of ticks.
    stamp.mHostTime = uint64_t(double(n) / rate * ticksPerSecond + double(stamp.mHostTime));
    stamp.mSampleTime += n;
    for (UInt32 b = 0; b < list->mNumberBuffers; ++b) {
      list->mBuffers[b].mData = static_cast<uint8_t*>(list->mBuffers[b].mData) + bytes;
    }
    remaining -= n;
  }
  return allQueued;
}
