/*
 * Turns route changes and activations into a comparison between the current number of inputs and a
 * static last count, and posts notifications when the two differ. The session's callback only
 * queues the work on the main run loop, while activation compares directly and then counts again.
 * The remaining functions read the session afresh on each call or override its output port.
 */
#include "app/KOVAudioSessionUtils.h"

#include <cstdlib>
#include <string>
#include <utility>

#include "app/StringWrapper.h"
#include "foundation/ApplicationNotifications.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "sys/Device.h"

int32_t KOVAudioSessionUtils::lastInputCount_ = 1;

namespace {
int32_t availableInputCount() { return int32_t(plat::AudioSession::shared().availableInputs().size()); }
}  // namespace

KOVAudioSessionUtils& KOVAudioSessionUtils::sharedUtils() {
  static KOVAudioSessionUtils* const utils = new KOVAudioSessionUtils;  // lives until the process ends
  return *utils;
}

KOVAudioSessionUtils::KOVAudioSessionUtils() {
  if (!useInputChannel()) return;
  plat::AudioSession::shared().addPropertyListener(plat::AudioSessionProperty::AudioRouteChange, routeChanged, this);
  plat::NotificationCenter::defaultCenter().addObserver(
      this, [this](const plat::Notification&) { applicationDidBecomeActive(); },
      plat::UIApplicationDidBecomeActiveNotification);
}

// The listener hands back the context pointer given at registration; it is the shared instance,
// which is never destroyed, so the queued block may hold it raw.
void KOVAudioSessionUtils::routeChanged(void* self, const plat::AudioSessionChange&) {
  // The session may tell us on its own thread; the count, the posts and
  // everything their observers do (alerts, table reloads) belong to the
  // main thread.
  plat::RunLoop::main().post([utils = static_cast<KOVAudioSessionUtils*>(self)] { utils->myRouteChangeSelector(); });
}

std::optional<plat::AudioSessionPort> KOVAudioSessionUtils::getCurrentPort() {
  plat::AudioSessionRoute route = plat::AudioSession::shared().currentRoute();
  if (route.inputs.empty()) return std::nullopt;
  return std::move(route.inputs.front());
}

std::optional<plat::AudioSessionPort> KOVAudioSessionUtils::getCurrentOutputPort() {
  plat::AudioSessionRoute route = plat::AudioSession::shared().currentRoute();
  if (route.outputs.empty()) return std::nullopt;
  return std::move(route.outputs.front());
}

// With two channels, "Front+Back" gives two names; with three channels the same name gives none,
// as the parts could not be matched to channels.
std::vector<std::string> KOVAudioSessionUtils::dataSourceChannelNames() {
  const plat::AudioSession& session = plat::AudioSession::shared();
  const auto channels = session.inputChannels();
  if (channels < 2) return {};
  const auto source = session.inputDataSource();
  if (!source) return {};
  std::vector<std::string> parts = StringWrapper::split(source->name, "+");
  if (parts.size() != channels) return {};
  return parts;
}

// The leading number is compared as a number, so "10.3" counts as later than 7.0 and "6.1.3" is
// read as 6.1.
bool KOVAudioSessionUtils::useInputChannel() { return std::atof(plat::systemVersion().c_str()) >= 7.0; }

void KOVAudioSessionUtils::setForceOutputToSpeaker(bool on) {
  if (on == forceOutputToSpeaker_) return;
  forceOutputToSpeaker_ = on;
  forceOutput(on);
}

void KOVAudioSessionUtils::forceOutput(bool on) {
  // A refused override leaves the route as the session reports it.
  plat::AudioSession::shared().overrideOutputAudioPort(on ? plat::AudioSessionPortOverride::Speaker
                                                          : plat::AudioSessionPortOverride::None);
}

void KOVAudioSessionUtils::myRouteChangeSelector() {
  if (!useInputChannel()) return;
  const int32_t count = availableInputCount();
  // From 1 to 2 inputs both notifications go out, from 2 to 1 only the first; swapping one input
  // for another leaves the count equal and posts nothing.
  if (count != lastInputCount_) {
    plat::NotificationCenter& center = plat::NotificationCenter::defaultCenter();
    center.post(kEvAudioInputChanged);
    // Asked again: an observer of the first post may have changed the route.
    if (availableInputCount() > lastInputCount_) center.post(kEvAudioInputAdded);
  }
  // Stored only after the posts, since the growth test above needs the old count.
  lastInputCount_ = availableInputCount();
}

void KOVAudioSessionUtils::applicationDidBecomeActive() {
  sharedUtils().myRouteChangeSelector();
  observeInputDevices();
}

void KOVAudioSessionUtils::observeInputDevices() { lastInputCount_ = availableInputCount(); }
