#include "KOVSoundEngine.h"

#include <cmath>
#include <cstdio>

#include "AGAudioController.h"
#include "AGAudioFilter.h"
#include "KOVSoundEngineSettings.h"
#include "KOVTunerSettings.h"
#include "audio/ReverbUnit.h"

namespace {

AGAudioController* gMainController = nullptr;

}  // namespace

KOVSoundEngine& KOVSoundEngine::sharedSoundEngine() {
  static KOVSoundEngine* const shared = new KOVSoundEngine;  // lives until the process ends
  return *shared;
}

AGAudioController& KOVSoundEngine::mainAudioController() {
  return mainAudioController(KOVSoundEngineSettings::sharedSoundEngineSettings().useInput());
}

AGAudioController& KOVSoundEngine::mainAudioController(bool useInput) {
  if (!gMainController) {
    // Never released: every part of the program holds on to it.
    gMainController = new AGAudioController(AGAudioController::nonInterleaved16BitStereoAudioDescription(), useInput);
    // TODO(input) gMainController->setAllowMixingWithOtherApps(true);
    // A failed start is the controller's to report (lastError()).
    gMainController->start();
  }
  return *gMainController;
}

KOVSoundEngine::KOVSoundEngine() {
  KOVTunerSettings& tuner = KOVTunerSettings::sharedTunerSettings();
  a440_ = tuner.a4();
  // The engine lives as long as the settings, so the observer stays.
  tuner.a4Property().observe([this](const float&, const float& a4) { a440_ = a4; });
  playerGroup_ = mainAudioController().createChannelGroup();
  if (KOVSoundEngineSettings::sharedSoundEngineSettings().useReverb()) {
    // The reverb unit (plat::ReverbUnit, mix 10 %) joins the player group as
    // an Audio Unit filter once the engine has that filter class.
    plat::registerReverbUnitType();
  }
}

KOVSoundEngine::Tuning KOVSoundEngine::samplerTuning(float a440) {
  const float cents = 1200.0f * std::log2(a440 / 440.0f);
  if (std::fabs(cents) < 99.0f) return {0.0f, cents};
  const float coarse = std::trunc(cents / 100.0f);
  return {coarse, cents - 100.0f * coarse};
}
