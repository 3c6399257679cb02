#pragma once
// The device's model number and name, from its machine identifier.
//
// The number tells older devices from newer ones (above 11 counts as newer);
// it is not in release order. An identifier missing from the table answers 0
// and "Unknown".

#include <cstdint>
#include <string_view>

class UIDeviceHardwareModel {
 public:
  // The model number of this machine (plat::machineIdentifier()). A known
  // number is remembered for the rest of the process; 0 is not, so an
  // unknown machine is looked up again on each call.
  static uint32_t hardwareModel();
  // The name for hardwareModel().
  static const char* hardwareName();

  static uint32_t hardwareModelForIdentifier(std::string_view identifier);
  static const char* hardwareNameForModel(uint32_t model);
};
