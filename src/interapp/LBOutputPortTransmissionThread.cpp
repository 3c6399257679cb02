/*
 * Turns chunks of client audio into packets on the audio thread and sends them to the destinations
 * on a thread of its own. enqueue() claims room in the data ring, lets writeAudio() convert
 * straight into it and publishes the record last; run() then passes each record through
 * handleRecord(), which stores a copy, sends and frees it. The data and repeat rings share one
 * framing, four length bytes followed by the message, and every step over a record depends on it.
 * setClientFormat() decides which path writeAudio() takes, so it has to come before audio in any
 * other format than the wire's.
 */
#include "interapp/LBOutputPortTransmissionThread.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "audio/AudioConverter.h"
#include "interapp/LBAudioPacket.h"
#include "interapp/LBPeer.h"
#include "interapp/LBPort.h"
#include "interapp/LBRealTimeLog.h"
#include "interapp/databus/DBLog.h"
#include "sys/HostTime.h"
#include "sys/Thread.h"

namespace {

// The converter's "no more input now", which ends a fill without an error.
constexpr OSStatus kNoMoreInputNow = -2222;
// Only a backstop for the wait in run(): enqueue() and stop() both post the semaphore, which ends
// the wait early.
constexpr double kWaitSeconds = 0.5;

// The length leaves out its own four bytes, so the next record starts at length + 4.
uint32_t readLength(const uint8_t* record) { return uint32_t(LBGetLE(record, 4)); }

}  // namespace

// Status failures of real-time code.
#define LB_LOG_STATUS(operation, status) LBRealTimeLogStatus((status), (operation), __FILE__, __LINE__)

// Stores the format but builds no converter. For a format other than the wire's, setClientFormat()
// must follow before enqueue(), or writeAudio() would copy the client's bytes as if they were wire
// audio.
LBOutputPortTransmissionThread::LBOutputPortTransmissionThread(uint32_t portHash,
                                                               const AudioStreamBasicDescription& clientFormat)
    : portHash_(portHash),
      clientFormat_(clientFormat),
      destinations_(std::make_shared<const Destinations>()) {
  DB_REQUIRE(RBCircularBufferInit(&dataBuffer_, kDataBufferLength), "Transmission buffer allocation");
  DB_REQUIRE(RBCircularBufferInit(&repeatBuffer_, kRepeatBufferLength), "Repeat buffer allocation");
  sem_init(&wake_, 0, 0);
}

LBOutputPortTransmissionThread::~LBOutputPortTransmissionThread() {
  // The thread uses the rings and the semaphore until it is joined, so this has to come before any
  // of them is released.
  stop();
  sem_destroy(&wake_);
  RBCircularBufferCleanup(&dataBuffer_);
  RBCircularBufferCleanup(&repeatBuffer_);
  RBCircularBufferCleanup(&converterBuffer_);
}

// Drops all conversion state first, so that no staged list in the old format reaches the new
// converter. Leaves one of four states for writeAudio(): plain copy for the wire format, direct
// conversion at the wire rate, staged conversion at another rate, or silence when no converter
// could be made.
void LBOutputPortTransmissionThread::setClientFormat(const AudioStreamBasicDescription& format) {
  clientFormat_ = format;
  converter_.reset();
  RBCircularBufferCleanup(&converterBuffer_);
  converterHasBuffer_ = false;
  converterMissing_ = false;
  reportedMissingConverter_ = false;
  if (LBFormatIsWireFormat(format)) return;
  const OSStatus status = plat::AudioConverter::create(format, LBWireAudioFormat(), converter_);
  if (status != noErr) {
    LB_LOG_STATUS("AudioConverterNew", status);
    converterMissing_ = true;
    return;
  }
  // Only a rate change needs the staging ring: at equal rates a chunk converts frame for frame,
  // with nothing left over for the next one.
  if (format.mSampleRate != kLBWireSampleRate) RBCircularBufferInit(&converterBuffer_, kConverterBufferLength);
}

// Builds the new list outside the lock, which then covers just the swap. A packet being sent
// finishes with the list it started with and the next one uses the new list. Identifiers and peers
// are copies, so a change in a port shows only after another call.
void LBOutputPortTransmissionThread::setDestinations(const std::vector<std::shared_ptr<LBPort>>& destinations) {
  auto next = std::make_shared<Destinations>();
  for (const auto& port : destinations) next->push_back({port, port->numericIdentifier(), port->peer()});
  std::lock_guard lock(destinationsMutex_);
  destinations_ = std::move(next);
}

std::shared_ptr<const LBOutputPortTransmissionThread::Destinations> LBOutputPortTransmissionThread::destinations()
    const {
  std::lock_guard lock(destinationsMutex_);
  return destinations_;
}

void LBOutputPortTransmissionThread::start() {
  // A second start while the thread exists does nothing. stop() leaves cancelled_ set, so an
  // object that was stopped cannot send again: a new thread would leave run() at once.
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { run(); });
}

void LBOutputPortTransmissionThread::stop() {
  // Set before the post: a thread woken first could still read false and wait out another
  // deadline. Calling stop() again is harmless, as the destructor does.
  cancelled_.store(true, std::memory_order_relaxed);
  sem_post(&wake_);
  if (thread_.joinable()) thread_.join();
}

bool LBOutputPortTransmissionThread::enqueue(const AudioBufferList* audio, UInt32 frames,
                                             const AudioTimeStamp& timeStamp, const LBMetadataBlockList* metadata) {
  size_t metadataLength = 0;
  // A null list and a negative count both mean no metadata.
  const int32_t blocks = metadata ? std::max(metadata->numberOfBlocks, 0) : 0;
  for (int32_t i = 0; i < blocks; ++i) metadataLength += kLBMetadataBlockHeaderLength + metadata->blocks[i].length;
  // The length field has 16 bits and a packet must fit one local message.
  if (metadataLength > UINT16_MAX - kLBAudioPacketHeaderLength) return false;
  const size_t headerLength = kLBAudioPacketHeaderLength + metadataLength;

  const double rate = clientFormat_.mSampleRate;
  // Rounded down to whole frames: at twice the wire rate 512 client frames give 256 wire frames,
  // and 511 give 255. This is both the room reserved and the limit given to the converter.
  const auto wireFrames = rate == kLBWireSampleRate ? frames : UInt32(double(frames) * kLBWireSampleRate / rate);
  int32_t available = 0;
  auto* head = static_cast<uint8_t*>(RBCircularBufferHead(&dataBuffer_, &available));
  // The 4 is the length in front of the packet. Room is checked for the largest result before
  // anything is written or counted, so a refused chunk leaves no trace in the ring.
  const size_t needed = headerLength + kLBWireBytesPerFrame * size_t(wireFrames) + 4;
  if (!head || size_t(available) < needed) {
    // The first time, and then at most once per interval.
    if (!reportedOutOfSpace_ ||
        timeStamp.mHostTime - lastReportedOutOfBufferSpaceTime_ >
            uint64_t(kOutOfSpaceReportInterval * plat::hostTicksPerSecond())) {
      LBRealTimeLog("Out of transmission buffer space");
      reportedOutOfSpace_ = true;
      lastReportedOutOfBufferSpaceTime_ = timeStamp.mHostTime;
    }
    return false;
  }

  uint8_t* packet = head + 4;
  packet[0] = 1;
  packet[1] = 3;
  // transmit() takes a zero here as the mark of an audio packet and only then writes a destination
  // into it.
  packet[2] = 0;
  packet[3] = uint8_t(kLBAudioHeaderLength);
  LBPutLE(packet + kLBAudioSourceOffset, portHash_, 4);
  // Filled in by transmit() for each destination in turn.
  LBPutLE(packet + kLBAudioDestinationOffset, 0, 4);
  LBPutLE(packet + kLBAudioSequenceOffset, sequence_++, 2);
  const double nanosPerTick = 1e9 / plat::hostTicksPerSecond();
  // Ticks become nanoseconds: at 24,000,000 ticks per second, 48,000,000 ticks are sent as
  // 2,000,000,000.
  LBPutLE(packet + kLBAudioHostTimeOffset, uint64_t(double(timeStamp.mHostTime) * nanosPerTick), 8);
  // The time of the chunk's first frame: writeAudio() advances sampleTime_ only afterwards, so
  // this has to precede that call.
  LBPutLE(packet + kLBAudioSampleTimeOffset, sampleTime_, 8);
  LBPutLE(packet + kLBAudioMetadataLengthOffset, metadataLength, 2);
  uint8_t* at = packet + kLBAudioPacketHeaderLength;
  for (int32_t i = 0; i < blocks; ++i) {
    const LBMetadataBlock& block = metadata->blocks[i];
    at[0] = uint8_t(kLBMetadataBlockHeaderLength);
    LBPutLE(at + 1, block.identifier, 4);
    LBPutLE(at + 5, block.length, 2);
    if (block.length) std::memcpy(at + kLBMetadataBlockHeaderLength, block.data, block.length);
    at += kLBMetadataBlockHeaderLength + block.length;
  }
  const UInt32 produced = writeAudio(at, audio, frames, wireFrames);
  // Known only now, since a rate converter may deliver fewer frames than were reserved; the unused
  // room is simply not produced.
  LBPutLE(packet + kLBAudioLengthOffset, kLBWireBytesPerFrame * produced, 2);
  const size_t length = headerLength + kLBWireBytesPerFrame * size_t(produced);
  LBPutLE(head, length, 4);
  // Publishes the record. The sending thread can see it from here on, so the length and every
  // header field must already be in place.
  RBCircularBufferProduce(&dataBuffer_, int32_t(length + 4));
  sem_post(&wake_);
  return true;
}

// Writes one chunk of wire audio at `at`, advances sampleTime_ and returns the frames written, at
// most wireFrames. The caller has reserved the room.
UInt32 LBOutputPortTransmissionThread::writeAudio(uint8_t* at, const AudioBufferList* audio, UInt32 frames,
                                                  UInt32 wireFrames) {
  if (converterMissing_) {
    // Nothing can read this format: the chunk's length of silence keeps the
    // stream's timing, and the client's buffers are not read at all.
    if (!reportedMissingConverter_) {
      reportedMissingConverter_ = true;
      LBRealTimeLog("LBOutputPort: No converter for the client format; sending silence");
    }
    std::memset(at, 0, kLBWireBytesPerFrame * size_t(wireFrames));
    sampleTime_ += wireFrames;
    return wireFrames;
  }
  if (!converter_) {
    std::memcpy(at, audio->mBuffers[0].mData, kLBWireBytesPerFrame * size_t(frames));
    sampleTime_ += frames;
    return frames;
  }
  AudioBufferList output;
  output.mNumberBuffers = 1;
  output.mBuffers[0].mNumberChannels = 2;
  output.mBuffers[0].mData = at;
  output.mBuffers[0].mDataByteSize = kLBWireBytesPerFrame * wireFrames;
  if (clientFormat_.mSampleRate == kLBWireSampleRate) {
    const OSStatus status = converter_->convertComplexBuffer(frames, *audio, output);
    if (status != noErr) {
      LB_LOG_STATUS("AudioConverterConvertComplexBuffer", status);
      output.mBuffers[0].mDataByteSize = 0;
    }
    // Advances even when the conversion failed. The packet then goes out without audio, and the
    // next one still carries the right sample time.
    sampleTime_ += frames;
    return output.mBuffers[0].mDataByteSize / kLBWireBytesPerFrame;
  }
  // The converter pulls the staged lists through supplyConverterInput.
  RBCircularBufferCopyAudioBufferList(&converterBuffer_, audio, nullptr, UINT32_MAX, nullptr);
  // Holds the room on the way in and the frames made on the way out. Running out of staged input
  // ends the fill early, which is normal and gives a shorter packet.
  UInt32 produced = wireFrames;
  const OSStatus status = converter_->fillComplexBuffer(supplyConverterInput, this, produced, output);
  if (status != noErr && status != kNoMoreInputNow) LB_LOG_STATUS("AudioConverterFillComplexBuffer", status);
  sampleTime_ += produced;
  return produced;
}

// Called by the converter, possibly several times in one fill. It hands out pointers into the
// staging ring instead of copying, so a list must stay there while the converter reads it.
OSStatus LBOutputPortTransmissionThread::supplyConverterInput(plat::AudioConverter&, UInt32& ioNumberPackets,
                                                              AudioBufferList& ioData, void* userData) {
  auto* self = static_cast<LBOutputPortTransmissionThread*>(userData);
  // The list given out last time is finished with only now, when the converter asks for more. The
  // flag prevents consuming a list that was staged but never handed out.
  if (self->converterHasBuffer_) RBCircularBufferConsumeNextBufferList(&self->converterBuffer_);
  AudioBufferList* next = RBCircularBufferNextBufferList(&self->converterBuffer_, nullptr);
  if (!next) {
    self->converterHasBuffer_ = false;
    ioNumberPackets = 0;
    return kNoMoreInputNow;
  }
  for (UInt32 b = 0; b < std::min(ioData.mNumberBuffers, next->mNumberBuffers); ++b) {
    ioData.mBuffers[b].mData = next->mBuffers[b].mData;
    ioData.mBuffers[b].mDataByteSize = next->mBuffers[b].mDataByteSize;
  }
  // One buffer is enough to count by, as all of them span the same frames: 1024 bytes at 4 bytes
  // per frame are 256 packets.
  ioNumberPackets = next->mBuffers[0].mDataByteSize / self->clientFormat_.mBytesPerFrame;
  self->converterHasBuffer_ = true;
  return noErr;
}

void LBOutputPortTransmissionThread::run() {
  plat::setCurrentThreadName("zelvo.lbsend");
  if (!plat::setCurrentThreadRealTimePriority()) DBLog("Failed to change priority.");
  // Checked before each record, so stop() waits for at most the packet in hand. Records taken
  // without waiting leave their posts behind: three packets sent after one wake-up cause two more
  // waits to return at once, and those passes find the ring empty.
  while (!cancelled_.load(std::memory_order_relaxed)) {
    int32_t available = 0;
    if (auto* record = static_cast<uint8_t*>(RBCircularBufferTail(&dataBuffer_, &available))) {
      handleRecord(record, available);
      continue;
    }
    // A wake-up posted before the wait is not lost: the semaphore counts it.
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_nsec += long(kWaitSeconds * 1e9);
    // Keeps the nanoseconds below one second, as the call demands: 700,000,000 + 500,000,000
    // becomes one second more and 200,000,000.
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
    sem_clockwait(&wake_, CLOCK_MONOTONIC, &deadline);
  }
}

void LBOutputPortTransmissionThread::handleRecord(const uint8_t* record, int32_t available) {
  const uint32_t length = readLength(record);
  // enqueue() publishes whole records only, so a shorter remainder means the framing is broken and
  // no later record could be found.
  if (size_t(available) < size_t(length) + 4) {
    char text[128];
    std::snprintf(text, sizeof text, "Amount of bytes in queue (%d) must be >= transmission unit size (%lu)",
                  available, static_cast<unsigned long>(length + 4));
    DBCallerError(__FILE__, __LINE__, text);
  }
  // Stored before it is sent, so that a request provoked by this packet can already find it.
  // Consumed last, because the record still lies in the ring and the audio thread may reuse the
  // space from then on.
  saveInRepeatBuffer(record);
  transmit(const_cast<uint8_t*>(record));
  RBCircularBufferConsume(&dataBuffer_, int32_t(length + 4));
}

void LBOutputPortTransmissionThread::saveInRepeatBuffer(const uint8_t* record) {
  const int32_t needed = int32_t(readLength(record) + 4);
  // The lock is needed only for dropping old records, since that moves the tail repeatPackets()
  // walks from. With 800 bytes free and 1064 needed, dropping one record of 1064 leaves 1864.
  if (repeatBuffer_.length - repeatBuffer_.fillCount.load(std::memory_order_acquire) < needed) {
    std::lock_guard lock(repeatMutex_);
    while (repeatBuffer_.length - repeatBuffer_.fillCount.load(std::memory_order_acquire) < needed) {
      int32_t available = 0;
      auto* oldest = static_cast<const uint8_t*>(RBCircularBufferTail(&repeatBuffer_, &available));
      if (!oldest) break;
      RBCircularBufferConsume(&repeatBuffer_, int32_t(readLength(oldest) + 4));
    }
  }
  int32_t available = 0;
  void* head = RBCircularBufferHead(&repeatBuffer_, &available);
  if (!head || available < needed) return;
  // Needs no lock: the bytes lie beyond what a walk in progress has measured, and become visible
  // with the produce below.
  std::memcpy(head, record, size_t(needed));
  RBCircularBufferProduce(&repeatBuffer_, needed);
}

void LBOutputPortTransmissionThread::transmit(uint8_t* record) {
  const uint32_t length = readLength(record);
  uint8_t* message = record + 4;
  // A running mean in which each packet weighs half: from 1024, two packets of 1060 bytes give
  // 1042 and then 1051.
  averagePacketSize_.store((averagePacketSize_.load(std::memory_order_relaxed) + int32_t(length)) / 2,
                           std::memory_order_relaxed);
  const auto destinations = this->destinations();
  const bool audio = length > kLBAudioDestinationOffset + 4 && message[2] == 0;
  for (const Destination& destination : *destinations) {
    // Overwrites the same four bytes for every destination, so each send must be done with the
    // message when it returns. That rules out the queueing LBPeerSendMessage() here.
    if (audio) LBPutLE(message + kLBAudioDestinationOffset, destination.identifier, 4);
    LBPeerSendMessageNow(destination.peer, message, length);
  }
}

// Holds the mutex for the whole walk, sending included, because dropping a record would pull the
// memory from under it. Packets already dropped are passed over without notice.
void LBOutputPortTransmissionThread::repeatPackets(uint16_t start, uint16_t end) {
  std::lock_guard lock(repeatMutex_);
  int32_t available = 0;
  auto* stored = static_cast<uint8_t*>(RBCircularBufferTail(&repeatBuffer_, &available));
  if (!stored) return;
  // Only whole records: the thread may be writing the next one.
  size_t at = 0;
  while (at + 4 <= size_t(available)) {
    uint8_t* record = stored + at;
    const uint32_t length = readLength(record);
    if (at + 4 + length > size_t(available) || length < kLBAudioPacketHeaderLength) break;
    const auto sequence = uint16_t(LBGetLE(record + 4 + kLBAudioSequenceOffset, 2));
    // Serial-number order: a wrap between start and end, or between the
    // stored packets and the request, keeps the range right.
    if (LBSequenceNotBefore(sequence, start)) {
      // Records lie in sending order, so the first one past the end finishes the walk. A request
      // for 65534 to 1 skips 65533, sends 65534, 65535, 0 and 1, and stops.
      if (!LBSequenceNotBefore(end, sequence)) break;
      transmit(record);
      if (sequence == end) break;
    }
    at += 4 + length;
  }
}
