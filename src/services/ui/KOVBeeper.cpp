/*
 * Builds one beeper on demand, fills its sound ids from bundle files and plays them by index.
 * Loading ends before the first caller gets the beeper; beep then only reads the ids.
 */
#include "services/ui/KOVBeeper.h"

#include <mutex>
#include <string>

#include "audio/SystemSoundService.h"
#include "foundation/Bundle.h"

KOVBeeper& KOVBeeper::sharedBeeper() {
  static KOVBeeper beeper;
  static std::once_flag loaded;
  std::call_once(loaded, [] { beeper.loadSounds(); });
  return beeper;
}

void KOVBeeper::loadSounds() {
  const struct {
    const char* file;
    // A member pointer lets the loop write each id straight into its own field.
    SoundID KOVBeeper::*id;
  } sounds[] = {{"clip.aif", &KOVBeeper::sTick_},
                {"click.wav", &KOVBeeper::sButton_},
                {"clip_low.aif", &KOVBeeper::sBeepTickLow_}};
  for (const auto& sound : sounds) {
    const std::string path = plat::Bundle::mainBundle().pathForResource(sound.file, "");
    if (!path.empty()) plat::SystemSoundService::shared().createSystemSound(path, &(this->*sound.id));
  }
}

void KOVBeeper::beep(int64_t kind) const {
  if (!canBeep_ || kind < 0 || kind > 3) return;
  // The position in this array is the kind, so the bound of 3 above must move with its length.
  const SoundID ids[] = {sTick_, sButton_, sBeepTickLow_, sLinkded_};
  plat::SystemSoundService::shared().playSystemSound(ids[kind]);
}
