#pragma once
// An input port: other programs send audio into this program's input
// through it. It is a port of this app's (published as such), and its
// audio interface is the one the audio engine declares for it.
//
// It takes audio from up to ten sources, each through an audio receiver,
// and hands it out in the client format: live (LBInputPortReceiveLive, the
// lowest delay: the live buffer manager over a mixer buffer of the
// receivers' live paths), mixed (LBInputPortReceive without a source:
// the sources lined up by time) or per source (LBInputPortReceive with a
// source, then LBInputPortEndReceiveTimeInterval). Instead of pulling, the
// app may set a block that is told whenever audio has arrived.
//
// Threads: made, given sources, formats, modes and blocks, and destroyed on
// the main thread; the plain functions run on the app's audio thread and
// neither lock nor allocate; the receivers and the pushed reading run on
// the Data Bus listener. A slot's receiver and converter are in place
// before its source becomes visible (release), and a source leaves the
// mixer buffers (which wait for the audio thread) before its slot is
// cleared. `mixerLock_` guards the table between the main thread and the
// pushed reading per source, which only tries it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "audio_engine/AGLinkbusInputPort.h"
#include "foundation/ObserverList.h"
#include "interapp/LBAudioReceiver.h"
#include "interapp/LBLiveAudioCounts.h"
#include "interapp/LBPort.h"

class DBLocalEndpoint;
class LBLiveBufferManager;
class LBMixerBuffer;
class LBWeakRetainingProxy;
struct LBMetadataBlockList;
namespace plat {
class AudioConverter;
}

inline constexpr const char* LBInputPortPortAddedNotification = "LBInputPortPortAddedNotification";
inline constexpr const char* LBInputPortPortRemovedNotification = "LBInputPortPortRemovedNotification";

class LBInputPort : public LBPort, public AGLinkbusInputPort, public LBAudioReceiverDelegate {
 public:
  static constexpr int kMaxSources = 10;
  static constexpr size_t kScratchBytes = 16384;
  static constexpr double kLiveModeCheckInterval = 5.0;
  // The live buffer manager's lengths, seconds, whatever the sources.
  static constexpr double kLiveBufferLength = 0.03;
  static constexpr double kMinimumLiveBufferLength = 0.01;
  static constexpr double kMaximumLiveBufferLength = 0.25;
  // How often the live path's counts are logged, when they changed.
  static constexpr double kLiveCountsReportInterval = 1.0;

  // Told of audio that has arrived: frames available, the time of the
  // first, and the source (null when reading mixed). The block reads it with
  // LBInputPortReceive. Listener thread.
  using InputBlock = std::function<void(LBInputPort& port, UInt32 frames, const AudioTimeStamp& timestamp,
                                        LBPort* source)>;
  using EndOfIntervalBlock = std::function<void(const AudioTimeStamp& timestamp)>;

  // `endpoint` (not owned) must outlive the sources, or be detached first.
  explicit LBInputPort(DBLocalEndpoint* endpoint = nullptr);
  ~LBInputPort() override;

  // AGLinkbusInputPort.
  void receiveLive(AudioBufferList* audio, UInt32 frames, AudioTimeStamp* timeStamp) override;
  bool isConnected() const override { return connected_.load(std::memory_order_acquire); }
  // An engine block is fed the mixed audio in the client format.
  void setAudioInputBlock(AudioInputBlock block) override;
  void setMuteLiveAudioInputWhenConnectedToSelf(bool mute) override { muteWhenConnectedToSelf_ = mute; }
  bool muteLiveAudioInputWhenConnectedToSelf() const { return muteWhenConnectedToSelf_; }
  bool connectedToSelf() const override { return connectedToSelf_.load(std::memory_order_relaxed); }
  uint64_t addConnectedToSelfObserver(std::function<void()> observer) override;
  void removeConnectedToSelfObserver(uint64_t token) override;
  AudioStreamBasicDescription clientFormat() const override { return clientFormat_; }
  void setClientFormat(const AudioStreamBasicDescription& format) override;

  // Main thread: at most ten; more are refused, keeping the old ones.
  void setSources(std::vector<std::shared_ptr<LBPort>> sources);
  const std::vector<std::shared_ptr<LBPort>>& sources() const { return sources_; }
  bool receiveMixedAudio() const { return receiveMixedAudio_; }
  void setReceiveMixedAudio(bool mixed);
  void setInputBlock(InputBlock block);
  void setEndOfAudioTimeIntervalBlock(EndOfIntervalBlock block) { endOfIntervalBlock_ = std::move(block); }
  void setVolume(float volume, const LBPort& source);
  void setPan(float pan, const LBPort& source);
  uint32_t connectedPortAttributes() const { return connectedPortAttributes_; }
  void setConnectedPortAttributes(uint32_t attributes) { connectedPortAttributes_ = attributes; }
  // Sets or clears the receiving-live bit by whether live reads came within
  // the last second; observers of "attributes" hear only of a change.
  void checkLiveModeAndUpdateAttributes();
  // Forgets the sources and the endpoint, which is about to go.
  void detachFromEndpoint();
  // Main thread: what the live path did to the audio since the port was
  // made (the live buffer manager's and every source's repairing buffer's,
  // past sources included).
  LBLiveAudioCounts liveAudioCounts() const;
  // Logs the counts ("Linkbus input <name>: …") when they changed since the
  // last line; every second on the main run loop.
  void reportLiveAudioCounts();

  LBMixerBuffer& mixerBuffer() const { return *mixerBuffer_; }
  LBLiveBufferManager& liveBuffer() const { return *liveBuffer_; }
  // The receiver of a source, null without one (tests).
  LBAudioReceiver* receiverForSource(const LBPort& source) const;

  // LBAudioReceiverDelegate: pushed reading.
  void unicastReceiver(LBAudioReceiver& receiver, UInt32 frames, const AudioTimeStamp& timestamp) override;

  struct Slot;
  struct Conversion;

 private:
  friend void LBInputPortReceiveLive(LBInputPort*, AudioBufferList*, UInt32, AudioTimeStamp*);
  friend void LBInputPortReceive(LBInputPort*, LBPort*, AudioBufferList*, UInt32*, AudioTimeStamp*,
                                 LBMetadataBlockList*);
  friend UInt32 LBInputPortPeek(LBInputPort*, AudioTimeStamp*);
  friend void LBInputPortEndReceiveTimeInterval(LBInputPort*);
  struct Pull;

  void receive(Slot* slot, AudioBufferList* list, UInt32* frames, AudioTimeStamp* timestamp,
               LBMetadataBlockList* metadata, bool live);
  static OSStatus supplyInput(plat::AudioConverter& converter, UInt32& ioPackets, AudioBufferList& ioData,
                              void* userData);
  static UInt32 pullWire(Pull& pull, AudioBufferList* list, UInt32 frames);
  void freeSlot(Slot& slot);
  void updateReceiverDelegates();
  std::unique_ptr<Conversion> makeConversion() const;
  Slot* slotForSource(const LBPort* source) const;

  // Mixer-buffer and live-buffer callbacks (audio thread).
  static UInt32 mixedPeek(void* source, AudioTimeStamp* timestamp, void* userInfo);
  static void mixedRender(void* source, UInt32 frames, AudioBufferList* audio, void* userInfo);
  static UInt32 livePeek(void* source, AudioTimeStamp* timestamp, void* userInfo);
  static void liveRender(void* source, UInt32 frames, AudioBufferList* audio, void* userInfo);
  static void liveManagerRender(void* source, UInt32* ioFrames, AudioBufferList* list, bool priming, void* userInfo);
  static UInt32 liveManagerPeek(AudioTimeStamp* timestamp, void* userInfo);

  DBLocalEndpoint* endpoint_;
  AudioStreamBasicDescription clientFormat_;
  std::vector<std::shared_ptr<LBPort>> sources_;
  std::unique_ptr<Slot[]> slots_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> connectedToSelf_{false};
  bool muteWhenConnectedToSelf_ = true;
  bool receiveMixedAudio_ = true;
  uint32_t connectedPortAttributes_ = 0;
  std::unique_ptr<LBMixerBuffer> mixerBuffer_;
  std::unique_ptr<LBMixerBuffer> liveMixerBuffer_;
  std::unique_ptr<LBLiveBufferManager> liveBuffer_;
  std::unique_ptr<Conversion> mixedConversion_, liveConversion_;
  std::unique_ptr<uint8_t[]> scratch_, liveScratch_;
  std::unique_ptr<uint8_t[]> scratchMetadata_;
  // The live render's priming flag, handed on to the receivers (audio thread).
  bool liveAudioPriming_ = false;
  // The caller's list during a non-live receive (audio thread).
  LBMetadataBlockList* currentMetadata_ = nullptr;
  int32_t currentMetadataCapacity_ = 0;
  size_t currentMetadataUsed_ = 0;
  // When the live receive last ran, host ticks; 0: never. A lone value.
  std::atomic<uint64_t> lastLiveBufferAccess_{0};
  std::unique_ptr<LBWeakRetainingProxy> liveModeTimer_;
  // Counts of the sources that are gone, and what the last line said.
  LBLiveAudioCounts retiredCounts_, reportedCounts_;
  std::unique_ptr<LBWeakRetainingProxy> liveCountsTimer_;
  std::mutex mixerLock_;
  InputBlock inputBlock_;
  EndOfIntervalBlock endOfIntervalBlock_;
  AudioInputBlock engineBlock_;
  plat::ObserverList connectedToSelfObservers_;
};

// Any thread: true when `status` is noErr. Otherwise the failure goes to
// the real-time log as a status line (file, line, operation), at most nine
// times in a burst of failures less than 2 s apart; the tenth says
// "Suppressing some messages", and from then on only every hundredth is
// logged until a pause of more than 2 s. All input ports share the count.
bool LBInputPortCheckResult(OSStatus status, const char* operation, const char* file, int line);

// Audio thread. `audio` is required; a null port does nothing. Fills up to
// `frames` frames (the buffers' byte sizes give their room and, after, what
// came) with the live mix in the client format; zeros while connected to
// this app's own output with muting on.
void LBInputPortReceiveLive(LBInputPort* port, AudioBufferList* audio, UInt32 frames, AudioTimeStamp* timeStamp);
// Audio thread: mixed (source null) or one source's audio; *frames in:
// wanted, out: delivered. Buffers without memory get the port's scratch.
void LBInputPortReceive(LBInputPort* port, LBPort* source, AudioBufferList* audio, UInt32* frames,
                        AudioTimeStamp* timeStamp, LBMetadataBlockList* metadata);
// Audio thread: client frames queued on the mixed path, and the first's time.
UInt32 LBInputPortPeek(LBInputPort* port, AudioTimeStamp* timeStamp);
// Audio thread: ends the interval of per-source reads.
void LBInputPortEndReceiveTimeInterval(LBInputPort* port);
// Audio thread. False for a null port.
bool LBInputPortIsConnected(LBInputPort* port);
