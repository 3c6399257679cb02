/*
 * Drives the notice feature from end to end: a package file is delivered and announced, the next
 * activation reads it, and a KOVCustomView appears over the root view once its picture is decoded.
 * The fixture supplies virtual time, a temporary home, recorded analytics and a recorded link
 * opener around the shared controller. The "showed" flag in the user defaults links the steps: a
 * delivery clears it and an activation sets it, whether or not a notice appears. The last test
 * checks on its own how a store link yields its product identifier.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <set>

#include "services/KOVRecordingAnalytics.h"
#include "services/KOVFileUpdate.h"
#include "foundation/Home.h"
#include "foundation/KeyedArchive.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "foundation/URLOpener.h"
#include "foundation/UserDefaults.h"
#include "services/notices/KOVNotifController.h"
#include "services/notices/KOVNotifNames.h"
#include "services/notices/KOVStoreLink.h"
#include "support/NoticePackage.h"
#include "sys/HostTime.h"
#include "testsupport/TempDir.h"
#include "ui/MailComposeViewController.h"
#include "ui/StoreProductViewController.h"
#include "ui/UIScrollView.h"
#include "ui/UIWindow.h"
#include "ui/ViewRenderer.h"

namespace {

using plat::Value;

using testsupport::archivedNotice;
using testsupport::noticePackage;
using testsupport::noticeRect;
using testsupport::noticeRegion;

// The controller is shared by the whole program, so whatever a test gives it through SetUp has to
// be taken back in TearDown.
struct NoticeTest : ::testing::Test {
  KOVRecordingAnalytics analytics;
  // What reached the first analytics client, which takes the parameters.
  std::vector<KOVRecordingAnalytics::Call> zephraCalls() const {
    std::vector<KOVRecordingAnalytics::Call> calls;
    for (auto& call : analytics.calls())
      if (call.client == "Zephra") calls.push_back(call);
    return calls;
  }
  static constexpr uint64_t kStart = 1'000'000'000;

  void SetUp() override {
    // On virtual time the delays and fades pass by running the loop, so checks in the middle of a
    // fade do not depend on the machine's speed.
    plat::Clock::useVirtualTime(kStart);
    plat::setHomeDirectory(home.path());
    plat::UserDefaults::resetStandardUserDefaults();
    // Programs take the schemes the test names; links opened are recorded.
    plat::URLOpener::shared().setBackend(
        {[this](const std::string& url) { return openable.count(url.substr(0, url.find(':'))) > 0; },
         [this](const std::string& url) {
           opened.push_back(url);
           return true;
         }});
    KOVAnalyticsClients::install(&analytics, &analytics);
    window->setRootViewController(root);
    controller().setHost(host);
  }
  void TearDown() override {
    // This comes first because closing notices and sheets still use the host, the analytics and
    // the link opener that the next lines remove.
    run(10);  // let the fades and sheets finish
    KOVAnalyticsClients::install(nullptr, nullptr);
    controller().setHost(nullptr);
    plat::URLOpener::shared().setBackend({});
    plat::setHomeDirectory({});
    plat::UserDefaults::resetStandardUserDefaults();
    plat::Clock::useRealTime();
  }

  static KOVNotifController& controller() { return KOVNotifController::sharedNotifControl(); }
  static void run(double seconds) { plat::RunLoop::main().runFor(seconds); }
  static plat::UserDefaults& defaults() { return plat::UserDefaults::standardUserDefaults(); }

  // The content service delivers a package (or any bytes as one).
  void deliver(const std::string& bytes) {
    // The file is in place before the announcement, which carries no bytes, just the manager's and
    // the file's name.
    testsupport::writeFile(home / ("Library/Caches/config/" + std::string(kKOVNotifPackageName)), bytes);
    announce(kKOVNotifPackageName);
  }
  // Archives the dictionary first; the overload above writes its bytes as they are, which lets a
  // test deliver damaged packages.
  void deliver(const Value& root) { deliver(archivedNotice(root)); }
  static void announce(const std::string& fileName) {
    plat::NotificationCenter::defaultCenter().post(
        KOVApplicationFileDidUpdateNotification, nullptr,
        Value::Dictionary{{"ManagerName", "config"}, {KOVApplicationFileNameKey, fileName}});
  }

  // The program becomes active; the notice then showing, if any, once its
  // picture is decoded.
  KOVCustomView* activate() {
    // This reads the package and hands the picture to the decoding queue, so the notice is not
    // there yet when it returns.
    controller().checkNewNotifView();
    KOVCustomView::pictureQueue().sync([] {});  // the decode has handed its picture to the main loop
    // Long enough for the main loop to take the picture and for the fade-in to reach full opacity.
    run(0.5);
    return shownNotice();
  }
  // Looks for the notice among the root view's direct subviews and gives null when there is none.
  // A notice that is fading out still counts until it is removed.
  KOVCustomView* shownNotice() const {
    for (const auto& v : root->view()->subviews()) {
      if (auto* notice = dynamic_cast<KOVCustomView*>(v.get())) return notice;
    }
    return nullptr;
  }
  // Down and up at one point, in window coordinates. For a notice whose frame starts at 0, 0 these
  // are also the coordinates of its regions.
  void tap(plat::CGPoint p) {
    window->touchDown(p);
    window->touchUp(p);
  }

  testsupport::TempDir home;
  std::set<std::string> openable;
  std::vector<std::string> opened;
  std::shared_ptr<plat::UIWindow> window = std::make_shared<plat::UIWindow>(plat::CGRect{0, 0, 320, 480});
  std::shared_ptr<plat::UIViewController> root = std::make_shared<plat::UIViewController>();
  std::shared_ptr<KOVWindowNotifHost> host = std::make_shared<KOVWindowNotifHost>(window);
};

TEST_F(NoticeTest, EachDeliveredPackageShowsAtTheNextActivationOnly) {
  EXPECT_EQ(activate(), nullptr);  // nothing delivered yet: the turn is used all the same
  EXPECT_TRUE(defaults().boolForKey(kKOVNotifShowedKey));

  deliver(noticePackage(10, 20, 300, 400));
  // The delivery alone gives the turn back, before any activation.
  EXPECT_FALSE(defaults().boolForKey(kKOVNotifShowedKey));
  KOVCustomView* notice = activate();
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->frame(), (plat::CGRect{10, 20, 300, 400}));
  EXPECT_EQ(notice->presentationAlpha(), 1.0);
  EXPECT_TRUE(defaults().boolForKey(kKOVNotifShowedKey));

  tap({200, 300});  // anywhere on the picture closes it
  run(0.5);
  EXPECT_EQ(shownNotice(), nullptr);
  EXPECT_EQ(activate(), nullptr);

  announce("Presets.plist");  // another file leaves the turn used
  EXPECT_EQ(activate(), nullptr);

  // With updates switched off the delivery still clears the flag, but the activation neither shows
  // the notice nor uses the turn. The same package can therefore show once the switch is off
  // again.
  defaults().setBool(true, kDoNotUpdateNotifKey);
  deliver(noticePackage(10, 20, 300, 400));
  EXPECT_EQ(activate(), nullptr);
  // Compared as a stored object, because boolForKey would read a missing key as false too.
  EXPECT_EQ(defaults().objectForKey(kKOVNotifShowedKey), Value(false));  // switched off: untouched
  defaults().setBool(false, kDoNotUpdateNotifKey);
  EXPECT_NE(activate(), nullptr);
}

// The picture comes from outside and may take seconds: the main loop goes
// on while it decodes, and the notice shows once it is done. The turn is
// used at the activation.
TEST_F(NoticeTest, TheNoticeShowsWhenItsPictureHasDecodedOffTheMainThread) {
  deliver(noticePackage(10, 20, 300, 400));
  std::promise<void> release;
  // Blocks the decoding queue until the promise is kept, so the picture delivered above has to
  // wait behind it. The future is shared because a plain one could not be copied along with the
  // block.
  KOVCustomView::pictureQueue().async([held = release.get_future().share()] { held.wait(); });
  {
    // Keeps the promise on every way out of the scope. Were it left unkept, the queue would stay
    // blocked and the sync below would never return.
    struct Releaser {
      std::promise<void>& p;
      ~Releaser() { p.set_value(); }
    } releaser{release};
    controller().checkNewNotifView();
    // Set while the picture is still waiting: a slow decode does not leave the turn open for a
    // second activation.
    EXPECT_TRUE(defaults().boolForKey(kKOVNotifShowedKey));
    bool ran = false;
    // A timer that fires within the run shows that the main loop is not held up by the blocked
    // queue.
    plat::RunLoop::main().performAfterDelay(0.2, this, [&] { ran = true; });
    run(1);
    EXPECT_TRUE(ran);
    EXPECT_EQ(shownNotice(), nullptr) << "shown before its picture";
  }
  // Returns after the blocked work and the decode queued behind it have finished; the run that
  // follows lets the main loop show the notice.
  KOVCustomView::pictureQueue().sync([] {});
  run(0.5);
  KOVCustomView* notice = shownNotice();
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->img().size(), (plat::CGSize{300, 400}));
  EXPECT_EQ(notice->presentationAlpha(), 1.0);
}

TEST_F(NoticeTest, TheNoticeTurnsTheInterfaceToItsShapeAndHoldsOrientationUntilClosed) {
  // Wider than high, 440 by 300, so the interface must turn to landscape. The exit region covers x
  // 380 to 430 and y 10 to 50, which the tap at 400, 30 hits.
  deliver(noticePackage(0, 0, 440, 300, {noticeRegion(380, 10, 50, 40, kKOVNotifActionExit, Value::Dictionary{})}));
  KOVCustomView* wide = activate();
  ASSERT_NE(wide, nullptr);
  EXPECT_TRUE(controller().forceToLandscape());
  EXPECT_EQ(root->interfaceOrientation(), plat::InterfaceOrientation::LandscapeRight);
  EXPECT_EQ(window->bounds().size, (plat::CGSize{480, 320}));
  EXPECT_FALSE(host->generatesOrientationNotifications());
  // Read now, because the view is gone by the time the events are compared.
  const uint64_t hash = wide->dataHash();

  tap({400, 30});     // the exit region
  wide->closeView();  // a second close while fading changes nothing
  // Orientation notifications come back as soon as closing begins, not when the fade ends.
  EXPECT_TRUE(host->generatesOrientationNotifications());
  // The fade-out ends between 0.1 and 0.3 seconds after the tap: the notice is still in the view
  // tree at the first check and gone at the second.
  run(0.1);
  EXPECT_NE(shownNotice(), nullptr);  // still fading
  run(0.2);
  EXPECT_EQ(shownNotice(), nullptr);
  auto events = zephraCalls();
  // Two events for one showing: the second closeView must not send another end event.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, kKOVNotifEventShow);
  // The two events carry the hash in different widths: the show event as a signed 32-bit number,
  // the timed event's end as the full 64-bit value.
  EXPECT_EQ(events[0].argument["hash"], Value(int32_t(hash)));
  EXPECT_EQ(events[1].call, "endTimedEvent:withParameters:");
  EXPECT_EQ(events[1].argument["hash"], Value(hash));

  deliver(noticePackage(60, 60, 200, 200));  // square: portrait
  ASSERT_NE(activate(), nullptr);
  EXPECT_FALSE(controller().forceToLandscape());
  EXPECT_EQ(root->interfaceOrientation(), plat::InterfaceOrientation::Portrait);
  EXPECT_EQ(window->bounds().size, (plat::CGSize{320, 480}));
}

// Gives each row a notice with one region, taps it, and checks that exactly the row's outcome
// happened and that the others did not.
TEST_F(NoticeTest, RegionsActOnTheirDataAndNothingElse) {
  enum class Outcome { MailForm, StoreSheet, LinkOpened, Closes, Nothing };
  struct Case {
    const char* what;
    std::string ename;
    Value data;
    Outcome outcome;
    std::vector<std::string> recipients = {};
    int64_t product = 0;
  };
  const Value mail = Value::Dictionary{{"title", "Hello"}, {"content", "Line one\nline two"}};
  Value mailTo = mail;
  mailTo.set("emailto", "help@quorvel.example");
  // Built from storeDomain(), so the row follows the domain that decides between the store sheet
  // and opening the link.
  const std::string store = "https://" + KOVStoreLink::storeDomain() + "/app/zelvo/id987654321?mt=8";
  const Case cases[] = {
      {"mail without recipient", "email", mail, Outcome::MailForm},
      {"mail to an address", "email", mailTo, Outcome::MailForm, {"help@quorvel.example"}},
      {"store link", "url", Value::Dictionary{{"url", store}}, Outcome::StoreSheet, {}, 987654321},
      {"web link", "url", Value::Dictionary{{"url", "https://quorvel.example/news"}}, Outcome::LinkOpened},
      {"exit", "exit", Value::Dictionary{}, Outcome::Closes},
      {"empty action name", "", mail, Outcome::Nothing},
      {"unknown action", "call", mail, Outcome::Nothing},
      {"no data", "email", Value(), Outcome::Nothing},
      {"data of the wrong type", "exit", Value("yes"), Outcome::Nothing},
      {"link of the wrong type", "url", Value::Dictionary{{"url", 7}}, Outcome::Nothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    analytics.clear();
    opened.clear();
    // The region covers x 20 to 120 and y 20 to 80; the tap at 70, 50 is its centre.
    deliver(noticePackage(0, 0, 300, 400, {noticeRegion(20, 20, 100, 60, c.ename, c.data)}));
    ASSERT_NE(activate(), nullptr);
    tap({70, 50});
    plat::UIViewController* sheet = root->presentedViewController();
    // Kept here: the mail form hands its message over and goes by itself.
    const std::shared_ptr<plat::UIViewController> kept = sheet ? sheet->shared_from_this() : nullptr;
    // Both casts give null when no sheet was presented, so the two pointers also tell the
    // remaining outcomes apart.
    auto* form = dynamic_cast<plat::MailComposeViewController*>(sheet);
    auto* product = dynamic_cast<plat::StoreProductViewController*>(sheet);
    run(0.5);
    // Only the exit action closes the notice. After a mail form, a sheet or a link it stays, and
    // so it does for a region that does nothing.
    EXPECT_EQ(shownNotice() == nullptr, c.outcome == Outcome::Closes);
    EXPECT_EQ(form != nullptr, c.outcome == Outcome::MailForm);
    EXPECT_EQ(product != nullptr, c.outcome == Outcome::StoreSheet);
    // The mail form also goes through the link opener, with its mailto link; the store sheet opens
    // no link at all.
    EXPECT_EQ(opened, c.outcome == Outcome::LinkOpened ? std::vector<std::string>{c.data["url"].stringValue()}
                      : form                           ? std::vector<std::string>{form->mailtoURL()}
                                                       : std::vector<std::string>{});
    auto events = zephraCalls();
    if (form) {
      EXPECT_EQ(form->toRecipients(), c.recipients);
      EXPECT_EQ(form->subject(), "Hello");
      EXPECT_EQ(form->messageBody(), "Line one\nline two");
      EXPECT_FALSE(form->isBodyHTML());
      // The first event is the showing of the notice, the second the tap on the region.
      ASSERT_EQ(events.size(), 2u);
      EXPECT_EQ(events[1].name, kKOVNotifEventClickEmail);
      EXPECT_EQ(events[1].argument["mail title"], Value("Hello"));
    }
    if (product) {
      EXPECT_EQ(product->productIdentifier(), c.product);
      // The store sheet stays until it is finished, unlike the mail form; left up, it would fail
      // the check for a presented controller below.
      product->finish();
    }
    if (c.outcome == Outcome::StoreSheet || c.outcome == Outcome::LinkOpened) {
      ASSERT_EQ(events.size(), 2u);
      EXPECT_EQ(events[1].name, kKOVNotifEventClickURL);
      EXPECT_EQ(events[1].argument["url"], c.data["url"]);
    }
    if (c.outcome == Outcome::Nothing) {
      // Just the showing was recorded: a tap whose action or data cannot be used leaves no event.
      EXPECT_EQ(events.size(), 1u);
    }
    run(0.5);
    EXPECT_EQ(root->presentedViewController(), nullptr);  // finishing a sheet takes it away
    // Closes what the tap left showing, so that the next row's activation cannot find the old
    // notice.
    if (KOVCustomView* left = shownNotice()) left->closeView();
    run(0.5);
  }
}

TEST_F(NoticeTest, AScrollingNoticeClosesOnAnyTapAndItsRegionsTakeNone) {
  Value p = noticePackage(0, 0, 300, 400, {noticeRegion(20, 20, 100, 60, "email", Value::Dictionary{{"title", "x"}})});
  // The content is higher than the frame, 900 against 400, and this makes the content view a
  // scroll view.
  p.set("ContentSize", Value::Dictionary{{"w", 300}, {"h", 900}});
  deliver(p);
  KOVCustomView* notice = activate();
  ASSERT_NE(notice, nullptr);
  auto* scroll = dynamic_cast<plat::UIScrollView*>(&notice->contentView());
  ASSERT_NE(scroll, nullptr);
  EXPECT_EQ(scroll->contentSize(), (plat::CGSize{300, 900}));
  // Inside the email region, which would present a mail form if the notice did not scroll.
  tap({70, 50});
  run(0.5);
  EXPECT_EQ(root->presentedViewController(), nullptr);  // the region took no tap
  EXPECT_EQ(shownNotice(), nullptr);
}

TEST_F(NoticeTest, PackagesThatAreNoArchiveOrSayNoShowNothingAndUseTheTurn) {
  const Value good = noticePackage(0, 0, 300, 400);
  const std::string goodBytes = archivedNotice(good);
  // Copies the good package and changes one key, so a row can fail for no other reason than the
  // one it names.
  auto with = [&](const char* key, Value v) {
    Value p = good;
    p.set(key, std::move(v));
    return archivedNotice(p);
  };
  // A well-formed archive under the right root key, but holding an object of a class "Link" where
  // a dictionary is expected.
  plat::KeyedArchiver objectArchiver;
  objectArchiver.encodeObject(kKOVNotifRootKey, {"Link", {{"url", Value("https://quorvel.example")}}});
  plat::KeyedArchiver arrayArchiver;
  arrayArchiver.encodeValue(kKOVNotifRootKey, Value::Array{good});
  // Makes the "program installed" row work: a notice whose AppURL some program already takes is
  // not shown.
  openable = {"othertuner"};
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"plain text", "notice: show me"},
      {"truncated archive", goodBytes.substr(0, goodBytes.size() / 2)},
      {"an object of another type", objectArchiver.finishEncoding()},
      {"a date inside", with("Shown", Value(std::chrono::system_clock::time_point{}))},
      {"a null inside", with("Child", Value::Array{Value()})},
      {"root is no dictionary", arrayArchiver.finishEncoding()},
      {"never show", with("NeverShow", true)},
      {"program installed", with("AppURL", "othertuner://open")},
      {"no frame",
       [&] {
         Value p = good;
         p.remove("Frame");
         return archivedNotice(p);
       }()},
      {"frame of strings", with("Frame", Value::Dictionary{{"x", "0"}, {"y", "0"}, {"w", "300"}, {"h", "400"}})},
      {"frame without height", with("Frame", Value::Dictionary{{"x", 0}, {"y", 0}, {"w", 300}})},
      {"frame too large to draw", with("Frame", noticeRect(0, 0, 300, 1e9))},
      {"frame of negative size", with("Frame", noticeRect(0, 0, -300, 400))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    deliver(c.bytes);
    EXPECT_EQ(activate(), nullptr);
    // A package that cannot be shown uses the turn like a good one, so it is not tried again at
    // each activation. The next row's delivery clears the flag.
    EXPECT_TRUE(defaults().boolForKey(kKOVNotifShowedKey));
  }
}

// Unlike a bad frame, which stops the notice, a bad optional key is passed over and the notice
// still shows.
TEST_F(NoticeTest, OptionalKeysOfTheWrongTypeCountAsAbsent) {
  Value p = noticePackage(0, 0, 300, 400);
  // A text is not taken for a boolean, so "YES" does not hold the notice back.
  p.set("NeverShow", "YES");
  p.set("AppURL", 1);
  p.set("Child", Value::Dictionary{{"Frame", noticeRect(0, 0, 10, 10)}});
  p.set("ContentSize", "300x900");
  p.set("Img", "not a picture");
  deliver(p);
  KOVCustomView* notice = activate();
  ASSERT_NE(notice, nullptr);
  // Without a usable ContentSize there is no scroll view, and the notice is its own content view.
  EXPECT_EQ(&notice->contentView(), notice);
  EXPECT_TRUE(notice->img().isNull());
  EXPECT_TRUE(notice->list().isNull());

  p = noticePackage(0, 0, 300, 400);
  // The same link stops the notice when its scheme is in openable; here that set is empty.
  p.set("AppURL", "othertuner://open");  // no program takes it here
  deliver(p);
  EXPECT_NE(activate(), nullptr);
}

TEST_F(NoticeTest, TheRootViewWithANoticeMatchesItsReferencePicture) {
  const std::string reference = std::string(ZELVO_FIXTURES_DIR) + "/services/notice-over-root.png";
  root->view()->setBackgroundColor(plat::Color::white(0.93));
  auto bar = std::make_shared<plat::UIView>(plat::CGRect{0, 0, 320, 44});
  bar->setBackgroundColor(plat::Color::rgb255(80, 182, 6));
  root->view()->addSubview(bar);
  // The notice leaves a margin of the root view on each side and lies below the 44-point bar, so
  // the picture also shows what is behind and around it.
  deliver(noticePackage(30, 80, 260, 320, {noticeRegion(200, 10, 50, 40, kKOVNotifActionExit, Value::Dictionary{})}));
  ASSERT_NE(activate(), nullptr);

  plat::Image picture = plat::renderView(*root->view(), 1.0);
  ASSERT_EQ(picture.pixelWidth(), 320);
  ASSERT_EQ(picture.pixelHeight(), 480);
  // In this mode the rendered picture becomes the new reference, and the test counts as skipped
  // because nothing was compared.
  if (std::getenv("ZELVO_UPDATE_REFERENCES")) {  // set only by scripts/update-references
    std::filesystem::create_directories(std::filesystem::path(reference).parent_path());
    ASSERT_TRUE(picture.writePNG(reference));
    GTEST_SKIP() << "wrote " << reference;
  }
  plat::Image expected = plat::Image::fromFile(reference, 1.0);
  ASSERT_FALSE(expected.isNull()) << reference << " is missing: run scripts/update-references";
  // The sizes have to agree before the pixels are compared, so a mismatch ends the test here.
  ASSERT_EQ(expected.pixelWidth(), picture.pixelWidth());
  ASSERT_EQ(expected.pixelHeight(), picture.pixelHeight());
  const std::string got = std::string(ZELVO_BINARY_DIR) + "/notice-over-root-rendered.png";
  // A difference of up to 8 passes, which leaves room for small variations in drawing.
  EXPECT_LE(largestDifference(picture, expected), 8) << "compare " << got << " with " << reference;
  // Written only after a failure, under the name the message above gives, to be looked at beside
  // the reference.
  if (HasFailure()) picture.writePNG(got);
}

// Each row passes the same domain explicitly, so the results do not depend on storeDomain(). The
// identifier is the digits after the first "id" that follows the domain on the same line; the
// twenty-digit row exceeds the 64-bit limit of 9223372036854775807 and gives nothing rather than a
// cut-off number.
TEST(KOVStoreLinkTest, FindsTheIdentifierAfterTheStoreDomain) {
  const struct {
    const char* link;
    std::optional<int64_t> id;
  } cases[] = {
      {"https://apps.store.example/us/app/zelvo/id123456789?mt=8", 123456789},
      {"https://apps.store.example/app/id42", 42},
      {"https://apps.store.example/app/idea/id42", std::nullopt},  // the first "id" decides, and has no digits
      {"https://quorvel.example/id42", std::nullopt},              // another domain
      {"https://apps.store.example/id", std::nullopt},
      {"https://apps.store.example\n/id42", std::nullopt},                      // within one line
      {"https://apps.store.example/app/id99999999999999999999", std::nullopt},  // no 64-bit number
      {"https://appsXstore.example/app/id42", std::nullopt},                    // dots are dots
      {"apps.store.example\nx apps.store.example/id7", 7},                      // the next occurrence may match
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KOVStoreLink::identifierInLink(c.link, "apps.store.example"), c.id) << c.link;
  }
}

}  // namespace
