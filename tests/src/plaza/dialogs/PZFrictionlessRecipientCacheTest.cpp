// The session-based frictionless recipients: the list a prefetch loads from
// the stand-in, and the request dialogs it makes go without showing,
// through PZWebDialogs.
#include "plaza/dialogs/PZFrictionlessRecipientCache.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plaza/core/PZGraphObject.h"
#include "plaza/core/PZRequestConnection.h"
#include "plaza/dialogs/PZDialogView.h"
#include "plaza/dialogs/PZFrictionlessRequestSettings.h"
#include "plaza/dialogs/PZWebDialogs.h"
#include "support/PickerFixture.h"

namespace {

using plat::Value;
using testsupport::GraphCall;
using testsupport::Reply;

// Each test gets a cache with an empty list and a key window, which the dialog test needs to show
// that nothing was put on screen.
class RecipientCache : public plazatest::PickerFixture {
 protected:
  void SetUp() override {
    PickerFixture::SetUp();
    window->makeKeyAndVisible();
    server.serveDialogs();
  }
  void TearDown() override {
    // Time moves on while the session and window still stand, so the active session is reset and
    // the base fixture torn down only afterwards.
    advance(1);  // dismissals finish
    PZSession::resetActiveSessionForTesting();
    PickerFixture::TearDown();
  }

  std::shared_ptr<PZFrictionlessRecipientCache> cache = std::make_shared<PZFrictionlessRecipientCache>();
};

// Covers a good load, the lookups it makes possible, then a failed load on the same cache.
TEST_F(RecipientCache, APrefetchReplacesTheListAndAFailureEmptiesIt) {
  EXPECT_TRUE(cache->frictionlessSettings()->enabled()) << "on from the start";
  EXPECT_TRUE(cache->recipientIDs().empty());
  // One id is JSON text and the other a number; both end up as text, so 456 is listed as "456".
  server.handleGraph("/me/apprequestformerrecipients", [](const GraphCall&) {
    return Reply(200, R"({"data": [{"recipient_id": "123"}, {"recipient_id": 456}]})", "application/json");
  });
  struct Heard {
    bool called = false;
    bool result = false;
    std::optional<plat::Error> error;
  } heard;
  // The handler fills a local by reference, so the test must wait for each call before it goes on.
  auto handler = [&heard](const std::shared_ptr<PZRequestConnection>&, const PZGraphObject::Ptr& result,
                          const std::optional<plat::Error>& error) {
    heard = {true, result != nullptr, error};
  };
  cache->prefetchAndCacheForSession(session, handler);
  ASSERT_TRUE(settle([&] { return heard.called; }));
  EXPECT_TRUE(heard.result);
  EXPECT_FALSE(heard.error);
  EXPECT_EQ(cache->recipientIDs(), (std::vector<std::string>{"123", "456"}));
  EXPECT_EQ(callsTo("/me/apprequestformerrecipients").back().query.at("access_token"), "TOKEN");

  // Recipients by id text, number or graph object.
  EXPECT_TRUE(cache->isFrictionlessRecipient(Value(" 123 ")));
  EXPECT_TRUE(cache->isFrictionlessRecipient(Value(int64_t{456})));
  EXPECT_TRUE(cache->isFrictionlessRecipient(PZGraphObject::graphObjectWrappingDictionary(
      Value(Value::Dictionary{{"id", Value("123")}, {"name", Value("Ann")}}))));
  EXPECT_FALSE(cache->isFrictionlessRecipient(Value("789")));
  // With no recipients there is none that could fail the check, so an empty list counts as
  // frictionless.
  EXPECT_TRUE(cache->areFrictionlessRecipients({}));
  EXPECT_TRUE(cache->areFrictionlessRecipients({Value("123"), Value(int64_t{456})}));
  // One unknown id is enough to refuse the whole list: 123 is known, 789 is not.
  EXPECT_FALSE(cache->areFrictionlessRecipients({Value("123"), Value("789")}));

  // A failed load empties the list; the handler hears the error.
  server.setTrouble("/me/apprequestformerrecipients", testsupport::Trouble{.status = 500});
  // Without this reset the first load's called flag would still be true and the wait below would
  // end before the second answer.
  heard = {};
  cache->prefetchAndCacheForSession(session, handler);
  ASSERT_TRUE(settle([&] { return heard.called; }));
  EXPECT_TRUE(heard.error);
  // The cache differs here from bare PZFrictionlessRequestSettings, which keep their list when a
  // load fails.
  EXPECT_TRUE(cache->recipientIDs().empty());
}

// The cases share one cache and run in order, because the feed case depends on the decision the
// case before it left behind.
TEST_F(RecipientCache, OnlyRequestDialogsToFormerRecipientsGoWithoutShowing) {
  cache->setRecipientIDs({"123", "456"});
  struct Case {
    const char* name;
    const char* dialog;
    // An empty optional means the "to" key is left out altogether, which differs from an empty
    // JSON array: the first shows the dialog, the second hides it.
    std::optional<std::string> to;
    bool invisible;
    bool frictionlessParameters;
  };
  // The first case leaves the flag set: a dialog of another kind keeps it.
  const Case cases[] = {
      {"to as JSON", "apprequests", R"(["123", "456"])", true, true},
      {"a feed keeps the last decision", "feed", "789", true, false},
      {"to with commas", "apprequests", "123,456", true, true},
      {"to with commas and spaces", "apprequests", "123 , 456", true, true},
      {"to as numbers in JSON", "apprequests", "[123]", true, true},
      {"to an empty JSON array", "apprequests", "[]", true, true},
      {"to someone new", "apprequests", "123,789", false, true},
      {"no to", "apprequests", std::nullopt, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Value::Dictionary params;
    if (c.to) params["to"] = Value(*c.to);
    // The call edits params in place, so this copy is what shows that a feed dialog's parameters
    // were left alone.
    const Value::Dictionary before = params;
    cache->webDialogsWillPresentDialog(c.dialog, params, session);
    // For "123 , 456" the parts around the comma match once trimmed, so the view is hidden; for
    // "123,789" the second part is unknown, so it shows.
    EXPECT_EQ(cache->frictionlessShouldMakeViewInvisible(), c.invisible);
    if (c.frictionlessParameters) {
      EXPECT_EQ(params["frictionless"], Value("1"));
      EXPECT_EQ(params["get_frictionless_recipients"], Value("1"));
    } else {
      EXPECT_EQ(params, before);
    }
  }

  // Through the web dialogs: the request dialog loads invisibly with the
  // cache's settings; the page answers at once and it never comes on screen.
  std::optional<PZWebDialogOutcome> outcome;
  std::optional<std::string> url;
  // The last case above left the view visible, so hiding it here has to come from this "to", which
  // names a former recipient.
  const Value::Dictionary params{{"to", Value("123")}};
  PZWebDialogs::presentRequestsDialogModallyWithSession(
      session, std::string("Play with me"), std::nullopt, &params,
      [&](PZWebDialogOutcome result, const std::optional<std::string>& resultURL, const std::optional<plat::Error>&) {
        outcome = result;
        url = resultURL;
      },
      cache);
  ASSERT_TRUE(settle([&] { return outcome.has_value(); }));
  EXPECT_EQ(*outcome, PZWebDialogOutcomeCompleted);
  EXPECT_EQ(url, "pzconnect://success?request=42");
  EXPECT_TRUE(window->subviews().empty() || window->subviews().back()->subviews().empty()) << "never on screen";
  const auto calls = callsTo("/dialog/apprequests");
  // The single request carries both frictionless parameters, which the caller never passed, next
  // to the caller's own message.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].query.at("frictionless"), "1");
  EXPECT_EQ(calls[0].query.at("get_frictionless_recipients"), "1");
  EXPECT_EQ(calls[0].query.at("message"), "Play with me");
}

}  // namespace
