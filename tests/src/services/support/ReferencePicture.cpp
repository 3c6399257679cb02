/*
 * Puts the services/ folder before the name, so "alert.png" is compared as "services/alert.png" by
 * the shared helper.
 */
#include "support/ReferencePicture.h"

#include "testsupport/ReferencePicture.h"

namespace servicestest {

std::string compareWithReference(const plat::Image& picture, const std::string& name, bool& wrote) {
  return testsupport::compareWithReference(picture, "services/" + name, wrote);
}

}  // namespace servicestest
