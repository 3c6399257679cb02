// The dialog parameters: their method arguments, validation and the open
// graph action's flattening.
#include <gtest/gtest.h>

#include "../support/PlazaFixture.h"
#include "foundation/Json.h"
#include "plaza/dialogs/PZAppBridgeScheme.h"
#include "plaza/dialogs/PZLikeDialogParams.h"
#include "plaza/dialogs/PZLinkShareParams.h"
#include "plaza/dialogs/PZOpenGraphActionParams.h"
#include "plaza/dialogs/PZPhotoParams.h"

namespace {

// These tests exercise the dialog parameter classes directly, without presenting a dialog.
// Arguments go through plain() so they can be compared with parsed JSON, and the error from
// validate() goes through reasonOf() so a whole outcome fits in one string. The link, photo and
// like classes have one test each, while the open graph class has one for validation and one for
// flattening.
class PZDialogsParamsTest : public plazatest::PlazaFixture {};

// Lowers bridge arguments to a value that can be compared with parseJson(). An image has no JSON
// form, so one inside a list becomes the text "<image>"; only lists directly under a key are
// walked.
plat::Value plain(const PZAppBridgeObject::Dictionary& args) {
  plat::Value::Dictionary out;
  for (const auto& [key, value] : args) {
    if (value.isArray()) {
      plat::Value::Array list;
      for (const auto& element : value.array()) list.push_back(element.isImage() ? plat::Value("<image>") : element.value());
      out[key] = list;
    } else {
      out[key] = value.value();
    }
  }
  return out;
}

// Joins the dialog reason and the failure text with a bar, or gives nullopt when there is no
// error. An error without failure text leaves the bar at the end, as in
// "DialogInvalidLikeObjectID|". Every error passed through here is also expected to carry code 7.
std::optional<std::string> reasonOf(const std::optional<plat::Error>& error) {
  if (!error) return std::nullopt;
  EXPECT_EQ(error->code(), 7);
  return error->userInfo()[PZDialogReasonKey].stringValue() + "|" + error->localizedFailureReason();
}

TEST_F(PZDialogsParamsTest, LinkShareArgumentsAndRefusedURLs) {
  PZLinkShareParams empty;
  // Unset fields are left out rather than sent as null, but the failure flag is always written,
  // even at its default of false.
  EXPECT_EQ(plain(empty.dictionaryMethodArgs()), plat::parseJson(R"({"dataFailuresFatal":false})"));
  EXPECT_EQ(empty.methodName(), "share");

  // The upper-case scheme must pass the URL check and reach the arguments exactly as written.
  PZLinkShareParams params("HTTPS://z.invalid/a", "N", "C", "D", "http://z.invalid/p.png");
  // The five friends cover a bare string, dictionaries with a text and a numeric ID, a bare number
  // and a graph object. All must come out as strings, in the order given.
  params.setFriends({PZGraphValue("42"), PZGraphValue(plat::parseJson(R"({"id":"43","name":"B"})")),
                     PZGraphValue(plat::parseJson(R"({"id":44,"name":"C"})")), PZGraphValue(45),
                     PZGraphValue(PZGraphObject::graphObjectWrappingDictionary(plat::parseJson(R"({"id":46})")))});
  // This ID is larger than 32 bits can hold, so narrowing it anywhere on the way would change the
  // digits compared below.
  params.setPlace(PZGraphValue(plat::parseJson(R"({"id":110843418940484})")));
  params.setRef("r");
  params.setDataFailuresFatal(true);
  EXPECT_FALSE(params.validate());
  // Numeric IDs go as their digits, not as the dictionary's text.
  EXPECT_EQ(plain(params.dictionaryMethodArgs()), plat::parseJson(R"({"link":"HTTPS://z.invalid/a","name":"N",
      "caption":"C","description":"D","picture":"http://z.invalid/p.png","tags":["42","43","44","45","46"],
      "place":"110843418940484","ref":"r","dataFailuresFatal":true})"));

  // The setters themselves drop a URL that is not http or https, or that has no scheme at all. The
  // field stays empty, which is why validate() then has nothing to report.
  for (const char* url : {"mailto:a@z.invalid", "ftp://z.invalid/x", "javascript:alert(1)", "z.invalid"}) {
    PZLinkShareParams refused;
    refused.setLink(url);
    refused.setPicture(url);
    EXPECT_FALSE(refused.link()) << url;
    EXPECT_FALSE(refused.picture()) << url;
    EXPECT_FALSE(refused.validate()) << url;
  }
}

TEST_F(PZDialogsParamsTest, PhotoValidation) {
  auto photo = PZAppBridgeObject(plat::Image(4, 4));
  auto block = PZAppBridgeObject(plat::Value(plat::Value::Data{1}));
  const std::string count = "DialogInvalidShareParameters|You may only send between one and six (inclusive) images";
  const std::string kind = "DialogInvalidShareParameters|photos must be instances of UIImage";
  // The kind of each element is checked before the count: seven blocks report the kind although
  // seven is also too many, while seven real images report the count. An empty list has no element
  // of the wrong kind, so it falls through to the count. One and six are the accepted ends of the
  // range.
  struct Case { std::vector<PZAppBridgeObject> photos; std::optional<std::string> reason; } cases[] = {
      {{}, count}, {std::vector<PZAppBridgeObject>(7, photo), count}, {{photo}, std::nullopt},
      {std::vector<PZAppBridgeObject>(6, photo), std::nullopt}, {{photo, block, photo}, kind},
      {std::vector<PZAppBridgeObject>(7, block), kind},
  };
  for (const auto& c : cases) EXPECT_EQ(reasonOf(PZPhotoParams(c.photos).validate()), c.reason) << c.photos.size();

  PZPhotoParams params({photo});
  params.setFriends({PZGraphValue(plat::parseJson(R"({"id":7})"))});
  EXPECT_EQ(plain(params.dictionaryMethodArgs()),
            plat::parseJson(R"({"tags":["7"],"photos":["<image>"],"dataFailuresFatal":false})"));
}

TEST_F(PZDialogsParamsTest, LikeParams) {
  PZLikeDialogParams like;
  // Unlike the link and photo parameters, an unset like sends nothing, not even dataFailuresFatal.
  EXPECT_TRUE(like.dictionaryMethodArgs().empty());
  EXPECT_EQ(reasonOf(like.validate()), "DialogInvalidLikeObjectID|");
  like.setObjectID("https://z.invalid/page");
  EXPECT_FALSE(like.validate());
  EXPECT_EQ(plain(like.dictionaryMethodArgs()), plat::parseJson(R"({"object_id":"https://z.invalid/page"})"));
}

PZGraphObject::Ptr object(const char* json) { return PZGraphObject::graphObjectWrappingDictionary(plat::parseJson(json)); }

TEST_F(PZDialogsParamsTest, OpenGraphValidation) {
  const std::string missing = "DialogInvalidOpenGraphActionParameters|You must supply the action, actionType, and previewPropertyName";
  const std::string noPreview = "DialogInvalidOpenGraphActionParameters|There was no object found for previewPropertyName [song] on the action";
  const std::string noID = "DialogInvalidOpenGraphObject|The Open Graph object must either have a url or id, or be marked for "
                           "creation (e.g., constructed by [PZGraphObject openGraphObjectForPost])";
  // The rows follow the order of the checks: action and type first, then the preview property,
  // then a url or id. The fourth row shows the order, since "other" has no url or id either, yet
  // the missing preview is what gets reported. In the last row one object passes by its url and
  // the other by its creation marker.
  struct Case { PZGraphObject::Ptr action; std::optional<std::string> type; std::optional<std::string> reason; } cases[] = {
      {nullptr, "music.listens", missing},
      {object(R"({"song":{"id":"1"}})"), std::nullopt, missing},
      {object(R"({})"), "music.listens", noPreview},
      {object(R"({"other":{"title":"x"}})"), "music.listens", noPreview},
      {object(R"({"song":{"title":"x"}})"), "music.listens", noID},
      {object(R"({"song":{"url":"https://z.invalid"},"x":{"pzsdk:create_object":true,"type":"t"}})"), "music.listens", std::nullopt},
  };
  for (const auto& c : cases) {
    PZOpenGraphActionParams params(c.action, c.type, "song");
    // A null action has no size to print, so 99 marks that row in a failure message.
    EXPECT_EQ(reasonOf(params.validate()), c.reason) << (c.action ? c.action->toValue().size() : 99);
  }
}

TEST_F(PZDialogsParamsTest, OpenGraphFlatteningFollowsTheSchemeVersion) {
  // Flattens one action under the given version, or with no scheme set when the version is
  // nullopt. The action is passed as a shared pointer, so the caller can afterwards see whether it
  // was changed in place.
  auto argsFor = [](const std::optional<std::string>& version, PZGraphObject::Ptr action) {
    PZOpenGraphActionParams params(action, "music.listens", "object");
    if (version) params.setBridgeScheme(std::make_shared<PZAppBridgeScheme>(*version));
    return plain(params.dictionaryMethodArgs())["action"];
  };
  const char* posted = R"({"object":{"pzsdk:create_object":true,"type":"music.song","title":"T"}})";
  // Before 20130410 the caller's object itself is re-marked.
  auto old = object(posted);
  // The marker and the type fold into one entry: create_object with type "music.song" becomes
  // create_object_of_type with "music.song", and the separate "type" key goes.
  EXPECT_EQ(argsFor("20130214", old), plat::parseJson(R"({"object":{"pzsdk:create_object_of_type":"music.song","title":"T"}})"));
  EXPECT_EQ(old->toValue(), plat::parseJson(R"({"object":{"pzsdk:create_object_of_type":"music.song","title":"T"}})"));
  // A parameter object without a scheme must behave like the newer version, leaving both the
  // arguments and the caller's action as they were.
  for (std::optional<std::string> version : {std::optional<std::string>("20140410"), std::optional<std::string>()}) {
    auto current = object(posted);
    EXPECT_EQ(argsFor(version, current), plat::parseJson(posted));
    EXPECT_EQ(current->toValue(), plat::parseJson(posted));
  }
  // An object with an id shrinks to that id, here still the number 42, and one with only a url
  // shrinks to the url. "image" stays whole in spite of its id. List elements are reduced one by
  // one, and an element with neither id nor url is kept entire.
  EXPECT_EQ(argsFor("20140410", object(R"({"object":{"id":42,"title":"T"},"place":{"url":"https://z.invalid/p"},
      "image":{"id":"img","url":"u"},"list":[{"id":"a"},"b",{"title":"whole"}],"n":3})")),
            plat::parseJson(R"({"object":42,"place":"https://z.invalid/p","image":{"id":"img","url":"u"},
      "list":["a","b",{"title":"whole"}],"n":3})"));
}

}  // namespace
