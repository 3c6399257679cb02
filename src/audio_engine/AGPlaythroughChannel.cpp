/*
 * Carries captured audio from an input receiver to an output channel through one ring buffer.
 * receive() notes the layout of each block in ringFormat_ and queues it; render() trims the
 * backlog and copies out the rest by that same layout. On the control side, setAudioController()
 * hooks the controller and observePort() its port, and both lead to refreshConnectedToSelf(),
 * whose flag makes receive() drop its input. The observers capture this, so they are removed
 * before the object goes away.
 */
#include "audio_engine/AGPlaythroughChannel.h"

#include "audio_engine/AGAudioController.h"
#include "audio_engine/AGLinkbusInputPort.h"
#include "audio_engine/AGStatusCheck.h"

namespace {
constexpr int32_t kRingBytes = 16384;
}  // namespace

AGPlaythroughChannel::AGPlaythroughChannel(AGAudioController* audioController) {
  if (!RBCircularBufferInit(&buffer_, kRingBytes)) AGLog("AGEN: Couldn't map the playthrough ring");
  setAudioController(audioController);
}

AGPlaythroughChannel::~AGPlaythroughChannel() {
  // Runs before the ring is unmapped and takes off both observers, whose lambdas would otherwise
  // call into a destroyed channel.
  setAudioController(nullptr);
  RBCircularBufferCleanup(&buffer_);
}

AudioStreamBasicDescription AGPlaythroughChannel::audioDescription() const {
  return audioController_ ? audioController_->inputAudioDescription() : AudioStreamBasicDescription{};
}

void AGPlaythroughChannel::setVolume(float volume) {
  volume_ = volume;
  channelPropertyDidChange(Property::Volume);
}

void AGPlaythroughChannel::setPan(float pan) {
  pan_ = pan;
  channelPropertyDidChange(Property::Pan);
}

void AGPlaythroughChannel::setChannelIsMuted(bool muted) {
  channelIsMuted_ = muted;
  channelPropertyDidChange(Property::ChannelIsMuted);
}

void AGPlaythroughChannel::setAudioController(AGAudioController* audioController) {
  // The old port is let go while its controller is still set. The closing observePort() then works
  // out the flag afresh, which comes out false when there is no controller.
  stopObservingPort();
  if (audioController_) audioController_->removePropertyObserver(controllerObservation_);
  controllerObservation_ = 0;
  audioController_ = audioController;
  if (audioController_) {
    controllerObservation_ = audioController_->addPropertyObserver([this](AGAudioController::Property p, bool prior) {
      if (prior) return;
      if (p == AGAudioController::Property::LinkbusInputPort) {
        // The port object itself was replaced, so the observer has to move from the old one to the
        // new one.
        stopObservingPort();
        observePort();
      } else if (p == AGAudioController::Property::InputAudioDescription) {
        channelPropertyDidChange(Property::AudioDescription);
      }
    });
  }
  observePort();
}

void AGPlaythroughChannel::observePort() {
  observedPort_ = audioController_ ? audioController_->linkbusInputPort() : nullptr;
  if (observedPort_) portObservation_ = observedPort_->addConnectedToSelfObserver([this] { refreshConnectedToSelf(); });
  refreshConnectedToSelf();
}

void AGPlaythroughChannel::stopObservingPort() {
  if (observedPort_) observedPort_->removeConnectedToSelfObserver(portObservation_);
  observedPort_ = nullptr;
  portObservation_ = 0;
}

void AGPlaythroughChannel::refreshConnectedToSelf() {
  linkbusConnectedToSelf_.store(observedPort_ && observedPort_->connectedToSelf(), std::memory_order_relaxed);
}

void AGPlaythroughChannel::receive(AGAudioReceiver* receiver, AGAudioController* controller, void*,
                                   const AudioTimeStamp* time, UInt32 frames, AudioBufferList* audio) {
  auto* self = static_cast<AGPlaythroughChannel*>(receiver);
  if (self->linkbusConnectedToSelf_.load(std::memory_order_relaxed) || frames == 0 || !audio) return;
  AudioStreamBasicDescription& f = self->ringFormat_;
  // The ring functions read only the rate and mBytesPerFrame from this format. The rate serves to
  // advance the host time of a partly consumed block.
  f.mSampleRate = AGAudioControllerGetAudioDescription(controller)->mSampleRate;
  f.mFormatID = kAudioFormatLinearPCM;
  // A buffer of 2048 bytes for 512 frames gives 4 bytes per frame. The early return above keeps
  // frames from being zero here.
  f.mBytesPerFrame = audio->mBuffers[0].mDataByteSize / frames;
  f.mBytesPerPacket = f.mBytesPerFrame;
  f.mFramesPerPacket = 1;
  f.mFormatFlags = audio->mNumberBuffers > 1 ? kAudioFormatFlagIsNonInterleaved : 0;
  // A full ring drops the block.
  RBCircularBufferCopyAudioBufferList(&self->buffer_, audio, time, UINT32_MAX, nullptr);
}

OSStatus AGPlaythroughChannel::render(AGAudioPlayable* channel, AGAudioController*, const AudioTimeStamp*,
                                      UInt32 frames, AudioBufferList* audio) {
  auto* self = static_cast<AGPlaythroughChannel*>(channel);
  const AudioStreamBasicDescription* format = &self->ringFormat_;
  // Blocks of another layout (the input changed) cannot be played here.
  for (;;) {
    AudioBufferList* next = RBCircularBufferNextBufferList(&self->buffer_, nullptr);
    if (!next || next->mNumberBuffers == audio->mNumberBuffers) break;
    RBCircularBufferConsumeNextBufferList(&self->buffer_);
  }
  // Still zero until receive() has taken its first block.
  if (format->mBytesPerFrame == 0) return noErr;
  const UInt32 available = RBCircularBufferPeek(&self->buffer_, nullptr, format);
  if (available > frames) {
    // Keep the delay to one render block: play the newest frames.
    UInt32 skip = available - frames;
    RBCircularBufferDequeueBufferListFrames(&self->buffer_, &skip, nullptr, nullptr, format);
  }
  // With 700 frames queued and 512 wanted, 188 are skipped and 512 played. With 300 queued, only
  // the first 300 frames of the output are written.
  UInt32 n = std::min(available, frames);
  RBCircularBufferDequeueBufferListFrames(&self->buffer_, &n, audio, nullptr, format);
  return noErr;
}
