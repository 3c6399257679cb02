/*
 * Checks how requests look before they are sent: the path, method and parameters that the
 * factories fill in, the URL that a parameter set becomes, the wrapping of Open Graph objects and
 * the description text. Each test builds a request and reads it back through its accessors; none
 * of them starts one. The URL test also reads the fixture's log, because a dropped attachment
 * shows there and not in the result. Parameters hold either a Value or an image, so the tests go
 * through a small helper to compare the Value ones as text.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "graphics/Image.h"
#include "plaza/core/PZGraphObject.h"
#include "plaza/core/PZRequest.h"
#include "plaza/core/PZSettings.h"
#include "support/PlazaFixture.h"

namespace {

using plat::Value;
using Parameters = PZRequest::Parameters;

struct PZRequestTest : plazatest::PlazaFixture {};

// A missing key gives "<absent>", so a parameter that was left out can't be confused with one set
// to an empty string. std::get throws for an entry that holds an image, so ask only for keys that
// hold a Value.
std::string parameterText(const PZRequest::Parameters& parameters, const char* key) {
  auto it = parameters.find(key);
  if (it == parameters.end()) return "<absent>";
  return std::get<Value>(it->second).stringValue();
}

TEST_F(PZRequestTest, InitialisersAndTheGraphObjectSetter) {
  PZRequest plain;
  EXPECT_EQ(plain.HTTPMethod(), "GET");
  EXPECT_TRUE(plain.parameters().empty());
  EXPECT_TRUE(plain.canCloseSessionOnError());
  EXPECT_FALSE(plain.skipClientToken());
  EXPECT_FALSE(plain.versionPart());
  // The call itself switches GET to POST, even with a null object.
  plain.setGraphObject(nullptr);
  EXPECT_EQ(plain.HTTPMethod(), "POST");

  auto post = PZRequest::createForPost(nullptr, "me/objects", PZGraphObject::graphObject());
  EXPECT_EQ(post->HTTPMethod(), "POST");
  EXPECT_TRUE(post->graphObject());

  // With no HTTP method given the request falls back to GET. The REST method takes the place of
  // the graph path, which stays unset.
  auto rest = PZRequest::createWithRestMethod(nullptr, "auth.extendSSOAccessToken", {{"a", Value(1)}}, std::nullopt);
  EXPECT_EQ(rest->HTTPMethod(), "GET");
  EXPECT_FALSE(rest->graphPath());
  EXPECT_EQ(rest->restMethod(), "auth.extendSSOAccessToken");
  EXPECT_EQ(rest->parameters().size(), 1u);
}

TEST_F(PZRequestTest, ConvenienceConstructorsFillPathMethodAndParameters) {
  auto me = PZRequest::requestForMe();
  EXPECT_EQ(me->graphPath(), "me");
  EXPECT_EQ(me->HTTPMethod(), "GET");
  EXPECT_FALSE(me->session());

  EXPECT_EQ(parameterText(PZRequest::requestForMyFriends()->parameters(), "fields"), "id,name,first_name,last_name");
  auto photo = PZRequest::requestForUploadPhoto(plat::Image(2, 2));
  EXPECT_EQ(photo->graphPath(), "me/photos");
  EXPECT_EQ(photo->HTTPMethod(), "POST");
  // The image is kept as an image in the parameters, not encoded into text at this point.
  EXPECT_TRUE(std::holds_alternative<plat::Image>(photo->parameters().at("picture")));

  // Without a place and tags the keys are missing altogether, not present with empty values.
  auto bare = PZRequest::requestForPostStatusUpdate("hi");
  EXPECT_EQ(bare->graphPath(), "me/feed");
  EXPECT_EQ(parameterText(bare->parameters(), "tags"), "<absent>");
  EXPECT_EQ(parameterText(bare->parameters(), "place"), "<absent>");
  // A place given as a dictionary is reduced to its "id", so "77" is what ends up in the
  // parameters.
  const Value place(Value::Dictionary{{"id", Value("77")}});
  // Tags may be mixed: the string "1", a dictionary whose id is "2" and the number 3 each become
  // an id and are joined with commas to "1,2,3".
  auto tagged = PZRequest::requestForPostStatusUpdate(
      "hi", &place, {Value("1"), Value(Value::Dictionary{{"id", Value("2")}}), Value(3)});
  EXPECT_EQ(parameterText(tagged->parameters(), "place"), "77");
  EXPECT_EQ(parameterText(tagged->parameters(), "tags"), "1,2,3");
  EXPECT_EQ(parameterText(tagged->parameters(), "message"), "hi");

  // Coordinates are written with six decimals, so 51.5 becomes "51.500000". The empty search text
  // adds no "q" at all.
  auto search = PZRequest::requestForPlacesSearch(51.5, -0.25, 1000, 20, std::string());
  EXPECT_EQ(search->graphPath(), "search");
  EXPECT_EQ(parameterText(search->parameters(), "center"), "51.500000,-0.250000");
  EXPECT_EQ(parameterText(search->parameters(), "distance"), "1000");
  EXPECT_EQ(parameterText(search->parameters(), "limit"), "20");
  EXPECT_EQ(parameterText(search->parameters(), "type"), "place");
  EXPECT_EQ(parameterText(search->parameters(), "q"), "<absent>");
  EXPECT_EQ(parameterText(PZRequest::requestForPlacesSearch(0, 0, 1, 1, "cafe")->parameters(), "q"), "cafe");

  // The object to delete may be a dictionary, whose "id" becomes the path, or a bare id: the
  // number 42 gives the path "42".
  auto removal = PZRequest::requestForDeleteObject(PZGraphValue(Value(Value::Dictionary{{"id", Value("123_4")}})));
  EXPECT_EQ(removal->graphPath(), "123_4");
  EXPECT_EQ(removal->HTTPMethod(), "DELETE");
  EXPECT_EQ(PZRequest::requestForDeleteObject(PZGraphValue(Value(42)))->graphPath(), "42");

  auto staging = PZRequest::requestForUploadStagingResourceWithImage(plat::Image(1, 1));
  EXPECT_EQ(staging->graphPath(), "me/staging_resources");
  EXPECT_TRUE(staging->parameters().count("file"));
}

TEST_F(PZRequestTest, QueriesLeaveAttachmentsOutAndWarnForGet) {
  PZSettings::setLoggingBehavior(std::set<std::string>{PZLoggingBehaviorDeveloperErrors});
  struct Case {
    const char* base;
    Parameters params;
    const char* method;
    const char* url;
    size_t warnings;
  };
  // A base without a query gets "?", even when nothing follows it; one that has "x=1" is continued
  // with "&", giving "x=1&a=5&b=%26". Images and data never reach the URL. Leaving one out warns
  // under GET, but not under POST.
  const Case cases[] = {
      {"https://h/p", {{"a", Value("b c")}}, "GET", "https://h/p?a=b%20c", 0},
      {"https://h/p?x=1", {{"a", Value(5)}, {"b", Value("&")}}, "GET", "https://h/p?x=1&a=5&b=%26", 0},
      {"https://h/p", {}, "GET", "https://h/p?", 0},
      {"https://h/p", {{"img", plat::Image(1, 1)}, {"k", Value("v")}}, "GET", "https://h/p?k=v", 1},
      {"https://h/p", {{"d", Value(Value::Data{1, 2})}}, "GET", "https://h/p?", 1},
      {"https://h/p", {{"img", plat::Image(1, 1)}}, "POST", "https://h/p?", 0},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so that the number of lines belongs to this case alone.
    log.clear();
    EXPECT_EQ(PZRequest::serializeURL(c.base, c.params, c.method), c.url);
    const std::vector<std::string> lines = log.lines();
    EXPECT_EQ(lines.size(), c.warnings) << c.url;
    for (const std::string& line : lines) EXPECT_EQ(line, "PZSDKLog: can not use GET to upload a file");
  }
}

TEST_F(PZRequestTest, OpenGraphObjectsArePostedMarkedForCreationUnderObject) {
  // A null object gives a null request, so callers must check the result before using it.
  EXPECT_FALSE(PZRequest::requestForPostOpenGraphObject(nullptr));
  EXPECT_FALSE(PZRequest::requestForUpdateOpenGraphObjectWithId(Value("9"), nullptr));

  auto properties = PZGraphObject::graphObject();
  properties->setObject(Value("C"), "key");
  auto post = PZRequest::requestForPostOpenGraphObjectWithType(Value("song"), Value("Title"), {}, {}, {}, properties);
  ASSERT_TRUE(post);
  EXPECT_EQ(post->graphPath(), "me/objects/song");
  EXPECT_EQ(post->HTTPMethod(), "POST");
  // The fields sit under "object", and the caller's own properties one level deeper under "data",
  // where "key" can't collide with "type" or "title".
  const Value body = post->graphObject()->toValue();
  EXPECT_EQ(body["object"]["type"], Value("song"));
  EXPECT_EQ(body["object"]["title"], Value("Title"));
  EXPECT_EQ(body["object"]["data"]["key"], Value("C"));
  EXPECT_EQ(body["object"]["pzsdk:create_object"], Value(true));

  // The id serves twice, as the path and inside the object. Null properties are accepted here
  // because the other arguments make up the object.
  auto update = PZRequest::requestForUpdateOpenGraphObjectWithId(Value("77"), Value("New"), {}, {}, {}, nullptr);
  ASSERT_TRUE(update);
  EXPECT_EQ(update->graphPath(), "77");
  EXPECT_EQ(update->graphObject()->toValue()["object"]["id"], Value("77"));
  EXPECT_EQ(update->graphObject()->toValue()["object"]["title"], Value("New"));

  // Without a separate id argument the path is taken from the object's own "id".
  auto existing = PZGraphObject::graphObject();
  existing->setObject(Value("5"), "id");
  EXPECT_EQ(PZRequest::requestForUpdateOpenGraphObject(existing)->graphPath(), "5");
}

TEST_F(PZRequestTest, TheDescriptionNamesWhatIsSet) {
  auto object = PZGraphObject::graphObject();
  object->setObject(Value("8"), "id");
  auto request = PZRequest::createForPost(nullptr, "me/feed", object);
  request->parameters()["a"] = Value("b");
  request->parameters()["img"] = plat::Image(2, 1);
  const std::string text = request->description();
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test. The address after "0x" differs between runs and is not compared.
  EXPECT_EQ(text.rfind("<PZRequest: 0x", 0), 0u) << text;
  EXPECT_NE(text.find(", session: "), std::string::npos);
  // The graph object is printed as JSON followed by its id, and an image by its size instead of
  // its content.
  EXPECT_NE(text.find(", graphPath: me/feed, graphObject: {\"id\":\"8\"} (id=8), HTTPMethod: POST, parameters: "
                      "{a = b; img = <Image 2x1>}>"),
            std::string::npos)
      << text;
  auto rest = PZRequest::createWithRestMethod(nullptr, "auth.x", {}, std::nullopt);
  EXPECT_NE(rest->description().find(", restMethod: auth.x, HTTPMethod: GET, parameters: {}>"), std::string::npos);
}

}  // namespace
