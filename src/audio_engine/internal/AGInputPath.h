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
  // `timing` (the controller's timing receivers) and `renderFailure` (where
  // a failed render status goes for housekeeping to log) belong to the
  // controller and outlive the path.
  AGInputPath(AGAudioController& controller, const AGCallbackTable& timing, std::atomic<OSStatus>& renderFailure);
  AGInputPath(const AGInputPath&) = delete;
  AGInputPath& operator=(const AGInputPath&) = delete;

  // The I/O unit's input callback; its user data is the path.
  static OSStatus inputCallback(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                                const AudioTimeStamp* inTimeStamp, UInt32 inBusNumber, UInt32 inNumberFrames,
                                AudioBufferList* ioData);

  // Installed by the controller. Table 0 is the default table.
  AGInputCallbackTable* tables = nullptr;
  int tableCount = 0;
  AudioStreamBasicDescription rawFormat{};
  AudioBufferList* rawList = nullptr;  // null while there is no input
  // The inter-app input in use; null while the device is the input.
  AGLinkbusInputPort* linkbusPortInUse = nullptr;
  AGLevelMeter meter;

 private:
  struct Token;
  OSStatus render(AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp* inTimeStamp, UInt32 frames);
  static OSStatus produce(void* producerToken, AudioBufferList* audio, UInt32* frames);

  AGAudioController& controller_;
  const AGCallbackTable& timing_;
  std::atomic<OSStatus>& renderFailure_;
};
