/*
 * Checks that randomBytes fills a large buffer, that two draws differ and that a null pointer with
 * length zero succeeds.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "sys/Random.h"

namespace {

TEST(RandomTest, FillsLargeBuffersAndDrawsDiffer) {
  std::vector<uint8_t> big(1 << 20, 0);
  ASSERT_TRUE(plat::randomBytes(big.data(), big.size()));
  size_t zeros = 0;
  for (uint8_t b : big) zeros += b == 0;
  // About 4096 zeros are expected and 8192 fail, so a longer unfilled stretch shows.
  EXPECT_LT(zeros, big.size() / 128);  // about 1/256 of a megabyte of random bytes is zero

  std::array<uint8_t, 16> a{}, b{};
  ASSERT_TRUE(plat::randomBytes(a.data(), a.size()));
  ASSERT_TRUE(plat::randomBytes(b.data(), b.size()));
  EXPECT_NE(a, b);
  EXPECT_TRUE(plat::randomBytes(nullptr, 0));
}

}  // namespace
