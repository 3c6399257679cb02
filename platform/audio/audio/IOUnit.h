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

#include <atomic>
#include <memory>
#include <string>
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
  // A relay (below) hands the cycle to the unit it relays to, and plays
  // silence without one.
  OSStatus deviceCycle(const AudioBufferList* input, AudioBufferList* output, UInt32 frames,
                       const AudioTimeStamp& timeStamp);

  // Why the last start failed, or the device stopped on its own.
  const std::string& lastError() const { return lastError_; }

  // A unit that only relays the cycles of a device started ahead of its
  // unit's start (startDeviceAhead, AudioDevice.h) to that unit, once the
  // unit took the device; it renders nothing itself.
  // Its device's stream keeps its JACK connections in `connections`, the
  // unit's.
  static std::unique_ptr<IOUnit> makeRelay(std::shared_ptr<JackConnections> connections);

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
  // Takes the opened `device`'s rate and channels, or refuses a rate the
  // client formats do not ask for (*message says why).
  OSStatus adoptDeviceFormat(const AudioDevice& device, std::string* message);
  // Takes `device`, opened and started ahead with `relay` as its unit, when
  // it runs at the unit's rate; otherwise stops it and answers why not.
  OSStatus takeDevice(std::unique_ptr<AudioDevice> device, std::unique_ptr<IOUnit> relay, OSStatus status,
                      std::string message);
  // The device is let go (its cycles end first), with its relay.
  void dropDevice();
  void setHardware(double rate, UInt32 inputChannels, UInt32 outputChannels);
  struct RelayTag {};
  IOUnit(RelayTag, std::shared_ptr<JackConnections> connections);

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
  // The relay a device started ahead reaches this unit through; kept as
  // long as that device.
  std::unique_ptr<IOUnit> deviceRelay_;
  // A relay's unit (null until the unit took the device) and whether this
  // is one.
  std::atomic<IOUnit*> relayTo_{nullptr};
  bool relay_ = false;
  // Tells this unit apart from any other, also one made later at the same
  // address (a device started ahead is for one unit).
  uint64_t serial_;
  std::string lastError_;
  // The capture of the cycle in progress; device thread only.
  const AudioBufferList* capture_ = nullptr;
  UInt32 captureOffset_ = 0;
  std::shared_ptr<JackConnections> jackConnections_;
};

}  // namespace plat
