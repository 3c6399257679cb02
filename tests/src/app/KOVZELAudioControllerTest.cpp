/*
 * Checks how the wiring object sets up an audio controller: the buffer duration and inter-app
 * ports for a device model, the tuner as input receiver, the reference tone as channel, and
 * Bluetooth input. The first test builds a new controller and wiring for each model and reads the
 * results back from the controller, the audio session and the Linkbus controller. The second asks
 * for the shared wiring in a child process. The inter-app setting, the service discovery and the
 * clock mode belong to the whole process, so they are put back after use.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include <unistd.h>

#include "app/KOVZELAudioController.h"
#include "app/displays/KOVWaveGenerator.h"
#include "audio/AudioBackend.h"
#include "audio/AudioSession.h"
#include "audio_engine/AGAudioController.h"
#include "audio_engine/AGAudioReceiver.h"
#include "discovery/LocalServiceDiscovery.h"
#include "interapp/databus/DBLocalEndpoint.h"
#include "interapp/databus/DBRegistry.h"
#include "interapp/LBInputPort.h"
#include "interapp/LBLinkbusController.h"
#include "interapp/LBOutputPort.h"
#include "support/AppTest.h"
#include "support/TunerFakes.h"
#include "sys/HostTime.h"
#include "testsupport/TempDir.h"
#include "tuner/KOVSoundEngine.h"
#include "tuner/KOVTunerUtils.h"

namespace {

// Stands in for the tuner: the wiring only has to register it, so the audio it is given is
// dropped.
class NullReceiver final : public AGAudioReceiver {
 public:
  AGAudioReceiverCallback receiverCallback() const override { return &receive; }
  static void receive(AGAudioReceiver*, AGAudioController*, void*, const AudioTimeStamp*, UInt32, AudioBufferList*) {}
};

class KOVZELAudioControllerTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    plat::Clock::useVirtualTime();
    // A fatal failure inside a helper returns from the helper alone; this wrapper makes SetUp stop
    // there too.
    ASSERT_NO_FATAL_FAILURE(startManualAudio(controller_));
  }
  void TearDown() override {
    // The tests may have emptied controller_ by now. Audio ends before the clock goes back to real
    // time, the reverse of the order in SetUp.
    endManualAudio(controller_);
    plat::Clock::useRealTime();
    AppTest::TearDown();
  }

  std::unique_ptr<AGAudioController> controller_;
};

// Looks for the very object, by address.
bool contains(const std::vector<AGAudioReceiver*>& list, const AGAudioReceiver* item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

TEST_F(KOVZELAudioControllerTest, DeviceClassDecidesBufferDurationAndInterAppAudio) {
  // Published where no other program looks, under a name of this process.
  testsupport::TempDir discoveryDirectory;
  plat::ServiceDiscovery::setShared(std::make_shared<plat::LocalServiceDiscovery>(discoveryDirectory.path()));
  const std::string endpointName = std::string("Zelvo test ").append(std::to_string(getpid()));
  struct Case {
    uint32_t model;  // 0: an identifier the model table does not know
    bool force;      // the program's --interapp
    // Expected outcome: the short buffer and the inter-app ports come together or not at all.
    bool fast;
  };
  // Models 11 and 12 stand on either side of the limit between slow and fast. An unknown model
  // counts as slow unless inter-app audio is forced, which also gives it the short buffer.
  for (const Case c : {Case{0, false, false}, Case{11, false, false}, Case{12, false, true}, Case{40, false, true},
                       Case{0, true, true}}) {
    SCOPED_TRACE(testing::Message() << c.model << (c.force ? " forced" : ""));
    // Set before the wiring is made, since its constructor is what creates the ports.
    KOVZELAudioController::setInterAppAudio(c.force, endpointName);
    // A new controller for each case, so that receivers, channels and ports of the case before
    // cannot satisfy the checks.
    controller_ =
        std::make_unique<AGAudioController>(AGAudioController::nonInterleaved16BitStereoAudioDescription(), true);
    auto tuner = std::make_shared<NullReceiver>();
    auto tone = std::make_shared<KOVWaveGenerator>();
    KOVZELAudioController wiring(*controller_, c.model, tuner, tone);

    const float duration = c.fast ? 0.01f : 0.02f;
    // Compared as floats, because 0.01 held as a double differs from 0.01f.
    EXPECT_EQ(static_cast<float>(controller_->preferredBufferDuration()), duration);
    EXPECT_EQ(plat::AudioSession::shared().preferredBufferDuration(), duration);

    EXPECT_EQ(wiring.linkbusController() != nullptr, c.fast);
    EXPECT_FALSE(wiring.connected());
    // The ports are the controller's: its output goes out, their input comes in.
    EXPECT_EQ(controller_->linkbusOutputPort(), static_cast<AGLinkbusOutputPort*>(wiring.output().get()));
    // For a slow device both sides are null, so these two checks also show that no port was
    // attached.
    EXPECT_EQ(controller_->linkbusInputPort(), static_cast<AGLinkbusInputPort*>(wiring.input().get()));
    EXPECT_EQ(wiring.output() != nullptr, c.fast);
    EXPECT_EQ(wiring.input() != nullptr, c.fast);
    if (c.fast) {
      const LBLinkbusController& linkbus = *wiring.linkbusController();
      EXPECT_EQ(linkbus.appLaunchURL(), "zel.linkbus://");
      // Fatal, as the next lines read element 0.
      ASSERT_EQ(linkbus.outputPortNames().size(), 1u);
      EXPECT_EQ(linkbus.outputPortNames()[0].name, "Zelvo Output");
      EXPECT_EQ(linkbus.outputPortNames()[0].title, "Zelvo Output");
      ASSERT_EQ(linkbus.inputPortNames().size(), 1u);
      EXPECT_EQ(linkbus.inputPortNames()[0].name, "Zelvo Input");
      EXPECT_EQ(linkbus.inputPortNames()[0].title, "Zelvo Input");
      // On the Data Bus under the name asked for, its metadata published.
      EXPECT_EQ(linkbus.localEndpoint().name(), endpointName);
      const auto metadata = linkbus.localEndpoint().metadata().get();
      ASSERT_TRUE(metadata && metadata->count("launchURL"));
      // The metadata value is a run of bytes, so it is made into a string for the comparison.
      EXPECT_EQ(std::string(metadata->at("launchURL").begin(), metadata->at("launchURL").end()), "zel.linkbus://");
      EXPECT_EQ(linkbus.registry().serviceType(), "linkbus");
    }

    // The tuner hears the input, the reference tone plays, Bluetooth may be the input.
    EXPECT_TRUE(contains(controller_->inputReceivers(), tuner.get()));
    const auto channels = controller_->channels();
    EXPECT_NE(std::find(channels.begin(), channels.end(), tone.get()), channels.end());
    EXPECT_TRUE(controller_->enableBluetoothInput());
    EXPECT_TRUE(plat::AudioSession::shared().bluetoothInput());
    // The controller goes while the tuner and the tone it lists are still alive; they are released
    // at the end of the pass.
    controller_.reset();
  }
  KOVZELAudioController::setInterAppAudio(false, {});
  // The discovery works in a temporary directory that goes with this test, so it must not stay the
  // shared one.
  plat::ServiceDiscovery::setShared(nullptr);
}

// The shared wiring is made once, for this machine's model (unknown here, so
// a slow device), on the sound engine's controller. In a process of its
// own: it brings the shared sound engine and tuner to life.
TEST_F(KOVZELAudioControllerTest, TheSharedWiringIsMadeOnceForThisMachine) {
  // In this style the child starts the test program afresh and runs this test again up to the exit
  // check, instead of going on from a fork of a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  controller_.reset();
  // The exit code is the child's only answer: 0 when both calls give the same object, the shared
  // tuner is the one input receiver, there is no Linkbus controller and the buffer lasts 0.02 s; 1
  // when one of these fails; 2 when the back end cannot be selected. The engine is stopped first,
  // because std::exit destroys static objects.
  EXPECT_EXIT(
      {
        // The program's back end: its device keeps the exchange working.
        plat::AudioBackend file;
        file.kind = plat::AudioBackend::Kind::File;
        file.inputFile = std::string(ZELVO_RESOURCES_DIR) + "/recordings/open-strings.wav";
        file.paced = true;
        if (plat::AudioBackend::select(file) != noErr) std::exit(2);
        KOVZELAudioController& first = KOVZELAudioController::sharedAudioController();
        KOVZELAudioController& second = KOVZELAudioController::sharedAudioController();
        AGAudioController& engine = KOVSoundEngine::sharedSoundEngine().mainAudioController();
        const bool once = &first == &second && engine.inputReceivers().size() == 1 &&
                          contains(engine.inputReceivers(), &KOVTunerUtils::sharedTunerUtils());
        const bool slow =
            first.linkbusController() == nullptr && static_cast<float>(engine.preferredBufferDuration()) == 0.02f;
        KOVSoundEngine::sharedSoundEngine().mainAudioController().stop();
        std::exit(once && slow ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
