#pragma once
// The one player of the library's short interface sounds: a tick, a button
// click and a low tick, loaded from the bundle as system sounds, and a
// fourth slot a caller may fill. canBeep silences it.
//
// Main thread (the properties are plain members); playing is fire and
// forget through the audio layer's system-sound service.

#include <cstdint>

class KOVBeeper {
 public:
  using SoundID = uint32_t;  // a system-sound id; 0 names none

  // The one beeper, made on first use with its sounds loaded and canBeep
  // on; it lives until the process ends.
  static KOVBeeper& sharedBeeper();

  // Registers "clip.aif", "click.wav" and "clip_low.aif" of the main bundle
  // as sTick, sButton and sBeepTickLow. A file that is missing or does not
  // load leaves its id as it was.
  void loadSounds();

  // Plays the sound of kind 0 (sTick), 1 (sButton), 2 (sBeepTickLow) or 3
  // (sLinkded) while canBeep is set; any other kind, or an id naming no
  // sound, plays nothing.
  void beep(int64_t kind) const;

  bool canBeep() const { return canBeep_; }
  void setCanBeep(bool on) { canBeep_ = on; }
  SoundID sTick() const { return sTick_; }
  void setSTick(SoundID id) { sTick_ = id; }
  SoundID sButton() const { return sButton_; }
  void setSButton(SoundID id) { sButton_ = id; }
  SoundID sBeepTickLow() const { return sBeepTickLow_; }
  void setSBeepTickLow(SoundID id) { sBeepTickLow_ = id; }
  // Not loaded here: 0 unless a caller assigns a registered sound.
  SoundID sLinkded() const { return sLinkded_; }
  void setSLinkded(SoundID id) { sLinkded_ = id; }

  KOVBeeper(const KOVBeeper&) = delete;
  KOVBeeper& operator=(const KOVBeeper&) = delete;

 private:
  KOVBeeper() = default;

  bool canBeep_ = true;
  SoundID sTick_ = 0;
  SoundID sButton_ = 0;
  SoundID sBeepTickLow_ = 0;
  SoundID sLinkded_ = 0;
};
