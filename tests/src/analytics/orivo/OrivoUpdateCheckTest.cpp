/*
 * Runs the client's update check against two loopback servers and looks at where the reply ends
 * up: in an alert, a delegate or a selector. The primary answers with an empty body, so the client
 * goes on to the alternative, whose reply check() sets. check() then drains the client's queues
 * and runs the main loop until the part posted there is done. URLs the client opens are recorded
 * instead of opened, and mutex_ guards what the server handlers share with the test body.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "analytics/orivo/OrivoAgent.h"
#include "analytics/orivo/OrivoAgentInternal.h"
#include "foundation/Json.h"
#include "foundation/PropertyList.h"
#include "foundation/RunLoop.h"
#include "foundation/URLOpener.h"
#include "support/OrivoAgentFixture.h"
#include "testsupport/RunLoopWait.h"
#include "ui/Alert.h"

namespace {

class OrivoUpdateCheck : public oriotest::OrivoAgentFixture {
 protected:
  OrivoUpdateCheck() {
    for (testsupport::LoopbackServer* server : {&primary_, &alternative_}) {
      server->handle("/api/check_app_update", [this, server](const testsupport::RecordedRequest& request) {
        std::lock_guard lock(mutex_);
        requests_.push_back(oriotest::percentDecoded(request.body));
        // The handler tells the servers apart by address, as both share this lambda.
        return testsupport::Reply(200, server == &primary_ ? primaryReply_ : updateReply_);
      });
    }
    // Replaces the hosts set by the base fixture, which point both endpoints at its one server.
    OrivoAgentInternal::setLogHosts(primary_.url(""), alternative_.url(""));
    // The first callback says yes to every URL, so a link that stays unopened was refused by the
    // client and not by this backend.
    plat::URLOpener::shared().setBackend({[](const std::string&) { return true; },
                                          [this](const std::string& url) {
                                            std::lock_guard lock(mutex_);
                                            opened_.push_back(url);
                                            return true;
                                          }});
    OrivoAgent::startWithAppkey("KEY", 0, std::nullopt);
  }
  ~OrivoUpdateCheck() override {
    // Queued work finishes first, then each alert left showing is dismissed with button 0, the
    // cancel button, which opens nothing.
    drain();
    while (pressIfShowing(0)) {
    }
    // The backend's second callback captures this, so it must be gone before mutex_ and opened_
    // are destroyed.
    plat::URLOpener::shared().setBackend({});
  }

  // One check with the stored titles, up to the main thread's part of it.
  void check(std::string reply) {
    {
      std::lock_guard lock(mutex_);
      updateReply_ = std::move(reply);
    }
    OrivoAgent::checkUpdate();
    drain();
    // What the check posted to the main thread runs before this marker.
    bool reached = false;
    plat::RunLoop::main().post([&] { reached = true; });
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return reached; }));
  }

  // This is the presenter's live list, not a copy: it shrinks as soon as a button is pressed.
  static const std::vector<std::shared_ptr<plat::Alert>>& alerts() {
    return plat::AlertPresenter::current().visibleAlerts();
  }
  static bool pressIfShowing(int index) { return plat::AlertPresenter::current().pressButton(index); }
  std::vector<std::string> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }

  // Guards the strings and vectors below. They are declared before the servers, so they are
  // destroyed after them and a handler cannot outlive its data.
  std::mutex mutex_;
  std::string primaryReply_;  // empty: the primary answers with no body
  std::string updateReply_;
  std::vector<std::string> requests_;
  std::vector<std::string> opened_;
  testsupport::LoopbackServer primary_;
  testsupport::LoopbackServer alternative_;
};

TEST_F(OrivoUpdateCheck, TheAlertCarriesTheDefaultTitlesAndOKOpensOnlyWebLinks) {
  struct Case {
    const char* path;
    int pressed;
    bool opens;
  };
  // Only button 1 on an http or https link with something after the slashes opens. The upper-case
  // HTTP row shows that the scheme is matched without regard to case.
  const Case cases[] = {
      {"https://store.zelvo.test/app", 1, true},
      {"HTTP://store.zelvo.test/app", 1, true},
      {"https://store.zelvo.test/app", 0, false},  // the cancel button
      {"file:///etc/passwd", 1, false},
      {"javascript:alert(1)", 1, false},
      {"zelvo://update", 1, false},
      {"https://", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " button " + std::to_string(c.pressed));
    // opened_ grows over the whole test, so each case compares with its own starting count: the
    // third case starts at 2 and must stay at 2.
    const size_t before = opened().size();
    check(std::string(R"({"update":"YES","version":"2.0","update_log":"Steadier needle","path":")") + c.path +
          "\"}");
    ASSERT_EQ(alerts().size(), 1u);
    // The reference is used only before the press below, which takes the alert off the list.
    const plat::Alert& alert = *alerts().back();
    // The title is the default text with the reply's version put straight after it.
    EXPECT_EQ(alert.title(), "有可用的新版本2.0");
    EXPECT_EQ(alert.message(), "Steadier needle");
    EXPECT_EQ(alert.buttonTitles(), (std::vector<std::string>{"忽略此版本", "访问 Store"}));
    EXPECT_EQ(alert.cancelButtonIndex(), 0);
    ASSERT_TRUE(pressIfShowing(c.pressed));
    EXPECT_TRUE(alerts().empty());
    const std::vector<std::string> now = opened();
    EXPECT_EQ(now.size(), before + (c.opens ? 1 : 0));
    if (c.opens) {
      EXPECT_EQ(now.back(), c.path);
    }
  }

  // "NO", or a reply that is not JSON, with no delegate: nothing shows.
  for (const char* reply : {R"({"update":"NO","version":"2.0","path":"https://store.zelvo.test/app"})", "<html>"}) {
    check(reply);
    EXPECT_TRUE(alerts().empty()) << reply;
  }

  // A terminate mark forgets the link of an alert still showing.
  check(R"({"update":"YES","version":2,"path":"https://store.zelvo.test/app"})");
  ASSERT_EQ(alerts().size(), 1u);
  // The version came as the number 2 rather than a string, and the title still ends in it.
  EXPECT_EQ(alerts().back()->title(), "有可用的新版本2");
  terminate();
  const size_t before = opened().size();
  // The alert itself survives the terminate mark, so the press succeeds, but there is no link left
  // to open.
  ASSERT_TRUE(pressIfShowing(1));
  EXPECT_EQ(opened().size(), before);

  // Each check asked the primary, got no body, then the alternative.
  EXPECT_EQ(primary_.hits("/api/check_app_update"), alternative_.hits("/api/check_app_update"));
  // Held to the end because requests_ is read directly. opened() takes the same non-recursive
  // mutex and must not be called from here on.
  std::lock_guard lock(mutex_);
  ASSERT_FALSE(requests_.empty());
  ASSERT_EQ(requests_.back().rfind("content=", 0), 0u) << requests_.back();
  // The handler stored the body already decoded, so what follows the prefix is plain JSON.
  const plat::Value asked = plat::parseJson(requests_.back().substr(std::string("content=").size()));
  EXPECT_EQ(asked["type"], plat::Value("update")) << requests_.back();
  // The version comes from the Info.plist that the base fixture writes.
  EXPECT_EQ(asked["current_version"], plat::Value("2.1"));
  EXPECT_EQ(asked["appkey"], plat::Value("KEY"));
}

// Receives the reply when it says it takes it, noting whether that was on
// the main thread.
class Delegate : public OrivoAgentUpdateDelegate {
 public:
  explicit Delegate(bool responds) : responds_(responds) {}
  bool respondsToAppUpdate() const override { return responds_; }
  void appUpdate(const plat::Value& reply) override {
    // Each thread has its own run loop, so equal addresses mean the main thread.
    onMain = &plat::RunLoop::current() == &plat::RunLoop::main();
    received = reply;
  }
  bool responds_;
  // Starts true, so that finding it false proves appUpdate ran, and ran off the main thread.
  std::atomic<bool> onMain{true};
  plat::Value received;
};

TEST_F(OrivoUpdateCheck, TheDelegateOrTheSelectorTakesTheReplyInsteadOfTheAlert) {
  const std::string reply = R"({"update":"YES","version":"2.0","path":"https://store.zelvo.test/app"})";
  Delegate taking(true);
  // The client keeps using the delegate for the later checkUpdate() inside check(), so the object
  // has to live until that is over.
  OrivoAgent::checkUpdateWithDelegate(&taking, nullptr);
  check(reply);
  EXPECT_FALSE(taking.onMain);
  EXPECT_EQ(taking.received["version"], plat::Value("2.0"));
  // The reply has no current_version: the client adds it before handing the reply on.
  EXPECT_EQ(taking.received["current_version"], plat::Value("2.1"));
  EXPECT_TRUE(alerts().empty());

  // A delegate without appUpdate: the selector hears on the main thread.
  Delegate silent(false);
  // Empty until the selector is called, which tells no call apart from a call with a null value.
  std::optional<plat::Value> selected;
  bool selectedOnMain = false;
  OrivoAgent::checkUpdateWithDelegate(&silent, [&](const plat::Value& r) {
    selected = r;
    selectedOnMain = &plat::RunLoop::current() == &plat::RunLoop::main();
  });
  check(reply);
  ASSERT_TRUE(selected.has_value());
  EXPECT_TRUE(selectedOnMain);
  EXPECT_EQ((*selected)["current_version"], plat::Value("2.1"));
  // Still null, so appUpdate was not called on a delegate that answers false.
  EXPECT_TRUE(silent.received.isNull());
  EXPECT_TRUE(alerts().empty());

  // Neither: the alert, with the titles given last.
  OrivoAgent::setAppUpdateSeletor(nullptr);
  // Called directly because check() passes no titles. The server still gives the last reply, so
  // "New: " and "2.0" make the title "New: 2.0".
  OrivoAgent::checkUpdate("New: ", "Later", "Get it");
  drain();
  EXPECT_TRUE(testsupport::runMainLoopUntil([] { return !alerts().empty(); }));
  ASSERT_EQ(alerts().size(), 1u);
  EXPECT_EQ(alerts().back()->title(), "New: 2.0");
  // This alert is left showing, and the fixture's destructor dismisses it.
  EXPECT_EQ(alerts().back()->buttonTitles(), (std::vector<std::string>{"Later", "Get it"}));
}

TEST_F(OrivoUpdateCheck, TheBundlesStringTableNamesTheAlert) {
  const std::filesystem::path table = std::filesystem::path(dir_ / "bundle") / "en.lproj";
  std::filesystem::create_directories(table);
  // The table has no entry for the cancel button, so that title must fall back to its default
  // while the other two come from the table.
  ASSERT_TRUE(plat::writePropertyList((table / "Localizable.strings").string(),
                                      plat::Value::Dictionary{{"orUpdateTitle", "Update "}, {"orUpdateOK", "Go"}}));
  const OrivoAgent::UpdateTitles titles = OrivoAgent::updateTitles();
  EXPECT_EQ(titles.title, "Update ");
  EXPECT_EQ(titles.cancel, "忽略此版本");
  EXPECT_EQ(titles.ok, "Go");
}

}  // namespace
