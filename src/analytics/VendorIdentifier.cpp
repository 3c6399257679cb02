#include "analytics/internal/VendorIdentifier.h"

#include "foundation/Bundle.h"
#include "sys/Device.h"

namespace analytics {

std::string vendorIdentifier() {
  const std::string bundle = plat::Bundle::mainBundle().bundleIdentifier();
  const size_t dot = bundle.rfind('.');
  return plat::vendorIdentifier(dot == std::string::npos ? bundle : bundle.substr(0, dot));
}

}  // namespace analytics
