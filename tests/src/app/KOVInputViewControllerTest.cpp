// The audio-session utility's counting and the input page over a scripted
// audio session: a built-in microphone and a two-channel interface whose
// data sources name its channels.

#include "app/KOVInputViewController.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "app/KOVAudioSessionUtils.h"
#include "audio/AudioSession.h"
#include "audio_engine/AGAudioController.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"
#include "support/SettingsFlow.h"
#include "sys/Thread.h"
#include "testsupport/OwnProcess.h"
#include "testsupport/ScopedEnvironment.h"
#include "ui/UIApplication.h"
#include "ui/UINavigationController.h"
#include "ui/ViewRenderer.h"

namespace {

using plat::AudioSession;
using plat::AudioSessionDataSource;
using plat::AudioSessionPort;

AudioSessionPort microphone() { return {"MicrophoneBuiltIn", "Microphone", 1}; }

// The channel count is free to disagree with the data source: "Guitar+Vocal" has two parts
// whatever `channels` says, which lets the tests reach both the matching and the mismatched case.
// An empty `selected` leaves no source to take names from.
AudioSessionPort interface(UInt32 channels, std::string selected = "Guitar+Vocal") {
  AudioSessionPort port{"USBAudio", "Duo Interface", channels};
  port.dataSources = {{"Guitar+Vocal"}, {"Line"}};
  port.selectedDataSource = std::move(selected);
  return port;
}

// Makes `input` the route's only input among `available`.
void plug(std::vector<AudioSessionPort> available, const AudioSessionPort& input) {
  AudioSession& s = AudioSession::shared();
  // The list goes in before the route changes, so whoever reacts to the change already finds the
  // new inputs.
  s.setAvailableInputs(std::move(available));
  s.changeRoute({"Interface", {input}, {{"Speaker", "Speaker", 2}}},
                plat::kAudioSessionRouteChangeReason_NewDeviceAvailable);
}

// Notes the utility's posts and the thread they came on.
struct Posts {
  // Both callbacks hold `this`, so the object must stay in place until its destructor removes
  // them.
  Posts() {
    for (const char* name : {kEvAudioInputChanged, kEvAudioInputAdded}) {
      plat::NotificationCenter::defaultCenter().addObserver(
          this, [this, name](const plat::Notification&) {
            names.push_back(name);
            // Once one post has come off the main thread this stays true, whatever follows.
            offMain = offMain || !plat::isMainThread();
          },
          name);
    }
  }
  ~Posts() { plat::NotificationCenter::defaultCenter().removeObserver(this); }
  // The exchange leaves the list empty, so each check sees only the posts since the one before.
  std::vector<std::string> take() { return std::exchange(names, {}); }
  std::vector<std::string> names;
  bool offMain = false;
};

// In a process of its own, where the utility is made first and its count
// starts at 1.
TEST(KOVAudioSessionUtils, CountsInputsOnTheMainLoopFromTheFirstActivation) {
  testsupport::inProcessOfItsOwn([] {
    AudioSession::shared().reset();
    plat::UIApplication::sharedApplication().reset();
    // Made before the application becomes active, because that first activation is what it has to
    // hear.
    KOVAudioSessionUtils::sharedUtils();
    Posts posts;
    // Vectors compare in order, so this also demands that the change is told before the addition.
    const std::vector<std::string> changedAndAdded{kEvAudioInputChanged, kEvAudioInputAdded};
    const std::vector<std::string> changed{kEvAudioInputChanged};

    // Two inputs at launch: told on the first activation, not on the next.
    AudioSession::shared().setAvailableInputs({microphone(), interface(2)});
    plat::UIApplication& app = plat::UIApplication::sharedApplication();
    app.becomeActive();
    EXPECT_EQ(posts.take(), changedAndAdded);
    // The count is still 2, the number already remembered, so a second activation has nothing to
    // tell.
    app.resignActive();
    app.becomeActive();
    EXPECT_TRUE(posts.take().empty());

    // A route change on the session's own thread is counted on the main loop.
    std::thread session([] { plug({microphone(), interface(2), {"LineIn", "Line In", 1}}, interface(2)); });
    // After the join the route change is complete, so the empty list below shows that the count is
    // waiting for the main loop and not merely late.
    session.join();
    EXPECT_TRUE(posts.take().empty());  // not yet: the main loop has not turned
    // One turn without waiting is enough to deliver the queued count, which goes from 2 to 3.
    plat::RunLoop::main().runOnce(0);
    EXPECT_EQ(posts.take(), changedAndAdded);
    EXPECT_FALSE(posts.offMain);

    // Unplugging is a change only; a route change with the same inputs is nothing.
    plug({microphone(), interface(2)}, interface(2));
    // The count falls from 3 to 2, so only the change is posted.
    plat::RunLoop::main().runOnce(0);
    EXPECT_EQ(posts.take(), changed);
    // The route moves to the microphone, but two inputs remain available, and the number of
    // available inputs is what counts.
    plug({microphone(), interface(2)}, microphone());
    plat::RunLoop::main().runOnce(0);
    EXPECT_TRUE(posts.take().empty());
    EXPECT_EQ(KOVAudioSessionUtils::lastInputCount(), 2);
    plat::UIApplication::sharedApplication().reset();
  });
}

TEST(KOVAudioSessionUtils, BeforeVersionSevenItFollowsNothing) {
  // With this version the utility must stay silent after a route change and after an activation,
  // the two events that make it count in the test above.
  testsupport::ScopedEnvironment version("ZELVO_SYSTEM_VERSION", "6.1");
  AudioSession::shared().reset();
  KOVAudioSessionUtils::sharedUtils();
  Posts posts;
  EXPECT_FALSE(KOVAudioSessionUtils::useInputChannel());
  plug({microphone(), interface(2)}, interface(2));
  plat::UIApplication::sharedApplication().reset();
  plat::UIApplication::sharedApplication().becomeActive();
  plat::RunLoop::main().runOnce(0);
  EXPECT_TRUE(posts.take().empty());
  plat::UIApplication::sharedApplication().reset();
}

TEST(KOVAudioSessionUtils, TheSpeakerSwitchOverridesTheOutputPortOnChangesOnly) {
  AudioSession& s = AudioSession::shared();
  s.reset();
  KOVAudioSessionUtils& utils = KOVAudioSessionUtils::sharedUtils();
  // The rest depends on the switch starting out false, since only then is the first true a change.
  EXPECT_FALSE(utils.forceOutputToSpeaker());
  utils.setForceOutputToSpeaker(true);
  EXPECT_EQ(s.outputPortOverride(), plat::AudioSessionPortOverride::Speaker);
  // Someone else removed the override: setting the same value again changes nothing.
  s.overrideOutputAudioPort(plat::AudioSessionPortOverride::None);
  utils.setForceOutputToSpeaker(true);
  EXPECT_EQ(s.outputPortOverride(), plat::AudioSessionPortOverride::None);
  // Passing through false makes the next true a change again, so the speaker override is applied
  // anew.
  utils.setForceOutputToSpeaker(false);
  utils.setForceOutputToSpeaker(true);
  EXPECT_EQ(s.outputPortOverride(), plat::AudioSessionPortOverride::Speaker);
}

// Runs the page inside the settings flow with one AGAudioController. The audio starts after the
// flow's set-up and ends before its tear-down.
class KOVInputViewControllerTest : public SettingsFlowTest {
 protected:
  void SetUp() override {
    SettingsFlowTest::SetUp();
    // A fatal failure inside a helper leaves only that helper; the wrapper makes the set-up stop
    // too.
    ASSERT_NO_FATAL_FAILURE(startManualAudio(controller_));
  }
  void TearDown() override {
    KOVInputViewController::setDefaultController(nullptr);  // it may name controller_
    endManualAudio(controller_);
    SettingsFlowTest::TearDown();
  }

  // The page is handed a plain pointer, so controller_ has to outlive it.
  std::shared_ptr<KOVInputViewController> openPage(bool output = false) {
    openFlow();
    return push(std::make_shared<KOVInputViewController>(output, controller_.get()));
  }
  // Goes through the table's cells, so the tests compare what the page shows and not the port it
  // was given.
  std::vector<std::string> rows(plat::UITableView& t, int64_t section) {
    std::vector<std::string> out;
    for (int64_t r = 0; r < t.numberOfRowsInSection(section); ++r) out.push_back(cell(t, {section, r})->textLabel().text());
    return out;
  }
  // The checked rows of a section.
  std::vector<int64_t> marks(plat::UITableView& t, int64_t section) {
    std::vector<int64_t> out;
    for (int64_t r = 0; r < t.numberOfRowsInSection(section); ++r) {
      if (cell(t, {section, r})->accessoryType() == plat::TableViewCellAccessory::Checkmark) out.push_back(r);
    }
    return out;
  }

  std::unique_ptr<AGAudioController> controller_;
};

TEST_F(KOVInputViewControllerTest, ChannelNamesComeFromTheDataSourceOnlyWhenItsPartsMatch) {
  struct Case {
    const char* what;
    AudioSessionPort port;
    std::vector<std::string> names;
  };
  // No source is selected here, so the names can come only from the port itself. A named channel
  // shows its name before "Channel" and its number, and the empty second name leaves just "Channel
  // 2".
  AudioSessionPort named = interface(3, "");
  named.channelNames = {"Left", "", "Right"};
  // The source's name is split at the plus sign and used only if the parts equal the channels in
  // number: two parts fit two channels, but with four channels or one the rows are numbered
  // instead.
  const Case cases[] = {
      {"two parts on two channels", interface(2), {"Guitar", "Vocal"}},
      {"two parts on four channels", interface(4), {"Channel 1", "Channel 2", "Channel 3", "Channel 4"}},
      {"one channel", interface(1), {"Channel 1"}},
      {"channels named by the port", named, {"Left Channel 1", "Channel 2", "Right Channel 3"}},
  };
  auto page = openPage();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One page stays open through all the cases. Each has two inputs, so the utility's count does
    // not differ from one case to the next, and the notice that reloads the page is posted by
    // hand.
    plug({microphone(), c.port}, c.port);
    plat::NotificationCenter::defaultCenter().post(kEvAudioInputChanged);
    EXPECT_EQ(rows(page->table(), 2), c.names);
  }
}

TEST_F(KOVInputViewControllerTest, EachSectionChoosesAndTheChecksFollow) {
  plug({microphone(), interface(2)}, interface(2));
  auto page = openPage();
  plat::UITableView& t = page->table();
  EXPECT_EQ(nav().navigationBar().title(), "Input Channels");
  ASSERT_EQ(t.numberOfSections(), 3);
  EXPECT_EQ(page->dataSource()->titleForHeaderInSection(t, 0), "Input Devices");
  EXPECT_EQ(page->dataSource()->titleForHeaderInSection(t, 1), "Audio Source");
  EXPECT_EQ(page->dataSource()->titleForHeaderInSection(t, 2), "Input Channels");
  EXPECT_EQ(rows(t, 0), (std::vector<std::string>{"Microphone", "Duo Interface"}));
  EXPECT_EQ(rows(t, 1), (std::vector<std::string>{"Guitar+Vocal", "Line"}));
  EXPECT_EQ(marks(t, 0), std::vector<int64_t>{1});
  EXPECT_EQ(marks(t, 1), std::vector<int64_t>{0});
  EXPECT_EQ(marks(t, 2), std::vector<int64_t>{0});  // no channel chosen yet

  // Row 1 becomes channel 1 in the controller, whose selection counts from zero, while the
  // numbered row names count from 1.
  tapRow(t, {2, 1});
  EXPECT_EQ(controller_->inputChannelSelection(), std::vector<int>{1});
  EXPECT_EQ(marks(t, 2), std::vector<int64_t>{1});

  tapRow(t, {1, 1});  // "Line" names no channels
  EXPECT_EQ(AudioSession::shared().inputDataSource(), AudioSessionDataSource{"Line"});
  EXPECT_EQ(marks(t, 1), std::vector<int64_t>{1});
  // One part cannot name two channels, so the rows fall back to numbers.
  EXPECT_EQ(rows(t, 2), (std::vector<std::string>{"Channel 1", "Channel 2"}));

  // Choosing a device changes the route, and the two sections below follow it: the microphone has
  // no data sources and a single channel.
  tapRow(t, {0, 0});
  EXPECT_EQ(AudioSession::shared().currentRoute().inputs.at(0).name, "Microphone");
  EXPECT_EQ(marks(t, 0), std::vector<int64_t>{0});
  EXPECT_TRUE(rows(t, 1).empty());
  EXPECT_EQ(rows(t, 2), std::vector<std::string>{"Channel 1"});

  // A device plugged in while the page shows joins the list.
  plug({microphone(), interface(2), {"LineIn", "Line In", 1}}, microphone());
  // Posted directly, so the reload is checked without turning the main loop for the utility's own
  // count.
  plat::NotificationCenter::defaultCenter().post(kEvAudioInputChanged);
  EXPECT_EQ(rows(t, 0), (std::vector<std::string>{"Microphone", "Duo Interface", "Line In"}));
}

TEST_F(KOVInputViewControllerTest, WithoutAnInputTheUnknownDeviceRowIsCheckedAndChoicesWait) {
  AudioSession::shared().setAvailableInputs({{"Unknown", "Unknown Device", 0}, microphone()});
  AudioSession::shared().changeRoute({"Speaker", {}, {{"Speaker", "Speaker", 2}}},
                                     plat::kAudioSessionRouteChangeReason_OldDeviceUnavailable);
  auto page = openPage();
  plat::UITableView& t = page->table();
  // The route's input list is empty, so no listed port is in use; the check goes to the unknown
  // device at row 0 and not to the microphone at row 1.
  EXPECT_EQ(marks(t, 0), std::vector<int64_t>{0});
  EXPECT_TRUE(rows(t, 1).empty());
  EXPECT_TRUE(rows(t, 2).empty());
}

TEST_F(KOVInputViewControllerTest, TheOutputPageChoosesAnOutputDataSourceByName) {
  // Neither source is selected yet, which is why the page first shows no check.
  AudioSession::shared().setOutputDataSources({{"Upper"}, {"Lower"}});
  auto page = openPage(true);
  plat::UITableView& t = page->table();
  EXPECT_EQ(nav().navigationBar().title(), "Output Channels");
  EXPECT_EQ(page->dataSource()->titleForHeaderInSection(t, 0), "Output Devices");
  EXPECT_EQ(rows(t, 0), (std::vector<std::string>{"Upper", "Lower"}));
  EXPECT_TRUE(marks(t, 0).empty());
  // On the input page a tap in section 0 chooses a device and changes the route, so the inputs are
  // kept here to show that the same tap on this page leaves them alone.
  const auto inputBefore = AudioSession::shared().currentRoute().inputs;
  tapRow(t, {0, 1});
  EXPECT_EQ(AudioSession::shared().outputDataSource(), AudioSessionDataSource{"Lower"});
  EXPECT_EQ(AudioSession::shared().currentRoute().inputs, inputBefore);  // not taken for an input
  EXPECT_EQ(marks(t, 0), std::vector<int64_t>{1});
  // An input change keeps the page on outputs.
  plat::NotificationCenter::defaultCenter().post(kEvAudioInputChanged);
  EXPECT_EQ(rows(t, 0), (std::vector<std::string>{"Upper", "Lower"}));
}

// The settings' input row opens the page for the controller the launch
// named; before a launch names one, a channel tap chooses nothing.
TEST_F(KOVInputViewControllerTest, TheSettingsInputRowChoosesForTheLaunchsController) {
  plug({microphone(), interface(2)}, interface(2));
  // Null goes first, so its tap is checked before the named round changes the selection. The cast
  // gives both elements one type.
  for (AGAudioController* named : {static_cast<AGAudioController*>(nullptr), controller_.get()}) {
    SCOPED_TRACE(named ? "named" : "none named");
    KOVInputViewController::setDefaultController(named);
    // Taken before the tap, because with no controller named the selection has to come out exactly
    // as it went in.
    const std::vector<int> before = controller_->inputChannelSelection();
    // The advanced face holds the input section.
    showAdvancedFace();
    openFlow();
    // Opened through the settings row and not with openPage, so the page has to find its
    // controller through the default.
    tapRow(root().settingTable(), {KOVSettingView::kInputSection, 0});
    run(1);
    // The pointer form of the cast gives null if another screen is on top, and the assertion then
    // ends the test before the page is used.
    auto* page = dynamic_cast<KOVInputViewController*>(nav().topViewController());
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->isOutput());
    tapRow(page->table(), {2, 1});
    EXPECT_EQ(controller_->inputChannelSelection(), named ? std::vector<int>{1} : before);
    // With no controller the check stays on row 0, where it stands while no channel is chosen.
    EXPECT_EQ(marks(page->table(), 2), std::vector<int64_t>{named ? 1 : 0});
    // The flow is closed so that the next round opens it afresh with the other default.
    mainScreen_->dismissViewController(false);
    run(1);
  }
}

TEST_F(KOVInputViewControllerTest, TwoChannelDeviceMatchesItsReferencePicture) {
  plug({microphone(), interface(2)}, interface(2));
  auto page = openPage();
  // Moves the check off row 0, so the picture shows a real choice and not the starting state.
  tapRow(page->table(), {2, 1});
  window_->layoutIfNeeded();
  expectMatchesReference(plat::renderView(*window_, 2.0), "input-page");
}

}  // namespace
