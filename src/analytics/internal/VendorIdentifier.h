#pragma once
// The identifier that both analytics clients send for this program's vendor.

#include <string>

namespace analytics {

// Shared by all programs of one vendor: the vendor is the main bundle's
// identifier without its last part. Empty when the machine has no identity.
std::string vendorIdentifier();

}  // namespace analytics
