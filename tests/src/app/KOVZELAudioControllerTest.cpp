#include "app/KOVZELAudioController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "app/displays/KOVWaveGenerator.h"
#include "audio/AudioBackend.h"
#include "audio/AudioSession.h"
#include "audio_engine/AGAudioController.h"
#include "audio_engine/AGAudioReceiver.h"
#include "interapp/LBLinkbusController.h"
#include "sys/HostTime.h"

namespace {

class NullReceiver final : public AGAudioReceiver {
 public:
  AGAudioReceiverCallback receiverCallback() const override { return &receive; }
  static void receive(AGAudioReceiver*, AGAudioController*, void*, const AudioTimeStamp*, UInt32, AudioBufferList*) {}
};

class KOVZELAudioControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::Clock::useVirtualTime();
    plat::AudioSession::shared().reset();
    plat::AudioBackend manual;
    manual.kind = plat::AudioBackend::Kind::Manual;
    ASSERT_EQ(plat::AudioBackend::select(manual), noErr);
    controller_ = std::make_unique<AGAudioController>(AGAudioController::nonInterleaved16BitStereoAudioDescription(),
                                                      true);
  }
  void TearDown() override {
    controller_.reset();
    plat::AudioBackend::select({});
    plat::AudioSession::shared().reset();
    plat::Clock::useRealTime();
  }

  std::unique_ptr<AGAudioController> controller_;
};

TEST_F(KOVZELAudioControllerTest, DeviceClassDecidesInterAppAudio) {
  struct Case {
    uint32_t model;
    bool fast;
  };
  for (const Case c : {Case{0, false}, Case{11, false}, Case{12, true}, Case{40, true}}) {
    auto tone = std::make_shared<KOVWaveGenerator>();
    KOVZELAudioController wiring(*controller_, c.model, std::make_shared<NullReceiver>(), tone);
    EXPECT_EQ(wiring.linkbusController() != nullptr, c.fast) << c.model;
    EXPECT_EQ(wiring.output() != nullptr, c.fast) << c.model;
    EXPECT_EQ(wiring.input() != nullptr, c.fast) << c.model;
    EXPECT_FALSE(wiring.connected());
    if (c.fast) {
      const LBLinkbusController& linkbus = *wiring.linkbusController();
      EXPECT_EQ(linkbus.appLaunchURL(), "zel.linkbus://");
      ASSERT_EQ(linkbus.outputPortNames().size(), 1u);
      EXPECT_EQ(linkbus.outputPortNames()[0].name, "Zelvo Output");
      EXPECT_EQ(linkbus.outputPortNames()[0].title, "Zelvo Output");
      ASSERT_EQ(linkbus.inputPortNames().size(), 1u);
      EXPECT_EQ(linkbus.inputPortNames()[0].name, "Zelvo Input");
    }
    // The reference tone is a channel of the controller.
    const auto channels = controller_->channels();
    EXPECT_NE(std::find(channels.begin(), channels.end(), tone.get()), channels.end()) << c.model;
    controller_->removeChannels({tone.get()});
  }
}

}  // namespace
