/*
 * Wires a tuner, a tone and optional inter-app ports to an audio controller that it refers to but
 * does not own. The constructor does all the wiring, with the ports and buffer duration chosen
 * before the receiver and channel are added. The inter-app choice is process-wide state read
 * during construction, so it has to be set before the shared instance is first requested.
 */
#include "app/KOVZELAudioController.h"

#include "app/displays/KOVWaveGenerator.h"
#include "audio_engine/AGAudioController.h"
#include "audio_engine/AGAudioReceiver.h"
#include "audio_engine/UIDeviceHardwareModel.h"
#include "interapp/LBInputPort.h"
#include "interapp/LBLinkbusController.h"
#include "interapp/LBOutputPort.h"
#include "tuner/KOVSoundEngine.h"
#include "tuner/KOVTunerUtils.h"

namespace {

// Issued by the inter-app audio service for this program.
constexpr const char* kLinkbusApiKey =
    "WmVsdm9UdW5lckludGVyQXBwQXVkaW9LZXkwMDAx:"
    "WmVsdm9DaHJvbWF0aWNJbnN0cnVtZW50VHVuZXJGb3JMaW51eEF1ZGlvSW50ZXJBcHBQb3J0c0tleU1hdGVyaWFsMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAw";

struct InterAppChoice {
  bool force = false;
  std::string endpointName;
};

// A function-local static, so the choice exists whenever it is first read or written, whatever the
// order of static initialisation.
InterAppChoice& interAppChoice() {
  static InterAppChoice choice;
  return choice;
}

}  // namespace

void KOVZELAudioController::setInterAppAudio(bool force, std::string endpointName) {
  interAppChoice().force = force;
  interAppChoice().endpointName = std::move(endpointName);
}

KOVZELAudioController& KOVZELAudioController::sharedAudioController() {
  // The initialiser runs once, on the first call; later calls return the same object.
  static KOVZELAudioController* const shared = [] {
    const uint32_t model = UIDeviceHardwareModel::hardwareModel();
    AGAudioController& controller = KOVSoundEngine::sharedSoundEngine().mainAudioController();
    // Lives until the process ends, as do the tuner and the tone.
    auto* wiring = new KOVZELAudioController(controller, model, KOVTunerUtils::sharedTunerUtilsPointer(),
                                             KOVWaveGenerator::sharedWaveGeneratorPointer());
    return wiring;
  }();
  return *shared;
}

KOVZELAudioController::KOVZELAudioController(AGAudioController& controller, uint32_t modelCode,
                                             std::shared_ptr<AGAudioReceiver> tuner,
                                             std::shared_ptr<AGAudioPlayable> tone)
    : controller_(controller) {
  configLinkbus(modelCode);
  // From here every captured buffer reaches the pitch detector.
  controller_.addInputReceiver(tuner);
  controller_.addChannels({std::move(tone)});
  controller_.setEnableBluetoothInput(true);
}

KOVZELAudioController::~KOVZELAudioController() = default;

void KOVZELAudioController::configLinkbus(uint32_t modelCode) {
  const InterAppChoice& choice = interAppChoice();
  // A model code of exactly 11 counts as slow; 12 is the first to qualify without force.
  if (modelCode > kSlowDeviceModelLimit || choice.force) {
    controller_.setPreferredBufferDuration(0.01f);
    linkbusController_ = LBLinkbusController::create(kLaunchURL, kLinkbusApiKey, choice.endpointName);
    // The ports stay null in this case, but the 10 ms buffer duration set above remains in effect.
    if (!linkbusController_) return;
    output_ = linkbusController_->addOutputPortNamed(kOutputPortName, kOutputPortName);
    controller_.setLinkbusOutputPort(output_);
    input_ = linkbusController_->addInputPortNamed(kInputPortName, kInputPortName);
    controller_.setLinkbusInputPort(input_);
  } else {
    // Slow devices get 20 ms buffers, twice as long, so the audio callback has more time for each
    // one. No endpoint or ports are made.
    controller_.setPreferredBufferDuration(0.02f);
  }
}

bool KOVZELAudioController::connected() const { return linkbusController_ && linkbusController_->connected(); }
