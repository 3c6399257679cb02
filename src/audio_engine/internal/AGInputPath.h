#pragma once
// The audio-thread side of the controller's input: what the status update
// installed (the input tables, the raw input list and its format, the
// inter-app input in use, the input meter) and the input callback that
// renders the device's input (or takes the inter-app port's audio), runs
// each table's filters and converter, calls its receivers and feeds the
// meter.
//
// The controller changes the installed fields on the main thread only
// inside synchronous message exchanges (or while no graph runs); render()
// reads them on the audio thread without a lock and allocates nothing.

#include <atomic>

#include "audio/Types.h"
#include "audio_engine/internal/AGLevelMeter.h"

class AGAudioController;
class AGLinkbusInputPort;
struct AGCallbackTable;
struct AGInputCallbackTable;

class AGInputPath {
 public:
  // What the status update installs, as one value. Table 0 is the default
  // table; there is always at least one.
  struct Installed {
    AGInputCallbackTable* tables = nullptr;
    int tableCount = 0;
    AudioStreamBasicDescription rawFormat{};
    AudioBufferList* rawList = nullptr;  // null while there is no input
    // The inter-app input in use; null while the device is the input.
    AGLinkbusInputPort* linkbusPortInUse = nullptr;
  };

  // `timing` (the controller's timing receivers) and `renderFailure` (where
  // a failed render status goes for housekeeping to log) belong to the
  // controller and outlive the path. Starts with the default table alone.
  AGInputPath(AGAudioController& controller, const AGCallbackTable& timing, std::atomic<OSStatus>& renderFailure);
  // Frees the installed tables, their buffers and converters, the raw list.
  ~AGInputPath();
  AGInputPath(const AGInputPath&) = delete;
  AGInputPath& operator=(const AGInputPath&) = delete;

  // The I/O unit's input callback; its user data is the path.
  static OSStatus inputCallback(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                                const AudioTimeStamp* inTimeStamp, UInt32 inBusNumber, UInt32 inNumberFrames,
                                AudioBufferList* ioData);

  // Main thread; the audio thread reads the same during cycles.
  const Installed& installed() const { return installed_; }
  // Inside a synchronous exchange (or while nothing renders): `next` takes
  // the place of what is installed, which the caller then retires.
  void install(const Installed& next) { installed_ = next; }
  // A table to change in place: inside a synchronous exchange, or for what
  // the audio thread never reads (the selection), or while nothing renders.
  AGInputCallbackTable& table(int index) { return installed_.tables[index]; }
  // Frees every table's buffer list and converter (the graph is gone).
  void disposeTableBuffers();
  AGLevelMeter& meter() { return meter_; }

 private:
  struct Token;
  OSStatus render(AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp* inTimeStamp, UInt32 frames);
  static OSStatus produce(void* producerToken, AudioBufferList* audio, UInt32* frames);

  AGAudioController& controller_;
  const AGCallbackTable& timing_;
  std::atomic<OSStatus>& renderFailure_;
  Installed installed_;
  AGLevelMeter meter_;
};
