// App calls, their dialog data, and app links read from opened URLs.
#include <gtest/gtest.h>

#include "../support/PlazaFixture.h"
#include "foundation/Json.h"
#include "plaza/core/PZUtility.h"
#include "plaza/dialogs/PZAppCallRecord.h"

namespace {

// Checks how app calls are created, judged valid, described and read from URLs, without a server
// or a session. The creation test changes the registered URL schemes and resets the utility before
// trying again. The link tests build URLs from encoded JSON and compare the parsed link data,
// first through appCallFromURL and then through PZAppLinkData, which also reads the older plain
// parameters.
class PZAppCallRecordTest : public plazatest::PlazaFixture {};

// JSON placed in a query value must be encoded, or its quotes, braces and separators would be read
// as part of the URL.
std::string enc(const std::string& text) { return PZUtility::stringByURLEncodingString(text); }

TEST_F(PZAppCallRecordTest, EnforcingTheSchemeNeedsItRegistered) {
  PZSettings::setDefaultAppID("123");
  // The scheme is enforced by default, and no pz123 is registered yet; passing false skips that
  // check.
  EXPECT_EQ(PZAppCallRecord::create(), nullptr);
  EXPECT_NE(PZAppCallRecord::create(false), nullptr);

  writeInfo(plat::parseJson(R"({"CFBundleURLTypes":[{"CFBundleURLSchemes":["pz123","pz456night"]}]})"));
  // Reset after the info is written, so that the next lookup goes by the new schemes.
  PZUtility::resetForTesting();
  auto call = PZAppCallRecord::create();
  ASSERT_NE(call, nullptr);
  // A generated ID has the length of a UUID's text: 32 hexadecimal digits and four hyphens.
  EXPECT_EQ(call->ID().size(), 36u);
  EXPECT_NE(call->ID(), PZAppCallRecord::create()->ID());
  // The scheme looked up is "pz", the application ID and the suffix together: 456 and "night" give
  // the registered pz456night. With "day" it is pz456day, and without a suffix pz456; neither is
  // registered, and a partial match does not count.
  EXPECT_NE(PZAppCallRecord::create(true, "id-1", "456", "night"), nullptr);
  EXPECT_EQ(PZAppCallRecord::create(true, "id-1", "456", "day"), nullptr);
  EXPECT_EQ(PZAppCallRecord::create(true, "id-1", "456"), nullptr) << "the default suffix is none";
  // Without an application ID the default 123 is used, whose pz123 is registered.
  EXPECT_EQ(PZAppCallRecord::create(true, "id-1")->ID(), "id-1");
}

TEST_F(PZAppCallRecordTest, ValidityAndDescriptions) {
  auto call = PZAppCallRecord::create(false, "A1");
  EXPECT_TRUE(call->isValid());
  // Dialog data and link data are optional, but once set each must be valid itself for the call to
  // be valid.
  call->setDialogData(std::make_shared<PZDialogsDataRecord>(std::nullopt));
  EXPECT_FALSE(call->isValid()) << "dialog data without a method";
  auto data = std::make_shared<PZDialogsDataRecord>(
      "share", PZAppBridgeObject::Dictionary{{"link", PZAppBridgeObject(plat::Value("https://x.invalid"))}});
  call->setDialogData(data);
  EXPECT_TRUE(call->isValid());
  call->setAppLinkData(PZAppLinkData("app://x?ref=no"));
  EXPECT_FALSE(call->isValid()) << "app link data with none of its four fields";
  call->setAppLinkData(PZAppLinkData("app://x?pz_action_ids=1,2"));
  EXPECT_TRUE(call->isValid());
  // The other call shares only the ID and has neither dialog nor link data, so equality rests on
  // the ID.
  EXPECT_TRUE(call->isEqualToAppCall(*PZAppCallRecord::create(false, "A1")));

  const std::string text = call->description();
  // The text contains object addresses that differ from run to run, so only the pieces between
  // them are compared.
  EXPECT_EQ(text.rfind("<PZAppCall: 0x", 0), 0u) << text;
  EXPECT_NE(text.find(", ID: A1\n appLinkData: <PZAppLinkData: 0x"), std::string::npos) << text;
  EXPECT_NE(text.find("\n actionIDs: (1, 2)>\n dialogData: <PZDialogsData: 0x"), std::string::npos) << text;
  EXPECT_NE(text.find(", method: share\n arguments: {\"link\":\"https://x.invalid\"}>\n>\n"), std::string::npos) << text;
}

TEST_F(PZAppCallRecordTest, AppLinksFromOpenedURLs) {
  const std::string good = enc(R"({"target_url":"https://t.invalid/a","ref":"r1","user_agent":"ua","referer_data":{"k":1}})");
  // Arguments of this form make a link only with version 2 and the method "applink"; the target
  // comes from method_args.
  const std::string args2 =
      enc(R"({"version":2,"bridge_args":{"method":"applink"},"method_args":{"target_url":"https://t.invalid/b"}})");
  // The target and ref are looked at only when a call is expected. The case with "%7Bbad" shows
  // the precedence: al_applink_data is tried first, and when it cannot be parsed the good
  // pz_applink_args beside it are not used instead.
  struct Case {
    std::string url;
    bool call;
    std::optional<std::string> target, ref;
  } cases[] = {
      {"pz1://x?al_applink_data=" + good, true, "https://t.invalid/a", "r1"},
      {"pz1://x?al_applink_data=" + enc(R"({"ref":"r"})") + "&other=1", true, std::nullopt, "r"},
      {"pz1://x?al_applink_data=%7Bbad&pz_applink_args=" + args2, false, {}, {}},
      {"pz1://x?pz_applink_args=" + args2, true, "https://t.invalid/b", std::nullopt},
      {"pz1://x?pz_applink_args=" + enc(R"({"version":1,"bridge_args":{"method":"applink"}})"), false, {}, {}},
      {"pz1://x?pz_applink_args=" + enc(R"({"version":2,"bridge_args":{"method":"share"}})"), false, {}, {}},
      {"pz1://x?target_url=https://t.invalid", false, {}, {}},
      // Values of the wrong kind count as absent; data that is not an
      // object gives no call.
      {"pz1://x?al_applink_data=" + enc(R"([1,2])"), false, {}, {}},
      {"pz1://x?al_applink_data=" + enc(R"("text")"), false, {}, {}},
      {"pz1://x?al_applink_data=" + enc(R"({"target_url":5,"ref":["r"],"user_agent":{},"referer_data":"x"})"), true,
       std::nullopt, std::nullopt},
      {"pz1://x?pz_applink_args=" + enc(R"([2])"), false, {}, {}},
      {"pz1://x?pz_applink_args=" + enc(R"({"version":2,"bridge_args":"applink"})"), false, {}, {}},
      {"pz1://x?pz_applink_args=" + enc(R"({"version":2,"bridge_args":{"method":"applink"},"method_args":[1]})"), true,
       std::nullopt, std::nullopt},
      {"pz1://x?pz_applink_args=" + enc(R"({"version":2,"bridge_args":{"method":"applink"},"method_args":{"target_url":7}})"),
       true, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto call = PZAppCallRecord::appCallFromURL(c.url);
    ASSERT_EQ(call != nullptr, c.call) << c.url;
    if (!call) continue;
    const auto& data = call->appLinkData();
    ASSERT_TRUE(data) << c.url;
    EXPECT_EQ(data->targetURL(), c.target) << c.url;
    EXPECT_EQ(data->ref(), c.ref) << c.url;
    // The link data keeps the URL as it was opened and all its query parameters, including those
    // no field is read from, such as other=1.
    EXPECT_EQ(data->originalURL(), c.url);
    EXPECT_EQ(data->originalQueryParameters(), PZUtility::queryParamsDictionaryFromPZURL(c.url));
  }
  auto full = PZAppCallRecord::appCallFromURL("pz1://x?al_applink_data=" + good)->appLinkData();
  EXPECT_EQ(full->userAgent(), "ua");
  EXPECT_EQ(plat::Value(*full->refererData()), plat::parseJson(R"({"k":1})"));

  // The click time travels beside the arguments in the URL, and is added to them under the name
  // tap_time_utc, still as a string.
  auto tapped = PZAppCallRecord::appCallFromURL("pz1://x?pz_applink_args=" + args2 + "&pz_click_time_utc=1400000000");
  EXPECT_EQ((*tapped->appLinkData()->arguments()).at("tap_time_utc").stringValue(), "1400000000");
}

TEST_F(PZAppCallRecordTest, LegacyAppLinks) {
  // A comma-separated value becomes a list, and a value without a comma a list of one.
  auto ids = PZAppLinkData::createFromURL("app://x?pz_action_ids=1,2&pz_action_types=og.likes");
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids->actionIDs(), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(*ids->actionTypes(), (std::vector<std::string>{"og.likes"}));
  EXPECT_FALSE(ids->targetURL());
  EXPECT_EQ(PZAppLinkData::createFromURL("app://x?target_url=https%3A%2F%2Ft.invalid")->targetURL(), "https://t.invalid");
  // Neither the query nor the fragment has a parameter that makes a link, so the result is empty
  // rather than link data without fields.
  EXPECT_FALSE(PZAppLinkData::createFromURL("app://x?a=1#b=2"));
}

}  // namespace
