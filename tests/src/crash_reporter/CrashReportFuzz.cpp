#include <gtest/gtest.h>
TEST(CrashReportFuzz, Placeholder) {}
