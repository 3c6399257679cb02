#pragma once
// A filter port: the app as an effect between other apps. The mixed audio
// of its sources runs through the app's process block, in blocks of
// `audioBufferSize` frames, and goes on to its destinations. Where the
// result must also be heard here (its only destination is the hub app's
// port on this device, or the ports downstream do not play live audio), it
// is kept in a repairing buffer from which the app's output callback takes
// it with LBFilterPortGetOutput, in the app's output format.
//
// An input port and an output port of the filter's name and type (so all
// three share one identifier) do the receiving and the sending.
//
// Threads: made and configured on the main thread; the processing runs on
// the Data Bus listener (the input port's pushed reading); the plain
// functions on the app's audio thread, without lock or allocation.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/Types.h"
#include "interapp/LBPort.h"

class DBLocalEndpoint;
class LBInputPort;
class LBLiveBufferManager;
class LBOutputPort;
class LBRepairingBuffer;
namespace plat {
class AudioConverter;
}

class LBFilterPort : public LBPort {
 public:
  // Changes the audio in place: the list (client format), its frame count
  // and the time of its first frame.
  using ProcessBlock = std::function<void(AudioBufferList* audio, UInt32 frames, const AudioTimeStamp& timestamp)>;
  static constexpr size_t kStagingBytes = 16384;

  LBFilterPort(DBLocalEndpoint* endpoint, LBPeer* peer, const std::string& name, const std::string& title,
               ProcessBlock processBlock);
  ~LBFilterPort() override;

  LBInputPort& input() const { return *input_; }
  LBOutputPort& output() const { return *output_; }
  void setSources(std::vector<std::shared_ptr<LBPort>> sources);
  void setDestinations(std::vector<std::shared_ptr<LBPort>> destinations);
  void setConnectedDownstreamPortAttributes(uint32_t attributes);

  bool bypassed() const { return bypassed_.load(std::memory_order_relaxed); }
  void setBypassed(bool bypassed) { bypassed_.store(bypassed, std::memory_order_relaxed); }
  UInt32 audioBufferSize() const { return audioBufferSize_; }
  void setAudioBufferSize(UInt32 frames) { audioBufferSize_ = frames; }

  const AudioStreamBasicDescription& clientFormat() const { return clientFormat_; }
  void setClientFormat(const AudioStreamBasicDescription& format);
  const AudioStreamBasicDescription& audioOutputClientFormat() const { return audioOutputClientFormat_; }
  void setAudioOutputClientFormat(const AudioStreamBasicDescription& format);

  LBRepairingBuffer& repairingBuffer() const { return *repairingBuffer_; }

 private:
  friend void LBFilterPortGetOutput(LBFilterPort*, AudioBufferList*, UInt32, AudioTimeStamp*);
  void process(UInt32 frames);
  static OSStatus supplyOutput(plat::AudioConverter& converter, UInt32& ioPackets, AudioBufferList& ioData,
                               void* userData);

  std::unique_ptr<LBInputPort> input_;
  std::unique_ptr<LBOutputPort> output_;
  std::unique_ptr<LBRepairingBuffer> repairingBuffer_;
  std::unique_ptr<LBLiveBufferManager> liveBuffer_;
  ProcessBlock processBlock_;
  std::atomic<bool> bypassed_{false};
  UInt32 audioBufferSize_ = 256;
  AudioStreamBasicDescription clientFormat_{};
  AudioStreamBasicDescription audioOutputClientFormat_{};
  bool audioOutputClientFormatIsSet_ = false;
  std::unique_ptr<plat::AudioConverter> clientToOutput_;
  std::unique_ptr<uint8_t[]> staging_;
  // Audio thread only.
  uint64_t lastBufferAccess_ = 0;
  AudioTimeStamp* pendingTimestamp_ = nullptr;
};

// Audio thread: the processed audio to be heard here, in the output client
// format; silence while the destinations play it themselves. The buffers'
// byte sizes give their room and, after, what came.
void LBFilterPortGetOutput(LBFilterPort* filter, AudioBufferList* audio, UInt32 frames, AudioTimeStamp* timestamp);
// Audio thread: its input or its output is connected.
bool LBFilterPortIsConnected(LBFilterPort* filter);
