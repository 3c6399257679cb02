#include "music_tools/KOVChordPlayer.h"

#include <algorithm>
#include <cmath>

#include "audio_engine/AGAudioController.h"
#include "audio_engine/AGAudioUnitChannel.h"
#include "foundation/Bundle.h"
#include "foundation/PropertyList.h"
#include "music_tools/KOVChordDefaultArgs.h"
#include "services/KOVDelayedBlock.h"
#include "tuner/KOVAudioInstrumentChannel.h"
#include "tuner/KOVSoundEngine.h"

namespace {

constexpr double kStrumGap = 0.05;
constexpr double kArpeggioGap = 0.25;
constexpr float kSustain = 3.0f;
constexpr float kNoteGain = 64.0f;
constexpr int kSingleNoteShift = -12;
// The sampler voices a full-velocity note at about a quarter of full scale
// (its own gain and default channel volume); the player's channel makes up
// most of that. With the banks' linear velocity a chord's notes, sharing
// 127 between them, add up to no more than one full note.
constexpr float kChannelVolume = 3.0f;

// A gain as a MIDI velocity: NaN and anything below 0 is 0, above 127 is 127.
uint32_t velocityOf(float gain) {
  if (!(gain > 0.0f)) return 0;
  return static_cast<uint32_t>(std::min(gain, 127.0f));
}

// A note number for the channel; anything outside MIDI becomes a number
// above 127, which the channel does not send.
uint32_t channelNote(int note) { return note < 0 || note > 127 ? 128u : static_cast<uint32_t>(note); }

}  // namespace

KOVChordPlayer& KOVChordPlayer::sharedPlayer(int64_t playerType) {
  return playerType == 1 ? sharedPlayerForUkulele() : sharedPlayerForGuitar();
}

KOVChordPlayer& KOVChordPlayer::sharedPlayerForUkulele() {
  static KOVChordPlayer* const player =
      new KOVChordPlayer(kUkuleleBank, KOVSoundEngine::sharedSoundEngine().mainAudioController());  // for the process
  return *player;
}

KOVChordPlayer& KOVChordPlayer::sharedPlayerForGuitar() {
  static KOVChordPlayer* const player =
      new KOVChordPlayer(kGuitarBank, KOVSoundEngine::sharedSoundEngine().mainAudioController());  // for the process
  return *player;
}

KOVChordPlayer::KOVChordPlayer(const std::string& preset, AGAudioController& controller) {
  guitarPlayer_ = KOVAudioInstrumentChannel::newKOVAudioInstrumentChannel(preset, preset, controller);
  if (guitarPlayer_) {
    guitarPlayer_->channel()->setVolume(kChannelVolume);
    controller.addChannels({guitarPlayer_->channel()});
    guitarPlayer_->loadSamples();
    KOVAudioInstrumentChannelManager::addInstrumentChannelWithID(guitarPlayer_, preset);
  }
  data_ = loadDictPlistInBundle("KSChords", plat::Bundle::mainBundle());
}

KOVChordPlayer::~KOVChordPlayer() {
  if (closingStrum_) KOVDelayedBlock::cancelDelayedBlock(this, closingStrum_);
}

plat::Value KOVChordPlayer::loadDictPlistInBundle(std::string_view name, const plat::Bundle& bundle) {
  std::string path = bundle.pathForResource(name, "plist");
  if (path.empty()) path = bundle.pathForResource(name, "");
  return path.empty() ? plat::Value() : plat::readPropertyList(path);
}

void KOVChordPlayer::playNote(int note) { playNote(note, kNoteGain); }

void KOVChordPlayer::playNote(int note, float gain) { playNote(note, gain, static_cast<int>(kSustain)); }

void KOVChordPlayer::playNote(int note, float gain, int susTime) {
  if (!guitarPlayer_) return;
  if (guitarPlayer_->isBent()) guitarPlayer_->pitchBend(0);
  guitarPlayer_->playNoteOnOff(channelNote(note + kSingleNoteShift), velocityOf(gain), static_cast<float>(susTime));
}

void KOVChordPlayer::playNote(int note, float gain, float bend) {
  if (!guitarPlayer_) return;
  // Truncated toward zero; the channel keeps it within the bend range.
  const float clamped = std::isnan(bend) ? 0.0f : std::clamp(bend, -1000.0f, 1000.0f);
  guitarPlayer_->pitchBend(static_cast<int32_t>(clamped));
  guitarPlayer_->playNoteOnOff(channelNote(note + kSingleNoteShift), velocityOf(gain), kSustain);
}

double KOVChordPlayer::playNotes(const std::vector<int>& notes) { return play(notes, kStrumGap); }

double KOVChordPlayer::playNotesArp(const std::vector<int>& notes) { return play(notes, kArpeggioGap); }

double KOVChordPlayer::playNotes(const std::vector<int>& notes, bool withArp) {
  if (!withArp) return play(notes, kStrumGap);
  const double arpeggio = play(notes, kArpeggioGap);
  if (arpeggio == 0) return 0;  // nothing sounds: no strum to follow
  playingArpeggio_ = true;
  if (closingStrum_) KOVDelayedBlock::cancelDelayedBlock(this, closingStrum_);
  closingStrum_ = KOVDelayedBlock::performBlock(
      this,
      [this, notes] {
        closingStrum_.reset();
        play(notes, kStrumGap);
        playingArpeggio_ = false;
      },
      arpeggio);
  return arpeggio + static_cast<double>(notes.size()) * kStrumGap;
}

double KOVChordPlayer::playNotesWithGap(const std::vector<int>& notes, float gap) {
  return play(notes, static_cast<double>(gap));
}

double KOVChordPlayer::play(const std::vector<int>& notes, double gap) {
  // The banks are pitched for this octave move: a guitar chord sounds as written.
  const int shift = KOVChordDefaultArgs::sharedArgs().playerType() == 0 ? 12 : -12;
  std::vector<uint32_t> sounding;
  for (int note : notes) {
    if (note != -1) sounding.push_back(channelNote(note + shift));
  }
  if (sounding.empty()) return 0;
  if (guitarPlayer_) {
    guitarPlayer_->playNotesARP(sounding, 127 / static_cast<int32_t>(sounding.size()), static_cast<float>(gap), kSustain);
  }
  return static_cast<double>(sounding.size()) * gap;
}

bool KOVChordPlayer::isFreeChord(std::string_view chordType) {
  return chordType.empty() || chordType == "m" || chordType == "7";
}

void KOVChordPlayer::cancelPlaying() {
  if (closingStrum_) KOVDelayedBlock::cancelDelayedBlock(this, closingStrum_);
  closingStrum_.reset();
  playingArpeggio_ = false;
  if (guitarPlayer_) guitarPlayer_->stopAllNotes();
}
