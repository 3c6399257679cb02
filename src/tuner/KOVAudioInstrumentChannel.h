#pragma once
// A playable sampled instrument: a sampler channel of an audio controller
// loaded from a sound bank, tuned to the tuner's concert pitch (and
// following it), with notes, timed notes, arpeggios and pitch bend. After
// the controller rebuilt its graph the channel reloads its preset and
// retunes its new sampler. Main thread only; timed notes run on the main
// run loop.
//
// KOVAudioInstrumentChannelManager keeps channels by identifier for the
// process, so that a tool makes each instrument once.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tuner/KOVSamplerPreset.h"
#include "audio/Types.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Observable.h"

class AGAudioController;
class AGAudioUnitChannel;
namespace plat {
class AudioUnit;
class Timer;
}  // namespace plat

class KOVAudioInstrumentChannel {
 public:
  using Block = std::function<void()>;
  using DelayedBlock = std::shared_ptr<plat::Timer>;

  // A sampler channel on the sound engine's main controller (or the one
  // given), not yet added to it and with no samples loaded. Null when the
  // sampler cannot be set up.
  static std::shared_ptr<KOVAudioInstrumentChannel> newKOVAudioInstrumentChannel(std::string soundbank,
                                                                                 std::string instrumentID);
  static std::shared_ptr<KOVAudioInstrumentChannel> newKOVAudioInstrumentChannel(std::string soundbank,
                                                                                 std::string instrumentID,
                                                                                 AGAudioController& controller);
  virtual ~KOVAudioInstrumentChannel();
  KOVAudioInstrumentChannel(const KOVAudioInstrumentChannel&) = delete;
  KOVAudioInstrumentChannel& operator=(const KOVAudioInstrumentChannel&) = delete;

  // What to add to the controller.
  const std::shared_ptr<AGAudioUnitChannel>& channel() const { return channel_; }
  plat::AudioUnit* audioUnit() const;
  const std::string& instrumentID() const { return instrumentID_; }
  const std::string& soundbank() const { return soundbank_; }
  float a440() const { return a440_; }
  bool isBent() const { return isBent_; }

  // Loads the sound bank; the sine preset is then no longer loaded.
  void loadSamples();
  // Swaps the samples for the sine preset (once).
  void unloadSamples();
  bool isUnloaded() const { return isSineWaveLoaded_; }
  // Loads the bundle preset `resource` (with its extension) into `unit`;
  // 0 when it is missing.
  OSStatus loadFromPresetURL(std::string_view resource, plat::AudioUnit* unit);
  // Selective loading: when the first answers true, a zone keeps its sample
  // only if shouldRemoveKey(its "max key" is non-zero) answers true.
  virtual bool shouldLoadSamplesSelectively() { return false; }
  virtual bool shouldRemoveKey(bool) { return false; }

  void setA440(float a440);

  // A failed send is reported (checkAudioStatus) and skipped. A note above
  // 127 is not sent; a velocity above 127 is sent as 127.
  void playNoteOn(uint32_t note, uint32_t velocity);
  void playNoteOff(uint32_t note);
  // Note on now, off after `susTime` seconds; striking it again before then
  // holds it for the new sustain.
  void playNoteOnOff(uint32_t note, uint32_t velocity, float susTime);
  // The k-th note as a timed note after k · gapTime seconds.
  void playNotesARP(const std::vector<uint32_t>& notes, int32_t velocity, float gapTime, float susTime);
  // -64 to 63 semitone steps of the bend range; 0 is the centre. Beyond
  // that range the nearest end is sent.
  void pitchBend(int32_t bend);
  // Drops the arpeggio notes not yet started and releases every sounding
  // timed note now (their scheduled releases are dropped too).
  void stopAllNotes();
  // Arpeggio notes scheduled and not yet started.
  size_t pendingNoteCount() const { return pendingNotes_.size(); }

  DelayedBlock performBlock(Block block, float delay);
  void cancelDelayedBlock(const DelayedBlock& token);

 protected:
  KOVAudioInstrumentChannel(std::string soundbank, std::string instrumentID);

 private:
  void didRecreateGraph();
  bool noteOn(uint32_t note, uint32_t velocity);
  KOVPresetZoneFilter zoneFilter();

  std::shared_ptr<AGAudioUnitChannel> channel_;
  std::string instrumentID_;
  std::string soundbank_;
  float a440_ = 440.0f;
  std::map<uint32_t, DelayedBlock> notesInPlay_;
  std::map<uint64_t, DelayedBlock> pendingNotes_;  // arpeggio notes to come
  uint64_t nextPendingNote_ = 0;
  bool isBent_ = false;
  bool isSineWaveLoaded_ = false;
  std::string loadedPreset_;  // what to reload into a rebuilt sampler
  plat::Observable<float>::Token a4Token_{};
  plat::NotificationCenter::Token recreateToken_;
};

class KOVAudioInstrumentChannelManager {
 public:
  static KOVAudioInstrumentChannelManager& sharedKOVAudioInstrumentChannelManager();
  // False (and nothing changes) when the identifier is taken.
  static bool addInstrumentChannelWithID(std::shared_ptr<KOVAudioInstrumentChannel> channel, const std::string& id);
  static std::shared_ptr<KOVAudioInstrumentChannel> instrumentChannelWithID(const std::string& id);
  static bool hasInstrumentChannel(const std::string& id);

 private:
  std::map<std::string, std::shared_ptr<KOVAudioInstrumentChannel>> channels_;
};
