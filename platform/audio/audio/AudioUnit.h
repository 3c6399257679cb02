#pragma once
// An audio unit: a node of a processing graph that renders audio on demand
// (pull model). Units have input and output elements (buses) with stream
// formats, render their output by pulling their inputs (a connection from
// another unit or a render callback), and call render notifications before
// and after each render.
//
// Configuration (formats, element counts, callbacks, connections) happens on
// any non-audio thread and reaches the render thread as an immutable render
// state swapped in atomically (see RenderEpoch): render() never locks or
// allocates. Parameters are single atomics, read once per render.
//
// Calls a unit does not support answer kAudioUnitErr_InvalidProperty (or
// kAudioUnitErr_InvalidParameter, kAudioUnitErr_InvalidElement,
// kAudioUnitErr_InvalidScope, kAudioUnitErr_FormatNotSupported).

#include <atomic>
#include <memory>
#include <vector>

#include "audio/Types.h"

namespace plat {

class AudioGraph;
class RenderEpoch;

enum class Scope : UInt32 { Global = 0, Input = 1, Output = 2 };

// Parameters of the multichannel mixer. Volume, Enable, Pan and the two
// meters exist on each input element; Volume and the two meters on output
// element 0.
struct MixerParam {
  enum : UInt32 { Volume = 0, Enable = 1, Pan = 2, PostAveragePower = 3000, PostPeakHoldLevel = 4000 };
};

class AudioUnit {
 public:
  // The epoch this unit's render cycles run in (its graph's): state that
  // render callbacks read is retired here once replaced.
  RenderEpoch& renderEpoch() const { return *epoch_; }
  virtual ~AudioUnit();
  AudioUnit(const AudioUnit&) = delete;
  AudioUnit& operator=(const AudioUnit&) = delete;

  const AudioComponentDescription& componentDescription() const { return description_; }

  // Allocates what rendering needs; a unit renders only while initialised.
  // Initialising an initialised unit does nothing.
  OSStatus initialize();
  OSStatus uninitialize();
  bool isInitialized() const { return initialized_; }

  // Stream format of an element (input or output scope).
  OSStatus setStreamFormat(Scope scope, UInt32 element, const AudioStreamBasicDescription& format);
  OSStatus getStreamFormat(Scope scope, UInt32 element, AudioStreamBasicDescription* outFormat) const;

  // Largest frame count one render may ask for (default 1024).
  OSStatus setMaximumFramesPerSlice(UInt32 frames);
  UInt32 maximumFramesPerSlice() const { return maxFrames_; }

  OSStatus setElementCount(Scope scope, UInt32 count);

  // Feeds an input element from a callback (outside any graph's wiring).
  OSStatus setRenderCallback(UInt32 inputElement, AURenderCallback callback, void* refCon);

  // Called before (kAudioUnitRender_PreRender set) and after
  // (kAudioUnitRenderAction_PostRender set) every render of this unit. The
  // calls after a render share one set of flags, and what they leave of the
  // output-is-silence bit is what the render's caller sees (a notification
  // that adds audio clears it).
  OSStatus addRenderNotify(AURenderCallback callback, void* refCon);
  OSStatus removeRenderNotify(AURenderCallback callback, void* refCon);

  virtual OSStatus setParameter(UInt32 id, Scope scope, UInt32 element, float value);
  virtual OSStatus getParameter(UInt32 id, Scope scope, UInt32 element, float* outValue) const;

  // I/O unit: enable capture (input scope, element 1) or playback (output
  // scope, element 0), and the input callback that announces captured audio.
  virtual OSStatus setEnableIO(Scope scope, UInt32 element, bool enable);
  virtual OSStatus getEnableIO(Scope scope, UInt32 element, bool* outEnabled) const;
  virtual OSStatus setInputCallback(AURenderCallback callback, void* refCon);
  // The input callback installed now and its user data (null when none).
  virtual OSStatus getInputCallback(AURenderCallback* outCallback, void** outRefCon) const;
  // I/O unit: whether another program hosts it (inter-app audio), and the
  // listeners told of each change, on the thread that made it.
  using PropertyListener = void (*)(void* userData, AudioUnit& unit);
  virtual OSStatus getInterAppConnected(bool* outConnected) const;
  virtual OSStatus addInterAppConnectedListener(PropertyListener listener, void* userData);
  virtual OSStatus removeInterAppConnectedListener(PropertyListener listener, void* userData);

  // Mixer: metering of the post-mix power.
  virtual OSStatus setMeteringMode(bool enabled);

  // Renders `frames` frames of output element `outputElement` into `data`,
  // which must have the element's format and room for the frames. Audio
  // thread; a graph is rendered by one thread at a time.
  OSStatus render(AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp* timeStamp, UInt32 outputElement,
                  UInt32 frames, AudioBufferList* data);

 protected:
  // Where an input element gets its audio.
  struct InputSource {
    enum class Kind : uint8_t { None, Connection, Callback };
    Kind kind = Kind::None;
    AudioUnit* unit = nullptr;
    UInt32 unitOutput = 0;
    AURenderCallback callback = nullptr;
    void* refCon = nullptr;
    bool operator==(const InputSource&) const = default;
  };
  struct Notify {
    AURenderCallback callback;
    void* refCon;
  };
  // What the render thread reads. Immutable once published; subclasses
  // derive from it to add their buffers.
  struct RenderState {
    virtual ~RenderState();
    UInt32 maxFrames = 0;
    std::vector<AudioStreamBasicDescription> inputFormats, outputFormats;
    std::vector<InputSource> sources;
    std::vector<Notify> notifies;
  };

  AudioUnit(const AudioComponentDescription& description, UInt32 inputElements, UInt32 outputElements);

  // Asked by initialize() before anything is allocated; a failure leaves
  // the unit uninitialised.
  virtual OSStatus willInitialize() { return noErr; }
  // Checks a format for an element; the default accepts what the float
  // sample codec supports.
  virtual OSStatus checkFormat(Scope scope, UInt32 element, const AudioStreamBasicDescription& format) const;
  virtual bool elementCountWritable(Scope) const { return false; }
  // Called when the input element count changes (main side).
  virtual void inputCountChanged(UInt32) {}
  // Called after a stream format was stored, before it is published.
  virtual void formatChanged(Scope, UInt32) {}
  // Builds the render state from the configuration (fills the base part
  // with fillRenderState). Returns null with *status set on failure.
  virtual std::unique_ptr<RenderState> makeRenderState(OSStatus* status) const;
  void fillRenderState(RenderState& state) const;
  virtual OSStatus renderOutput(const RenderState& state, AudioUnitRenderActionFlags* ioActionFlags,
                                const AudioTimeStamp* timeStamp, UInt32 outputElement, UInt32 frames,
                                AudioBufferList* data) = 0;

  // Pulls input element `element` into `data` (sized for its format).
  static OSStatus pullInput(const RenderState& state, UInt32 element, AudioUnitRenderActionFlags* ioActionFlags,
                            const AudioTimeStamp* timeStamp, UInt32 frames, AudioBufferList* data);

  // Re-publishes the render state after a configuration change.
  OSStatus republish();
  // Render state of this render cycle (within render() or a device cycle).
  const RenderState* loadRenderState() const;
  RenderEpoch& epoch() const { return *epoch_; }

  // Output units (the I/O unit) are started and stopped by their graph.
  virtual bool isOutputUnit() const { return false; }
  virtual OSStatus startOutput() { return kAudioUnitErr_InvalidProperty; }
  virtual OSStatus stopOutput() { return noErr; }
  virtual bool isOutputRunning() const { return false; }

  std::vector<AudioStreamBasicDescription> inputFormats_, outputFormats_;

 private:
  friend class AudioGraph;
  OSStatus setSource(UInt32 element, const InputSource& source);
  // The formats of a scope's elements; null for the global scope.
  std::vector<AudioStreamBasicDescription>* formatsOf(Scope scope);
  const std::vector<AudioStreamBasicDescription>* formatsOf(Scope scope) const;

  AudioComponentDescription description_;
  RenderEpoch* epoch_ = nullptr;  // the owning graph's
  std::shared_ptr<RenderEpoch> ownEpoch_;
  std::vector<InputSource> sources_;
  std::vector<Notify> notifies_;
  UInt32 maxFrames_ = 1024;
  bool initialized_ = false;
  std::atomic<const RenderState*> live_{nullptr};
};

// The default stream format of new units: 32-bit float, non-interleaved,
// stereo, 44100 Hz.
AudioStreamBasicDescription defaultUnitFormat();

}  // namespace plat
