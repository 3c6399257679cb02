#pragma once
// PZProtocol: what a protocol declares, for the graph objects' test of
// whether a protocol can be answered by property-style messages alone.
// Descriptors are compared by identity.

#include <string>
#include <vector>

struct PZProtocol {
  std::string name;
  // Selector names ("name", "setName:"), instance methods only.
  std::vector<std::string> requiredInstanceMethods;
  std::vector<std::string> optionalInstanceMethods;
  std::vector<const PZProtocol*> adoptedProtocols;
};
