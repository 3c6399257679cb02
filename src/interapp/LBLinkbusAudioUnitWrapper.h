#pragma once
// Joins an app that plays and records through its own I/O unit, without
// the audio engine, to inter-app audio, leaving the app's audio code as it
// is. The wrapper watches the unit's render cycle through a render
// notification: after each output render it sends the app's output through
// the output port (and silences it when the destinations play it
// themselves), after each input render it puts the input port's audio in
// place of what the device recorded, and it plays the output of up to five
// filter ports through the app's output (their mix once there are two).
// While the input port has sources and the app has an input callback, the
// wrapper's callback stands in for it and calls it once for every I/O
// buffer length of audio the input port holds, so the app records at the
// pace the other apps' audio arrives rather than the device's.
//
// The configuration follows the connections: every
// "LBConnectionsChangedNotification", every filter port added or removed
// and every new unit re-run it; an audio-route change re-reads the formats
// 0.01 s later, and becoming active re-reads the I/O buffer length.
//
// Threads: everything but the two callbacks runs on the main thread. The
// render notification and the input callback run on the unit's audio thread
// and neither lock nor allocate. Each of them runs inside the wrapper's
// render epoch, so removeFilterPort returns only once no render that could
// still see the removed port (or a mixer being dropped) runs: the caller
// may free the port at once.

#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/Types.h"

class LBFilterPort;
class LBInputPort;
class LBLinkbusController;
class LBMixerBuffer;
class LBOutputPort;
namespace plat {
class AudioUnit;
class RenderEpoch;
struct AudioSessionChange;
}  // namespace plat

class LBLinkbusAudioUnitWrapper {
 public:
  static constexpr int kMaxFilterPorts = 5;
  // Seconds between an audio-route change and reading the formats again.
  static constexpr double kRouteChangeDelay = 0.01;
  // The action flags the app's input callback is called with.
  static constexpr AudioUnitRenderActionFlags kInputCallbackActionFlags = 4104;

  // `controller` (not owned; may be null) must outlive the wrapper; only
  // its notifications are followed when given. `audioUnit` (not owned; may
  // be null) is the app's I/O unit. The output and input ports are each
  // optional. Main thread.
  LBLinkbusAudioUnitWrapper(LBLinkbusController* controller, plat::AudioUnit* audioUnit,
                            std::shared_ptr<LBOutputPort> output, std::shared_ptr<LBInputPort> input);
  // Takes the notification off the unit, gives the app its input callback
  // back and returns once no callback of the wrapper runs.
  ~LBLinkbusAudioUnitWrapper();
  LBLinkbusAudioUnitWrapper(const LBLinkbusAudioUnitWrapper&) = delete;
  LBLinkbusAudioUnitWrapper& operator=(const LBLinkbusAudioUnitWrapper&) = delete;

  // Leaves the old unit as it found it and configures the new one (none:
  // only the leaving).
  void setAudioUnit(plat::AudioUnit* unit);
  plat::AudioUnit* audioUnit() const { return audioUnit_; }
  LBLinkbusController* controller() const { return controller_; }
  const std::shared_ptr<LBOutputPort>& output() const { return output_; }
  const std::shared_ptr<LBInputPort>& input() const { return input_; }

  // Reads the unit's formats and hands them to the ports.
  void configureClientFormats();
  // Installs or removes the render notification and the input callback as
  // the ports' connections now are.
  void configureAudioUnit();
  // What "LBConnectionsChangedNotification" runs.
  void connectionsChanged() { configureAudioUnit(); }
  // What becoming active runs: reads the I/O buffer length again.
  void appDidEnterForeground();

  // Plays the filter port's output through the app's output. The port (not
  // owned) must stay until removed. False, and nothing changes, when five
  // are already played or the port is one of them.
  bool addFilterPort(LBFilterPort* port);
  // Returns once no render can still reach the port; a port that was not
  // added changes nothing but the configuration run.
  void removeFilterPort(LBFilterPort* port);
  int filterPortCount() const;

  // Reads the input port live (LBInputPortReceiveLive) instead of mixed.
  bool useLowLatencyInputStream() const { return useLowLatencyInputStream_.load(std::memory_order_relaxed); }
  void setUseLowLatencyInputStream(bool v) { useLowLatencyInputStream_.store(v, std::memory_order_relaxed); }

  // The mixer of the filter ports' outputs, while two or more are played.
  LBMixerBuffer* filterPortsMixer() const { return filterPortsMixer_.get(); }
  // Frames of one hardware I/O buffer.
  int32_t ioBufferLength() const { return ioBufferLength_.load(std::memory_order_relaxed); }
  const AudioStreamBasicDescription& inputAudioDescription() const { return inputAudioDescription_; }
  const AudioStreamBasicDescription& outputAudioDescription() const { return outputAudioDescription_; }
  // The state of the unit's configuration.
  bool renderNotifyInstalled() const { return setRenderCallback_; }
  bool interceptsInputCallback() const { return interceptedRecordCallback_; }
  bool isReceiving() const { return isReceiving_.load(std::memory_order_relaxed); }

 private:
  static OSStatus renderNotify(void* refCon, AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp* timeStamp,
                               UInt32 element, UInt32 frames, AudioBufferList* ioData);
  static OSStatus inputCallback(void* refCon, AudioUnitRenderActionFlags* ioActionFlags,
                                const AudioTimeStamp* timeStamp, UInt32 element, UInt32 frames,
                                AudioBufferList* ioData);
  static void routeChanged(void* userData, const plat::AudioSessionChange& change);
  void replaceInput(UInt32 frames, AudioBufferList* ioData);
  void playOutput(AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp* timeStamp, UInt32 frames,
                  AudioBufferList* ioData);
  void readIOBufferLength();
  void leaveAudioUnit();
  void giveBackInputCallback();

  LBLinkbusController* controller_;
  plat::AudioUnit* audioUnit_ = nullptr;
  std::shared_ptr<LBOutputPort> output_;
  std::shared_ptr<LBInputPort> input_;

  // Main thread.
  AudioStreamBasicDescription inputAudioDescription_{};
  AudioStreamBasicDescription outputAudioDescription_{};
  bool setRenderCallback_ = false;
  bool interceptedRecordCallback_ = false;
  std::unique_ptr<LBMixerBuffer> filterPortsMixer_;

  // The app's own input callback, written only while the wrapper's is not
  // installed and no cycle still runs it; read by the wrapper's callback.
  AURenderCallback priorInputCallback_ = nullptr;
  void* priorInputRefCon_ = nullptr;

  // Read by the audio thread, each a lone value.
  std::atomic<bool> isReceiving_{false};
  std::atomic<bool> useLowLatencyInputStream_{false};
  std::atomic<int32_t> ioBufferLength_{0};
  // The shape of a buffer list of the input format, for the input callback.
  std::atomic<UInt32> inputBytesPerFrame_{0};
  std::atomic<UInt32> inputChannels_{0};
  std::atomic<bool> inputNonInterleaved_{false};
  // The played filter ports, and their mixer while there are two or more:
  // stored by the main thread (seq_cst), loaded inside renderEpoch_.
  std::atomic<LBFilterPort*> filterPorts_[kMaxFilterPorts] = {};
  std::atomic<LBMixerBuffer*> publishedMixer_{nullptr};
  std::unique_ptr<plat::RenderEpoch> renderEpoch_;
};
