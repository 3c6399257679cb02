/*
 * Keeps a unit's configuration in plain members and hands the render thread a separate copy of it.
 * The setters here check their arguments, change the members and end in republish(), which builds
 * a fresh RenderState and swaps it into live_; before initialize() that last step does nothing, so
 * configuration simply accumulates. render() loads the published copy, runs the notifications
 * around the subclass's renderOutput(), and pullInput() carries the request upstream, either into
 * another unit's render() or into a callback. Replaced copies go to the epoch, since a render in
 * progress may still be reading them.
 */
#include "audio/AudioUnit.h"

#include <algorithm>
#include <utility>

#include "audio/PcmSamples.h"
#include "audio/RenderEpoch.h"

namespace plat {

AudioStreamBasicDescription defaultUnitFormat() {
  return makeLinearPCMFormat(44100.0, 2, 32, kAudioFormatFlagsNativeFloatPacked | kAudioFormatFlagIsNonInterleaved);
}

// Virtual because states are deleted through pointers to this base while subclasses publish
// derived ones holding their buffers.
AudioUnit::RenderState::~RenderState() = default;

// Every input element starts with a format and an empty source. The two vectors must keep the same
// length: pullInput() checks the element against the sources and then indexes the formats with it.
AudioUnit::AudioUnit(const AudioComponentDescription& description, UInt32 inputElements, UInt32 outputElements)
    : inputFormats_(inputElements, defaultUnitFormat()),
      outputFormats_(outputElements, defaultUnitFormat()),
      description_(description),
      ownEpoch_(std::make_shared<RenderEpoch>()),
      sources_(inputElements) {
  // A unit outside any graph still needs an epoch to render in and retire to, so it starts with
  // its own.
  epoch_ = ownEpoch_.get();
}

// Deletes the live state directly instead of retiring it, which is why no render may be in
// progress here.
AudioUnit::~AudioUnit() {
  // The owner guarantees that nothing renders any more.
  delete live_.exchange(nullptr);
}

OSStatus AudioUnit::initialize() {
  if (initialized_) return noErr;
  // Runs before any state changes, so a refusal leaves nothing to undo.
  if (const OSStatus status = willInitialize(); status != noErr) return status;
  // Must be set before republish(), which returns noErr without building anything while the flag
  // is false. If building fails the flag is cleared again, and live_ is still null.
  initialized_ = true;
  const OSStatus status = republish();
  if (status != noErr) initialized_ = false;
  return status;
}

OSStatus AudioUnit::getInterAppConnected(bool*) const { return kAudioUnitErr_InvalidProperty; }
OSStatus AudioUnit::addInterAppConnectedListener(PropertyListener, void*) { return kAudioUnitErr_InvalidProperty; }
OSStatus AudioUnit::removeInterAppConnectedListener(PropertyListener, void*) { return kAudioUnitErr_InvalidProperty; }

OSStatus AudioUnit::uninitialize() {
  if (!initialized_) return noErr;
  initialized_ = false;
  // From this swap on, a render that loads the state finds null and answers
  // kAudioUnitErr_Uninitialized; one that loaded it earlier finishes on the old copy.
  epoch_->retire(std::unique_ptr<const RenderState>(live_.exchange(nullptr, std::memory_order_seq_cst)));
  return noErr;
}

OSStatus AudioUnit::republish() {
  if (!initialized_) return noErr;
  OSStatus status = noErr;
  // Built completely before the swap, so on failure the previously published state stays in use.
  std::unique_ptr<RenderState> state = makeRenderState(&status);
  if (!state) return status != noErr ? status : kAudioUnitErr_FailedInitialization;
  // seq_cst: ordered against the render side's epoch bump (RenderEpoch).
  const RenderState* old = live_.exchange(state.release(), std::memory_order_seq_cst);
  epoch_->retire(std::unique_ptr<const RenderState>(old));
  return noErr;
}

// Call it inside a RenderEpochScope, as render() does; the pointer must not be kept beyond that
// scope.
const AudioUnit::RenderState* AudioUnit::loadRenderState() const { return live_.load(std::memory_order_seq_cst); }

std::unique_ptr<AudioUnit::RenderState> AudioUnit::makeRenderState(OSStatus*) const {
  auto state = std::make_unique<RenderState>();
  fillRenderState(*state);
  return state;
}

// Copies the vectors, so later setter calls can resize or edit the members without touching what a
// render reads. Sources are copied with their raw unit pointers, so a connected unit must outlive
// the states that name it.
void AudioUnit::fillRenderState(RenderState& state) const {
  state.maxFrames = maxFrames_;
  state.inputFormats = inputFormats_;
  state.outputFormats = outputFormats_;
  state.sources = sources_;
  state.notifies = notifies_;
}

OSStatus AudioUnit::checkFormat(Scope, UInt32, const AudioStreamBasicDescription& format) const {
  return pcmFormatSupported(format) ? noErr : kAudioUnitErr_FormatNotSupported;
}

const std::vector<AudioStreamBasicDescription>* AudioUnit::formatsOf(Scope scope) const {
  if (scope == Scope::Input) return &inputFormats_;
  if (scope == Scope::Output) return &outputFormats_;
  return nullptr;
}

std::vector<AudioStreamBasicDescription>* AudioUnit::formatsOf(Scope scope) {
  // The object is non-const here, so the cast merely removes the const that as_const added.
  return const_cast<std::vector<AudioStreamBasicDescription>*>(std::as_const(*this).formatsOf(scope));
}

OSStatus AudioUnit::setStreamFormat(Scope scope, UInt32 element, const AudioStreamBasicDescription& format) {
  std::vector<AudioStreamBasicDescription>* formats = formatsOf(scope);
  if (!formats) return kAudioUnitErr_InvalidScope;
  if (element >= formats->size()) return kAudioUnitErr_InvalidElement;
  const OSStatus status = checkFormat(scope, element, format);
  if (status != noErr) return status;
  (*formats)[element] = format;
  // Comes before republish() so that whatever a subclass adjusts in response is already in place
  // when makeRenderState() runs.
  formatChanged(scope, element);
  return republish();
}

OSStatus AudioUnit::getStreamFormat(Scope scope, UInt32 element, AudioStreamBasicDescription* outFormat) const {
  const std::vector<AudioStreamBasicDescription>* formats = formatsOf(scope);
  if (!formats) return kAudioUnitErr_InvalidScope;
  if (element >= formats->size()) return kAudioUnitErr_InvalidElement;
  if (!outFormat) return kAudio_ParamError;
  *outFormat = (*formats)[element];
  return noErr;
}

OSStatus AudioUnit::setMaximumFramesPerSlice(UInt32 frames) {
  if (frames == 0 || frames > 65536) return kAudioUnitErr_InvalidPropertyValue;
  maxFrames_ = frames;
  return republish();
}

OSStatus AudioUnit::setElementCount(Scope scope, UInt32 count) {
  if (scope != Scope::Input && scope != Scope::Output) return kAudioUnitErr_InvalidScope;
  if (!elementCountWritable(scope)) return kAudioUnitErr_PropertyNotWritable;
  if (count == 0 || count > 128) return kAudioUnitErr_InvalidPropertyValue;
  if (scope == Scope::Input) {
    // New elements inherit the last element's format and have no source: going from 2 to 4 gives
    // elements 2 and 3 the format of element 1. Shrinking drops the highest elements along with
    // their sources.
    inputFormats_.resize(count, inputFormats_.empty() ? defaultUnitFormat() : inputFormats_.back());
    sources_.resize(count);
    inputCountChanged(count);
  } else {
    outputFormats_.resize(count, outputFormats_.empty() ? defaultUnitFormat() : outputFormats_.back());
  }
  return republish();
}

OSStatus AudioUnit::setRenderCallback(UInt32 inputElement, AURenderCallback callback, void* refCon) {
  // A null callback leaves the kind at None, so passing null clears the element, whatever fed it
  // before.
  InputSource source;
  if (callback) {
    source.kind = InputSource::Kind::Callback;
    source.callback = callback;
    source.refCon = refCon;
  }
  return setSource(inputElement, source);
}

OSStatus AudioUnit::setSource(UInt32 element, const InputSource& source) {
  if (element >= sources_.size()) return kAudioUnitErr_InvalidElement;
  // Setting the same source again avoids building and retiring a state for nothing.
  if (sources_[element] == source) return noErr;
  sources_[element] = source;
  return republish();
}

OSStatus AudioUnit::addRenderNotify(AURenderCallback callback, void* refCon) {
  if (!callback) return kAudio_ParamError;
  // Duplicates are kept: a pair added twice is called twice per render and needs two removals.
  notifies_.push_back({callback, refCon});
  return republish();
}

OSStatus AudioUnit::removeRenderNotify(AURenderCallback callback, void* refCon) {
  auto it = std::find_if(notifies_.begin(), notifies_.end(),
                         [&](const Notify& n) { return n.callback == callback && n.refCon == refCon; });
  // Removing a pair that was never added counts as success.
  if (it == notifies_.end()) return noErr;
  notifies_.erase(it);
  return republish();
}

OSStatus AudioUnit::setParameter(UInt32, Scope, UInt32, float) { return kAudioUnitErr_InvalidParameter; }
OSStatus AudioUnit::getParameter(UInt32, Scope, UInt32, float*) const { return kAudioUnitErr_InvalidParameter; }
OSStatus AudioUnit::setEnableIO(Scope, UInt32, bool) { return kAudioUnitErr_InvalidProperty; }
OSStatus AudioUnit::getEnableIO(Scope, UInt32, bool*) const { return kAudioUnitErr_InvalidProperty; }
OSStatus AudioUnit::setInputCallback(AURenderCallback, void*) { return kAudioUnitErr_InvalidProperty; }
OSStatus AudioUnit::getInputCallback(AURenderCallback*, void**) const { return kAudioUnitErr_InvalidProperty; }
OSStatus AudioUnit::setMeteringMode(bool) { return kAudioUnitErr_InvalidProperty; }

OSStatus AudioUnit::render(AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp* timeStamp,
                           UInt32 outputElement, UInt32 frames, AudioBufferList* data) {
  // Entered before the state is loaded, so that a state swapped out meanwhile is not freed under
  // this render. The checks below use the loaded copy, not the members, which another thread may
  // be changing.
  RenderEpochScope scope(*epoch_);
  const RenderState* state = loadRenderState();
  if (!state) return kAudioUnitErr_Uninitialized;
  if (outputElement >= state->outputFormats.size()) return kAudioUnitErr_InvalidElement;
  if (frames > state->maxFrames) return kAudioUnitErr_TooManyFramesToProcess;
  const AudioStreamBasicDescription& format = state->outputFormats[outputElement];
  if (!pcmListFits(format, data, frames)) return kAudio_ParamError;
  AudioTimeStamp zeroTime;
  if (!timeStamp) timeStamp = &zeroTime;
  AudioUnitRenderActionFlags localFlags = 0;
  if (!ioActionFlags) ioActionFlags = &localFlags;

  pcmSetByteSizes(format, data, frames);
  for (const Notify& n : state->notifies) {
    // Each notification gets its own copy of the flags, so what it changes here reaches neither
    // renderOutput() nor the next one. Its return value is ignored.
    AudioUnitRenderActionFlags flags = *ioActionFlags | kAudioUnitRenderAction_PreRender;
    n.callback(n.refCon, &flags, timeStamp, outputElement, frames, data);
  }
  const OSStatus status = renderOutput(*state, ioActionFlags, timeStamp, outputElement, frames, data);
  if (state->notifies.empty()) return status;
  // One copy is shared by all post-render calls, which run even when rendering failed. Just the
  // silence bit is carried back: if renderOutput() set it and a notification clears it, the caller
  // sees it cleared, while the PostRender bits stay out of the caller's flags.
  AudioUnitRenderActionFlags flags = *ioActionFlags | kAudioUnitRenderAction_PostRender;
  if (status != noErr) flags |= kAudioUnitRenderAction_PostRenderError;
  for (const Notify& n : state->notifies) n.callback(n.refCon, &flags, timeStamp, outputElement, frames, data);
  *ioActionFlags = (*ioActionFlags & ~kAudioUnitRenderAction_OutputIsSilence) |
                   (flags & kAudioUnitRenderAction_OutputIsSilence);
  return status;
}

OSStatus AudioUnit::pullInput(const RenderState& state, UInt32 element, AudioUnitRenderActionFlags* ioActionFlags,
                              const AudioTimeStamp* timeStamp, UInt32 frames, AudioBufferList* data) {
  if (element >= state.sources.size()) return kAudioUnitErr_InvalidElement;
  const InputSource& source = state.sources[element];
  pcmSetByteSizes(state.inputFormats[element], data, frames);
  switch (source.kind) {
    case InputSource::Kind::Connection:
      // The upstream unit loads its own state and applies its own frame limit and format check, so
      // its maximum must also cover this frame count.
      return source.unit->render(ioActionFlags, timeStamp, source.unitOutput, frames, data);
    case InputSource::Kind::Callback:
      return source.callback(source.refCon, ioActionFlags, timeStamp, element, frames, data);
    case InputSource::Kind::None:
      break;
  }
  // With no source the samples in the buffers are left as they were; the caller decides what to do
  // about them.
  return kAudioUnitErr_NoConnection;
}

}  // namespace plat
