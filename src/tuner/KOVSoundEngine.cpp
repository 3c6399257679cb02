/*
 * Plays a chart's accompaniment through sampler channels attached to one audio controller. Loading
 * a chart fills the present samplers with the sine, adds one sampler per bank file and records
 * which bank each chart track sounds on. setupPlayer() then ties sequence, graph and player
 * together by that routing, and playMIDI() starts from the remembered stop time. A repeating timer
 * passes the player's position to the monitors. Graph rebuilds and pitch changes arrive as
 * callbacks, so bank names, routing and pitch are remembered here to be applied again.
 */
#include "tuner/KOVSoundEngine.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "audio/AudioGraph.h"
#include "audio/MixerUnit.h"
#include "audio/ReverbUnit.h"
#include "audio_engine/AGAudioController.h"
#include "audio_engine/AGAudioFilter.h"
#include "audio_engine/AGAudioUnitChannel.h"
#include "audio_engine/AGAudioUnitFilter.h"
#include "foundation/Bundle.h"
#include "foundation/SystemLog.h"
#include "foundation/Timer.h"
#include "midi/MusicPlayer.h"
#include "midi/MusicSequence.h"
#include "midi/SamplerUnit.h"
#include "tuner/KOVMIDIRespi.h"
#include "tuner/KOVSamplerPreset.h"
#include "tuner/KOVSoundEngineChart.h"
#include "tuner/KOVSoundEngineSettings.h"
#include "tuner/KOVTab.h"
#include "tuner/KOVTabChart.h"
#include "tuner/KOVTunerSettings.h"
#include "tuner/checkAudioStatus.h"

namespace {

AGAudioController* gMainController = nullptr;

}  // namespace

// Whole beats and the fraction are split first, so the loop and bar arithmetic is done on
// integers. With 9.5 beats, 4 to the bar and a loop of 8, b goes from 9 to 1 and the answer is bar
// 0, beat 1, frame 0.5; without the loop it is bar 2, beat 1, frame 0.5. A beatsPerBar of 0 would
// divide by zero, hence the fallback in beatsPerBar().
KOVBarTimeCode KOVBarTimeCodeAt(double beats, int32_t beatsPerBar, int32_t loopBeat) {
  auto b = static_cast<int32_t>(std::trunc(beats));
  if (loopBeat >= 1) b %= loopBeat;
  return {b / beatsPerBar, b % beatsPerBar, static_cast<float>(beats - std::trunc(beats))};
}

KOVSoundEngine& KOVSoundEngine::sharedSoundEngine() {
  // Held by pointer, so its destructor does not run at exit, when other statics may already be
  // gone.
  static KOVSoundEngine* const shared = new KOVSoundEngine;  // lives until the process ends
  return *shared;
}

AGAudioController& KOVSoundEngine::mainAudioController() {
  return mainAudioController(KOVSoundEngineSettings::sharedSoundEngineSettings().useInput());
}

// useInput counts only in the call that creates the controller; later calls ignore it.
AGAudioController& KOVSoundEngine::mainAudioController(bool useInput) {
  if (!gMainController) {
    // Never released: every part of the program holds on to it.
    gMainController = new AGAudioController(AGAudioController::nonInterleaved16BitStereoAudioDescription(), useInput);
    gMainController->setAllowMixingWithOtherApps(true);
    // Before the start, so that no cycle hears the input otherwise.
    gMainController->setMixesInputChannels(KOVSoundEngineSettings::sharedSoundEngineSettings().mixInputChannels());
    // A failed start is the controller's to report (lastError()).
    gMainController->start();
  }
  return *gMainController;
}

// chart_ is set after the delegated constructor has finished, so the tick fired in there still
// finds neither player nor chart and returns at once.
KOVSoundEngine::KOVSoundEngine()
    : KOVSoundEngine(mainAudioController(), KOVSoundEngineSettings::sharedSoundEngineSettings().useReverb()) {
  chart_ = &KOVTabChart::shared();
}

KOVSoundEngine::KOVSoundEngine(AGAudioController& controller, bool useReverb) : controller_(&controller) {
  KOVTunerSettings& tuner = KOVTunerSettings::sharedTunerSettings();
  a440_ = tuner.a4();
  // The callback captures this, so the token is kept for the destructor to remove. The same holds
  // for the graph notification and the two timers.
  a4Token_ = tuner.a4Property().observe([this](const float&, const float& a4) { concertPitchDidChange(a4); });
  playerGroup_ = controller.createChannelGroup();
  observeGraphRecreation();
  if (useReverb) {
    plat::registerReverbUnitType();
    const AudioComponentDescription description = AGMakeAudioComponentDescription(
        plat::kReverbUnitManufacturer, plat::kReverbUnitType, plat::kReverbUnitSubType);
    plat::Error error;
    std::shared_ptr<AGAudioUnitFilter> reverb = AGAudioUnitFilter::create(description, &controller, false, {}, &error);
    if (reverb) {
      // A tenth of the sound is reverberated.
      if (plat::AudioUnit* unit = reverb->audioUnit())
        checkAudioStatus(unit->setParameter(plat::kReverbParam_DryWetMix, plat::Scope::Global, 0, 10.0f),
                         "AudioUnitSetParameter(reverb mix)");
      // Added to the player group and not to the whole output, so other sounds on the controller
      // stay dry.
      controller.addFilter(reverb, playerGroup_);
      reverb_ = std::move(reverb);
    } else {
      // A reverb that cannot be made is only logged: the engine goes on without it and reverb()
      // stays null.
      plat::systemLogf("Error: could not create the reverb (%s)", error.localizedDescription().c_str());
    }
  }

  tickTimer_ = plat::Timer::schedule(0.01, true, [this](plat::Timer&) { tick(); });
  tickTimer_->fire();
}

// The distance from 440 Hz in cents, 1200 to the octave. 442 Hz is about 7.9 cents and stays in
// fine tuning alone; 480 Hz is about 150.6 cents and becomes coarse 1, fine 50.6; 415 Hz is about
// -101.3 cents and becomes coarse -1, fine -1.3. Truncating toward zero gives both parts the same
// sign. a440 must be above 0 for the logarithm.
KOVSoundEngine::Tuning KOVSoundEngine::samplerTuning(float a440) {
  const float cents = 1200.0f * std::log2(a440 / 440.0f);
  if (std::fabs(cents) < 99.0f) return {0.0f, cents};
  const float coarse = std::trunc(cents / 100.0f);
  return {coarse, cents - 100.0f * coarse};
}

namespace {

constexpr const char* kSineBank = "sinwave";
constexpr float kFadeStep = 0.05f;
constexpr double kFadeInterval = 0.1;

}  // namespace

KOVSoundEngine::~KOVSoundEngine() {
  // Timers and observers go first: their callbacks use this and must not arrive while the samplers
  // are being taken down.
  if (tickTimer_) tickTimer_->invalidate();
  if (fadeTimer_) fadeTimer_->invalidate();
  KOVTunerSettings::sharedTunerSettings().a4Property().removeObserver(a4Token_);
  if (recreateToken_) plat::NotificationCenter::defaultCenter().removeObserver(recreateToken_);
  // Whoever else holds the player keeps one no longer tied to this graph.
  if (player_) player_->setSequence(nullptr);
  // The channels leave the group before the group itself is removed.
  removeAllSamplersReal();
  controller_->removeChannelGroup(playerGroup_);
}

// --- Samplers ---

int32_t KOVSoundEngine::beatsPerBar() const {
  const int32_t n = chart_ ? chart_->beatsPerBar() : 0;
  // A chart whose time signature could not be read plays in 4/4 rather than
  // dividing by zero.
  return n > 0 ? n : 4;
}

// The pointer is borrowed from channels_ and holds only as long as the bank's entry does.
AGAudioUnitChannel* KOVSoundEngine::samplerChannel(const std::string& soundbank) const {
  const auto it = channels_.find(soundbank);
  return it == channels_.end() ? nullptr : it->second.channel.get();
}

KOVSoundEngine::Sampler* KOVSoundEngine::samplerAt(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= currentNodeList_.size()) return nullptr;
  // at() relies on each name in currentNodeList_ having an entry in channels_: addSampler() fills
  // both and removeAllSamplersReal() empties both.
  return &channels_.at(currentNodeList_[static_cast<size_t>(index)]);
}

// A bank that fails to load still keeps its channel and index; the reason is found in *failure,
// not in the answer. Only a channel that cannot be created gives -1.
int32_t KOVSoundEngine::addSampler(const std::string& soundbank, std::string* failure) {
  if (auto it = channels_.find(soundbank); it != channels_.end()) {
    // removeAllSamplers() may have set this to the sine. Naming the bank again makes a later graph
    // rebuild bring back the bank.
    it->second.preset = soundbank;
    loadFromAUPreset(soundbank, it->second.channel->audioUnit(), failure);
    // This is one past the last index, so it cannot be used for the note calls.
    return static_cast<int32_t>(currentNodeList_.size());
  }
  plat::Error error;
  std::shared_ptr<AGAudioUnitChannel> channel =
      AGAudioUnitChannel::create(KOVSamplerDescription(), controller_, {}, &error);
  if (!channel) {
    checkAudioStatus(static_cast<int32_t>(error.code()), "AGAudioUnitChannel(sampler)");
    return -1;
  }
  controller_->addChannels({channel}, playerGroup_);
  // Map key and preset start out equal, but only the preset changes later; the key stays the bank
  // the sampler was added for.
  channels_[soundbank] = {channel, soundbank};
  loadFromAUPreset(soundbank, channel->audioUnit(), failure);
  currentNodeList_.push_back(soundbank);
  // The new channel rebuilds its nodes on the did-recreate notification;
  // ours must come after that.
  observeGraphRecreation();
  return static_cast<int32_t>(currentNodeList_.size()) - 1;
}

OSStatus KOVSoundEngine::loadFromAUPreset(std::string_view name, plat::AudioUnit* unit, std::string* failure) {
  return loadFromPresetURL(std::string(name) + ".aupreset", unit, failure);
}

OSStatus KOVSoundEngine::loadFromPresetURL(std::string_view resource, plat::AudioUnit* unit, std::string* failure) {
  // Left empty for banks other than the drum bank and when there is no chart.
  KOVPresetZoneFilter keep;
  if (resource == std::string(kKOVDrumSoundbank) + ".aupreset" && chart_) {
    KOVSoundEngineChart* chart = chart_;
    // One sampler serves every track on the bank, so it keeps the notes of
    // all of them; a key outside the MIDI range is no note the chart plays
    // (and the sampler refuses it). Thinned to nothing, the bank loads whole.
    keep = [chart](int64_t maxKey) {
      return maxKey >= 0 && maxKey <= 127 && chart->drumNoteUsed(static_cast<int32_t>(maxKey));
    };
  }
  const OSStatus status = KOVLoadSamplerPreset(resource, unit, keep, failure);
  // Tuning is part of loading, so callers that load a preset need not call changeA4() themselves.
  if (status != kAudioUnitErr_InvalidProperty) changeA4(unit);  // else no sampler to tune
  return status;
}

void KOVSoundEngine::changeA4(plat::AudioUnit* unit) { KOVTuneSampler(unit, a440_); }

// Channels and indices stay; only the loaded sound changes. Since each preset name changes along
// with it, a graph rebuild in this state loads the sine again and not the former bank.
void KOVSoundEngine::removeAllSamplers() {
  for (AGAudioPlayable* playable : controller_->channelsInChannelGroup(playerGroup_)) {
    auto* channel = dynamic_cast<AGAudioUnitChannel*>(playable);
    if (!channel) continue;
    loadFromAUPreset(kSineBank, channel->audioUnit());
    for (auto& [name, sampler] : channels_)
      if (sampler.channel.get() == channel) sampler.preset = kSineBank;
  }
  // Tells reloadDrumSamples() that the other banks are missing too, not just the drums.
  sinewaveLoaded_ = true;
}

void KOVSoundEngine::removeAllSamplersReal() {
  // The controller lets go of the channels before channels_ drops its own references to them.
  controller_->removeChannels(controller_->channelsInChannelGroup(playerGroup_), playerGroup_);
  currentNodeList_.clear();
  channels_.clear();
}

// Each track's bank name is checked, looked up in the bundle and resolved to a file; the first
// track on a file loads it and the later ones share its sampler. Having no chart counts as success
// and leaves trackBanks_ empty, so tracks are routed by sampler index.
bool KOVSoundEngine::loadSamplerWithCurrentTab(std::string* refusal) {
  trackBanks_.clear();
  if (!chart_ || !chart_->hasCurrentChart()) return true;
  // Samplers of an earlier chart are kept. Those the new chart does not name go on holding the
  // sine, and indices handed out before stay valid.
  removeAllSamplers();
  const std::vector<std::string> banks = chart_->trackSoundbanks();
  const std::vector<std::string> ids = chart_->trackIds();
  // Bank file → the name its sampler was added under.
  std::map<std::string, std::string> samplerOfFile;
  for (size_t k = 0; k < banks.size(); ++k) {
    const std::string& bank = banks[k];
    std::string why = KOVResourceNameRefusal(bank);
    std::string file;
    if (why.empty()) {
      file = plat::Bundle::mainBundle().pathForResource(bank, "aupreset");
      if (file.empty()) why = "is not one of the bundle's";
    }
    if (why.empty()) {
      std::error_code error;
      // Resolving the path lets two names for one file meet under one key. If that fails, the path
      // serves as it was found.
      const std::filesystem::path resolved = std::filesystem::weakly_canonical(file, error);
      if (!error) file = resolved.string();
      // try_emplace leaves an existing entry alone, so at->second is the name the file was first
      // loaded under. If a second name leads to the same file, nothing is loaded and its track
      // gets the first name, which is the key in channels_.
      const auto [at, fresh] = samplerOfFile.try_emplace(file, bank);
      if (fresh) {
        plat::systemLogf("Load Sound Bank: %s", bank.c_str());
        // A reason from the preset loader comes back through why even when the index is valid; a
        // failed channel gives -1 and no reason, so one is supplied here.
        if (addSampler(bank, &why) < 0 && why.empty()) why = "has no sampler";
        if (!why.empty()) why = "did not load: " + why;
      }
      if (why.empty()) trackBanks_.push_back(at->second);
    }
    if (!why.empty()) {
      // A partly filled list would route only some of the tracks; emptied, it puts routing back on
      // the sampler order. sinewaveLoaded_ stays true, so the next reloadDrumSamples() takes in
      // all the chart's banks.
      trackBanks_.clear();
      std::string line = "track ";
      if (k < ids.size()) {
        line += '"';
        line += KOVTab::printable(ids[k]);
        line += '"';
      } else {
        // Without an id the track is named by its position counted from 1.
        line += std::to_string(k + 1);
      }
      line += ": the sound bank \"";
      line += KOVTab::printable(bank);
      line += "\" ";
      line += why;
      if (refusal) *refusal = line;
      else plat::systemLogf("%s", line.c_str());
      return false;
    }
  }
  sinewaveLoaded_ = false;
  return true;
}

void KOVSoundEngine::reloadDrumSamples() {
  if (channels_.empty()) {
    loadSamplerWithCurrentTab();
    return;
  }
  if (!chart_ || !chart_->hasCurrentChart()) return;
  for (const std::string& bank : chart_->trackSoundbanks()) {
    // The other banks need loading only while the sine has taken their place.
    if (bank != kKOVDrumSoundbank && !sinewaveLoaded_) continue;
    plat::systemLogf("Reload Sound Bank: %s", bank.c_str());
    addSampler(bank);
  }
  sinewaveLoaded_ = false;
}

void KOVSoundEngine::concertPitchDidChange(float a4) {
  // Stored before anything else because changeA4() reads it, both in the reload and in the loop
  // below.
  a440_ = a4;
  if (chart_ && chart_->hasCurrentChart()) {
    loadSamplerWithCurrentTab();
    return;
  }
  // Without a chart the set stays as it is, but must not play at the old pitch.
  for (auto& [name, sampler] : channels_) changeA4(sampler.channel->audioUnit());
}

void KOVSoundEngine::observeGraphRecreation() {
  plat::NotificationCenter& center = plat::NotificationCenter::defaultCenter();
  // Removing and adding again moves this observer behind those registered meanwhile, and keeps the
  // engine at one registration, so a rebuild is handled once.
  if (recreateToken_) center.removeObserver(recreateToken_);
  recreateToken_ = center.addObserverForName(AGAudioControllerDidRecreateGraphNotification, controller_,
                                             [this](const plat::Notification&) { didRecreateGraph(); });
}

// Order matters: presets go into the new units, the player drops the old ones, the tracks are sent
// to the new nodes, and only then does playback restart.
void KOVSoundEngine::didRecreateGraph() {
  // Every sampler is a new unit now: nothing loaded or set on the old one is left.
  for (auto& [name, sampler] : channels_) loadFromAUPreset(sampler.preset, sampler.channel->audioUnit());
  if (player_) player_->forgetGraph();  // its units went with the old graph
  // Only a sequence that was already bound to a graph is bound again; one merely stored waits for
  // setupPlayer().
  if (sequence_ && sequence_->auGraph()) {
    setupPlayer();
    // The player is started directly and not through playMIDI(), which would move it to stopTime_
    // and announce a new start to the monitors.
    if (midiIsPlaying_ && player_ && player_->sequence() == sequence_.get())
      checkAudioStatus(player_->start(), "playMIDI");
  }
}

// --- Notes ---

void KOVSoundEngine::playNoteOn(int32_t index, uint32_t note, uint32_t velocity) {
  Sampler* sampler = samplerAt(index);
  // 144 is the MIDI status byte for note on, channel 1. An index without a sampler passes a null
  // unit, and the status that comes back is checked like any other.
  checkAudioStatus(KOVSendMIDI(sampler ? sampler->channel->audioUnit() : nullptr, 144, note, velocity), "NoteOn");
}

void KOVSoundEngine::playNoteOff(int32_t index, uint32_t note) {
  Sampler* sampler = samplerAt(index);
  // 128 is the MIDI status byte for note off, channel 1.
  checkAudioStatus(KOVSendMIDI(sampler ? sampler->channel->audioUnit() : nullptr, 128, note, 0), "NoteOff");
}

// --- Fades ---

void KOVSoundEngine::fadeOut() { stepFade(-kFadeStep); }
void KOVSoundEngine::fadeIn() { stepFade(kFadeStep); }

// Each call does one step and schedules the next with a one-shot timer. It starts from the group's
// present volume: fading out from 1 takes about 19 steps, some 1.9 s, while fading in at 1 ends at
// once. The margin of one step in the test keeps the volume from passing 0 or 1.
void KOVSoundEngine::stepFade(float step) {
  if (fadeTimer_) fadeTimer_->invalidate();
  fadeTimer_.reset();
  const float volume = controller_->volumeForChannelGroup(playerGroup_);
  const bool more = step < 0 ? volume > kFadeStep : volume < 1.0f - kFadeStep;
  if (!more) {
    // Stopped before the volume goes back to 1, or the end of the music would be heard at full
    // level.
    if (step < 0) stopPlayintMIDIFile();
    controller_->setVolume(1.0f, playerGroup_);
    return;
  }
  controller_->setVolume(volume + step, playerGroup_);
  fadeTimer_ = plat::Timer::schedule(kFadeInterval, false, [this, step](plat::Timer&) { stepFade(step); });
}

// --- Sequence player ---

void KOVSoundEngine::setMusicPlayer(std::shared_ptr<plat::MusicPlayer> player) { player_ = std::move(player); }

void KOVSoundEngine::setMusicSequence(std::shared_ptr<plat::MusicSequence> sequence) {
  sequence_ = std::move(sequence);
}

void KOVSoundEngine::setupPlayer() {
  // No real position has -1, so the next tick reports bar and beat as changed.
  currentTime_.bar = currentTime_.beat = -1;
  plat::systemLog("starting playMIDI");
  if (!sequence_) return;
  plat::AudioGraph* graph = controller_->audioGraph();
  // A controller without a graph is reported as an error of the sequence call, and nothing is
  // routed.
  if (!checkAudioStatus(graph ? noErr : plat::kAudioToolboxErr_NoSequence, "MusicSequenceSetAUGraph")) return;
  sequence_->setAUGraph(graph);
  // With tracks on banks A, B and A, sequence tracks 1 and 3 go to the node of A and track 2 to
  // that of B. A sequence with fewer tracks than the routing ends the loop early.
  for (size_t i = 0; i < routedTracks(); ++i) {
    plat::MusicTrack* track = trackOf(static_cast<int32_t>(i));
    if (!track) break;
    if (const Sampler* sampler = samplerOfTrack(i)) track->setDestNode(sampler->channel->audioGraphNode());
  }
  // When a graph rebuild comes through here, the player usually has this sequence already and is
  // not given it again.
  if (player_ && player_->sequence() != sequence_.get())
    checkAudioStatus(player_->setSequence(sequence_.get()), "MusicPlayerSetSequence");
}

void KOVSoundEngine::prepareMIDI() {
  if (player_) checkAudioStatus(player_->preroll(), "MusicPlayerPreroll");
}

void KOVSoundEngine::playMIDI() {
  if (player_ && sequence_) playMIDI(player_.get(), sequence_.get());
}

void KOVSoundEngine::playMIDI(plat::MusicPlayer* player, plat::MusicSequence* sequence) {
  (void)sequence;  // the player plays the sequence it was given
  if (!player) return;
  // Only the engine's own player is moved to the remembered stop time; another one starts from
  // where it stands.
  if (player == player_.get()) checkAudioStatus(player->setTime(stopTime_), "MusicPlayerSetTime");
  if (!checkAudioStatus(player->start(), "playMIDI")) return;
  notifyMonitors([](KOVSoundEngineMonitor& monitor) { monitor.SEPlayed(); });
  // All three flags are set so that monitors take in the whole position. Bar and beat are still -1
  // if no tick has run since setupPlayer().
  notifyMonitors([this](KOVSoundEngineMonitor& monitor) { monitor.SETick(currentTime_, {1, 1, 1}); });
  midiIsPlaying_ = true;
}

void KOVSoundEngine::stopPlayintMIDIFile() {
  if (!player_) return;
  // Read before the stop, since playMIDI() starts again from here.
  stopTime_ = player_->time();
  plat::systemLog("stopping music player");
  checkAudioStatus(player_->stop(), "MusicPlayerStop");
  notifyMonitors([](KOVSoundEngineMonitor& monitor) { monitor.SEStopped(); });
  midiIsPlaying_ = false;
}

void KOVSoundEngine::pause() {
  // Must come before the stop, which clears midiIsPlaying_.
  prevStatusIsPlaying_ = midiIsPlaying_;
  stopPlayintMIDIFile();
}

void KOVSoundEngine::resume() {
  if (prevStatusIsPlaying_) playMIDI(player_.get(), sequence_.get());
}

// Unlike stopPlayintMIDIFile(), this leaves stopTime_ and midiIsPlaying_ as they are and tells the
// monitors nothing.
void KOVSoundEngine::unbindPlayer() {
  if (player_) checkAudioStatus(player_->stop(), "MusicPlayerStop");
}

void KOVSoundEngine::goToTime(float beats) {
  if (!player_) return;
  if (!checkAudioStatus(player_->setTime(beats), "GotoTime")) return;
  stopTime_ = beats;
  // Brings currentTime_ up to the new position before it is sent with SEJumpedTo. Without a chart
  // the tick does nothing and the earlier position is sent.
  tick();
  notifyMonitors([this](KOVSoundEngineMonitor& monitor) { monitor.SEJumpedTo(currentTime_); });
}

void KOVSoundEngine::backOneBar() {
  if (!player_) return;
  const int32_t n = beatsPerBar();
  const auto b = static_cast<int32_t>(std::trunc(player_->time()));
  int32_t bar = b / n;
  // In 4/4, time 9.3 is beat 1 of bar 2 and goes to 8; time 8.7 is still on the first beat of bar
  // 2, so it goes to 4.
  if (b - bar * n < 1) --bar;
  double to = static_cast<double>(bar) * n;
  // From the first beat of the first bar the step back gives a negative time, which becomes 0.
  if (to < 1) to = 0;
  checkAudioStatus(player_->setTime(to), "MusicPlayerSetTime");
  stopTime_ = to;
}

double KOVSoundEngine::getPlayerTime() const { return player_ ? player_->time() : 0.0; }

// Takes no account of the loop, unlike tick(): at beat 9 in 4/4 with a loop of 8, this answers bar
// 2, beat 1 while the monitors are told bar 0, beat 1.
KOVBarTimeCode KOVSoundEngine::getCurrentTimeCode() const { return KOVBarTimeCodeAt(getPlayerTime(), beatsPerBar()); }

void KOVSoundEngine::setLoopBeat(int32_t k) {
  for (size_t i = 0; i < routedTracks(); ++i)
    if (plat::MusicTrack* track = trackOf(static_cast<int32_t>(i))) track->setLoopInfo({std::max(0, k) * 1.0, 0});
  // Kept as given; a negative k means no loop here too, since KOVBarTimeCodeAt() ignores values
  // below 1.
  loopBeat_ = k;
}

size_t KOVSoundEngine::routedTracks() const {
  return trackBanks_.empty() ? currentNodeList_.size() : trackBanks_.size();
}

const KOVSoundEngine::Sampler* KOVSoundEngine::samplerOfTrack(size_t i) const {
  // Has to choose the same list as routedTracks(), whose count bounds the loops that call this.
  const std::vector<std::string>& banks = trackBanks_.empty() ? currentNodeList_ : trackBanks_;
  if (i >= banks.size()) return nullptr;
  const auto it = channels_.find(banks[i]);
  return it == channels_.end() ? nullptr : &it->second;
}

// Compares the notes with the zones now loaded and stops at the first match. Mute, solo and volume
// play no part in the answer.
bool KOVSoundEngine::sequenceSounds() const {
  for (size_t i = 0; i < routedTracks(); ++i) {
    const plat::MusicTrack* track = trackOf(static_cast<int32_t>(i));
    const Sampler* sampler = samplerOfTrack(i);
    if (!track || !sampler) continue;
    const auto* unit = dynamic_cast<const plat::SamplerUnit*>(sampler->channel->audioUnit());
    if (!unit) continue;
    for (const plat::MusicEvent& e : track->events())
      if (e.type == plat::MusicEventType::MIDINoteMessage && unit->coversKey(e.note.note)) return true;
  }
  return false;
}

plat::MusicTrack* KOVSoundEngine::trackOf(int32_t i) const {
  // Sequence track 0 is passed over, so i = 0 means track 1. The sign is tested before the cast,
  // which would turn a negative i into a huge index.
  return sequence_ && i >= 0 ? sequence_->track(static_cast<UInt32>(i + 1)) : nullptr;
}

bool KOVSoundEngine::muteTrack(int32_t i) {
  plat::MusicTrack* track = trackOf(i);
  if (!track) return false;
  track->setMute(!track->mute());
  // Read back from the track, so the answer is the state it really has.
  return track->mute();
}

bool KOVSoundEngine::soloTrack(int32_t i) {
  plat::MusicTrack* track = trackOf(i);
  if (!track) return false;
  track->setSolo(!track->solo());
  return track->solo();
}

void KOVSoundEngine::setVolume(int32_t track, float volume) {
  // The index counts samplers, while muteTrack() counts sequence tracks. With chart tracks on
  // banks A, A and B, added in that order to an empty engine, the third track is muted with 2 but
  // its volume is set with 1.
  if (Sampler* sampler = samplerAt(track)) sampler->channel->setVolume(volume);
}

float KOVSoundEngine::getTrackdBPower(int32_t track) {
  float power = plat::MixerUnit::kMeterFloor;
  if (Sampler* sampler = samplerAt(track)) controller_->channelAveragePowerLevel(&power, nullptr, sampler->channel.get());
  return power;
}

void KOVSoundEngine::transposeSequence(std::shared_ptr<plat::MusicSequence> sequence) {
  // The player moves to the new sequence before the assignment below can release the old one.
  if (player_) checkAudioStatus(player_->setSequence(sequence.get()), "MusicPlayerSetSequence");
  sequence_ = std::move(sequence);
}

void KOVSoundEngine::changeMIDISpeed(double rate) {
  if (player_) checkAudioStatus(player_->setPlayRateScalar(rate), "MusicPlayerSetPlayRateScalar");
}

// --- Monitors and the tick ---

void KOVSoundEngine::registerMonitor(KOVSoundEngineMonitor* monitor) {
  // A monitor registered twice is still told once per event. The pointer is not owned, so a
  // monitor has to unregister before it is destroyed.
  if (monitor && std::find(monitors_.begin(), monitors_.end(), monitor) == monitors_.end())
    monitors_.push_back(monitor);
}

void KOVSoundEngine::unregisterMonitor(KOVSoundEngineMonitor* monitor) {
  monitors_.erase(std::remove(monitors_.begin(), monitors_.end(), monitor), monitors_.end());
}

void KOVSoundEngine::notifyMonitors(const std::function<void(KOVSoundEngineMonitor&)>& event) {
  // A monitor may unregister itself when told.
  const std::vector<KOVSoundEngineMonitor*> monitors = monitors_;
  // The copy also means that a monitor removed by another one during this round is still called,
  // so it must stay alive until the round is over.
  for (KOVSoundEngineMonitor* monitor : monitors) event(*monitor);
}

void KOVSoundEngine::tick() {
  if (!player_ || !chart_ || !chart_->hasCurrentChart()) return;
  // The player loops the tracks itself; the count of beats goes on.
  const KOVBarTimeCode now = KOVBarTimeCodeAt(player_->time(), beatsPerBar(), loopBeat_);
  // Compared with the last reported position before that is overwritten. In 4/4, going from 3.75
  // to 4.0 changes bar, beat and frame and gives {1, 1, 1}; 4.0 to 4.25 gives {0, 0, 1}, and a
  // stopped player gives {0, 0, 0} on repeated ticks.
  const KOVSoundEngineMonitor::Changes changes{uint8_t(now.bar != currentTime_.bar),
                                               uint8_t(now.beat != currentTime_.beat),
                                               uint8_t(now.frame != currentTime_.frame)};
  // Set before the monitors are told, so one that asks currentTime() gets the position it is being
  // sent.
  currentTime_ = now;
  notifyMonitors([&](KOVSoundEngineMonitor& monitor) { monitor.SETick(now, changes); });
}
