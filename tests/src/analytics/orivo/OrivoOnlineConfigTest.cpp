/*
 * Runs the agent's online config fetch against two loopback servers and checks what is stored,
 * what is announced and which server was asked. A test sets the scripted reply, calls fetch(),
 * then compares the user defaults, getConfigParams and the servers' hit counts. The reply is built
 * on a server thread from fixture members, while the result comes back through a notification that
 * the fixture keeps in posted_. The script must therefore be in place before fetch() starts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>

#include "analytics/orivo/OrivoAgent.h"
#include "analytics/orivo/OrivoAgentInternal.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "services/KOVAnalyticsClients.h"
#include "support/OrivoAgentFixture.h"
#include "testsupport/RunLoopWait.h"

namespace {

class OrivoOnlineConfig : public oriotest::OrivoAgentFixture {
 protected:
  // Both servers send the same configReply_, but only the primary can be given another status or
  // an endless body. The alternative answers 200 with a finite reply.
  OrivoOnlineConfig() {
    for (testsupport::LoopbackServer* server : {&primary_, &alternative_}) {
      server->handle("/check_config_update", [this, server](const testsupport::RecordedRequest& request) {
        EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
        // "%7B" is a percent-encoded "{", so the form field must hold a JSON object. Searching
        // backwards from position 0 can match only at the very start of the body.
        EXPECT_EQ(request.body.rfind("content=%7B", 0), 0u) << request.body;
        testsupport::Reply reply(server == &primary_ ? primaryStatus_ : 200, configReply_);
        if (server == &primary_ && primaryEndless_) reply.repeatFor = testsupport::kEndless;
        return reply;
      });
    }
    OrivoAgentInternal::setLogHosts(primary_.url(""), alternative_.url(""));
    plat::NotificationCenter::defaultCenter().addObserver(
        this, [this](const plat::Notification& note) { posted_ = note.userInfo; },
        kOrivoOnlineConfigDidFinishedNotification);
  }
  ~OrivoOnlineConfig() override {
    // Draining comes first, while the servers and posted_ still exist. The observer captures this,
    // so it must be gone before the members are destroyed.
    drain();
    plat::NotificationCenter::defaultCenter().removeObserver(this);
  }

  // One fetch, up to its finished notification.
  plat::Value fetch() {
    // Without the reset, the notification of an earlier fetch would end the wait at once and be
    // returned as this one's.
    posted_.reset();
    OrivoAgent::updateOnlineConfig();
    drain();  // the fetch is done; its notice waits on the main run loop
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return posted_.has_value(); }));
    return posted_.value_or(plat::Value());
  }

  static plat::UserDefaults& defaults() { return plat::UserDefaults::standardUserDefaults(); }

  // Set before each fetch, read on the servers' threads; they outlive the
  // servers.
  std::string configReply_;
  int primaryStatus_ = 200;
  std::atomic<bool> primaryEndless_{false};  // the primary's reply repeats for ever
  // Empty means no notification has come since the fetch began, which differs from one that
  // carried an empty value.
  std::optional<plat::Value> posted_;
  testsupport::LoopbackServer primary_;
  testsupport::LoopbackServer alternative_;
};

TEST_F(OrivoOnlineConfig, RepliesAreStoredByTheirRules) {
  OrivoAgent::startWithAppkey("KEY", 0, std::nullopt);
  struct Case {
    const char* reply;
    std::optional<int64_t> policy;    // stored "report_policy"
    std::optional<int64_t> interval;  // stored "orivo_report_interval"
    std::optional<std::string> tip;   // getConfigParams("TimesToShowTip")
    std::optional<std::string> time;  // stored "last_config_time"
  };
  // The rows run in order on the same defaults, so each expectation includes what earlier rows
  // left behind. Row three sends no policy and still expects the 4 from row two. An interval of 5
  // is stored as 10, 86400 is kept, and 86401 becomes 10 rather than 86400.
  const Case cases[] = {
      {R"({"config_update":"Yes","last_config_time":"t1","online_params":{"TimesToShowTip":3,"Title":"Hi"},)"
       R"("report_policy":6,"report_interval":5})",
       6, 10, "3", "t1"},
      // Not "Yes": parameters and time stay, policy and interval apply.
      {R"({"config_update":"YES","last_config_time":"t2","online_params":{"TimesToShowTip":9},"report_policy":4,)"
       R"("report_interval":86400})",
       4, 86400, "3", "t1"},
      {R"({"config_update":"yes","report_interval":86401})", 4, 10, "3", "t1"},
      // Wrongly typed values are not stored.
      {R"({"config_update":"Yes","online_params":[1],"report_policy":"x","last_config_time":{}})", 4, 10, "3", "t1"},
      {R"({"config_update":"Yes","online_params":{"TimesToShowTip":"5"},"last_config_time":7})", 4, 10, "5", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    configReply_ = c.reply;
    const plat::Value posted = fetch();
    // -1 stands for "nothing stored" on both sides of the comparison.
    EXPECT_EQ(defaults().objectForKey(kOrivoReportPolicyKey).integerValue(-1), c.policy.value_or(-1));
    EXPECT_EQ(defaults().objectForKey(kOrivoReportIntervalKey).integerValue(-1), c.interval.value_or(-1));
    EXPECT_EQ(OrivoAgent::getConfigParams("TimesToShowTip"), c.tip);
    // The announcement carries the stored parameters, even when the reply left them unchanged.
    EXPECT_EQ(posted, defaults().objectForKey(kOnlineParamsKey));
    if (!c.time->empty()) {
      EXPECT_EQ(defaults().stringForKey(kOrivoLastConfigTimeKey), *c.time);
    }
  }
  EXPECT_EQ(OrivoAgent::orivoJobPolicy(), 3);  // report policy 4 applied at once
  EXPECT_EQ(OrivoAgent::logSendInterval(), 10);
  EXPECT_EQ(OrivoAgent::getConfigParams("absent"), std::nullopt);
  // Every fetch went to the primary only, and the next asks with the stored
  // policy and time.
  EXPECT_EQ(alternative_.hits("/check_config_update"), 0);
  EXPECT_EQ(primary_.hits("/check_config_update"), 5);
}

// Both servers send this body, so its text does not show who answered; the hit counts do.
TEST_F(OrivoOnlineConfig, AReplyThatNeverEndsCountsAsNoAnswerAndTheAlternativeIsAsked) {
  primaryEndless_ = true;
  configReply_ = R"({"config_update":"Yes","online_params":{"k":"alternative"}})";
  EXPECT_EQ(fetch(), plat::Value(plat::Value::Dictionary{{"k", "alternative"}}));
  EXPECT_EQ(primary_.hits("/check_config_update"), 1);
  EXPECT_EQ(alternative_.hits("/check_config_update"), 1);
}

TEST_F(OrivoOnlineConfig, OneCollectorNamedForBothHostsIsAskedOnce) {
  // The failing status gives the agent a reason to try the other host. As both names lead to this
  // server, a second try would raise the count to 2.
  primaryStatus_ = 500;
  OrivoAgentInternal::setLogHosts(primary_.url(""), primary_.url(""));
  fetch();
  EXPECT_EQ(primary_.hits("/check_config_update"), 1);
}

TEST_F(OrivoOnlineConfig, AReplyThatIsNotJSONStopsAtThePrimaryAndDownEndpointsStillAnnounce) {
  // No reply in this test contains "k", so the announced value can only come from this stored one.
  defaults().setObject(plat::Value::Dictionary{{"k", "v"}}, kOnlineParamsKey);
  configReply_ = "<html>busy</html>";
  EXPECT_EQ(fetch(), plat::Value(plat::Value::Dictionary{{"k", "v"}}));
  EXPECT_EQ(primary_.hits("/check_config_update"), 1);
  EXPECT_EQ(alternative_.hits("/check_config_update"), 0);

  // Nobody answers: nothing changes, the stored parameters are announced.
  OrivoAgentInternal::setLogHosts("http://127.0.0.1:1", "http://127.0.0.1:1");
  EXPECT_EQ(fetch(), plat::Value(plat::Value::Dictionary{{"k", "v"}}));
  EXPECT_EQ(OrivoAgent::getConfigParams("k"), "v");
}

}  // namespace
