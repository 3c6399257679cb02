/*
 * Checks the helpers of PZUtility: query strings, addresses, cookies, bundle facts, permissions,
 * times, ids, JSON, view placement and the fetched application settings. Tests that touch
 * settings, the bundle or the clock run on a fixture, while the pure text helpers do without.
 * Several facts are read once and then remembered, so a test changes the source, calls
 * resetForTesting() and only then looks again. The settings tests use no server: a fetch leaves a
 * request in the starter, and the test completes it by hand.
 */
#include <gtest/gtest.h>

#include <regex>

#include "plaza/core/PZFetchedAppSettings.h"
#include "plaza/core/PZUtility.h"
#include "foundation/Json.h"
#include "net/HTTPCookieStorage.h"
#include "support/PlazaFixture.h"
#include "ui/UIScreen.h"
#include "ui/UITableView.h"

namespace {

using plat::Value;
using Params = PZUtility::Params;

// Empty, but needed for its name: gtest doesn't let TEST and TEST_F share a suite, which is also
// why the tests without a fixture use longer names.
struct PZUtilityTest : plazatest::PlazaFixture {};

TEST(PZUtilityQueryTest, QueriesParseAndSerialise) {
  struct Case {
    const char* query;
    Params params;
  };
  // A repeated key keeps its last value, a key without a value gets an empty one, and the empty
  // piece between two ampersands is dropped. A plus becomes a space. A pair with a broken escape,
  // or with bytes that aren't UTF-8, is left out without spoiling its neighbours.
  const Case cases[] = {
      {"a=1&a=2", {{"a", "2"}}},
      {"flag&&b=", {{"flag", ""}, {"b", ""}}},
      {"v=x+y%20z&k%3D=%E2%80%99", {{"v", "x y z"}, {"k=", "\u2019"}}},
      {"bad=%zz&ok=1&short=%4", {{"ok", "1"}}},
      {"utf=%FF", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(PZUtility::dictionaryByParsingURLQueryPart(c.query), c.params) << c.query;

  // Query and fragment are merged, and the fragment wins: "a" is q in the query but f in the
  // fragment, so f remains.
  EXPECT_EQ(PZUtility::queryParamsDictionaryFromPZURL("pz1://authorize?a=q&only=q#a=f&token=t"),
            (Params{{"a", "f"}, {"only", "q"}, {"token", "t"}}));
  // The pairs come out ordered by key, not as written. Numbers and booleans become text, true as
  // 1, and a space becomes %20 rather than a plus.
  EXPECT_EQ(PZUtility::stringBySerializingQueryParameters(plat::parseJson(R"({"b":"x y/&=+","a":5,"c":true})")),
            "a=5&b=x%20y%2F%26%3D%2B&c=1");
  EXPECT_EQ(PZUtility::stringBySerializingQueryParameters(Value()), "");
}

TEST(PZUtilityQueryTest, EncodingEscapesEveryReservedCharacter) {
  // The letters, digits and the four marks -._~ pass unchanged. The curly quote is escaped byte by
  // byte from its UTF-8 form, which gives three escapes.
  EXPECT_EQ(PZUtility::stringByURLEncodingString(":!*();@/&?#[]+$,='%\u2019\" aZ9-._~"),
            "%3A%21%2A%28%29%3B%40%2F%26%3F%23%5B%5D%2B%24%2C%3D%27%25%E2%80%99%22%20aZ9-._~");
  // The plus is turned into a space before the escapes are resolved; the other way round, the plus
  // that %2B stands for would be lost as well.
  EXPECT_EQ(PZUtility::stringByURLDecodingString("a+b%2Bc"), "a b+c");
  // A percent sign without two hex digits makes the whole text undecodable: the result is empty,
  // not a partly decoded string.
  EXPECT_FALSE(PZUtility::stringByURLDecodingString("100%"));
}

TEST_F(PZUtilityTest, HostURLs) {
  struct Case {
    const char* pre;
    // For the version, nothing given and an empty text differ: the first brings in the default
    // version, the second leaves the version out altogether.
    std::optional<std::string> post, version;
    const char* url;
  };
  // A path that already starts with a version keeps it and gets no second one. The letter v,
  // digits and a dot are enough for that, so "/v12.x" counts, while "/vx.1/me" and "/v2" don't and
  // get the default in front.
  const Case cases[] = {
      {"https://graph.", "/me", std::nullopt, "https://graph.plaza.invalid/v2.0/me"},
      {"https://graph.", "/v2.3/me", std::nullopt, "https://graph.plaza.invalid/v2.3/me"},
      {"https://graph.", "/v12.x", std::nullopt, "https://graph.plaza.invalid/v12.x"},
      {"https://graph.", "/vx.1/me", std::nullopt, "https://graph.plaza.invalid/v2.0/vx.1/me"},
      {"https://graph.", "/v2", std::nullopt, "https://graph.plaza.invalid/v2.0/v2"},
      {"https://api.", std::nullopt, "", "https://api.plaza.invalid"},
      {"https://api.", "/x", "v9.9", "https://api.plaza.invalid/v9.9/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(PZUtility::buildPlazaUrlWithPre(c.pre, c.post, c.version), c.url);

  EXPECT_EQ(PZUtility::dialogBaseURL(), "https://m.plaza.invalid/v2.0/dialog/");
  // Compatibility mode lowers the default version to v1.0, and the domain part goes between the
  // host's first name and the base domain.
  PZSettings::enablePlatformCompatibility(true);
  PZSettings::setPlazaDomainPart("beta");
  EXPECT_EQ(PZUtility::dialogBaseURL(), "https://m.beta.plaza.invalid/v1.0/dialog/");
  // The base domain may carry a port. The domain part set above still applies, which is where
  // "beta." comes from.
  PZUtility::setBaseDomain("localhost:8080");
  EXPECT_EQ(PZUtility::buildPlazaUrlWithPre("http://", "/x", ""), "http://beta.localhost:8080/x");
}

TEST_F(PZUtilityTest, DeletesTheDialogPagesCookiesOnly) {
  plat::HTTPCookieStorage& store = plat::HTTPCookieStorage::shared();
  // The store is shared by the whole process, so it is emptied before the test and again after it.
  store.removeAllCookies();
  // Goes because it belongs to the dialog's host. The next one is set for the whole domain, so it
  // reaches the dialog page too and must go with it.
  store.setCookiesFromField("datr=1; Path=/", "https://m.plaza.invalid/v2.0/dialog/oauth");
  store.setCookiesFromField("wide=2; Domain=plaza.invalid", "https://m.plaza.invalid/");
  // Without a Domain this cookie belongs to the graph host alone, so it isn't one of the dialog
  // page's and stays.
  store.setCookiesFromField("graph=3", "https://graph.plaza.invalid/me");
  store.setCookiesFromField("elsewhere=4", "https://zelvo.invalid/");
  PZUtility::deletePlazaCookies();
  std::vector<std::string> left;
  for (const plat::HTTPCookie& cookie : store.cookies()) left.push_back(cookie.name);
  EXPECT_EQ(left, (std::vector<std::string>{"graph", "elsewhere"}));
  store.removeAllCookies();
}

TEST_F(PZUtilityTest, BundleFactsSchemesAndUsageFields) {
  // Fills a new object on each call, so a field left from an earlier state can't hide that it is
  // no longer written.
  auto fields = [] {
    auto parameters = PZGraphObject::graphObject();
    PZUtility::updateParametersWithEventUsageLimitsAndBundleInfo(*parameters);
    return parameters->toValue();
  };
  // Facts the bundle doesn't give are left out rather than sent empty.
  EXPECT_EQ(fields(), plat::parseJson(R"({"application_tracking_enabled":"1","bundle_id":"zelvo"})"));
  EXPECT_FALSE(PZUtility::isRegisteredURLScheme("pz123"));

  writeInfo(plat::parseJson(R"({"CFBundleIdentifier":"org.example.tuner","CFBundleVersion":"12",
      "CFBundleShortVersionString":"1.2","CFBundleURLTypes":[{"CFBundleURLSchemes":["pz123","tuner"]},
      {"CFBundleURLSchemes":["other"]}]})"));
  // Has to come after the new bundle information is written and before it is read, or the facts
  // remembered from the first call would still be given.
  PZUtility::resetForTesting();
  PZSettings::setLimitEventAndDataUsage(true);
  // The schemes of both URL types are joined into one list, which is sent as JSON text inside a
  // string and not as an array. Limiting the data usage turns the tracking field to "0".
  EXPECT_EQ(fields(), plat::parseJson(R"({"application_tracking_enabled":"0","bundle_id":"org.example.tuner",
      "bundle_short_version":"1.2","bundle_version":"12","url_schemes":"[\"pz123\",\"tuner\",\"other\"]"})"));
  EXPECT_TRUE(PZUtility::isRegisteredURLScheme("other"));

  // Restricted treatment alone settles the status as 1 and puts "0" in the advertiser field,
  // although the limit set above concerns the other tracking field.
  PZSettings::setRestrictedTreatment(PZRestrictedTreatmentYES);
  EXPECT_EQ(PZUtility::advertisingTrackingStatus(), 1);
  EXPECT_EQ(fields()["advertiser_tracking_enabled"], Value("0"));
  PZSettings::setRestrictedTreatment(PZRestrictedTreatmentNo);
  EXPECT_EQ(PZUtility::advertisingTrackingStatus(), 2) << "there is no advertising class here";
  EXPECT_FALSE(PZUtility::advertiserID());
  EXPECT_FALSE(PZUtility::attributionID());
  EXPECT_FALSE(PZUtility::isSystemAccountStoreAvailable());
}

TEST_F(PZUtilityTest, LocalisedStringsComeFromTheResourceBundle) {
  // Without a bundle the caller's default text comes back, so a missing resource never shows the
  // user a bare key.
  EXPECT_EQ(PZUtility::localizedStringForKey("k", "default"), "default") << "no resource bundle";
  testsupport::writeFile(
      dir / "bundle/PlazaSDK.bundle/en.lproj/Localizable.strings",
      plat::propertyListBytes(plat::parseJson(R"({"Like":"Gefällt"})"), plat::PropertyListFormat::Xml));
  // The lookup above ran without a bundle, so what it left behind is cleared before the name is
  // set.
  PZUtility::resetForTesting();
  PZSettings::setResourceBundleName("PlazaSDK");
  // An ASSERT, because without the bundle the fallback checks below would pass for the wrong
  // reason.
  ASSERT_NE(PZUtility::plazaSDKBundle(), nullptr);
  EXPECT_EQ(PZUtility::localizedStringForKey("Like", "x"), "Gefällt");
  EXPECT_EQ(PZUtility::localizedStringForKey("Missing", "fallback"), "fallback");
  // An empty default is returned as it is and isn't replaced by the key.
  EXPECT_EQ(PZUtility::localizedStringForKey("Missing", ""), "");
}

TEST(PZUtilityPermissionTest, PermissionsAndBundleIdentifiers) {
  for (const char* p : {"publish_actions", "manage_pages", "ads_management", "create_event", "rsvp_event"}) {
    EXPECT_TRUE(PZUtility::isPublishPermission(p)) << p;
  }
  EXPECT_FALSE(PZUtility::isPublishPermission("email"));
  // An empty list holds no publish permission, so it counts as all read. In the next line one
  // publish permission is enough to refuse the list.
  EXPECT_TRUE(PZUtility::areAllPermissionsReadPermissions({}));
  EXPECT_FALSE(PZUtility::areAllPermissionsReadPermissions({"email", "publish_stream"}));
  std::vector<std::string> permissions{"user_likes"};
  PZUtility::addBasicInfoPermission(permissions);
  // Called twice on purpose: the permission is added only if it isn't there yet, so the list ends
  // with a single "email".
  PZUtility::addBasicInfoPermission(permissions);
  EXPECT_EQ(permissions, (std::vector<std::string>{"user_likes", "email"}));

  EXPECT_TRUE(PZUtility::isPlazaBundleIdentifier("invalid.plaza.app"));
  // A leading dot is tolerated, but the prefix must start the identifier and end at a dot:
  // "plazas" and a prefix further inside are refused.
  EXPECT_TRUE(PZUtility::isPlazaBundleIdentifier(".invalid.plaza.app"));
  EXPECT_FALSE(PZUtility::isPlazaBundleIdentifier("invalid.plazas.app"));
  EXPECT_FALSE(PZUtility::isPlazaBundleIdentifier("org.invalid.plaza.app"));
  EXPECT_EQ(PZUtility::stringAppBaseUrlFromAppId("1", std::nullopt), "pz1://authorize");
}

TEST_F(PZUtilityTest, TimesIdsAndJson) {
  using namespace std::chrono;
  // A zero stands for no known expiry and gives no date, just as a missing text does; it isn't
  // read as the start of 1970.
  EXPECT_FALSE(PZUtility::expirationDateFromExpirationUnixTimeString("0"));
  EXPECT_FALSE(PZUtility::expirationDateFromExpirationUnixTimeString(std::nullopt));
  EXPECT_EQ(PZUtility::expirationDateFromExpirationUnixTimeString("1500000000")->time_since_epoch(),
            seconds(1500000000));
  EXPECT_FALSE(PZUtility::expirationDateFromExpirationTimeIntervalString("0"));
  // This one counts from now. Exact equality holds because both calls read the same clock, which
  // the test moves by hand.
  EXPECT_EQ(*PZUtility::expirationDateFromExpirationTimeIntervalString("60") - PZUtility::currentDate(), seconds(60));

  const uint64_t before = PZUtility::currentTimeInMilliseconds();
  // 1.5 seconds of clock time must show as exactly 1,500 milliseconds, so the fraction isn't cut
  // before the multiplication.
  plat::Clock::advanceBy(1.5);
  EXPECT_EQ(PZUtility::currentTimeInMilliseconds() - before, 1500u);
  for (int i = 0; i < 100; ++i) {
    const double r = PZUtility::randomTimeInterval(2, 3);
    EXPECT_TRUE(r >= 2 && r <= 3) << r;
  }

  // The pattern is that of a random UUID: a 4 opens the third group and one of 8, 9, A or B the
  // fourth, with capital letters throughout.
  EXPECT_TRUE(std::regex_match(PZUtility::newUUIDString(),
                               std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")));
  EXPECT_NE(PZUtility::newUUIDString(), PZUtility::newUUIDString());

  EXPECT_EQ(PZUtility::stringPZIDFromObject(plat::parseJson(R"({"id":"77"})")), "77");
  // A bare number is turned into text. An object is opened only when its id is a string; with a
  // numeric id, the next line gets the whole object as JSON.
  EXPECT_EQ(PZUtility::stringPZIDFromObject(Value(5)), "5");
  EXPECT_EQ(PZUtility::stringPZIDFromObject(plat::parseJson(R"({"id":5})")), R"({"id":5})");
  auto a = PZGraphObject::graphObjectWrappingDictionary(plat::parseJson(R"({"id":"1"})"));
  auto b = PZGraphObject::graphObjectWrappingDictionary(plat::parseJson(R"({"id":"2"})"));
  auto b2 = PZGraphObject::graphObjectWrappingDictionary(plat::parseJson(R"({"id":"2","x":1})"));
  // Objects are matched by id alone, so b2 finds b in spite of its extra field. What comes back is
  // the array's own object, not the one passed in.
  EXPECT_EQ(PZUtility::graphObjectInArray({a, b}, b2), b);
  EXPECT_EQ(PZUtility::graphObjectInArray({a}, b2), nullptr);

  EXPECT_EQ(PZUtility::simpleJSONEncode(plat::parseJson(R"({"a":[1,"x"]})")), R"({"a":[1,"x"]})");
  // A null value has no encoding and gives nothing, not the text "null".
  EXPECT_FALSE(PZUtility::simpleJSONEncode(Value()));
  plat::Error error;
  EXPECT_EQ(PZUtility::simpleJSONDecode("[1,2]", &error), plat::parseJson("[1,2]"));
  EXPECT_FALSE(PZUtility::simpleJSONDecode("[1,", &error));
  EXPECT_EQ(error.code(), 3840);
}

TEST_F(PZUtilityTest, ViewIsCentredOnTheMiddleRowOfTheTable) {
  // The table sits at (10, 20) in the root; the centred view's superview at
  // (5, 50), so a point (x, y) of the table is (x + 5, y - 30 - scroll) there.
  struct Case {
    double tableHeight, rowHeight, scrollY;
    plat::CGPoint center;
  };
  // Worked for the first case: 400 / 44 gives 9 whole rows, the middle one has index 9 / 2 = 4,
  // and its centre is at 4.5 * 44 = 198. That is 198 - 30 = 168 in the superview, and half the
  // width, 150, plus 5 gives 155.
  const Case cases[] = {
      {400, 44, 0, {155, 168}},   // 9 rows fit: the middle of the fifth
      {400, 50, 0, {155, 195}},   // 8 rows: the middle of the fifth
      {43, 44, 0, {155, -8}},     // not one row fits: the first
      {400, 44, 100, {155, 68}},  // counted from the content's top
      {400, 0, 0, {155, -30}},    // rows without height: the table's top edge
  };
  for (const Case& c : cases) {
    auto root = std::make_shared<plat::UIView>(plat::CGRect{0, 0, 320, 480});
    auto table = std::make_shared<plat::UITableView>(plat::CGRect{10, 20, 300, c.tableHeight});
    auto host = std::make_shared<plat::UIView>(plat::CGRect{5, 50, 200, 200});
    auto spinner = std::make_shared<plat::UIView>(plat::CGRect{0, 0, 20, 20});
    // Table and superview hang in the same root, which is what lets a point of one be expressed in
    // the other.
    root->addSubview(table);
    root->addSubview(host);
    host->addSubview(spinner);
    table->setRowHeight(c.rowHeight);
    // Scrolling is the origin of the bounds, so this moves the content without moving the table's
    // frame.
    table->setBounds({0, c.scrollY, 300, c.tableHeight});
    // The centre is set in the coordinates of the spinner's own superview, so the spinner must
    // have been added to it before this call.
    PZUtility::centerView(*spinner, *table);
    EXPECT_EQ(spinner->center(), c.center) << c.tableHeight << " " << c.rowHeight << " " << c.scrollY;
  }
}

TEST_F(PZUtilityTest, RetinaFlagIsTheScreenScaleReadOnce) {
  plat::UIScreen& screen = plat::UIScreen::mainScreen();
  const double scale = screen.scale();
  screen.configure({320, 480}, 1);
  EXPECT_FALSE(PZUtility::isRetinaDisplay());
  screen.configure({320, 480}, 2);
  // The scale is 2 by now, but the answer from the first call is kept until the reset below.
  EXPECT_FALSE(PZUtility::isRetinaDisplay());
  PZUtility::resetForTesting();
  EXPECT_TRUE(PZUtility::isRetinaDisplay());
  screen.configure({320, 480}, 3);
  PZUtility::resetForTesting();
  // A scale of 3 doesn't count: the flag asks for exactly 2, not for 2 or more.
  EXPECT_FALSE(PZUtility::isRetinaDisplay());
  // The screen is shared by the process, so the scale found at the start is put back.
  screen.configure({320, 480}, scale);
}

struct PZAppSettingsCacheTest : plazatest::PlazaFixture {
  struct Delivery {
    std::shared_ptr<const PZFetchedAppSettings> settings;
    std::optional<plat::Error> error;
  };
  // The callback writes into this fixture, so it must not be called after the test has ended.
  PZUtility::AppSettingsCallback collect() {
    return
        [this](const std::shared_ptr<const PZFetchedAppSettings>& settings, const std::optional<plat::Error>& error) {
          deliveries.push_back({settings, error});
        };
  }
  // Completes the newest request, so there must be at least one. The name is pasted into the JSON
  // as it stands and must not hold quotes or backslashes.
  void answer(const char* name) {
    starter->requests.back().completion(
        PZGraphObject::graphObjectWrappingDictionary(plat::parseJson(
            (std::string(R"({"supports_attribution":true,"gdpv4_nux_content":"tip","name":")") + name + "\"}")
                .c_str())),
        std::nullopt);
  }
  std::vector<Delivery> deliveries;
};

TEST_F(PZAppSettingsCacheTest, SettingsAreFetchedOnceAnHourForEveryApplication) {
  PZUtility::fetchAppSettings("1", collect());
  ASSERT_EQ(starter->requests.size(), 1u);
  answer("First");
  // Answered from the cache before the call returns; three deliveries are counted below although
  // only the first request was ever completed.
  PZUtility::fetchAppSettings("1", collect());
  PZUtility::fetchAppSettings("2", collect());  // one cache for every application id
  EXPECT_EQ(starter->requests.size(), 1u);
  ASSERT_EQ(deliveries.size(), 3u);
  for (const auto& d : deliveries) {
    ASSERT_TRUE(d.settings);
    EXPECT_EQ(d.settings->serverAppName(), "First");
    // Also true of the fetch for "2": it is given the settings fetched for "1", id included.
    EXPECT_EQ(d.settings->appID(), "1");
  }
  EXPECT_TRUE(deliveries[0].settings->supportsAttribution());
  EXPECT_EQ(deliveries[0].settings->loginTooltipContent(), "tip");

  // One second past the hour of 3,600 seconds, so the settings have just become stale.
  plat::Clock::advanceBy(3601);
  EXPECT_TRUE(PZUtility::isFetchedPZAppSettingsStale());
  EXPECT_EQ(PZUtility::fetchedAppSettings()->serverAppName(), "First") << "stale settings are still answered";
  ASSERT_EQ(starter->requests.size(), 2u) << "reading stale settings starts a refresh";
  // Switched on before the refresh fails, or the line checked below wouldn't be logged.
  PZSettings::setLoggingBehavior(std::set<std::string>{"informational"});
  starter->requests.back().completion(
      {}, plat::Error("net", -1, Value::Dictionary{{plat::kErrorDescriptionKey, Value("down")}}));
  EXPECT_EQ(PZUtility::fetchedAppSettings()->serverAppName(), "First") << "a failed refresh keeps the settings";
  EXPECT_EQ(log.lines(), std::vector<std::string>{"PZSDKLog: fetchAppSettings refresh failed with down"});

  // With stale settings the fetch goes to the server again and waits for the answer, where the
  // plain read hands out the old ones at once.
  PZUtility::fetchAppSettings("1", collect());
  answer("Second");
  EXPECT_EQ(deliveries.back().settings->serverAppName(), "Second");
  EXPECT_FALSE(PZUtility::isFetchedPZAppSettingsStale());
}

// Kept as designed: an error before any settings stays for the process.
TEST_F(PZAppSettingsCacheTest, AFirstFailureIsKeptAndAnswersEveryLaterFetch) {
  PZUtility::fetchAppSettings("1", collect());
  starter->requests.back().completion({}, plat::Error("net", -1));
  // Two hours, well past the age at which fetched settings would be asked for again; the kept
  // error doesn't age like that.
  plat::Clock::advanceBy(7200);
  PZUtility::fetchAppSettings("1", collect());
  // The count stays at one: the second fetch got the old error without a new request.
  EXPECT_EQ(starter->requests.size(), 1u);
  ASSERT_EQ(deliveries.size(), 2u);
  for (const auto& d : deliveries) {
    EXPECT_FALSE(d.settings);
    EXPECT_EQ(d.error, plat::Error("net", -1));
  }
  // A result that is not a dictionary stores nothing and delivers nothing.
  PZUtility::resetForTesting();
  // The failed deliveries above are dropped, so that the empty list at the end speaks for the odd
  // result alone.
  deliveries.clear();
  PZUtility::fetchAppSettings("1", collect());
  // A text where a dictionary is expected, and no error either: the callback isn't called, so a
  // caller can't count on hearing back from every fetch.
  starter->requests.back().completion(Value("odd"), std::nullopt);
  EXPECT_TRUE(deliveries.empty());
}

}  // namespace
