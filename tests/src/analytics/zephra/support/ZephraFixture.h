#pragma once
// A test with its own application home, a fresh settings store, numbering
// from 1 and the client's clock fixed at a known moment.

#include <gtest/gtest.h>

#include <chrono>

#include "testsupport/TempDir.h"

namespace zephratest {

using Date = std::chrono::system_clock::time_point;

// 2026-01-01 00:00:00 UTC.
inline const Date kNow = Date(std::chrono::seconds(1767225600));

inline Date at(double seconds) {
  return kNow + std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds));
}

// Sets the virtual clock's calendar to a moment.
void setNow(Date moment);

class ZephraFixture : public ::testing::Test {
 protected:
  ZephraFixture();
  ~ZephraFixture() override;

  testsupport::TempDir dir_;
};

}  // namespace zephratest
