/*
 * Exercises the model base class through the classes in MDTestModels.h: property attribute
 * parsing, key listing, validated initialisation, merging, equality, copying and archiving. Data
 * enters a model through a dictionary or an archive, and the tests compare what arrives with the
 * values, errors and log text expected. Parser and initialisation problems are also written to
 * standard error, so those tests capture it around the call. Hand-written archives stand in for
 * ones made by other versions of a class.
 */
#include "music_tools/model/MDModel.h"

#include <gtest/gtest.h>

#include "foundation/KeyedArchive.h"
#include "music_tools/model/MDPropertyAttributes.h"
#include "support/MDTestModels.h"

namespace {

using Dict = MDValue::Dictionary;

// The first part checks success and message for a list of attribute strings, the second the fields
// of the resulting record.
TEST(MDPropertyAttributes, ParsesFlagsAndReportsEachProblem) {
  struct Case {
    const char* attributes;
    bool parsed;
    const char* message;  // standard error, "" for none
  };
  // Being parsed and being silent are separate results. An unknown flag or leftover text is
  // reported but still yields a record, while a bad type or an empty selector name after G yields
  // none.
  const Case cases[] = {
      {"T@\"String\",C,N,V_name", true, ""},
      {"Tq,R,N,", true, ""},  // a trailing comma ends parsing
      {"Tq,GisOn,SsetOn:", true, ""},
      {"Tq,G", false, "ERROR: Found zero length selector name in attribute string \"Tq,G\" for property p\n"},
      {"Tq,V", true, ""},
      {"T@,D,&", true, ""},
      {"Tq,tx,N", true, "ERROR: Old-style type encoding is unsupported in attribute string \"Tq,tx,N\" for property p\n"},
      {"Tq,Z", true, "ERROR: Unrecognized attribute string flag 'Z' in attribute string \"Tq,Z\" for property p\n"},
      {"Tq,RX", true, "Warning: Unparsed data \"X\" in attribute string \"Tq,RX\" for property p\n"},
      {"q,R", false, "ERROR: Expected attribute string \"q,R\" for property p to start with 'T'\n"},
      {"T,R", false, "ERROR: Invalid type in attribute string \"T,R\" for property p\n"},
      {"T{pt=ii", false, "ERROR: Could not read past type in attribute string \"T{pt=ii\" for property p\n"},
      {"T@\"String,R", false, "ERROR: Could not read class name in attribute string \"T@\"String,R\" for property p\n"},
      {"", false, "ERROR: Could not get attribute string from property p\n"},
  };
  for (const Case& c : cases) {
    // The null members are enough because parsing works from the name and the attribute string.
    MDProperty property{"p", c.attributes, nullptr, nullptr, nullptr};
    // A capture has to be ended before another starts, so it is opened and read once per case;
    // that also ties a message to the string that caused it.
    testing::internal::CaptureStderr();
    auto attributes = parsePropertyAttributes(property);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.attributes;
    EXPECT_EQ(attributes != nullptr, c.parsed) << c.attributes;
  }

  // The records point into their properties' attribute strings: keep those.
  const MDProperty properties[] = {{"name", "T@\"String\",C,N,V_name", nullptr, nullptr, nullptr},
                                   {"on", "T{pt=\"x\"i\"y\"i},GisOn,SturnOn:,V", nullptr, nullptr, nullptr},
                                   {"x", "T@\"Nowhere\",W", nullptr, nullptr, nullptr},
                                   {"d", "T@,V_d,D", nullptr, nullptr, nullptr},
                                   {"d", "T@,D", nullptr, nullptr, nullptr}};
  auto named = parsePropertyAttributes(properties[0]);
  EXPECT_EQ(named->typeEncoding, "@");
  EXPECT_EQ(named->objectClass, "String");
  EXPECT_EQ(named->memoryPolicy, MDPropertyAttributes::Copy);
  EXPECT_TRUE(named->nonAtomic);
  EXPECT_EQ(named->ivarName, "_name");
  // There are no G or S flags here, so both selectors are derived from the property name: "name"
  // gives "name" and "setName:".
  EXPECT_EQ(named->getter, "name");
  EXPECT_EQ(named->setter, "setName:");

  auto custom = parsePropertyAttributes(properties[1]);
  // The type runs to its closing brace, with the quoted field names inside kept as part of it.
  EXPECT_EQ(custom->typeEncoding, "{pt=\"x\"i\"y\"i}");
  EXPECT_EQ(custom->getter, "isOn");
  EXPECT_EQ(custom->setter, "turnOn:");
  // A V with nothing after it counts as no instance variable name, and it is not an error.
  EXPECT_FALSE(custom->ivarName);

  auto unknownClass = parsePropertyAttributes(properties[2]);
  // "Nowhere" is not a known class. The record is still made and its flags are kept; only
  // objectClass stays empty.
  EXPECT_TRUE(unknownClass->objectClass.empty());
  EXPECT_TRUE(unknownClass->weak);
  // V takes the rest of the string, commas included, so the D after it becomes part of the name
  // instead of a flag. Without a V, as in the next line, D stands alone and there is no name.
  EXPECT_EQ(parsePropertyAttributes(properties[3])->ivarName, "_d,D");
  EXPECT_FALSE(parsePropertyAttributes(properties[4])->ivarName);
}

// Keys are listed from the most derived class towards the base: the last four of MDTestSubSub are
// exactly those of MDTestBase. The order is part of the check, as vectors are compared.
TEST(MDModel, PropertyKeysListEveryLevelAndLeaveComputedPropertiesOut) {
  EXPECT_EQ(MDTestSubSub::staticClass().propertyKeys(),
            (std::vector<std::string>{"level", "homepage", "items", "name", "count", "stored", "peer"}));
  EXPECT_EQ(MDTestBase::staticClass().propertyKeys(), (std::vector<std::string>{"name", "count", "stored", "peer"}));
  EXPECT_TRUE(MDModel::staticClass().propertyKeys().empty());
  // Lookup by name must return the registered object itself, hence the comparison of addresses.
  EXPECT_EQ(MDClass::named("MDTestSub"), &MDTestSub::staticClass());
}

// Values are set one by one and validated; the first part checks which dictionaries are refused,
// the second that validation may also replace a value.
TEST(MDModel, InitialisingFromADictionaryValidatesEachValue) {
  struct Case {
    const char* name;
    Dict dictionary;
    int64_t errorCode;  // 0: succeeds
    const char* errorDomain;
  };
  // A null marker means "nothing" for an object property but cannot be held by a number. Code 1
  // marks values or keys that could not be set, while the validator's refusal keeps its own code
  // and domain.
  const Case cases[] = {
      {"values", {{"name", "a"}, {"count", 3}}, 0, ""},
      {"null marker for an object", {{"name", MDValue::null()}}, 0, ""},
      {"null marker for a number", {{"count", MDValue::null()}}, 1, kMDModelErrorDomain},
      {"text for a number", {{"count", "3"}}, 1, kMDModelErrorDomain},
      {"unknown key", {{"nope", 1}}, 1, kMDModelErrorDomain},
      {"read-only computed", {{"computed", "x"}}, 1, kMDModelErrorDomain},
      {"refused by the validator", {{"name", "invalid"}}, 42, "MDTestDomain"},
  };
  for (const Case& c : cases) {
    plat::Error error;
    // Capturing starts for successful cases too, so the log is read before the continue below;
    // otherwise the next case would begin a capture while this one was still open.
    testing::internal::CaptureStderr();
    auto model = MDModel::modelWithDictionary<MDTestBase>(c.dictionary, &error);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(model != nullptr, c.errorCode == 0) << c.name;
    if (c.errorCode == 0) continue;
    EXPECT_EQ(error.code(), c.errorCode) << c.name;
    EXPECT_EQ(error.domain(), c.errorDomain) << c.name;
    // Failures with code 1 start as a caught exception, so they leave a log line and carry the
    // exception's details in the user info. The validator's 42 is an ordinary error without those.
    if (c.errorCode == 1) {
      EXPECT_NE(log.find("*** Caught exception setting key"), std::string::npos) << c.name;
      EXPECT_FALSE(error.localizedFailureReason().empty()) << c.name;
      EXPECT_TRUE(error.userInfo()[kMDModelThrownExceptionErrorKey].isDictionary()) << c.name;
    }
  }

  // The validator turns the negative count -4 into 0 and initialisation still succeeds. The null
  // marker is held as nothing, and dictionaryValue() turns it back into a marker.
  auto replaced = MDModel::modelWithDictionary<MDTestBase>({{"count", -4}, {"name", MDValue::null()}});
  EXPECT_EQ(replaced->count, 0);
  EXPECT_TRUE(replaced->name.isNothing());
  EXPECT_TRUE(replaced->dictionaryValue().at("name").isNull());

  replaced->count = -2;  // set behind validation's back
  // Validating again repairs the value in place, -2 becoming 0, and reports success. A value that
  // cannot be repaired, such as "invalid" below, makes it return false.
  EXPECT_TRUE(replaced->validate(nullptr));
  EXPECT_EQ(replaced->count, 0);
  replaced->name = "invalid";
  plat::Error error;
  EXPECT_FALSE(replaced->validate(&error));
  EXPECT_EQ(error.code(), 42);
}

// The two models have different classes on purpose: b is of the base class, so it lacks some of
// a's keys.
TEST(MDModel, MergingUsesAKeysHookAndTakesNothingFromTheOtherModel) {
  auto a = MDModel::modelWithDictionary<MDTestSub>({{"name", "a"}, {"count", 2}, {"homepage", MDURL{"http://a/"}}});
  auto b = MDModel::modelWithDictionary<MDTestBase>({{"count", 5}});
  a->mergeValuesForKeysFromModel(*b);
  // Without a hook the other model's value would simply replace this one and give 5; the hook
  // makes it 2 + 5 = 7.
  EXPECT_EQ(a->count, 7);               // the hook adds
  EXPECT_TRUE(a->name.isNothing());     // b's nothing replaces a's name
  EXPECT_EQ(a->homepage, MDURL{"http://a/"});  // b has no such key
  // Merging from no model is allowed; name already holds nothing and must still do so afterwards.
  a->mergeValueForKey("name", nullptr);
  EXPECT_TRUE(a->name.isNothing());
}

// Two models are equal when their classes and values match. The subclass instance has the same
// name and count as the base one, and the comparison is made both ways to show that it is
// symmetric.
TEST(MDModel, EqualityNeedsTheExactClassAndHashFollowsIt) {
  auto base = MDModel::modelWithDictionary<MDTestBase>({{"name", "x"}, {"count", 1}});
  // The count is given as 1.0 here and as 1 above; both must end up as equal values with equal
  // hashes.
  auto same = MDModel::modelWithDictionary<MDTestBase>({{"name", "x"}, {"count", 1.0}});
  auto sub = MDModel::modelWithDictionary<MDTestSub>({{"name", "x"}, {"count", 1}});
  EXPECT_TRUE(base->isEqual(*same));
  EXPECT_EQ(base->hash(), same->hash());
  EXPECT_FALSE(base->isEqual(*sub));
  EXPECT_FALSE(sub->isEqual(*base));
  auto empty1 = std::make_shared<MDTestBare>();
  auto empty2 = std::make_shared<MDTestBare>();
  EXPECT_TRUE(empty1->isEqual(*empty2));
  // Nothing has been set on the bare model, so no value contributes to the hash and it stays 0.
  EXPECT_EQ(empty1->hash(), 0u);

  auto copy = sub->copy();
  EXPECT_NE(copy.get(), sub.get());
  EXPECT_TRUE(copy->isEqual(*sub));
  // copy() is called through a pointer to the subclass; the result must have that same class and
  // not a base.
  EXPECT_EQ(&copy->objectClass(), &MDTestSub::staticClass());
  // rfind with position 0 tests for a prefix. The address after "0x" changes from run to run, so
  // the description cannot be compared whole.
  EXPECT_EQ(base->description().rfind("<MDTestBase: 0x", 0), 0u);
  EXPECT_NE(base->description().find("name = \"x\""), std::string::npos);
}

// A weak reference is written only if something else in the archive holds its target strongly. The
// friend qualifies because it is also in the items list; the stranger does not.
TEST(MDModel, ArchiveRoundTripKeepsValuesAndWritesAWeakPeerOnlyWhenHeldElsewhere) {
  auto friendModel = MDModel::modelWithDictionary<MDTestBase>({{"name", "friend"}});
  auto stranger = MDModel::modelWithDictionary<MDTestBase>({{"name", "stranger"}});
  auto model = MDModel::modelWithDictionary<MDTestSubSub>({{"name", "m"},
                                                          {"count", 3},
                                                          {"level", 2.25},
                                                          {"homepage", MDURL{"https://example.org/a"}},
                                                          {"items", MDValue::Array{"one", friendModel, 2}}});
  model->peer = friendModel;
  // Secure and plain archives must give the same result, so the same checks run on both.
  for (bool secure : {false, true}) {
    auto decoded = std::dynamic_pointer_cast<MDTestSubSub>(
        MDModel::unarchivedModel(MDModel::archivedData(*model, secure), secure));
    ASSERT_TRUE(decoded) << secure;
    EXPECT_EQ(decoded->name, "m");
    EXPECT_EQ(decoded->level, 2.25);
    EXPECT_EQ(decoded->homepage, MDURL{"https://example.org/a"});
    ASSERT_EQ(decoded->items.array().size(), 3u) << decoded->description();
    // The peer is the very model the list holds.
    ASSERT_TRUE(decoded->peer.lock()) << decoded->description();
    // Comparing pointers shows that the friend was decoded once and shared. The decoded list is
    // also what keeps the weak peer alive.
    EXPECT_EQ(decoded->peer.lock(), decoded->items.array()[1].model());
    EXPECT_EQ(decoded->peer.lock()->valueForKey("name"), "friend");
  }
  // The stranger itself lives until the end of the test, so the expired peer below is due to the
  // archive leaving it out, not to the model having gone.
  model->peer = stranger;  // held by nothing else in the archive
  auto decoded = std::dynamic_pointer_cast<MDTestSubSub>(MDModel::unarchivedModel(MDModel::archivedData(*model)));
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(decoded->peer.expired());
}

// Writes a model archive by hand, as another version of a class would.
struct HandMade : plat::KeyedArchiver::Encodable {
  // The constructor is needed for the braced calls below: a type with virtual functions is not an
  // aggregate and cannot be initialised member by member.
  HandMade(std::string c, std::optional<int64_t> v, bool e = false) : className(std::move(c)), version(v), external(e) {}
  std::string className;
  std::optional<int64_t> version;
  bool external = false;
  // The archive records this class name instead of HandMade, so decoding creates the registered
  // model class of that name.
  std::vector<std::string> archiveClassChain() const override { return {className, "MDModel"}; }
  void encodeWithArchiver(plat::KeyedArchiver::ObjectEncoder& encoder) const override {
    // Leaving the key out altogether is how an archive without a version is made; a stored 0 is a
    // different case.
    if (version) encoder.encodeValue(kMDModelVersionKey, *version);
    encoder.encodeValue("name", "old");
    if (external) encoder.encodeValue("externalRepresentation", plat::Value::Dictionary{{"name", "ext"}});
  }
};

// Archives the object under "root", where unarchivedModel() finds it, and returns null if the
// model refuses the contents.
std::shared_ptr<MDModel> decodeHandMade(const HandMade& object) {
  plat::KeyedArchiver archiver;
  archiver.encodeObject("root", object);
  return MDModel::unarchivedModel(archiver.finishEncoding());
}

// Version 2 is newer than MDTestSub and is refused, while 1 is accepted.
TEST(MDModel, ArchivesOfANewerVersionOrWithoutOneAndOldRepresentations) {
  EXPECT_FALSE(decodeHandMade({"MDTestSub", 2}));
  EXPECT_TRUE(decodeHandMade({"MDTestSub", 1}));

  // A missing version counts as 0 and is accepted with a warning, so the captured text must match
  // exactly and the old name must still be read.
  testing::internal::CaptureStderr();
  auto unversioned = decodeHandMade({"MDTestBase", std::nullopt});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: decoding an archive of MDTestBase without a version, assuming 0\n");
  ASSERT_TRUE(unversioned);
  EXPECT_EQ(unversioned->valueForKey("name"), "old");

  // This has a version and a name like those that decode above, so it is the external
  // representation that makes it fail.
  EXPECT_FALSE(decodeHandMade({"MDTestBase", 0, true}));
}

// The bare model's key "thing" has no allowed classes. Secure archiving must throw and name the
// key, while plain archiving of the same model still works.
TEST(MDModel, SecureArchivingNamesTheKeysWithoutClasses) {
  auto bare = MDModel::modelWithDictionary<MDTestBare>({{"thing", "x"}});
  // Written as try and catch because the exception's name and reason are checked too. FAIL() is
  // reached only if nothing was thrown, and it leaves the test at once.
  try {
    MDModel::archivedData(*bare, true);
    FAIL() << "no exception";
  } catch (const plat::Exception& exception) {
    EXPECT_EQ(exception.name(), plat::kInvalidArgumentException);
    EXPECT_EQ(exception.reason(),
              "Cannot encode MDTestBare securely, because keys are missing from "
              "+allowedSecureCodingClassesByPropertyKey: {(thing)}");
  }
  EXPECT_TRUE(MDModel::unarchivedModel(MDModel::archivedData(*bare, false), false));
}

}  // namespace
