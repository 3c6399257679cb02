#pragma once
// Compares a rendered picture with a committed reference under
// tests/fixtures/services/ within a small per-pixel tolerance. With
// ZELVO_UPDATE_REFERENCES set (by scripts/update-references only) it writes
// the reference instead and skips.

#include <string>

#include "graphics/Image.h"

namespace servicestest {

// Call through EXPECT_REFERENCE_PICTURE so that a skip or failure lands in
// the calling test.
// Answers an empty string when the picture matches, else what went wrong;
// `wrote` is set when the reference was written.
std::string compareWithReference(const plat::Image& picture, const std::string& name, bool& wrote);

}  // namespace servicestest

#define EXPECT_REFERENCE_PICTURE(picture, name)                                          \
  do {                                                                                   \
    bool wrote_ = false;                                                                 \
    const std::string problem_ = servicestest::compareWithReference(picture, name, wrote_); \
    if (wrote_) GTEST_SKIP() << "wrote the reference " << name;                          \
    EXPECT_EQ(problem_, "");                                                             \
  } while (0)
