#include "app/KOVAudioSessionUtils.h"

#include "audio/AudioSession.h"

KOVAudioSessionUtils& KOVAudioSessionUtils::sharedUtils() {
  static KOVAudioSessionUtils* const utils = new KOVAudioSessionUtils;  // lives until the process ends
  return *utils;
}

bool KOVAudioSessionUtils::forceOutputToSpeaker() const { return plat::AudioSession::shared().defaultToSpeaker(); }

void KOVAudioSessionUtils::setForceOutputToSpeaker(bool on) {
  if (on != forceOutputToSpeaker()) plat::AudioSession::shared().setDefaultToSpeaker(on);
}
