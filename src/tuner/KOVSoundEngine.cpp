#include "tuner/KOVSoundEngine.h"

#include <cmath>
#include <cstdio>

#include "audio/ReverbUnit.h"
#include "audio_engine/AGAudioController.h"
#include "audio_engine/AGAudioFilter.h"
#include "audio_engine/AGAudioUnitFilter.h"
#include "foundation/SystemLog.h"
#include "tuner/KOVSoundEngineSettings.h"
#include "tuner/KOVTunerSettings.h"
#include "tuner/checkAudioStatus.h"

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
    gMainController->setAllowMixingWithOtherApps(true);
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
  AGAudioController& controller = mainAudioController();
  playerGroup_ = controller.createChannelGroup();
  if (KOVSoundEngineSettings::sharedSoundEngineSettings().useReverb()) {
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
      controller.addFilter(reverb, playerGroup_);
      reverb_ = std::move(reverb);
    } else {
      plat::systemLogf("Error: could not create the reverb (%s)", error.localizedDescription().c_str());
    }
  }
}

KOVSoundEngine::Tuning KOVSoundEngine::samplerTuning(float a440) {
  const float cents = 1200.0f * std::log2(a440 / 440.0f);
  if (std::fabs(cents) < 99.0f) return {0.0f, cents};
  const float coarse = std::trunc(cents / 100.0f);
  return {coarse, cents - 100.0f * coarse};
}
