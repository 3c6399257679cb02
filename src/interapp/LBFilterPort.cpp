/*
 * Runs received audio through the app's process block and carries the result on by two ways. The
 * push side starts in the input port, whose input block calls process(); that reads a block,
 * alters it, then sends or stores it. The pull side starts in LBFilterPortGetOutput, which reads
 * the stored audio through the live buffer manager and, when the output format differs, through a
 * converter fed by supplyOutput. The repairing buffer is where audio passes from one side to the
 * other. A new client format must reach both ports, the live buffer manager and the repairing
 * buffer together, since they hand the same lists along.
 */
#include "interapp/LBFilterPort.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/AudioConverter.h"
#include "interapp/LBAudioPacket.h"
#include "interapp/LBInputPort.h"
#include "interapp/LBLinkbus.h"
#include "interapp/LBLiveBufferManager.h"
#include "interapp/LBOutputPort.h"
#include "interapp/LBRealTimeLog.h"
#include "interapp/LBRepairingBuffer.h"
#include "interapp/databus/DBLog.h"
#include "sys/HostTime.h"

namespace {

constexpr OSStatus kNoMoreInputNow = -2222;
// Sizes the lists and pointer arrays kept on the stack, so the audio thread allocates nothing for
// them. A caller's list with more buffers is turned away before those arrays are filled.
constexpr UInt32 kMaxClientBuffers = 32;
// In client frames: the least input worth a converter pass while more output is still wanted after
// it.
constexpr UInt32 kShortestPiece = 64;
// Said once per process: an app whose filter output must be played here
// but is not taken.
std::atomic<bool> warnedAboutOutput{false};

void renderRepaired(void*, UInt32* ioFrames, AudioBufferList* list, bool, void* userInfo) {
  LBRepairingBufferDequeue(static_cast<LBRepairingBuffer*>(userInfo), list, ioFrames, nullptr);
}

UInt32 peekRepaired(AudioTimeStamp* timestamp, void* userInfo) {
  return LBRepairingBufferPeek(static_cast<LBRepairingBuffer*>(userInfo), timestamp);
}

bool sameFormat(const AudioStreamBasicDescription& a, const AudioStreamBasicDescription& b) {
  return a.mSampleRate == b.mSampleRate && a.mFramesPerPacket == b.mFramesPerPacket &&
         a.mBytesPerFrame == b.mBytesPerFrame && a.mBitsPerChannel == b.mBitsPerChannel &&
         a.mFormatID == b.mFormatID && a.mFormatFlags == b.mFormatFlags;
}

}  // namespace

LBFilterPort::LBFilterPort(DBLocalEndpoint* endpoint, LBPeer* peer, const std::string& name, const std::string& title,
                           ProcessBlock processBlock)
    : LBPort(peer, name, title, LBPortTypeFilter),
      input_(std::make_unique<LBInputPort>(endpoint)),
      output_(std::make_unique<LBOutputPort>(endpoint)),
      repairingBuffer_(std::make_unique<LBRepairingBuffer>(LBWireAudioFormat())),
      processBlock_(std::move(processBlock)),
      clientFormat_(LBWireAudioFormat()),
      audioOutputClientFormat_(LBWireAudioFormat()) {
  setAttributes(LBPortAttributePlaysLiveAudio);
  // The live buffer manager keeps a bare pointer to the repairing buffer, which therefore has to
  // outlive it. The member order sees to that: liveBuffer_ is declared later and so destroyed
  // first.
  liveBuffer_ = std::make_unique<LBLiveBufferManager>(LBWireAudioFormat(), renderRepaired, peekRepaired,
                                                      repairingBuffer_.get());
  for (LBPort* inner : {static_cast<LBPort*>(input_.get()), static_cast<LBPort*>(output_.get())}) {
    inner->setName(name);
    inner->setTitle(title);
    inner->setPeer(peer);
    inner->setType(LBPortTypeFilter);
  }
  input_->setReceiveMixedAudio(true);
  // Only the frame count is used, because process() takes the time of each block from its own
  // read.
  input_->setInputBlock([this](LBInputPort&, UInt32 frames, const AudioTimeStamp&, LBPort*) { process(frames); });
}

LBFilterPort::~LBFilterPort() {
  // The block captures this object, so it goes first: the receivers lose their delegate before the
  // sources and the members that process() uses are taken down.
  input_->setInputBlock({});
  input_->setSources({});
  output_->setDestinations({});
}

void LBFilterPort::setSources(std::vector<std::shared_ptr<LBPort>> sources) { input_->setSources(std::move(sources)); }

void LBFilterPort::setDestinations(std::vector<std::shared_ptr<LBPort>> destinations) {
  output_->setDestinations(std::move(destinations));
}

void LBFilterPort::setConnectedDownstreamPortAttributes(uint32_t attributes) {
  output_->setConnectedPortAttributes(attributes);
}

void LBFilterPort::setClientFormat(const AudioStreamBasicDescription& format) {
  clientFormat_ = format;
  input_->setClientFormat(format);
  output_->setClientFormat(format);
  liveBuffer_->setClientFormat(format);
  repairingBuffer_->setClientFormat(format);
  // Until an output format is set by hand it follows the client format and needs no converter.
  // Once set it stays, but the converter's input side is the client format, so the setter runs
  // again with the same value to rebuild it.
  if (!audioOutputClientFormatIsSet_) {
    audioOutputClientFormat_ = format;
    clientToOutput_.reset();
    staging_.reset();
  } else {
    setAudioOutputClientFormat(audioOutputClientFormat_);
  }
}

void LBFilterPort::setAudioOutputClientFormat(const AudioStreamBasicDescription& format) {
  audioOutputClientFormat_ = format;
  audioOutputClientFormatIsSet_ = true;
  clientToOutput_.reset();
  staging_.reset();
  // Equal formats leave clientToOutput_ null, which LBFilterPortGetOutput takes as the sign to
  // render straight into the caller's buffers.
  if (sameFormat(format, clientFormat_)) return;
  const OSStatus status = plat::AudioConverter::create(clientFormat_, format, clientToOutput_);
  if (status != noErr) LBRealTimeLogStatus(status, "AudioConverterNew", __FILE__, __LINE__);
  staging_.reset(new uint8_t[kStagingBytes]);
}

// Takes only whole blocks and leaves the rest unread in the input port. With 600 frames and a
// block of 256, full reads bring remaining to 344 and then 88, and those 88 wait for a later push.
void LBFilterPort::process(UInt32 frames) {
  const UInt32 block = audioBufferSize_;
  if (block == 0) return;
  const AudioStreamBasicDescription& format = clientFormat_;
  const bool interleaved = !(format.mFormatFlags & kAudioFormatFlagIsNonInterleaved);
  alignas(AudioBufferList) unsigned char storage[audioBufferListSize(kMaxClientBuffers)];
  auto* list = reinterpret_cast<AudioBufferList*>(storage);
  for (UInt32 remaining = frames; remaining >= block;) {
    // No memory: the input port lends its scratch.
    list->mNumberBuffers = interleaved ? 1 : std::min(format.mChannelsPerFrame, kMaxClientBuffers);
    for (UInt32 b = 0; b < list->mNumberBuffers; ++b)
      list->mBuffers[b] = {interleaved ? format.mChannelsPerFrame : 1, 0, nullptr};
    // Goes in as the request and comes back as the count delivered; a short read is still
    // processed, with its true length.
    UInt32 got = block;
    AudioTimeStamp stamp;
    LBInputPortReceive(input_.get(), nullptr, list, &got, &stamp, nullptr);
    if (got == 0 || !LBOutputPortIsConnected(output_.get())) return;
    // Sources may deliver no host time; the present moment is used then, so the process block and
    // the output get a usable one.
    if (!(stamp.mFlags & kAudioTimeStampHostTimeValid)) stamp.mHostTime = plat::hostTime();
    stamp.mFlags |= kAudioTimeStampSampleHostTimeValid;
    if (!bypassed() && processBlock_) processBlock_(list, got, stamp);
    // Three cases: for the hub's speaker the block is stored and not sent; for ports that play
    // live audio it is sent and not stored; for other ports it is both sent and stored.
    const bool hub = LBOutputPortIsConnectedToHubSpeaker(output_.get());
    if (!hub) LBOutputPortSendAudio(output_.get(), list, got, &stamp, nullptr);
    if (hub || !(LBOutputPortGetConnectedPortAttributes(output_.get()) & LBPortAttributePlaysLiveAudio)) {
      if (!LBRepairingBufferEnqueue(repairingBuffer_.get(), list, got, &stamp) &&
          !warnedAboutOutput.exchange(true, std::memory_order_relaxed)) {
        LBRealTimeLog(
            "Linkbus: You must use LBFilterPortGetOutput to obtain and play filter port output. See filter port "
            "documentation for discussion.");
      }
    }
    remaining -= std::min(got, remaining);
  }
}

// The converter's input procedure. It splits the staging area evenly: two buffers get 8192 bytes
// each, or 2048 frames at 4 bytes a frame. With no frames to give, the private status ends the
// fill while keeping what was already converted.
OSStatus LBFilterPort::supplyOutput(plat::AudioConverter&, UInt32& ioPackets, AudioBufferList& ioData,
                                    void* userData) {
  auto* filter = static_cast<LBFilterPort*>(userData);
  const UInt32 buffers = std::max<UInt32>(ioData.mNumberBuffers, 1);
  const UInt32 share = UInt32(kStagingBytes / buffers);
  for (UInt32 b = 0; b < ioData.mNumberBuffers; ++b) {
    ioData.mBuffers[b].mData = filter->staging_.get() + size_t(b) * share;
    ioData.mBuffers[b].mDataByteSize = share;
  }
  UInt32 frames = std::min(ioPackets, share / std::max<UInt32>(filter->clientFormat_.mBytesPerFrame, 1));
  LBLiveBufferManagerRender(filter->liveBuffer_.get(), &ioData, &frames, filter->pendingTimestamp_);
  // The caller wants the time of the first frame, so later pulls in the same call must not write
  // over it.
  filter->pendingTimestamp_ = nullptr;
  ioPackets = frames;
  return frames == 0 ? kNoMoreInputNow : noErr;
}

void LBFilterPortGetOutput(LBFilterPort* filter, AudioBufferList* audio, UInt32 frames, AudioTimeStamp* timestamp) {
  DB_REQUIRE(filter && audio, "LBFilterPortGetOutput needs a filter port and a buffer list");
  LBOutputPort* output = filter->output_.get();
  const bool hub = LBOutputPortIsConnectedToHubSpeaker(output);
  if (!LBOutputPortIsConnected(output) ||
      (!hub && (LBOutputPortGetConnectedPortAttributes(output) & LBPortAttributePlaysLiveAudio))) {
    for (UInt32 b = 0; b < audio->mNumberBuffers; ++b)
      if (audio->mBuffers[b].mData) std::memset(audio->mBuffers[b].mData, 0, audio->mBuffers[b].mDataByteSize);
    return;
  }
  const uint64_t now = plat::hostTime();
  // After more than a second without a read the stored audio is stale and is dropped. Zero means
  // no read yet. The silent return above does not move the time, so a spell of it counts as a gap
  // too.
  if (filter->lastBufferAccess_ != 0 && now - filter->lastBufferAccess_ > plat::secondsToHostTicks(1.0))
    LBRepairingBufferReset(filter->repairingBuffer_.get());
  filter->lastBufferAccess_ = now;
  if (audio->mNumberBuffers > kMaxClientBuffers) return;

  const AudioStreamBasicDescription& out = filter->audioOutputClientFormat_;
  const UInt32 bytesPerFrame = std::max<UInt32>(out.mBytesPerFrame, 1);
  const UInt32 n = std::min(frames, audio->mBuffers[0].mDataByteSize / bytesPerFrame);
  if (!filter->clientToOutput_) {
    UInt32 got = n;
    LBLiveBufferManagerRender(filter->liveBuffer_.get(), audio, &got, timestamp);
    return;
  }
  // Output frames per client frame: 48000 over 44100 is about 1.088.
  const double r = out.mSampleRate / filter->clientFormat_.mSampleRate;
  const UInt32 k = LBConversionChunk(n, r);
  void* starts[kMaxClientBuffers];
  for (UInt32 b = 0; b < audio->mNumberBuffers; ++b) starts[b] = audio->mBuffers[b].mData;
  filter->pendingTimestamp_ = timestamp;
  UInt32 remaining = n;
  while (remaining > 0 && k > 0) {
    const UInt32 p = std::min(remaining, k);
    // At r = 2, a piece of 100 output frames needs 50 client frames, under 64, so the loop stops
    // if more than 100 are wanted. A last piece may be that short.
    if (std::ceil(double(p) / r) < kShortestPiece && p < remaining) break;
    for (UInt32 b = 0; b < audio->mNumberBuffers; ++b) audio->mBuffers[b].mDataByteSize = bytesPerFrame * p;
    UInt32 got = p;
    const OSStatus status = filter->clientToOutput_->fillComplexBuffer(LBFilterPort::supplyOutput, filter, got, *audio);
    if (status != noErr && status != kNoMoreInputNow) {
      LBRealTimeLogStatus(status, "AudioConverterFillComplexBuffer/clientToOutputComplexInputDataProc", __FILE__,
                          __LINE__);
      break;
    }
    if (got == 0) break;
    for (UInt32 b = 0; b < audio->mNumberBuffers; ++b)
      audio->mBuffers[b].mData = static_cast<uint8_t*>(audio->mBuffers[b].mData) + size_t(bytesPerFrame) * got;
    remaining -= std::min(got, remaining);
  }
  filter->pendingTimestamp_ = nullptr;
  const UInt32 delivered = n - remaining;
  if (timestamp) timestamp->mSampleTime *= r;
  for (UInt32 b = 0; b < audio->mNumberBuffers; ++b) {
    // The loop moved the data pointers along; the caller gets its own back, with sizes that cover
    // only what was delivered.
    audio->mBuffers[b].mData = starts[b];
    audio->mBuffers[b].mDataByteSize = bytesPerFrame * delivered;
  }
}

bool LBFilterPortIsConnected(LBFilterPort* filter) {
  return filter && (LBInputPortIsConnected(&filter->input()) || LBOutputPortIsConnected(&filter->output()));
}
