/*
 * Plays notes on a sampler unit: presets are loaded into it, MIDI messages start, stop and bend
 * notes, and one-shot timers time releases and arpeggios. The factory makes the unit and
 * subscribes to graph rebuilds, after which the last preset and tuning are applied again. One map
 * holds the timers of notes waiting to start, another those waiting for release; a note moves from
 * the first to the second when its start fires. A process-wide registry finds channels by id.
 */
#include "tuner/KOVAudioInstrumentChannel.h"

#include <algorithm>

#include "audio_engine/AGAudioController.h"
#include "audio_engine/AGAudioUnitChannel.h"
#include "tuner/KOVSamplerPreset.h"
#include "tuner/KOVSoundEngine.h"
#include "tuner/KOVTunerSettings.h"
#include "tuner/checkAudioStatus.h"
#include "foundation/Bundle.h"
#include "foundation/Timer.h"

namespace {

constexpr const char* kSinePreset = "sinwave.aupreset";

}  // namespace

std::shared_ptr<KOVAudioInstrumentChannel> KOVAudioInstrumentChannel::newKOVAudioInstrumentChannel(
    std::string soundbank, std::string instrumentID) {
  return newKOVAudioInstrumentChannel(std::move(soundbank), std::move(instrumentID),
                                      KOVSoundEngine::sharedSoundEngine().mainAudioController());
}

std::shared_ptr<KOVAudioInstrumentChannel> KOVAudioInstrumentChannel::newKOVAudioInstrumentChannel(
    std::string soundbank, std::string instrumentID, AGAudioController& controller) {
  std::shared_ptr<KOVAudioInstrumentChannel> made(
      new KOVAudioInstrumentChannel(std::move(soundbank), std::move(instrumentID)));
  plat::Error error;
  made->channel_ = AGAudioUnitChannel::create(KOVSamplerDescription(), &controller, {}, &error);
  if (!made->channel_) {
    checkAudioStatus(static_cast<int32_t>(error.code()), "AGAudioUnitChannel(sampler)");
    return nullptr;
  }
  // The observer holds a raw pointer: a shared one would keep the channel alive until the observer
  // is removed, which happens in the destructor.
  KOVAudioInstrumentChannel* self = made.get();
  // The channel rebuilds its nodes on the same notification first (it
  // registered earlier), so its new sampler is there when this runs.
  made->recreateToken_ = plat::NotificationCenter::defaultCenter().addObserverForName(
      AGAudioControllerDidRecreateGraphNotification, &controller,
      [self](const plat::Notification&) { self->didRecreateGraph(); });
  return made;
}

KOVAudioInstrumentChannel::KOVAudioInstrumentChannel(std::string soundbank, std::string instrumentID)
    : instrumentID_(std::move(instrumentID)), soundbank_(std::move(soundbank)) {
  plat::Observable<float>& a4 = KOVTunerSettings::sharedTunerSettings().a4Property();
  a440_ = a4.get();
  a4Token_ = a4.observe([this](const float&, const float& value) { setA440(value); });
}

// Timers and observers call back through a bare this, so they must be cancelled before the object
// goes. recreateToken_ is empty when the factory gave up before subscribing.
KOVAudioInstrumentChannel::~KOVAudioInstrumentChannel() {
  KOVTunerSettings::sharedTunerSettings().a4Property().removeObserver(a4Token_);
  if (recreateToken_) plat::NotificationCenter::defaultCenter().removeObserver(recreateToken_);
  for (auto& [note, pending] : notesInPlay_) cancelDelayedBlock(pending);
  for (auto& [id, pending] : pendingNotes_) cancelDelayedBlock(pending);
}

// Asked afresh on each use, because a graph rebuild replaces the unit. Null while channel_ is not
// yet made.
plat::AudioUnit* KOVAudioInstrumentChannel::audioUnit() const { return channel_ ? channel_->audioUnit() : nullptr; }

void KOVAudioInstrumentChannel::loadSamples() {
  const std::string resource = soundbank_ + ".aupreset";
  // Once the sound bank is in, the sine preset no longer is.
  if (loadFromPresetURL(resource, audioUnit()) == 0 && !plat::Bundle::mainBundle().pathForResource(resource, "").empty())
    isSineWaveLoaded_ = false;
}

void KOVAudioInstrumentChannel::unloadSamples() {
  if (isSineWaveLoaded_) return;
  loadFromPresetURL(kSinePreset, audioUnit());
  isSineWaveLoaded_ = true;
}

KOVPresetZoneFilter KOVAudioInstrumentChannel::zoneFilter() {
  if (!shouldLoadSamplesSelectively()) return {};
  return [this](int64_t maxKey) { return shouldRemoveKey(maxKey != 0); };
}

// Remembers the preset only when it loaded into this channel's own unit, because
// didRecreateGraph() loads that name again; a failed load leaves the earlier name in place.
OSStatus KOVAudioInstrumentChannel::loadFromPresetURL(std::string_view resource, plat::AudioUnit* unit) {
  const OSStatus status = KOVLoadSamplerPreset(resource, unit, zoneFilter());
  if (status == 0 && unit == audioUnit()) loadedPreset_ = resource;
  return status;
}

void KOVAudioInstrumentChannel::setA440(float a440) {
  a440_ = a440;
  KOVTuneSampler(audioUnit(), a440_);
}

void KOVAudioInstrumentChannel::didRecreateGraph() {
  // The rebuilt sampler is a new unit: nothing set on the old one is left.
  if (!loadedPreset_.empty()) KOVLoadSamplerPreset(loadedPreset_, audioUnit(), zoneFilter());
  KOVTuneSampler(audioUnit(), a440_);
}

void KOVAudioInstrumentChannel::playNoteOn(uint32_t note, uint32_t velocity) { noteOn(note, velocity); }

bool KOVAudioInstrumentChannel::noteOn(uint32_t note, uint32_t velocity) {
  if (note > 127) return false;  // no MIDI note: nothing to send or release
  return checkAudioStatus(KOVSendMIDI(audioUnit(), 144, note, std::min<uint32_t>(velocity, 127)), "NoteOn");
}

void KOVAudioInstrumentChannel::playNoteOff(uint32_t note) {
  if (note > 127) return;
  checkAudioStatus(KOVSendMIDI(audioUnit(), 128, note, 0), "NoteOff");
}

void KOVAudioInstrumentChannel::playNoteOnOff(uint32_t note, uint32_t velocity, float susTime) {
  if (!noteOn(note, velocity)) return;  // reported; no release to schedule
  // A note struck again while it sounds loses its old release, which would cut the new one short:
  // note 60 played for 1 s and again after 0.5 s ends at 1.5 s.
  if (auto pending = notesInPlay_.find(note); pending != notesInPlay_.end()) cancelDelayedBlock(pending->second);
  notesInPlay_[note] = performBlock(
      [this, note] {
        notesInPlay_.erase(note);
        playNoteOff(note);
      },
      susTime);
}

void KOVAudioInstrumentChannel::playNotesARP(const std::vector<uint32_t>& notes, int32_t velocity, float gapTime,
                                             float susTime) {
  // Clamped while still signed: -5 becomes 0 here, whereas converted first it would be a huge
  // unsigned value that noteOn() caps to 127, the loudest.
  const uint32_t sent = static_cast<uint32_t>(std::clamp(velocity, 0, 127));
  for (size_t k = 0; k < notes.size(); ++k) {
    const uint32_t note = notes[k];
    // Keyed by a running id and not by note, since the list may repeat a note and each start needs
    // its own timer. With gapTime 0.25, three notes start at 0, 0.25 and 0.5 s.
    const uint64_t id = nextPendingNote_++;
    pendingNotes_[id] = performBlock(
        [this, id, note, sent, susTime] {
          pendingNotes_.erase(id);
          playNoteOnOff(note, sent, susTime);
        },
        static_cast<float>(k) * gapTime);
  }
}

// Waiting starts are cancelled first so that none sounds afterwards; then each pending release is
// replaced by a note-off sent now. Notes begun with playNoteOn() are in neither map, so they need
// their own playNoteOff().
void KOVAudioInstrumentChannel::stopAllNotes() {
  for (auto& [id, pending] : pendingNotes_) cancelDelayedBlock(pending);
  pendingNotes_.clear();
  auto sounding = std::move(notesInPlay_);
  notesInPlay_.clear();
  for (auto& [note, release] : sounding) {
    cancelDelayedBlock(release);
    playNoteOff(note);
  }
}

// The bend goes into the high data byte, the low one being 0. 64 is the centre, so 10 sends 74 and
// -100 is held at 0; the 64-bit sum cannot overflow. isBent_ changes only when the send succeeded.
void KOVAudioInstrumentChannel::pitchBend(int32_t bend) {
  if (checkAudioStatus(KOVSendMIDI(audioUnit(), 224, 0, static_cast<UInt32>(std::clamp<int64_t>(int64_t{64} + bend, 0, 127))), "PitchBend")) isBent_ = bend != 0;
}

KOVAudioInstrumentChannel::DelayedBlock KOVAudioInstrumentChannel::performBlock(Block block, float delay) {
  return plat::Timer::schedule(delay, false, [block = std::move(block)](plat::Timer&) { block(); });
}

void KOVAudioInstrumentChannel::cancelDelayedBlock(const DelayedBlock& token) {
  if (token) token->invalidate();
}

// --- KOVAudioInstrumentChannelManager ---

KOVAudioInstrumentChannelManager& KOVAudioInstrumentChannelManager::sharedKOVAudioInstrumentChannelManager() {
  static KOVAudioInstrumentChannelManager* const shared = new KOVAudioInstrumentChannelManager;  // for the process
  return *shared;
}

// An id already taken keeps its first channel, and the answer is false.
bool KOVAudioInstrumentChannelManager::addInstrumentChannelWithID(std::shared_ptr<KOVAudioInstrumentChannel> channel,
                                                                  const std::string& id) {
  return sharedKOVAudioInstrumentChannelManager().channels_.try_emplace(id, std::move(channel)).second;
}

std::shared_ptr<KOVAudioInstrumentChannel> KOVAudioInstrumentChannelManager::instrumentChannelWithID(
    const std::string& id) {
  auto& channels = sharedKOVAudioInstrumentChannelManager().channels_;
  const auto it = channels.find(id);
  return it == channels.end() ? nullptr : it->second;
}

bool KOVAudioInstrumentChannelManager::hasInstrumentChannel(const std::string& id) {
  return instrumentChannelWithID(id) != nullptr;
}
