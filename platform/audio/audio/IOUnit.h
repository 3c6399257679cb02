#pragma once
// The I/O unit: the graph's output node and the bridge to the device.
//
// Element 1 is the capture side: enable it with setEnableIO(Input, 1, true),
// choose the format in which captured audio is delivered on output scope
// element 1, and install an input callback; in each device cycle the
// callback is told that `frames` frames were captured and fetches them with
// render(..., 1, frames, list) into a list of that format (a callback that
// asks for more than was captured gets silence after the captured frames,
// and after the cycle's end). Element 0 is the
// playback side: input scope element 0 is the format the app renders in; its
// source is a graph connection or a render callback. Input scope element 1
// and output scope element 0 are the hardware formats (read-only).
//
// Client formats must have the hardware rate (the session's current rate).

#include <vector>

#include "audio/AudioUnit.h"

namespace plat {

class AudioDevice;
struct AudioBackend;
class JackConnections;

class IOUnit final : public AudioUnit {
 public:
  explicit IOUnit(const AudioComponentDescription& description);
  ~IOUnit() override;

  OSStatus setEnableIO(Scope scope, UInt32 element, bool enable) override;
  OSStatus getEnableIO(Scope scope, UInt32 element, bool* outEnabled) const override;
  OSStatus setInputCallback(AURenderCallback callback, void* refCon) override;
  OSStatus getInputCallback(AURenderCallback* outCallback, void** outRefCon) const override;
  OSStatus getInterAppConnected(bool* outConnected) const override;
  OSStatus addInterAppConnectedListener(PropertyListener listener, void* userData) override;
  OSStatus removeInterAppConnectedListener(PropertyListener listener, void* userData) override;
  // Called by whatever hosts the unit for another program (and by tests):
  // tells the listeners when the value changes. Not for the audio thread.
  void setInterAppConnected(bool connected);

  // One device cycle (the device's thread): `input` holds the captured
  // hardware-format audio or is null, `output` receives the hardware-format
  // output. Longer cycles than the maximum frames per slice are split.
  OSStatus deviceCycle(const AudioBufferList* input, AudioBufferList* output, UInt32 frames,
                       const AudioTimeStamp& timeStamp);

  // Why the last start failed, or the device stopped on its own.
  const std::string& lastError() const { return lastError_; }

  // While a live device captures: stops it and starts one that captures
  // from the device called `name`, else the one it had again
  // (moveRunningInput, AudioDevice.h). noErr when it captures there or
  // does not capture live.
  OSStatus moveInput(const std::string& name);

  // What others patched into its live device's stream on a JACK server,
  // kept for the next stream of the same device (JackConnections.h).
  const std::shared_ptr<JackConnections>& jackConnections() const { return jackConnections_; }

 protected:
  OSStatus willInitialize() override;
  OSStatus checkFormat(Scope scope, UInt32 element, const AudioStreamBasicDescription& format) const override;
  std::unique_ptr<RenderState> makeRenderState(OSStatus* status) const override;
  OSStatus renderOutput(const RenderState& state, AudioUnitRenderActionFlags* ioActionFlags,
                        const AudioTimeStamp* timeStamp, UInt32 outputElement, UInt32 frames,
                        AudioBufferList* data) override;
  bool isOutputUnit() const override { return true; }
  OSStatus startOutput() override;
  OSStatus stopOutput() override;
  bool isOutputRunning() const override;

 private:
  struct State;
  // Opens and starts a device of `backend`; with `input`, only one that
  // captures from the device so named.
  OSStatus startDevice(const AudioBackend& backend, const std::string* input);
  void setHardware(double rate, UInt32 inputChannels, UInt32 outputChannels);

  bool interAppConnected_ = false;
  struct Listener {
    PropertyListener callback;
    void* userData;
  };
  std::vector<Listener> interAppListeners_;
  bool inputEnabled_ = false;
  bool outputEnabled_ = true;
  AURenderCallback inputCallback_ = nullptr;
  void* inputRefCon_ = nullptr;
  std::unique_ptr<AudioDevice> device_;
  std::string lastError_;
  // The capture of the cycle in progress; device thread only.
  const AudioBufferList* capture_ = nullptr;
  UInt32 captureOffset_ = 0;
  std::shared_ptr<JackConnections> jackConnections_;
};

}  // namespace plat
