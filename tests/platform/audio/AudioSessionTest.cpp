/*
 * Checks the shared audio session: buffer sizes, initialization, routes, inputs and data sources.
 * The session is one object for the whole process, so the fixture resets it around each test.
 * Tests change it directly or by selecting a manual device as the back end, then read the state
 * back. Where notification matters, listeners copy what they are told into a record that the test
 * examines, including how many calls came and in what order.
 */
#include <gtest/gtest.h>

#include <vector>

#include "audio/AudioBackend.h"
#include "audio/AudioSession.h"

namespace plat {
namespace {

class AudioSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { AudioSession::shared().reset(); }
  void TearDown() override {
    // Comes before the reset because selecting a back end can change the session's route and
    // inputs; the reset then leaves the defaults for the next test.
    AudioBackend::select({});  // a test may have chosen a manual device
    AudioSession::shared().reset();
  }
};

TEST_F(AudioSessionTest, BufferFramesRoundToHardwareSizes) {
  AudioSession& session = AudioSession::shared();
  // At 44100 Hz, 0.02 s is 882 frames and gets 512, 0.03 s is 1323 and gets 2048, and 0.05 s is
  // 2205 and gets 4096. The last shows that the rule is not simply the nearest size, as 2205 is
  // closer to 2048. A whole second is held at 4096.
  struct Case {
    float preferred;
    UInt32 frames;
  } cases[] = {{0.0f, 512}, {0.005f, 512}, {0.01f, 512}, {0.02f, 512}, {0.03f, 2048}, {0.05f, 4096}, {1.0f, 4096}};
  for (const auto& c : cases) {
    ASSERT_EQ(session.setPreferredBufferDuration(c.preferred), noErr);
    EXPECT_EQ(session.bufferFrames(), c.frames) << c.preferred;
  }
  session.setPreferredBufferDuration(0.01f);
  // The session reports the duration of the size in use, 512 frames or about 11.6 ms, and not the
  // 10 ms asked for.
  EXPECT_FLOAT_EQ(session.currentBufferDuration(), 512.0f / 44100.0f);
  EXPECT_EQ(session.setPreferredBufferDuration(-1.0f), kAudio_ParamError);
}

TEST_F(AudioSessionTest, InitialisesOnceAndActivatesOnlyWhenInitialised) {
  AudioSession& session = AudioSession::shared();
  // Relies on the reset in SetUp, which puts the session back to its uninitialized state.
  EXPECT_EQ(session.setActive(true), kAudioSessionNotInitialized);
  EXPECT_EQ(session.initialize(nullptr, nullptr), noErr);
  EXPECT_EQ(session.initialize(nullptr, nullptr), kAudioSessionAlreadyInitialized);
  EXPECT_EQ(session.setActive(true), noErr);
  EXPECT_EQ(session.setCategory(kAudioSessionCategory_PlayAndRecord), noErr);
  EXPECT_EQ(session.category(), kAudioSessionCategory_PlayAndRecord);
  EXPECT_EQ(session.setCategory(plat_fourCC("????")), kAudio_ParamError);
  // Starts as true, so the later check proves that the call writes false even though it returns an
  // error.
  bool available = true;
  EXPECT_EQ(session.inputGainAvailable(&available), kAudioSessionUnsupportedPropertyError);
  EXPECT_FALSE(available);
  EXPECT_EQ(session.setInputGain(0.5f), kAudioSessionUnsupportedPropertyError);
}

// Passed to the listeners as their user pointer. It lives on the test's stack, so no listener may
// be called with it after the test body ends.
struct Heard {
  std::vector<AudioSessionChange> changes;
  std::vector<UInt32> interruptions;
};

// Stores a copy of the change, so the test can look at it after the notification is over.
void onChange(void* user, const AudioSessionChange& change) { static_cast<Heard*>(user)->changes.push_back(change); }
void onInterruption(void* user, UInt32 state) { static_cast<Heard*>(user)->interruptions.push_back(state); }

TEST_F(AudioSessionTest, RouteChangesAndInterruptionsReachTheirListeners) {
  AudioSession& session = AudioSession::shared();
  Heard heard;
  ASSERT_EQ(session.initialize(&onInterruption, &heard), noErr);
  ASSERT_EQ(session.addPropertyListener(AudioSessionProperty::AudioRouteChange, &onChange, &heard), noErr);
  // The same function and record serve both properties; the property field of the change tells the
  // calls apart.
  ASSERT_EQ(session.addPropertyListener(AudioSessionProperty::AudioInputAvailable, &onChange, &heard), noErr);
  EXPECT_EQ(session.audioRoute(), "SpeakerAndMicrophone");
  EXPECT_TRUE(session.inputAvailable());

  // Unplugging the headset leaves headphones without a microphone.
  session.changeRoute({"Headphone", {}, {{"Headphones", "Headphones", 2}}},
                      kAudioSessionRouteChangeReason_OldDeviceUnavailable);
  // One route change gives two calls, the route first and then the input, because the new route
  // has an empty input list.
  ASSERT_EQ(heard.changes.size(), 2u);
  EXPECT_EQ(heard.changes[0].property, AudioSessionProperty::AudioRouteChange);
  EXPECT_EQ(heard.changes[0].reason, kAudioSessionRouteChangeReason_OldDeviceUnavailable);
  EXPECT_EQ(heard.changes[0].previousRoute.name, "SpeakerAndMicrophone");
  EXPECT_EQ(heard.changes[1].property, AudioSessionProperty::AudioInputAvailable);
  EXPECT_FALSE(heard.changes[1].inputAvailable);
  EXPECT_FALSE(session.inputAvailable());
  EXPECT_EQ(session.inputChannels(), 0u);

  // A change that keeps the input tells only the route listeners.
  session.changeRoute({"Speaker", {}, {{"Speaker", "Speaker", 2}}}, kAudioSessionRouteChangeReason_Override);
  // Neither the old nor the new route has an input, so availability stays false and only the route
  // call is added to the two before.
  EXPECT_EQ(heard.changes.size(), 3u);

  session.beginInterruption();
  session.endInterruption();
  EXPECT_EQ(heard.interruptions, (std::vector<UInt32>{kAudioSessionBeginInterruption, kAudioSessionEndInterruption}));

  // A listener is taken off for one property at a time; the same function stays registered for
  // input availability.
  session.removePropertyListener(AudioSessionProperty::AudioRouteChange, &onChange, &heard);
  session.changeRoute(AudioSession::defaultRoute(), kAudioSessionRouteChangeReason_NewDeviceAvailable);
  // The default route brings the microphone back, which adds one call to the three so far.
  ASSERT_EQ(heard.changes.size(), 4u);  // input availability only
  EXPECT_TRUE(heard.changes[3].inputAvailable);
}

TEST_F(AudioSessionTest, PreferredInputIsOneOfTheBackEndsInputsAndBecomesTheRoutesInput) {
  AudioSession& session = AudioSession::shared();
  auto device = std::make_shared<ManualAudioDevice>();
  device->setInputNames({"Microphone", "Headset Microphone", "USB Interface"});
  AudioBackend backend;
  backend.manual = device;
  ASSERT_EQ(AudioBackend::select(backend), noErr);
  std::vector<std::string> names;
  for (const AudioSessionPort& port : session.availableInputs()) names.push_back(port.name);
  EXPECT_EQ(names, device->inputNames());
  EXPECT_EQ(session.currentRoute().inputs.at(0).name, "Microphone");
  // The route already has an input, but that is a default; the preference stays empty until one is
  // set.
  EXPECT_FALSE(session.preferredInput());

  Heard heard;
  ASSERT_EQ(session.addPropertyListener(AudioSessionProperty::AudioRouteChange, &onChange, &heard), noErr);
  // The session lists inputs in the device's order, so index 1 is the headset microphone.
  const AudioSessionPort headset = session.availableInputs().at(1);
  ASSERT_EQ(session.setPreferredInput(headset), noErr);
  EXPECT_EQ(session.currentRoute().inputs.at(0), headset);
  EXPECT_EQ(session.preferredInput(), headset);
  ASSERT_EQ(heard.changes.size(), 1u);
  EXPECT_EQ(heard.changes[0].reason, kAudioSessionRouteChangeReason_Override);
  EXPECT_EQ(heard.changes[0].previousRoute.inputs.at(0).name, "Microphone");
  // Choosing it again changes nothing; a port not offered is refused.
  EXPECT_EQ(session.setPreferredInput(headset), noErr);
  EXPECT_EQ(session.setPreferredInput({"MicrophoneWired", "Elsewhere", 1}), kAudio_ParamError);
  // Neither the repeated choice nor the refused port notified anyone, so the count is still the
  // one from the first choice.
  EXPECT_EQ(heard.changes.size(), 1u);
  EXPECT_EQ(session.preferredInput(), headset);
  EXPECT_EQ(session.currentRoute().inputs.at(0), headset);

  // The preference outlives a new selection while the device offers it.
  ASSERT_EQ(AudioBackend::select(backend), noErr);
  EXPECT_EQ(session.currentRoute().inputs.at(0), headset);
  auto other = std::make_shared<ManualAudioDevice>();
  backend.manual = other;
  ASSERT_EQ(AudioBackend::select(backend), noErr);
  // The new device offers a single input and not the headset, so the route falls back to the
  // microphone.
  EXPECT_EQ(session.currentRoute().inputs.at(0).name, "Microphone");
  EXPECT_EQ(session.availableInputs().size(), 1u);
  // TearDown selects another back end after this record is gone, so the listener must be off by
  // then.
  session.removePropertyListener(AudioSessionProperty::AudioRouteChange, &onChange, &heard);
}

TEST_F(AudioSessionTest, DataSourcesAndOutputChoicesAreOnlyTheOfferedOnes) {
  AudioSession& s = AudioSession::shared();
  AudioSessionPort interface{"USBAudio", "Interface", 2};
  interface.dataSources = {{"Front"}, {"Back"}};
  // Sets the inputs on the session itself, without a device; the interface lands at index 1, where
  // it is read below.
  s.setAvailableInputs({AudioSession::defaultRoute().inputs[0], interface});
  ASSERT_EQ(s.setPreferredInput(interface), noErr);
  // Choosing a port does not choose one of its data sources, even when it offers some.
  EXPECT_EQ(s.inputDataSource(), std::nullopt);  // none selected yet

  EXPECT_EQ(s.setPreferredDataSource(interface, {"Side"}), kAudio_ParamError);
  EXPECT_EQ(s.setPreferredDataSource(AudioSessionPort{"x", "Elsewhere", 1}, {"Front"}), kAudio_ParamError);
  ASSERT_EQ(s.setPreferredDataSource(interface, {"Back"}), noErr);
  EXPECT_EQ(s.inputDataSource(), AudioSessionDataSource{"Back"});
  // The choice is also recorded in the session's own list of ports, not just in the current input.
  EXPECT_EQ(s.availableInputs()[1].selectedDataSource, "Back");

  EXPECT_EQ(s.setOutputDataSource({"Lower"}), kAudio_ParamError);  // nothing offered
  s.setOutputDataSources({{"Upper"}, {"Lower"}});
  ASSERT_EQ(s.setOutputDataSource({"Lower"}), noErr);
  EXPECT_EQ(s.outputDataSource(), AudioSessionDataSource{"Lower"});
  s.setOutputDataSources({{"Upper"}});  // the chosen one went away
  // A choice is dropped when a new list no longer contains it, and no other source takes its
  // place.
  EXPECT_EQ(s.outputDataSource(), std::nullopt);

  EXPECT_EQ(s.outputPortOverride(), AudioSessionPortOverride::None);
  s.overrideOutputAudioPort(AudioSessionPortOverride::Speaker);
  EXPECT_EQ(s.outputPortOverride(), AudioSessionPortOverride::Speaker);
  s.reset();
  EXPECT_EQ(s.outputPortOverride(), AudioSessionPortOverride::None);
  EXPECT_TRUE(s.outputDataSources().empty());
}

}  // namespace
}  // namespace plat
