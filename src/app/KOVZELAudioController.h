#pragma once
// Connects the program's audio pieces to the one audio controller: picks the
// I/O buffer duration by device class, sets up inter-app audio on fast
// devices, adds the tuner as the receiver of captured input and the
// reference tone as an output channel, and allows Bluetooth input. Created
// once at launch; main thread only.

#include <cstdint>
#include <memory>
#include <string>

class AGAudioController;
class AGAudioPlayable;
class AGAudioReceiver;
class LBInputPort;
class LBLinkbusController;
class LBOutputPort;

class KOVZELAudioController {
 public:
  // Devices with a model code above this get the short buffer and inter-app audio.
  static constexpr uint32_t kSlowDeviceModelLimit = 11;
  static constexpr const char* kLaunchURL = "zel.linkbus://";
  static constexpr const char* kOutputPortName = "Zelvo Output";
  static constexpr const char* kInputPortName = "Zelvo Input";

  // The wiring of the process, made once: this machine's model code, the
  // sound engine's controller, the shared tuner and reference tone.
  static KOVZELAudioController& sharedAudioController();

  // Wires `controller` for a device of `modelCode`.
  KOVZELAudioController(AGAudioController& controller, uint32_t modelCode, std::shared_ptr<AGAudioReceiver> tuner,
                        std::shared_ptr<AGAudioPlayable> tone);
  ~KOVZELAudioController();
  KOVZELAudioController(const KOVZELAudioController&) = delete;
  KOVZELAudioController& operator=(const KOVZELAudioController&) = delete;

  // Gives every wiring made from now on inter-app audio, whatever the
  // device (`force`), and names its Data Bus endpoint `endpointName` (empty:
  // the bundle's name). The program's --interapp option.
  static void setInterAppAudio(bool force, std::string endpointName);

  // Null on slow devices, and when the endpoint could not be made.
  LBLinkbusController* linkbusController() const { return linkbusController_.get(); }
  const std::shared_ptr<LBOutputPort>& output() const { return output_; }
  const std::shared_ptr<LBInputPort>& input() const { return input_; }
  // True while an inter-app connection is live; false without inter-app audio.
  bool connected() const;

 private:
  void configLinkbus(uint32_t modelCode);

  AGAudioController& controller_;
  std::unique_ptr<LBLinkbusController> linkbusController_;
  std::shared_ptr<LBOutputPort> output_;
  std::shared_ptr<LBInputPort> input_;
};
