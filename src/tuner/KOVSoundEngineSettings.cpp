#include "tuner/KOVSoundEngineSettings.h"

KOVSoundEngineSettings& KOVSoundEngineSettings::sharedSoundEngineSettings() {
  static KOVSoundEngineSettings* const shared = new KOVSoundEngineSettings;  // lives until the process ends
  return *shared;
}
