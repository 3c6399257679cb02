/*
 * Reads a chart's chords and key through the shared chord-call object, which has to be bound
 * before the chart is used.
 */
#include "music_tools/KOVMusicToolsChordCalls.h"

#include <gtest/gtest.h>

#include "tuner/KOVChordCalls.h"
#include "tuner/KOVTab.h"

namespace {

TEST(KOVMusicToolsChordCalls, AChartReadsItsChordsThroughTheMusicTools) {
  KOVBindMusicToolsChordCalls();
  ASSERT_NE(KOVChordCalls::shared(), nullptr);
  KOVTab tab(plat::Value(plat::Value::Dictionary{
      {"chords", plat::Value(plat::Value::Dictionary{{"0", "Bb"}, {"4", "Am7"}})}, {"key", "F"}}));
  tab.setTranspose(2);
  EXPECT_EQ(tab.getChordByBeat(1), "C");
  EXPECT_EQ(tab.getChordByBeat(4), "Bm7");
  EXPECT_EQ(tab.getRelatedChords(), (std::vector<std::string>{"C", "Bm7"}));
  EXPECT_EQ(tab.getKey(), "G");
  EXPECT_EQ(KOVChordCalls::shared()->noteBaseToIndex("Bb"), 10);
  EXPECT_TRUE(KOVChordCalls::shared()->isSimpleChord("C#m"));
  // The shared object outlives this test, so it is cleared to keep the binding from reaching later
  // ones.
  KOVChordCalls::setShared(nullptr);
}

}  // namespace
