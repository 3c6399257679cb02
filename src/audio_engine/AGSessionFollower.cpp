/*
 * Forwards two audio session changes, the route and the availability of input, to the changed_
 * callback. follow() and stopFollowing() are paired through following_, so repeating either has no
 * effect.
 */
#include "audio_engine/internal/AGSessionFollower.h"

#include "audio_engine/AGStatusCheck.h"

void AGSessionFollower::listener(void* userData, const plat::AudioSessionChange& change) {
  // The registered user data is the follower itself, so it must stay alive until stopFollowing()
  // has run.
  static_cast<AGSessionFollower*>(userData)->changed_(change);
}

void AGSessionFollower::follow() {
  if (following_) return;
  plat::AudioSession& session = plat::AudioSession::shared();
  AG_CHECK(session.addPropertyListener(plat::AudioSessionProperty::AudioRouteChange, &listener, this),
           "AudioSessionAddPropertyListener(kAudioSessionProperty_AudioRouteChange)");
  AG_CHECK(session.addPropertyListener(plat::AudioSessionProperty::AudioInputAvailable, &listener, this),
           "AudioSessionAddPropertyListener(kAudioSessionProperty_AudioInputAvailable)");
  following_ = true;
}

void AGSessionFollower::stopFollowing() {
  if (!following_) return;
  plat::AudioSession& session = plat::AudioSession::shared();
  // Removal names the same property, function and pointer as the registration in follow().
  session.removePropertyListener(plat::AudioSessionProperty::AudioRouteChange, &listener, this);
  session.removePropertyListener(plat::AudioSessionProperty::AudioInputAvailable, &listener, this);
  following_ = false;
}
