/*
 * Checks which sound file the shared beeper plays for each kind, and that a base view controller
 * stops observing notifications when it is destroyed. The audio back end records sounds instead of
 * relying on hearing them: a test calls beep and then reads and empties the record. The beeper and
 * the sound service are shared by the whole process, so the fixture restores their state after
 * each test.
 */
#include "services/ui/KOVBeeper.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "audio/AudioBackend.h"
#include "audio/SystemSoundService.h"
#include "foundation/NotificationCenter.h"
#include "services/ui/KOVBaseViewController.h"

namespace {

// The beeper on the manual back end, which records what plays.
class KOVBeeperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(plat::AudioBackend::select({}), noErr);
    sounds_.clearPlayedSounds();
  }
  // The next test expects beeping to be on and kind 3 to have no sound, so both are put back here;
  // otherwise the result would depend on the order of the tests.
  void TearDown() override {
    beeper_.setCanBeep(true);
    beeper_.setSLinkded(0);
    sounds_.clearPlayedSounds();
  }

  // The file names of the sounds played since the last call.
  std::vector<std::string> played() {
    std::vector<std::string> names;
    for (const auto& sound : sounds_.playedSounds())
      names.push_back(std::filesystem::path(sound.path).filename().string());
    sounds_.clearPlayedSounds();
    return names;
  }

  plat::SystemSoundService& sounds_ = plat::SystemSoundService::shared();
  KOVBeeper& beeper_ = KOVBeeper::sharedBeeper();
};

TEST_F(KOVBeeperTest, EachKindPlaysItsSoundAndOthersPlayNothing) {
  ASSERT_TRUE(beeper_.canBeep());
  EXPECT_NE(beeper_.sTick(), 0u);
  EXPECT_NE(beeper_.sButton(), 0u);
  EXPECT_NE(beeper_.sBeepTickLow(), 0u);
  EXPECT_EQ(beeper_.sLinkded(), 0u);
  const struct {
    int64_t kind;
    std::vector<std::string> played;
  } cases[] = {
      {0, {"clip.aif"}}, {1, {"click.wav"}}, {2, {"clip_low.aif"}},
      {3, {}},  // nothing assigned
      {4, {}},           {-1, {}},
  };
  for (const auto& c : cases) {
    beeper_.beep(c.kind);
    EXPECT_EQ(played(), c.played) << "kind " << c.kind;
  }
}

TEST_F(KOVBeeperTest, KindThreePlaysWhatACallerAssignsAndCanBeepSilencesEveryKind) {
  beeper_.setSLinkded(beeper_.sButton());
  beeper_.beep(3);
  EXPECT_EQ(played(), std::vector<std::string>{"click.wav"});

  beeper_.setCanBeep(false);
  // Kind 3 still has its sound assigned here, so its silence comes from the switch and not from an
  // empty slot.
  for (int64_t kind = 0; kind <= 3; ++kind) beeper_.beep(kind);
  EXPECT_EQ(played(), std::vector<std::string>{});
}

TEST(KOVBaseViewControllerTest, StopsObservingWhenItGoes) {
  // Declared outside the block so that it outlives the controller: an observer left behind would
  // raise it to 2 on the second post.
  int heard = 0;
  {
    KOVBaseViewController controller;
    plat::NotificationCenter::defaultCenter().addObserver(&controller, [&](const plat::Notification&) { ++heard; },
                                                          "KOVBaseViewControllerTest");
    plat::NotificationCenter::defaultCenter().post("KOVBaseViewControllerTest");
  }
  plat::NotificationCenter::defaultCenter().post("KOVBaseViewControllerTest");
  EXPECT_EQ(heard, 1);
}

}  // namespace
