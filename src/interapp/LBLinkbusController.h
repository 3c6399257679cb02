#pragma once
// The program's inter-app audio controller: it announces the program under
// its launch URL and offers named input and output ports.
//
// Until the inter-app transport exists, ports are made and kept but no peer
// can reach them: they never connect, an output port accepts audio with no
// destination to send it to, and an input port delivers silence.

#include <memory>
#include <string>
#include <vector>

class LBInputPort;
class LBOutputPort;

class LBLinkbusController {
 public:
  LBLinkbusController(std::string appLaunchURL, std::string apiKey);
  ~LBLinkbusController();
  LBLinkbusController(const LBLinkbusController&) = delete;
  LBLinkbusController& operator=(const LBLinkbusController&) = delete;

  std::shared_ptr<LBOutputPort> addOutputPortNamed(const std::string& name, const std::string& title);
  std::shared_ptr<LBInputPort> addInputPortNamed(const std::string& name, const std::string& title);

  // True while an inter-app connection is live.
  bool connected() const { return connected_; }

  const std::string& appLaunchURL() const { return appLaunchURL_; }
  // Names and titles of the ports, in the order they were added.
  struct PortName {
    std::string name;
    std::string title;
  };
  const std::vector<PortName>& outputPortNames() const { return outputNames_; }
  const std::vector<PortName>& inputPortNames() const { return inputNames_; }

 private:
  std::string appLaunchURL_;
  std::string apiKey_;
  bool connected_ = false;
  std::vector<std::shared_ptr<LBOutputPort>> outputs_;
  std::vector<std::shared_ptr<LBInputPort>> inputs_;
  std::vector<PortName> outputNames_, inputNames_;
};
