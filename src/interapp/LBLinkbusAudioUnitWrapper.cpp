/*
 * Sits between an app's audio unit and the inter-app ports: after each render cycle it sends out
 * what the unit played, and puts received or filtered audio into the unit's buffers. The control
 * side follows the unit's formats and the connections, and adds or removes callbacks to match. The
 * audio side is renderNotify, which handles input and output by element, and inputCallback, which
 * stands in for the app's own input callback while input is connected. The two sides share atomics
 * and saved callback pointers. Whatever the audio side may still be using is first unhooked, then
 * waited for through a render epoch, and only then changed or freed.
 */
#include "interapp/LBLinkbusAudioUnitWrapper.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/AudioSession.h"
#include "audio/AudioUnit.h"
#include "audio/RenderEpoch.h"
#include "foundation/ApplicationNotifications.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "interapp/LBFilterPort.h"
#include "interapp/LBInputPort.h"
#include "interapp/LBLinkbus.h"
#include "interapp/LBMixerBuffer.h"
#include "interapp/LBOutputPort.h"
#include "interapp/LBPort.h"
#include "interapp/LBRealTimeLog.h"
#include "interapp/internal/LBSameFormat.h"

namespace {

// The sample time stamped on what the wrapper's input callback hands to
// apps: one running count for the process (audio threads only).
std::atomic<double> runningSampleTime{0.0};

constexpr const char* kRouteChangeAction = "configureClientFormats";

// The line comes from the caller because __LINE__ written in here would give this function's own
// line for every failure.
void logStatus(OSStatus status, const char* operation, int line) {
  LBRealTimeLogStatus(status, operation, __FILE__, line);
}

// Clears as many bytes as each buffer's size states at that moment, so it has to run while the
// sizes are still the unit's own. Buffers without memory are passed over.
void zero(AudioBufferList* list) {
  for (UInt32 b = 0; b < list->mNumberBuffers; ++b)
    if (list->mBuffers[b].mData) std::memset(list->mBuffers[b].mData, 0, list->mBuffers[b].mDataByteSize);
}

// The filter mixer's source: a filter port's output, always ready.
UInt32 peekFilter(void*, AudioTimeStamp*, void*) { return LBMixerBufferUnlimited; }

// The mixer hands back as `source` the port it was registered with, which is why the cast holds.
// With a null list nothing is rendered.
void renderFilter(void* source, UInt32 frames, AudioBufferList* audio, void*) {
  if (audio) LBFilterPortGetOutput(static_cast<LBFilterPort*>(source), audio, frames, nullptr);
}

}  // namespace

// The unit is adopted last, since that step already reads the formats into both ports and may
// install callbacks that run on the audio thread at once.
LBLinkbusAudioUnitWrapper::LBLinkbusAudioUnitWrapper(LBLinkbusController* controller, plat::AudioUnit* audioUnit,
                                                     std::shared_ptr<LBOutputPort> output,
                                                     std::shared_ptr<LBInputPort> input)
    : controller_(controller),
      output_(std::move(output)),
      input_(std::move(input)),
      renderEpoch_(std::make_unique<plat::RenderEpoch>()) {
  // Without this first reading inputCallback would depend on the member's initial length until the
  // app next becomes active.
  readIOBufferLength();
  if (input_) input_->setReceiveMixedAudio(true);
  const OSStatus status = plat::AudioSession::shared().addPropertyListener(
      plat::AudioSessionProperty::AudioRouteChange, &LBLinkbusAudioUnitWrapper::routeChanged, this);
  if (status != noErr) logStatus(status, "AudioSessionAddPropertyListener", __LINE__);
  plat::NotificationCenter& center = plat::NotificationCenter::defaultCenter();
  center.addObserver(
      this, [this](const plat::Notification&) { appDidEnterForeground(); },
      plat::UIApplicationDidBecomeActiveNotification);
  // Passing the controller limits this to notifications posted by it.
  center.addObserver(
      this, [this](const plat::Notification&) { connectionsChanged(); }, LBConnectionsChangedNotification,
      controller_);
  setAudioUnit(audioUnit);
}

// The order matters: sources of new calls go first, then the unit, then the objects a render could
// have reached.
LBLinkbusAudioUnitWrapper::~LBLinkbusAudioUnitWrapper() {
  // Removed before the cancel below, so that a later route change cannot queue another request for
  // an object being destroyed.
  plat::AudioSession::shared().removePropertyListener(plat::AudioSessionProperty::AudioRouteChange,
                                                      &LBLinkbusAudioUnitWrapper::routeChanged, this);
  // A delayed request from routeChanged holds a bare pointer to this object, so none may stay
  // pending.
  plat::RunLoop::main().cancelPreviousPerformRequests(this);
  setAudioUnit(nullptr);
  plat::NotificationCenter::defaultCenter().removeObserver(this);
  if (input_) input_->setAudioInputBlock({});
  // No render reaches the wrapper any more (setAudioUnit waited), so the
  // filter mixer can go.
  publishedMixer_.store(nullptr, std::memory_order_seq_cst);
  filterPortsMixer_.reset();
}

// For example, 256 frames at 44100 Hz arrive as about 0.005805 s, and the product is about
// 255.999995: rounding gives 256, truncating would give 255.
void LBLinkbusAudioUnitWrapper::readIOBufferLength() {
  const plat::AudioSession& session = plat::AudioSession::shared();
  const float duration = session.currentBufferDuration();
  const double rate = session.currentSampleRate();
  // Rounded: the duration comes as single-precision seconds, a hair under
  // the buffer's true length, which truncating would cut to one frame less.
  const double frames = std::round(double(duration) * rate);
  // A duration or rate of zero gives 0 frames, which fails the test, as does a NaN, and the last
  // good length stays in use.
  if (frames >= 1 && frames <= double(INT32_MAX)) ioBufferLength_.store(int32_t(frames), std::memory_order_relaxed);
}

void LBLinkbusAudioUnitWrapper::appDidEnterForeground() { readIOBufferLength(); }

// Only queues the work: the formats are read again on the main run loop once the delay has passed,
// not inside the session's listener.
void LBLinkbusAudioUnitWrapper::routeChanged(void* userData, const plat::AudioSessionChange&) {
  auto* self = static_cast<LBLinkbusAudioUnitWrapper*>(userData);
  plat::RunLoop::main().performAfterDelay(
      kRouteChangeDelay, self, [self] { self->configureClientFormats(); }, kRouteChangeAction);
}

// The old unit is left completely before the pointer changes, because leaveAudioUnit works on
// `audioUnit_`. For the new one the formats come before the callbacks, so that replaceInput finds
// a frame size when it first runs. Null just detaches.
void LBLinkbusAudioUnitWrapper::setAudioUnit(plat::AudioUnit* unit) {
  if (audioUnit_) leaveAudioUnit();
  audioUnit_ = unit;
  if (!unit) return;
  configureClientFormats();
  configureAudioUnit();
}

// Undoes on the unit only what the two flags say was installed, then waits out the running cycle.
// After that the unit makes no further calls into this object.
void LBLinkbusAudioUnitWrapper::leaveAudioUnit() {
  plat::AudioUnit* unit = audioUnit_;
  if (setRenderCallback_) {
    const OSStatus status = unit->removeRenderNotify(&LBLinkbusAudioUnitWrapper::renderNotify, this);
    if (status != noErr) logStatus(status, "AudioUnitRemoveRenderNotify", __LINE__);
    setRenderCallback_ = false;
  }
  if (interceptedRecordCallback_) giveBackInputCallback();
  // A cycle that loaded the unit's state before the changes may still be
  // about to call the wrapper; the unit's epoch spans the whole cycle.
  unit->renderEpoch().waitForRunningCycle();
  isReceiving_.store(false, std::memory_order_relaxed);
}

// The saved callback and its refCon are deliberately left in place, since an inputCallback already
// under way may still read them. Only a later interception overwrites them, and by then the wait
// below has passed.
void LBLinkbusAudioUnitWrapper::giveBackInputCallback() {
  const OSStatus status = audioUnit_->setInputCallback(priorInputCallback_, priorInputRefCon_);
  if (status != noErr) logStatus(status, "AudioUnitSetProperty(kAudioOutputUnitProperty_SetInputCallback)", __LINE__);
  interceptedRecordCallback_ = false;
  // The wrapper's callback reads the app's; it must be done before that
  // can be written again.
  audioUnit_->renderEpoch().waitForRunningCycle();
}

// Runs when a unit is adopted and after a route change. Element 0 gives the format for the output
// port, element 1 the one for the input port. A failure on element 0 is logged and does not keep
// element 1 from being read.
void LBLinkbusAudioUnitWrapper::configureClientFormats() {
  if (!audioUnit_) return;
  OSStatus status = audioUnit_->getStreamFormat(plat::Scope::Output, 0, &outputAudioDescription_);
  if (status != noErr) {
    // A sample rate of 0 is not passed on, and an unchanged format is not set again.
    logStatus(status, "AudioUnitGetProperty(kAudioUnitProperty_StreamFormat)", __LINE__);
  } else if (output_ && outputAudioDescription_.mSampleRate != 0 &&
             !LBSameFormat(output_->clientFormat(), outputAudioDescription_)) {
    output_->setClientFormat(outputAudioDescription_);
  }
  if (!input_) return;
  AudioStreamBasicDescription format{};
  status = audioUnit_->getStreamFormat(plat::Scope::Output, 1, &format);
  if (status != noErr) {
    logStatus(status, "AudioUnitGetProperty(kAudioUnitProperty_StreamFormat)", __LINE__);
    return;
  }
  // The audio thread never reads this struct, which could be half written at the time. It uses the
  // separate atomics stored below.
  inputAudioDescription_ = format;
  inputBytesPerFrame_.store(format.mBytesPerFrame, std::memory_order_relaxed);
  inputChannels_.store(format.mChannelsPerFrame, std::memory_order_relaxed);
  inputNonInterleaved_.store(format.mFormatFlags & kAudioFormatFlagIsNonInterleaved, std::memory_order_relaxed);
  if (!LBSameFormat(input_->clientFormat(), format)) input_->setClientFormat(format);
}

// Brings the unit's callbacks in line with the present connections. It can be called repeatedly:
// each flag records what is installed, so an unchanged state installs nothing twice.
void LBLinkbusAudioUnitWrapper::configureAudioUnit() {
  if (!audioUnit_) return;
  bool filterConnected = false;
  for (const auto& slot : filterPorts_) {
    LBFilterPort* port = slot.load(std::memory_order_seq_cst);
    if (port && LBFilterPortIsConnected(port)) filterConnected = true;
  }
  const bool inputConnected = input_ && input_->isConnected();
  const bool active = filterConnected || (output_ && output_->isConnected()) || inputConnected;
  // One connected port of any kind is enough to need the render callback. The flag changes only on
  // success, so a failed add or remove is tried again at the next call.
  if (active && !setRenderCallback_) {
    const OSStatus status = audioUnit_->addRenderNotify(&LBLinkbusAudioUnitWrapper::renderNotify, this);
    if (status != noErr) logStatus(status, "AudioUnitAddRenderNotify", __LINE__);
    else setRenderCallback_ = true;
  } else if (!active && setRenderCallback_) {
    const OSStatus status = audioUnit_->removeRenderNotify(&LBLinkbusAudioUnitWrapper::renderNotify, this);
    if (status != noErr) logStatus(status, "AudioUnitRemoveRenderNotify", __LINE__);
    else setRenderCallback_ = false;
  }

  if (inputConnected) {
    // Set even if the app has no input callback: an app that renders the input element by itself
    // still gets its audio replaced in renderNotify.
    isReceiving_.store(true, std::memory_order_relaxed);
    // Asking the unit again now would return the wrapper's own callback, and saving that as the
    // app's would make inputCallback call itself.
    if (interceptedRecordCallback_) return;
    AURenderCallback callback = nullptr;
    void* refCon = nullptr;
    OSStatus status = audioUnit_->getInputCallback(&callback, &refCon);
    if (status != noErr) {
      logStatus(status, "AudioUnitGetProperty(kAudioOutputUnitProperty_SetInputCallback)", __LINE__);
      return;
    }
    if (!callback) return;  // the app records nothing through a callback
    // Stored before the swap, because the unit may call inputCallback as soon as it is set.
    priorInputCallback_ = callback;
    priorInputRefCon_ = refCon;
    status = audioUnit_->setInputCallback(&LBLinkbusAudioUnitWrapper::inputCallback, this);
    if (status != noErr) logStatus(status, "AudioUnitSetProperty(kAudioOutputUnitProperty_SetInputCallback)", __LINE__);
    interceptedRecordCallback_ = true;
  } else {
    isReceiving_.store(false, std::memory_order_relaxed);
    if (interceptedRecordCallback_) giveBackInputCallback();
  }
}

// Returns false for null, for a port already present and when all slots are taken. The port is not
// owned, so it must be removed before it is destroyed.
bool LBLinkbusAudioUnitWrapper::addFilterPort(LBFilterPort* port) {
  if (!port) return false;
  int free = -1;
  for (int i = 0; i < kMaxFilterPorts; ++i) {
    LBFilterPort* slotted = filterPorts_[i].load(std::memory_order_relaxed);
    if (slotted == port) return false;
    // The first empty slot is only remembered; the scan goes on because the same port may sit in a
    // later one.
    if (!slotted && free < 0) free = i;
  }
  if (free < 0) return false;
  // Formatted before the render thread can see it.
  if (!LBSameFormat(port->audioOutputClientFormat(), outputAudioDescription_))
    port->setAudioOutputClientFormat(outputAudioDescription_);
  filterPorts_[free].store(port, std::memory_order_seq_cst);
  // One port is rendered directly by playOutput, so a mixer exists only from the second on. Adding
  // A makes none, adding B builds one with both A and B, and adding C registers only C.
  if (filterPortCount() >= 2) {
    if (!filterPortsMixer_) {
      auto mixer = std::make_unique<LBMixerBuffer>(outputAudioDescription_);
      for (const auto& slot : filterPorts_)
        if (LBFilterPort* p = slot.load(std::memory_order_relaxed))
          mixer->setRenderCallback(&renderFilter, &peekFilter, this, p);
      filterPortsMixer_ = std::move(mixer);
      // Published after every source is registered, so the audio thread never meets a half-built
      // mixer.
      publishedMixer_.store(filterPortsMixer_.get(), std::memory_order_seq_cst);
    } else {
      filterPortsMixer_->setRenderCallback(&renderFilter, &peekFilter, this, port);
    }
  }
  connectionsChanged();
  return true;
}

// Main-side counterpart of addFilterPort. When it returns, no render of this wrapper can still
// reach the port, so the caller may destroy it. An unknown or null port changes no slot.
void LBLinkbusAudioUnitWrapper::removeFilterPort(LBFilterPort* port) {
  bool found = false;
  for (auto& slot : filterPorts_) {
    if (port && slot.load(std::memory_order_relaxed) == port) {
      slot.store(nullptr, std::memory_order_seq_cst);
      found = true;
    }
  }
  std::unique_ptr<LBMixerBuffer> dropped;
  if (found && filterPortsMixer_) {
    // The slot is already cleared, so this counts the ports that remain: going from three to two
    // keeps the mixer, going from two to one retires it.
    if (filterPortCount() > 1) {
      // Returns once the mixer's running dequeue, if any, is done with it.
      filterPortsMixer_->unregisterSource(port);
    } else {
      publishedMixer_.store(nullptr, std::memory_order_seq_cst);
      // Moved rather than freed, since a running render may have loaded the pointer just before it
      // was cleared.
      dropped = std::move(filterPortsMixer_);
    }
  }
  // A render that loaded the slot or the mixer before they were cleared
  // may still be running; once it is done, none can reach either.
  if (found) renderEpoch_->waitForRunningCycle();
  // Only after the wait above may the mixer's memory go.
  dropped.reset();
  connectionsChanged();
}

int LBLinkbusAudioUnitWrapper::filterPortCount() const {
  int count = 0;
  for (const auto& slot : filterPorts_)
    if (slot.load(std::memory_order_relaxed)) ++count;
  return count;
}

// --- Audio thread ---------------------------------------------------------

OSStatus LBLinkbusAudioUnitWrapper::renderNotify(void* refCon, AudioUnitRenderActionFlags* ioActionFlags,
                                                 const AudioTimeStamp* timeStamp, UInt32 element, UInt32 frames,
                                                 AudioBufferList* ioData) {
  // The unit calls this before and after rendering; only the call after it finds finished audio in
  // the buffers.
  if (!(*ioActionFlags & kAudioUnitRenderAction_PostRender) || !ioData) return noErr;
  auto* self = static_cast<LBLinkbusAudioUnitWrapper*>(refCon);
  // Marks this render as running for as long as the function lasts, which is what removeFilterPort
  // waits on.
  plat::RenderEpochScope scope(*self->renderEpoch_);
  if (element == 1) {
    if (self->isReceiving_.load(std::memory_order_relaxed)) self->replaceInput(frames, ioData);
  } else if (element == 0) {
    self->playOutput(ioActionFlags, timeStamp, frames, ioData);
  }
  return noErr;
}

// Overwrites what the unit recorded with the audio received from other programs. The buffers are
// cleared first, so if fewer than n frames arrive the rest is silence and not the recorded sound.
void LBLinkbusAudioUnitWrapper::replaceInput(UInt32 frames, AudioBufferList* ioData) {
  if (ioData->mNumberBuffers == 0) return;
  // Taken before receiving, which rewrites the byte sizes to what came; the last loop puts it
  // back.
  const UInt32 size = ioData->mBuffers[0].mDataByteSize;
  const UInt32 bytesPerFrame = inputBytesPerFrame_.load(std::memory_order_relaxed);
  // Zero until a format has been read, and it is the divisor below.
  if (bytesPerFrame == 0) return;
  // Never more than the buffer holds: 512 frames asked for with 1024 bytes at 4 bytes a frame
  // gives 256.
  const UInt32 n = std::min(frames, size / bytesPerFrame);
  zero(ioData);
  if (useLowLatencyInputStream()) {
    LBInputPortReceiveLive(input_.get(), ioData, n, nullptr);
  } else {
    UInt32 got = n;
    LBInputPortReceive(input_.get(), nullptr, ioData, &got, nullptr, nullptr);
  }
  for (UInt32 b = 0; b < ioData->mNumberBuffers; ++b) ioData->mBuffers[b].mDataByteSize = size;
}

// Works in a fixed order: the app's sound is sent first, then silenced if the destination plays
// it, and finally replaced by the filters' output if any filter port is connected.
void LBLinkbusAudioUnitWrapper::playOutput(AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp* timeStamp,
                                           UInt32 frames, AudioBufferList* ioData) {
  bool silenced = false;
  LBOutputPort* output = output_.get();
  if (output) {
    // Has to come before any clearing, or the destination would be sent silence.
    LBOutputPortSendAudio(output, ioData, frames, timeStamp, nullptr);
    if (LBOutputPortGetConnectedPortAttributes(output) & LBPortAttributePlaysLiveAudio) {
      zero(ioData);
      silenced = true;
    }
  }
  // The search stops at the first connected port. That port is played alone only when no mixer is
  // published; otherwise the mixer draws on all registered ports.
  LBFilterPort* connected = nullptr;
  for (const auto& slot : filterPorts_) {
    LBFilterPort* port = slot.load(std::memory_order_seq_cst);
    if (port && LBFilterPortIsConnected(port)) {
      connected = port;
      break;
    }
  }
  if (!connected) return;
  if (!silenced) zero(ioData);
  // The filters' output comes in what they deliver; the unit's list keeps
  // its sizes for whoever reads it after.
  constexpr UInt32 kMaxBuffers = 64;
  UInt32 sizes[kMaxBuffers];
  const UInt32 buffers = std::min(ioData->mNumberBuffers, kMaxBuffers);
  // Kept on the stack, so the audio thread allocates nothing.
  for (UInt32 b = 0; b < buffers; ++b) sizes[b] = ioData->mBuffers[b].mDataByteSize;
  // Loaded once into a local, so the test and the use see the same mixer even if removeFilterPort
  // clears the pointer in between.
  if (LBMixerBuffer* mixer = publishedMixer_.load(std::memory_order_seq_cst)) {
    UInt32 got = frames;
    LBMixerBufferDequeue(mixer, ioData, &got, nullptr);
  } else {
    LBFilterPortGetOutput(connected, ioData, frames, nullptr);
  }
  for (UInt32 b = 0; b < buffers; ++b) ioData->mBuffers[b].mDataByteSize = sizes[b];
  *ioActionFlags &= ~kAudioUnitRenderAction_OutputIsSilence;
}

// Calls the app's input callback in place of the unit, once for each full buffer of received
// audio. When the app then renders the input element, renderNotify puts the received audio into
// its buffers, and that takes the frames off the queue peeked at here.
OSStatus LBLinkbusAudioUnitWrapper::inputCallback(void* refCon, AudioUnitRenderActionFlags*,
                                                  const AudioTimeStamp*, UInt32, UInt32 frames, AudioBufferList*) {
  auto* self = static_cast<LBLinkbusAudioUnitWrapper*>(refCon);
  plat::RenderEpochScope scope(*self->renderEpoch_);
  const AURenderCallback appCallback = self->priorInputCallback_;
  if (!appCallback) return noErr;
  const int32_t length = self->ioBufferLength();
  // A length of 0 would satisfy the loop's test with nothing queued.
  if (length < 1) return noErr;

  // A list of the input format's shape without memory: the app's render of
  // the input element brings its own (or the unit's).
  alignas(AudioBufferList) unsigned char storage[audioBufferListSize(2)];
  auto* list = reinterpret_cast<AudioBufferList*>(storage);
  // Limited to two because the storage above has room for two buffers. Stereo gives two
  // one-channel buffers when non-interleaved and one two-channel buffer when interleaved.
  const UInt32 channels = std::min<UInt32>(self->inputChannels_.load(std::memory_order_relaxed), 2);
  const bool nonInterleaved = self->inputNonInterleaved_.load(std::memory_order_relaxed);
  list->mNumberBuffers = nonInterleaved ? channels : 1;
  const UInt32 channelsPerBuffer = nonInterleaved ? 1 : channels;

  const bool lowLatency = self->useLowLatencyInputStream();
  AudioTimeStamp stamp{};
  UInt32 available = lowLatency ? frames : LBInputPortPeek(self->input_.get(), &stamp);
  // With 600 frames queued and a length of 256, an app that reads each buffer is called twice, and
  // the remaining 88 wait for a later cycle.
  while (available >= UInt32(length)) {
    const UInt32 n = UInt32(length);
    const double sampleTime = runningSampleTime.load(std::memory_order_relaxed);
    // Replaces only the sample time, so that it runs on without gaps over all calls; the other
    // fields stay as the peek left them.
    stamp.mSampleTime = sampleTime;
    stamp.mFlags |= kAudioTimeStampSampleTimeValid;
    runningSampleTime.store(sampleTime + n, std::memory_order_relaxed);
    // Set up anew on each pass, since the app may have put its own memory and sizes into the list
    // during the previous call.
    for (UInt32 b = 0; b < list->mNumberBuffers; ++b) list->mBuffers[b] = {channelsPerBuffer, 0, nullptr};
    AudioUnitRenderActionFlags flags = kInputCallbackActionFlags;
    appCallback(self->priorInputRefCon_, &flags, &stamp, 0, n, list);
    // The live path is not measured by the mixed queue, so it gets at most one call per cycle.
    if (lowLatency) break;
    const UInt32 left = LBInputPortPeek(self->input_.get(), &stamp);
    // An app that took nothing would be called for ever.
    if (left >= available) break;
    available = left;
  }
  return noErr;
}
