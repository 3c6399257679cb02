#pragma once
// Runs the I/O unit at the session's rate on a device that runs at another
// (internal to the audio layer; the live back end uses it).
//
// Each device cycle's capture is converted to the session's rate and queued;
// the unit runs a cycle of the session's block size whenever a whole block
// of capture is queued (without capture: whenever the device needs more
// output), and its output, converted to the device's rate, is queued for the
// device. The output queue starts with enough silence that the device never
// waits for a block. So the unit sees what it sees on a device at the
// session's rate: blocks of the same size, every captured frame once, in
// order.
//
// cycle() runs on the device's thread and neither allocates nor locks;
// everything it uses is made by make().

#include <memory>
#include <string>

#include "audio/AudioConverter.h"
#include "audio/Types.h"

namespace plat {

class IOUnit;

class DeviceRateBridge {
 public:
  struct Setup {
    double deviceRate = 0;
    double sessionRate = 0;
    UInt32 inputChannels = 0;   // 0: the device captures nothing
    UInt32 outputChannels = 0;  // 0: the device plays nothing
    UInt32 blockFrames = 512;   // the unit's cycle, at the session's rate
    UInt32 deviceFrames = 0;    // the device's usual cycle, when known
  };

  // Null, with the reason in *message, when a rate or channel count cannot
  // be converted.
  static std::unique_ptr<DeviceRateBridge> make(const Setup& setup, std::string* message);
  ~DeviceRateBridge();
  DeviceRateBridge(const DeviceRateBridge&) = delete;
  DeviceRateBridge& operator=(const DeviceRateBridge&) = delete;

  // One device cycle of `frames` frames at the device's rate: `input` (null
  // without capture) and `output` (null without playback) are non-interleaved
  // 32-bit float lists of the device's channels.
  void cycle(IOUnit& unit, const AudioBufferList* input, AudioBufferList* output, UInt32 frames);

  // What the conversion adds to the device's own latency, in seconds: the
  // resampler's delay on the way in, and the resampler's delay with the
  // queued silence on the way out.
  double addedInputLatency() const;
  double addedOutputLatency() const;

  // Device frames of output that had to be filled with silence since
  // make() because no converted output was queued (0 in a healthy run).
  uint64_t outputShortfall() const;

  struct State;

 private:
  explicit DeviceRateBridge(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace plat
