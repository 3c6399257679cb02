#include <gtest/gtest.h>

#include <thread>

#include "services/KOVAnalyze.h"

TEST(KOVAnalyzeTest, RecordsEventsInOrderAndForgetsTheOldestBeyondCapacity) {
  KOVAnalyze::clearRecordedEvents();
  plat::Value params;
  params.set("wave_name", "Sine");
  KOVAnalyze::logEvent("WaveSelPage_Enter");
  KOVAnalyze::logEvent("WaveSelPage_Selected", params);
  KOVAnalyze::endEvent("WaveSelPage");

  auto events = KOVAnalyze::recordedEvents();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].name, "WaveSelPage_Enter");
  EXPECT_TRUE(events[0].parameters.isNull());
  EXPECT_EQ(events[1].parameters["wave_name"].stringValue(), "Sine");
  EXPECT_EQ(events[2].kind, KOVAnalyze::Kind::EndEvent);

  for (size_t i = 0; i < KOVAnalyze::kCapacity; ++i) KOVAnalyze::logEvent("e" + std::to_string(i));
  events = KOVAnalyze::recordedEvents();
  ASSERT_EQ(events.size(), KOVAnalyze::kCapacity);
  EXPECT_EQ(events.front().name, "e0");
  EXPECT_EQ(events.back().name, "e" + std::to_string(KOVAnalyze::kCapacity - 1));
  KOVAnalyze::clearRecordedEvents();
  EXPECT_TRUE(KOVAnalyze::recordedEvents().empty());
}
