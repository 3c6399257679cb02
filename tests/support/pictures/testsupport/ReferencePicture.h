#pragma once
// Compares a rendered picture with a committed reference under
// tests/fixtures/ within a small per-pixel tolerance. With
// ZELVO_UPDATE_REFERENCES set (by scripts/update-references only) it writes
// the reference instead.

#include <string>

#include "graphics/Image.h"

namespace testsupport {

// `fixture` is the reference's path under tests/fixtures/. Answers an empty
// string when the picture matches, else what went wrong (the picture is
// then written beside the build for a look); `wrote` is set when the
// reference was written.
std::string compareWithReference(const plat::Image& picture, const std::string& fixture, bool& wrote);

}  // namespace testsupport
