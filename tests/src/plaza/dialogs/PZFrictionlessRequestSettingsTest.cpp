/*
 * Checks how the frictionless request settings match recipients, rebuild their list from a graph
 * result and hold on to the request that loads it. The plain tests feed lists and results in
 * directly and need no server. The load fixture makes the settings the delegate of a real request,
 * so the answer travels through the connection into the list. In both, the settings and the
 * request point at each other, and that tie has to be undone when the list is updated, the request
 * replaced or the settings destroyed.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../support/PlazaFixture.h"
#include "foundation/Exception.h"
#include "foundation/Json.h"
#include "plaza/core/PZRequest.h"
#include "plaza/core/PZRequestConnection.h"
#include "plaza/core/PZSettings.h"
#include "plaza/core/PZUtility.h"
#include "plaza/dialogs/PZFrictionlessRequestSettings.h"
#include "testsupport/PlazaServer.h"
#include "testsupport/RunLoopWait.h"

namespace {

using testsupport::GraphCall;
using testsupport::Reply;

plat::Value json(const std::string& text) { return plat::parseJson(text); }

// The listed ids are compared with the whole trimmed text, so neither the prefix "12" nor the
// longer "1234" passes for "123".
TEST(PZFrictionlessRequestSettingsTest, RecipientsMatchTheirTrimmedTextExactly) {
  PZFrictionlessRequestSettings settings;
  settings.updateRecipientCacheWithRecipients({"123", "456"});
  const struct {
    const char* to;  // a "to" list as JSON
    bool frictionless;
  } cases[] = {
      {R"(["123"])", true},
      {R"([" 123 ", "\t456"])", true},
      {R"([123])", true},  // numbers count by their text
      {R"([123, "456"])", true},
      {R"([])", true},
      {R"(["12"])", false},
      {R"(["1234"])", false},
      {R"(["123\n"])", false},  // line breaks are not trimmed
      {R"(["123", "789"])", false},
      {R"([123.5])", false},
      {R"(["789", {"id": "123"}])", false},  // answered before the object is reached
  };
  for (const auto& c : cases) {
    // Every entry has to match: [123, "456"] passes by the text of both, while [123.5] fails
    // because its text is not "123".
    EXPECT_EQ(settings.isFrictionlessEnabledForRecipients(json(c.to).arrayValue()), c.frictionless) << c.to;
  }
  EXPECT_TRUE(settings.isFrictionlessEnabledForRecipient("  456  "));
  EXPECT_FALSE(settings.isFrictionlessEnabledForRecipient(""));
  EXPECT_FALSE(settings.enabled());  // consulted by neither
}

// In the second case "123" is on the list, so the check moves on to the null and throws; an
// unknown id placed first would have ended it with false.
TEST(PZFrictionlessRequestSettingsTest, ARecipientThatIsNeitherTextNorNumberThrows) {
  PZFrictionlessRequestSettings settings;
  settings.updateRecipientCacheWithRecipients({"123"});
  const struct {
    const char* to;
    const char* invalidClass;
  } cases[] = {{R"([{"id": "123"}])", "NSDictionary"}, {R"(["123", null])", "NSNull"}, {R"([["123"]])", "NSArray"}};
  for (const auto& c : cases) {
    try {
      settings.isFrictionlessEnabledForRecipients(json(c.to).arrayValue());
      ADD_FAILURE() << c.to << " did not throw";
    } catch (const plat::Exception& e) {
      EXPECT_EQ(e.name(), plat::kInvalidArgumentException);
      EXPECT_EQ(e.reason(), "items in pzids must be NSString or NSNumber");
      // The exception names the class of the offending item, not of the list around it.
      EXPECT_EQ(e.userInfo(), plat::Value(plat::Value::Dictionary{{"invalid class", c.invalidClass}})) << c.to;
    }
  }
}

TEST(PZFrictionlessRequestSettingsTest, EveryResultReplacesTheWholeList) {
  const struct {
    const char* result;
    std::vector<std::string> recipients;
  } cases[] = {
      {R"({"data": [{"recipient_id": "1"}, {"name": "x"}, {"recipient_id": "3"}]})", {"1", "3"}},
      {R"({"data": [{"recipient_id": 42}, "7", {"recipient_id": {"id": "8"}}]})", {"42"}},
      {R"({"data": []})", {}},
      {R"({"paging": {}})", {}},
      {R"({"data": "1"})", {}},
  };
  for (const auto& c : cases) {
    // Fresh settings start with "9" and "3" in each case, so an old entry that survived would show
    // up in the comparison.
    PZFrictionlessRequestSettings settings;
    settings.updateRecipientCacheWithRecipients({"9", "3"});
    // Entries without a text or number recipient_id are skipped: the second case keeps 42 as "42"
    // and drops both the bare "7" and the nested object. If data is missing or not an array, the
    // list ends up empty.
    settings.updateRecipientCacheWithRequestResult(json(c.result));
    EXPECT_EQ(settings.recipientIDs(), c.recipients) << c.result;
  }
  PZFrictionlessRequestSettings settings;
  settings.updateRecipientCacheWithRecipients({"1", "2"});
  settings.updateRecipientCacheWithRecipients({"3"});
  EXPECT_EQ(settings.allowedRecipients(), std::vector<std::string>{"3"});
}

TEST(PZFrictionlessRequestSettingsTest, AReplacedRequestNoLongerReportsToTheSettings) {
  // Held by pointer so that the test can destroy the settings while the requests live on.
  auto settings = std::make_unique<PZFrictionlessRequestSettings>();
  auto first = std::make_shared<PZRequest>(nullptr, "me/apprequestformerrecipients");
  auto second = std::make_shared<PZRequest>(nullptr, "me/apprequestformerrecipients");
  // The delegate is set by hand, as setActiveRequest is only expected to clear it on the request
  // it lets go.
  first->setDelegate(settings.get());
  settings->setActiveRequest(first);
  settings->setActiveRequest(first);  // the same request: kept as it is
  EXPECT_EQ(first->delegate(), settings.get());
  second->setDelegate(settings.get());
  settings->setActiveRequest(second);
  // The replaced request has lost its delegate, so an answer it still gets can't reach the
  // settings.
  EXPECT_EQ(first->delegate(), nullptr);
  EXPECT_EQ(second->delegate(), settings.get());
  // Updating the list directly also ends the load in progress: the active request is dropped and
  // its delegate cleared.
  settings->updateRecipientCacheWithRecipients({"1"});
  EXPECT_EQ(settings->activeRequest(), nullptr);
  EXPECT_EQ(second->delegate(), nullptr);

  // Going away lets go of the request it holds.
  second->setDelegate(settings.get());
  settings->setActiveRequest(second);
  settings.reset();
  EXPECT_EQ(second->delegate(), nullptr);
}

// The settings as the legacy delegate of a real load from the stand-in.
class PZFrictionlessRequestSettingsLoadTest : public plazatest::PlazaFixture {
 protected:
  void SetUp() override {
    PlazaFixture::SetUp();
    // The load is a real exchange waited for on the main run loop, so the clock has to run by
    // itself.
    plat::Clock::useRealTime();
    PZSettings::setShouldAutoPublishInstall(false);
    PZUtility::setBaseDomain(server.baseDomain());
    PZSettings::setDefaultAppID("123");
    PZSettings::setClientToken("CT");
  }

  // Loads the former recipients with the settings as the request's
  // delegate, as the recipient cache does, and waits until it completes.
  void load() {
    auto request = std::make_shared<PZRequest>(nullptr, "me/apprequestformerrecipients");
    // The delegate and the active request are both in place before the connection starts, so the
    // answer finds the settings ready.
    request->setDelegate(&settings);
    settings.setActiveRequest(request);
    auto connection = PZRequestConnection::create();
    connection->addRequest(request, nullptr);
    connection->start();
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return request->state() == PZRequest::StateComplete; }));
    // Completion releases the request after a failure too, since both loads of the test below pass
    // through here.
    EXPECT_EQ(settings.activeRequest(), nullptr);
    EXPECT_EQ(request->delegate(), nullptr);
  }

  testsupport::PlazaServer server;
  // Declared after the server and so destroyed before it.
  PZFrictionlessRequestSettings settings;
};

TEST_F(PZFrictionlessRequestSettingsLoadTest, ALoadReplacesTheListAndAFailedOneKeepsIt) {
  // The handler reads this by reference, so changing it later switches the answer without
  // registering a new handler.
  int status = 200;
  server.handleGraph("/me/apprequestformerrecipients", [&status](const GraphCall&) {
    if (status != 200) return Reply(status, R"({"error":{"code":2,"message":"down"}})", "application/json");
    return Reply(200, R"({"data":[{"recipient_id":"11"},{"recipient_id":"12"}]})", "application/json");
  });
  // The seeded "10" must be gone after the load, which shows that the result replaces the list and
  // isn't added to it.
  settings.updateRecipientCacheWithRecipients({"10"});
  load();
  EXPECT_EQ(settings.recipientIDs(), (std::vector<std::string>{"11", "12"}));
  EXPECT_TRUE(settings.isFrictionlessEnabledForRecipients(json(R"([12, " 11"])").arrayValue()));

  status = 500;
  load();
  // The failed load leaves the list of the first one in place.
  EXPECT_EQ(settings.recipientIDs(), (std::vector<std::string>{"11", "12"}));
  // Two calls show that the second load did reach the server, so the unchanged list isn't just the
  // result of a skipped request.
  EXPECT_EQ(server.graphCalls().size(), 2u);
}

}  // namespace
