/*
 * Turns JSON dictionaries into model objects and back, and checks the values, the errors and the
 * log on the way. The model classes describe themselves through staticClass(): properties, a
 * mapping from property to JSON key path, transformers for single values and, for some, a choice
 * of class by the dictionary's content. The adapter tests pass such a class to modelOfClass(),
 * look at the properties and in part write the model out again with JSONDictionaryFromModel(). Two
 * further tests cover the transformers and the helpers for arrays and dictionaries by themselves.
 */
#include "music_tools/model/MDJSONAdapter.h"

#include <gtest/gtest.h>

#include "music_tools/model/MDValue.h"
#include "music_tools/model/MDModel.h"
#include "music_tools/model/MDValueTransformer.h"

namespace {

using Dict = MDValue::Dictionary;

// name at user.name, id as itself, homepage through the URL transformer, a
// secret with no JSON form, and a role through a value mapping given by a
// "roleJSONTransformer" hook (which wins over the class's general answer).
class MDTestUser : public MDModel {
  MD_MODEL_CLASS
 public:
  MDValue name, homepage, secret, role;
  int64_t id = 0;
};

// Chosen for dictionaries with "admin": a subclass with its own mapping.
class MDTestAdmin : public MDTestUser {
  MD_MODEL_CLASS
 public:
  MDValue level;
};

// Two properties whose key paths nest: outer at "a", inner at "a.b".
class MDTestNested : public MDModel {
  MD_MODEL_CLASS
 public:
  MDValue outer, inner;
};

// Forward, "guest" gives 2 and text outside the table gives 0. In reverse, 1 gives "admin" and a
// number outside the table gives "nobody".
std::shared_ptr<const MDValueTransformer> roleTransformer() {
  return md_valueMappingTransformerWithDictionary({{"admin", 1}, {"guest", 2}}, 0, "nobody");
}

const MDClass& MDTestUser::staticClass() {
  // The description is built once, on the first call, and its address identifies the class from
  // then on. Calling MDModel::staticClass() inside the lambda has the parent in place first.
  static const MDClass& cls = MDClass::add([] {
    MDClass c("MDTestUser", &MDModel::staticClass(), [] { return std::make_shared<MDTestUser>(); });
    c.properties = {MDProperties::object("name", "T@\"String\",C,N,V_name", &MDTestUser::name),
                    MDProperties::number("id", "Tq,N,V_id", &MDTestUser::id),
                    MDProperties::object("homepage", "T@\"URL\",&,N,V_homepage", &MDTestUser::homepage),
                    MDProperties::object("secret", "T@\"String\",C,N,V_secret", &MDTestUser::secret),
                    MDProperties::object("role", "T@\"Number\",&,N,V_role", &MDTestUser::role)};
    c.hooks["roleJSONTransformer"] = MDClass::TransformerHook(roleTransformer);
    auto json = std::make_shared<MDJSONSerializing>();
    // A key not listed here, such as id, is found in the JSON under its own name. A null as the
    // path takes secret out of both reading and writing.
    json->JSONKeyPathsByPropertyKey = [] { return Dict{{"name", "user.name"}, {"secret", MDValue::null()}}; };
    json->JSONTransformerForKey = [](std::string_view key) -> std::shared_ptr<const MDValueTransformer> {
      if (key == "homepage") return MDValueTransformer::valueTransformerForName(MDURLValueTransformerName);
      // Gives "x" whatever comes in, so a role of "x" would show that this general answer was used
      // in place of the hook.
      if (key == "role") return MDValueTransformer::transformerWithBlock([](const MDValue&) { return MDValue("x"); });
      return nullptr;
    };
    // Runs when a dictionary is parsed, not while the class is being built.
    // MDTestAdmin::staticClass() reads this class's json, so calling it during the build would
    // come back into a static that is still being initialised. "refuse" is tested first and wins
    // over "admin".
    json->classForParsingJSONDictionary = [](const MDValue& json) -> const MDClass* {
      if (json.dictionary().count("refuse")) return nullptr;
      return json.dictionary().count("admin") ? &MDTestAdmin::staticClass() : &MDTestUser::staticClass();
    };
    c.json = json;
    return c;
  }());
  return cls;
}
MD_REGISTER_MODEL_CLASS(MDTestUser)

const MDClass& MDTestAdmin::staticClass() {
  static const MDClass& cls = MDClass::add([] {
    MDClass c("MDTestAdmin", &MDTestUser::staticClass(), [] { return std::make_shared<MDTestAdmin>(); });
    c.properties = {MDProperties::object("level", "T@\"Number\",&,N,V_level", &MDTestAdmin::level)};
    // Copies the object and not just the pointer, so the new mapping set on the next line leaves
    // MDTestUser's own alone. The transformers and the choice of class come along unchanged.
    auto json = std::make_shared<MDJSONSerializing>(*MDTestUser::staticClass().json);
    json->JSONKeyPathsByPropertyKey = [] { return Dict{{"name", "admin.name"}, {"level", "admin.level"}}; };
    c.json = json;
    return c;
  }());
  return cls;
}
MD_REGISTER_MODEL_CLASS(MDTestAdmin)

const MDClass& MDTestNested::staticClass() {
  static const MDClass& cls = MDClass::add([] {
    MDClass c("MDTestNested", &MDModel::staticClass(), [] { return std::make_shared<MDTestNested>(); });
    c.properties = {MDProperties::object("outer", "T@,&,N,V_outer", &MDTestNested::outer),
                    MDProperties::object("inner", "T@,&,N,V_inner", &MDTestNested::inner)};
    auto json = std::make_shared<MDJSONSerializing>();
    // Both paths start at "a": outer takes the whole value there, while inner needs that value to
    // be a dictionary.
    json->JSONKeyPathsByPropertyKey = [] { return Dict{{"outer", "a"}, {"inner", "a.b"}}; };
    c.json = json;
    return c;
  }());
  return cls;
}
MD_REGISTER_MODEL_CLASS(MDTestNested)

TEST(MDValueTransformer, PredefinedAndBlockTransformersBothWays) {
  auto url = MDValueTransformer::valueTransformerForName(MDURLValueTransformerName);
  auto boolean = MDValueTransformer::valueTransformerForName(MDBooleanValueTransformerName);
  ASSERT_TRUE(url && boolean);
  auto inverted = md_invertedTransformer(url);
  // The null key takes in an absent value, so nothing gives 9 here. Without such a key, nothing
  // gets the default.
  auto mapping = md_valueMappingTransformerWithDictionary({{"a", 1}, {"b", 2}, {MDValue::null(), 9}}, 0, "none");
  struct Case {
    const char* name;
    std::shared_ptr<const MDValueTransformer> transformer;
    bool forward;
    MDValue in, out;
  };
  const Case cases[] = {
      {"url from text", url, true, "http://x/y", MDURL{"http://x/y"}},
      {"url from a number", url, true, 5, MDValue()},
      {"url from text that is none", url, true, "no url", MDValue()},
      {"url back to text", url, false, MDURL{"http://x/y"}, "http://x/y"},
      {"inverted url", inverted, true, MDURL{"http://x/"}, "http://x/"},
      {"bool from 2", boolean, true, 2, true},
      {"bool from 0", boolean, true, 0, false},
      {"bool from text", boolean, true, "yes", MDValue()},
      {"mapping default", mapping, true, "c", 0},
      {"mapping nothing through the null key", mapping, true, MDValue(), 9},
      {"mapping reverse", mapping, false, 2, "b"},
      {"mapping reverse default", mapping, false, 3, "none"},
  };
  for (const Case& c : cases) {
    const MDValue out = c.forward ? c.transformer->transformedValue(c.in) : c.transformer->reverseTransformedValue(c.in);
    EXPECT_EQ(out, c.out) << c.name << ": " << out.description();
  }
  // Made from one block, it has no way back: reversing throws, and inverting throws as soon as it
  // is asked for.
  auto oneWay = MDValueTransformer::transformerWithBlock([](const MDValue& v) { return v; });
  EXPECT_FALSE(oneWay->allowsReverseTransformation());
  EXPECT_THROW(oneWay->reverseTransformedValue(1), plat::Exception);
  EXPECT_THROW(md_invertedTransformer(oneWay), plat::Exception);
}

// Removing an object takes out all equal elements, so both 1s go from {1, "x", 1, 2}, while the
// first and last forms drop one element by position. When two dictionaries share a key, the second
// one's value stays, so b becomes 3. A key that isn't there, such as "z", is passed over.
TEST(MDValueCollections, CopiesWithChanges) {
  const MDValue::Array array{1, "x", 1, 2};
  EXPECT_EQ(md_arrayByRemovingObject(array, 1), (MDValue::Array{"x", 2}));
  EXPECT_EQ(md_arrayByRemovingFirstObject(array), (MDValue::Array{"x", 1, 2}));
  EXPECT_EQ(md_arrayByRemovingLastObject(array), (MDValue::Array{1, "x", 1}));
  EXPECT_TRUE(md_arrayByRemovingLastObject({}).empty());
  EXPECT_EQ(md_firstObject(array), 1);
  EXPECT_TRUE(md_firstObject({}).isNothing());
  EXPECT_EQ(md_dictionaryByAddingEntriesFromDictionary({{"a", 1}, {"b", 2}}, {{"b", 3}}), (Dict{{"a", 1}, {"b", 3}}));
  EXPECT_EQ(md_dictionaryByRemovingEntriesWithKeys({{"a", 1}, {"b", 2}}, {"a", "z"}), (Dict{{"b", 2}}));
}

TEST(MDJSONAdapter, ReadsAndWritesKeyPathsTransformersAndTheNullMarker) {
  const Dict json{{"user", Dict{{"name", "ann"}}}, {"id", 7}, {"homepage", "https://a.example/"},
                  {"secret", "hidden"},            {"role", "guest"}};
  plat::Error error;
  auto user = std::dynamic_pointer_cast<MDTestUser>(MDJSONAdapter::modelOfClass(MDTestUser::staticClass(), json, &error));
  ASSERT_TRUE(user) << error.localizedFailureReason();
  EXPECT_EQ(user->name, "ann");
  EXPECT_EQ(user->id, 7);
  EXPECT_EQ(user->homepage, MDURL{"https://a.example/"});
  EXPECT_TRUE(user->secret.isNothing());
  EXPECT_EQ(user->role, 2);  // the per-key hook, not the class's general transformer

  // Given a value so that its absence below shows the key is left out of the JSON, not just empty.
  user->secret = "s";
  const Dict written = MDJSONAdapter::JSONDictionaryFromModel(*user);
  EXPECT_EQ(written, (Dict{{"user", Dict{{"name", "ann"}}}, {"id", 7}, {"homepage", "https://a.example/"},
                           {"role", "guest"}}));

  // JSON nulls: through a transformer as nothing, without one as the null marker.
  auto nulls = std::dynamic_pointer_cast<MDTestUser>(MDJSONAdapter::modelOfClass(
      MDTestUser::staticClass(), Dict{{"user", Dict{{"name", MDValue::null()}}}, {"role", MDValue::null()}}));
  ASSERT_TRUE(nulls);
  EXPECT_TRUE(nulls->name.isNothing());
  EXPECT_EQ(nulls->role, 0);  // nothing maps to the default
  // A model with nothing set still writes these keys: name becomes a null marker inside a "user"
  // dictionary made for it, and homepage becomes a null marker too.
  const Dict empty = MDJSONAdapter::JSONDictionaryFromModel(*std::make_shared<MDTestUser>());
  EXPECT_TRUE(empty.at("user").dictionary().at("name").isNull());
  EXPECT_TRUE(empty.at("homepage").isNull());
}

TEST(MDJSONAdapter, ChoosesASubclassAndReportsEachFailure) {
  auto admin = MDJSONAdapter::modelOfClass(MDTestUser::staticClass(),
                                           Dict{{"admin", Dict{{"name", "root"}, {"level", 3}}}, {"id", 1}});
  ASSERT_TRUE(admin);
  EXPECT_EQ(&admin->objectClass(), &MDTestAdmin::staticClass());
  EXPECT_EQ(admin->valueForKey("name"), "root");
  EXPECT_EQ(admin->valueForKey("level"), 3);

  auto badMapping = [] {
    static const MDClass& cls = MDClass::add([] {
      MDClass c("MDTestBadMapping", &MDTestUser::staticClass(), [] { return std::make_shared<MDTestUser>(); });
      // A new object without the parent's choice of class, so MDTestBadMapping itself is parsed.
      // "nope" is no property of it, which has to give code 4 before values are read.
      auto json = std::make_shared<MDJSONSerializing>();
      json->JSONKeyPathsByPropertyKey = [] { return Dict{{"nope", "x"}}; };
      // A transformer that would fail loudly shows that no value is read first.
      json->JSONTransformerForKey = [](std::string_view) -> std::shared_ptr<const MDValueTransformer> {
        ADD_FAILURE() << "a value was read";
        return nullptr;
      };
      c.json = json;
      return c;
    }());
    return &cls;
  }();
  auto throwing = MDValueTransformer::transformerWithBlock(
      [](const MDValue&) -> MDValue { throw plat::Exception(plat::kInvalidArgumentException, "bad id"); });
  static const MDClass& throwingClass = MDClass::add([&] {
    MDClass c("MDTestThrowing", &MDTestUser::staticClass(), [] { return std::make_shared<MDTestUser>(); });
    auto json = std::make_shared<MDJSONSerializing>();
    json->JSONKeyPathsByPropertyKey = [] { return Dict{}; };
    // The transformer is captured by value because this class description is static and outlives
    // the test's local variable. Only id gets it; the exception it throws comes back from
    // modelOfClass() as code 1 with the exception's reason.
    json->JSONTransformerForKey = [throwing](std::string_view key) -> std::shared_ptr<const MDValueTransformer> {
      return key == "id" ? throwing : nullptr;
    };
    c.json = json;
    return c;
  }());

  struct Case {
    const char* name;
    const MDClass* cls;
    MDValue json;
    int64_t code;
    const char* reason;
  };
  const Case cases[] = {
      {"not a dictionary", &MDTestUser::staticClass(), MDValue::Array{}, 3,
       "MDTestUser could not be created because an invalid JSON dictionary was provided: Array"},
      {"no class", &MDTestUser::staticClass(), Dict{{"refuse", 1}}, 2,
       "No model class could be found to parse the JSON dictionary."},
      {"path through a text", &MDTestUser::staticClass(), Dict{{"user", "ann"}}, 3,
       "MDTestUser could not be parsed because an invalid JSON dictionary was provided for key path \"user.name\""},
      {"mapping names no key", badMapping, Dict{{"id", 1}}, 4,
       "MDTestBadMapping could not be parsed because its JSON mapping contains illegal property keys."},
      {"transformer throws", &throwingClass, Dict{{"id", 1}}, 1, "bad id"},
  };
  for (const Case& c : cases) {
    plat::Error error;
    // Keeps what parsing writes to stderr out of the test's output. googletest allows one such
    // capture at a time, so GetCapturedStderr() must end it in each round although the text isn't
    // used.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(MDJSONAdapter::modelOfClass(*c.cls, c.json, &error)) << c.name;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(error.domain(), kMDJSONAdapterErrorDomain) << c.name;
    EXPECT_EQ(error.code(), c.code) << c.name;
    EXPECT_EQ(error.localizedFailureReason(), c.reason) << c.name;
  }

  plat::Error error;
  // A list has to come as an array: a dictionary gives nothing and code 3. In the other direction
  // an empty list of models gives an empty array, not nothing.
  EXPECT_TRUE(MDJSONAdapter::modelsOfClass(MDTestUser::staticClass(), Dict{}, &error).isNothing());
  EXPECT_EQ(error.code(), 3);
  EXPECT_EQ(error.localizedDescription(), "Missing JSON array");
  EXPECT_NE(error.localizedFailureReason().find("provided: Dictionary"), std::string::npos);
  EXPECT_EQ(MDJSONAdapter::JSONArrayFromModels({}), MDValue(MDValue::Array{}));
}

// Four elements go in and three come out: the null marker keeps its place, while the text gives no
// model and is dropped without failing the rest. What follows it moves down by one, so id 2 ends
// at index 2 and not 3.
TEST(MDJSONAdapter, ArrayTransformerKeepsNullMarkersAndDropsWhatGivesNoModel) {
  auto transformer = md_JSONArrayTransformerWithModelClass(MDTestUser::staticClass());
  const MDValue models = transformer->transformedValue(
      MDValue::Array{Dict{{"id", 1}}, MDValue::null(), "not a dictionary", Dict{{"id", 2}}});
  ASSERT_EQ(models.array().size(), 3u);
  EXPECT_EQ(models.array()[0].model()->valueForKey("id"), 1);
  EXPECT_TRUE(models.array()[1].isNull());
  EXPECT_EQ(models.array()[2].model()->valueForKey("id"), 2);
  const MDValue back = transformer->reverseTransformedValue(models);
  ASSERT_EQ(back.array().size(), 3u);
  EXPECT_EQ(back.array()[2].dictionary().at("id"), 2);
  EXPECT_TRUE(transformer->transformedValue(MDValue()).isNothing());
}

// A text in the way of "user.name" fails with code 3 in an earlier test, but here "a" belongs to
// another property. outer takes the 5, inner is skipped with a log line naming "a.b", and the
// model is still made. Writing follows the same rule: outer's 5 stays at "a" and "deep" is left
// out.
TEST(MDJSONAdapter, AKeyPathThroughAnotherKeysPlainValueIsSkippedBothWays) {
  testing::internal::CaptureStderr();
  auto model = MDJSONAdapter::modelOfClass(MDTestNested::staticClass(), Dict{{"a", 5}});
  const std::string readLog = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(model);
  EXPECT_EQ(model->valueForKey("outer"), 5);
  EXPECT_TRUE(model->valueForKey("inner").isNothing());
  EXPECT_NE(readLog.find("\"a.b\""), std::string::npos);

  model->setValueForKey("inner", "deep");
  testing::internal::CaptureStderr();
  const Dict written = MDJSONAdapter::JSONDictionaryFromModel(*model);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("\"a.b\""), std::string::npos);
  EXPECT_EQ(written, (Dict{{"a", 5}}));

  // With a dictionary there, both properties have their place.
  auto both = MDJSONAdapter::modelOfClass(MDTestNested::staticClass(), Dict{{"a", Dict{{"b", 1}}}});
  ASSERT_TRUE(both);
  EXPECT_EQ(both->valueForKey("inner"), 1);
}

}  // namespace
