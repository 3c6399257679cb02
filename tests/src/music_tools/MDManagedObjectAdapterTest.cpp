/*
 * Takes models through MDManagedObjectAdapter into a store and back, and pins the error code and
 * reason for mappings that cannot be carried out. The model classes describe their storage through
 * hooks, storeModel() supplies the entities those hooks name, and variantClass() makes pet classes
 * whose mapping does not fit them. The fixture gives a test its own context, so stored objects do
 * not outlive the test, while class objects are static and shared by the whole process. The suite
 * runs once for each of the two context kinds, so the tests touch stored objects inside
 * performAndWait.
 */
#include "music_tools/model/MDManagedObjectAdapter.h"

#include <gtest/gtest.h>

#include "foundation/ManagedObjectContext.h"
#include "music_tools/model/MDModel.h"
#include "music_tools/model/MDValueTransformer.h"

namespace {

using Dict = MDValue::Dictionary;
using plat::AttributeType;
using plat::ManagedObjectContext;
using plat::PropertyDescription;

// A person: a required name (the uniquing key), an age, a homepage stored as
// text, a secret never stored, a best friend (to-one), friends (to-many,
// unordered) and pets (to-many, ordered).
class MDTestPerson : public MDModel {
  MD_MODEL_CLASS
 public:
  MDValue name, homepage, secret, best, friends, pets;
  int64_t age = 0;
};

class MDTestPet : public MDModel {
  MD_MODEL_CLASS
 public:
  MDValue name;
};

// The local static makes registration happen once, on the first call; later calls return the same
// MDClass. Identity matters, because classes are compared and passed around by address.
const MDClass& MDTestPerson::staticClass() {
  static const MDClass& cls = MDClass::add([] {
    MDClass c("MDTestPerson", &MDModel::staticClass(), [] { return std::make_shared<MDTestPerson>(); });
    c.properties = {MDProperties::object("name", "T@\"String\",C,N,V_name", &MDTestPerson::name),
                    MDProperties::number("age", "Tq,N,V_age", &MDTestPerson::age),
                    MDProperties::object("homepage", "T@\"URL\",&,N,V_homepage", &MDTestPerson::homepage),
                    MDProperties::object("secret", "T@\"String\",C,N,V_secret", &MDTestPerson::secret),
                    MDProperties::object("best", "T@\"MDTestPerson\",&,N,V_best", &MDTestPerson::best),
                    MDProperties::object("friends", "T@\"Set\",&,N,V_friends", &MDTestPerson::friends),
                    MDProperties::object("pets", "T@\"Array\",&,N,V_pets", &MDTestPerson::pets)};
    // The per-key hook wins over the general answer, which would spoil the value.
    c.hooks["homepageEntityAttributeTransformer"] = MDClass::TransformerHook(
        [] { return md_invertedTransformer(MDValueTransformer::valueTransformerForName(MDURLValueTransformerName)); });
    // The hooks below are closures that the adapter asks for the mapping. They run after the class
    // is built, so they may refer to staticClass() again.
    auto managed = std::make_shared<MDManagedObjectSerializing>();
    managed->managedObjectEntityName = [] { return "Person"; };
    // A null marker keeps a key out of the store and a string renames it; a key that is absent
    // here uses its own name, as "age" does. Without the marker, "secret" would be looked up on
    // the Person entity, which has no such attribute.
    managed->managedObjectKeysByPropertyKey = [] { return Dict{{"secret", MDValue::null()}, {"best", "bestFriend"}}; };
    // With a uniquing key, converting a second person named "ann" finds and updates the first
    // one's stored object instead of inserting another.
    managed->propertyKeysForManagedObjectUniquing = [] { return std::set<std::string, std::less<>>{"name"}; };
    // Answering nullptr leaves a key's value untransformed. For "homepage" this answer would store
    // "spoilt", so the stored URL text checked in the cycle test proves that the per-key hook was
    // used.
    managed->entityAttributeTransformerForKey = [](std::string_view key) -> std::shared_ptr<const MDValueTransformer> {
      if (key != "homepage") return nullptr;
      return MDValueTransformer::reversibleTransformerWithBlock([](const MDValue&) { return MDValue("spoilt"); });
    };
    // Models read from a relationship get the class named here. The map must be built inside the
    // closure: asking for MDTestPerson::staticClass() while its static is still being initialised
    // would re-enter that initialisation.
    managed->relationshipModelClassesByPropertyKey = [] {
      return std::map<std::string, const MDClass*, std::less<>>{
          {"best", &MDTestPerson::staticClass()}, {"friends", &MDTestPerson::staticClass()}, {"pets", &MDTestPet::staticClass()}};
    };
    c.managed = managed;
    return c;
  }());
  return cls;
}
MD_REGISTER_MODEL_CLASS(MDTestPerson)

const MDClass& MDTestPet::staticClass() {
  static const MDClass& cls = MDClass::add([] {
    MDClass c("MDTestPet", &MDModel::staticClass(), [] { return std::make_shared<MDTestPet>(); });
    c.properties = {MDProperties::object("name", "T@\"String\",C,N,V_name", &MDTestPet::name)};
    // No uniquing hook is set for pets, so two equal pets become two stored objects, and the empty
    // mapping stores "name" under its own name.
    auto managed = std::make_shared<MDManagedObjectSerializing>();
    managed->managedObjectEntityName = [] { return "Pet"; };
    managed->managedObjectKeysByPropertyKey = [] { return Dict{}; };
    c.managed = managed;
    return c;
  }());
  return cls;
}
MD_REGISTER_MODEL_CLASS(MDTestPet)

// A class with a changeable store mapping, for the failure cases.
struct Variant {
  std::string entity = "Pet";
  Dict keys;
  // Nothing here leaves the uniquing hook unset, which is different from a hook that returns an
  // empty set.
  std::optional<std::set<std::string, std::less<>>> uniquing;
};

// Registers a class under the given name that inherits the pet's "name" property but has its own
// mapping. The hooks capture v by value because they outlive this call. Callers keep the result in
// a static, since the tests run once per context kind and would otherwise register the same name
// twice.
const MDClass& variantClass(const std::string& name, Variant v) {
  MDClass c(name, &MDTestPet::staticClass(), [] { return std::make_shared<MDTestPet>(); });
  auto managed = std::make_shared<MDManagedObjectSerializing>();
  managed->managedObjectEntityName = [v] { return v.entity; };
  managed->managedObjectKeysByPropertyKey = [v] { return v.keys; };
  if (v.uniquing) managed->propertyKeysForManagedObjectUniquing = [v] { return *v.uniquing; };
  c.managed = managed;
  return MDClass::add(std::move(c));
}

// Builds the store side of the mapping. The names must match what the classes' mappings yield:
// "bestFriend" is there for the renamed "best", and "secret" has no counterpart.
std::shared_ptr<const plat::ManagedObjectModel> storeModel() {
  auto model = std::make_shared<plat::ManagedObjectModel>();
  // The false on "name" makes it required, which is what rejects a person without a name. For the
  // to-many relationships the last flag chooses order: friends are unordered and come back as a
  // set, pets are ordered and come back as an array.
  model->addEntity({"Person",
                    {PropertyDescription::attribute("name", AttributeType::String, false),
                     PropertyDescription::attribute("age", AttributeType::Integer),
                     PropertyDescription::attribute("homepage", AttributeType::String),
                     PropertyDescription::relationship("bestFriend", "Person"),
                     PropertyDescription::relationship("friends", "Person", true, false),
                     PropertyDescription::relationship("pets", "Pet", true, true)},
                    nullptr});
  // A property that is neither attribute nor relationship; it exists so that a mapping onto
  // "owners" reaches the unsupported-kind error.
  PropertyDescription fetched;
  fetched.kind = PropertyDescription::Kind::FetchedProperty;
  fetched.name = "owners";
  model->addEntity({"Pet",
                    {PropertyDescription::attribute("name", AttributeType::String),
                     PropertyDescription::relationship("owner", "Person"), fetched},
                    nullptr});
  return model;
}

// Sets only name and age, so the other properties hold nothing until a test assigns them.
std::shared_ptr<MDTestPerson> person(const char* name, int64_t age) {
  return MDModel::modelWithDictionary<MDTestPerson>({{"name", name}, {"age", age}});
}

class MDManagedObjectAdapterTest : public testing::TestWithParam<ManagedObjectContext::ConcurrencyType> {
 protected:
  // GetParam() can be used in a member initialiser because the test framework sets the parameter
  // before it constructs the fixture.
  ManagedObjectContext context{storeModel(), GetParam()};

  // Counts an entity's objects by a fetch without a predicate. The fetch has to run on the
  // context's own queue when it is a private-queue one; capturing n by reference is sound because
  // performAndWait returns only after the block has finished.
  size_t count(const char* entity) {
    size_t n = 0;
    context.performAndWait([&] { n = context.executeFetchRequest({entity, std::nullopt, 0, true}, nullptr)->size(); });
    return n;
  }
};

// The graph has two cycles: ann and bob are each other's best friend, and bob is also in ann's
// friends. The conversion has to end and still map one model to one object, in both directions.
TEST_P(MDManagedObjectAdapterTest, ACycleConvertsBothWaysAndEndsAtTheModelBeingConverted) {
  auto ann = person("ann", 30);
  auto bob = person("bob", 40);
  auto rex = MDModel::modelWithDictionary<MDTestPet>({{"name", "rex"}});
  auto twin = MDModel::modelWithDictionary<MDTestPet>({{"name", "rex"}});  // equal, not the same
  ann->best = bob;
  bob->best = ann;
  ann->friends = MDValue::set({bob});
  ann->pets = MDValue::Array{rex, twin};
  ann->homepage = MDURL{"https://ann.example/"};
  ann->secret = "kept out";

  plat::Error error;
  auto stored = MDManagedObjectAdapter::managedObjectFromModel(*ann, context, &error);
  ASSERT_TRUE(stored) << error.localizedFailureReason();
  // Bob is reached twice, through "best" and "friends", yet is stored once: two people. Rex and
  // his equal twin are separate models without a uniquing key, so they stay two pets.
  EXPECT_EQ(count("Person"), 2u);
  EXPECT_EQ(count("Pet"), 2u);
  context.performAndWait([&] {
    EXPECT_EQ(stored->valueForKey("homepage"), plat::Value("https://ann.example/"));
    // Following bestFriend twice must lead back to the very object returned for ann, not to a
    // second ann.
    EXPECT_EQ(stored->objectForKey("bestFriend")->objectForKey("bestFriend"), stored);
    EXPECT_EQ(stored->objectsForKey("pets").size(), 2u);
  });

  auto back = std::dynamic_pointer_cast<MDTestPerson>(
      MDManagedObjectAdapter::modelOfClass(MDTestPerson::staticClass(), stored, &error));
  ASSERT_TRUE(back) << error.localizedFailureReason();
  EXPECT_EQ(back->name, "ann");
  EXPECT_EQ(back->age, 30);
  EXPECT_EQ(back->homepage, MDURL{"https://ann.example/"});
  // The secret was set on ann but not stored, so nothing comes back for it.
  EXPECT_TRUE(back->secret.isNothing());
  auto backBob = std::static_pointer_cast<MDTestPerson>(back->best.model());
  ASSERT_TRUE(backBob);
  EXPECT_EQ(backBob->best.model(), back);  // the very model, not a copy
  EXPECT_TRUE(back->friends.isSet());      // unordered
  EXPECT_TRUE(back->pets.isArray());       // ordered
  EXPECT_EQ(back->pets.array().size(), 2u);
  // Bob was given no pets; both nothing and an empty array are accepted, so the test does not fix
  // which one an empty to-many yields.
  EXPECT_TRUE(backBob->pets.isNothing() || backBob->pets.array().empty());
  // Strong cycles between models are their owner's to break.
  bob->best = backBob->best = MDValue();
}

// Both models are named "ann", so the second conversion finds the first object by name, changes
// its age from 1 to 2 and returns that same object.
TEST_P(MDManagedObjectAdapterTest, UniquingUpdatesTheStoredObjectInsteadOfInsertingOne) {
  auto first = MDManagedObjectAdapter::managedObjectFromModel(*person("ann", 1), context);
  ASSERT_TRUE(first);
  auto again = MDManagedObjectAdapter::managedObjectFromModel(*person("ann", 2), context);
  EXPECT_EQ(again, first);
  EXPECT_EQ(count("Person"), 1u);
  context.performAndWait([&] { EXPECT_EQ(first->valueForKey("age"), plat::Value(2)); });
  // A to-one holding nothing leaves the property unset.
  auto back = std::dynamic_pointer_cast<MDTestPerson>(MDManagedObjectAdapter::modelOfClass(MDTestPerson::staticClass(), first));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->best.isNothing());
}

// Conversion can fail after an object has been inserted, so besides the error the counts must
// return to zero: a failed call may not leave a partial object in the context.
TEST_P(MDManagedObjectAdapterTest, AFailingKeyDeletesTheHalfBuiltObject) {
  // The four variants fail at different points: "nickname" is not on the entity, "owners" is a
  // fetched property, "Plant" is no entity at all, and the last uniques by "name" while mapping it
  // to the relationship "owner", so the fetch compares a relationship with the text "rex".
  static const MDClass& noSuchKey = variantClass("MDTestPetNoKey", {"Pet", {{"name", "nickname"}}, std::nullopt});
  static const MDClass& fetched = variantClass("MDTestPetFetched", {"Pet", {{"name", "owners"}}, std::nullopt});
  static const MDClass& noEntity = variantClass("MDTestPetNoEntity", {"Plant", {}, std::nullopt});
  static const MDClass& badFetch = variantClass("MDTestPetBadFetch", {"Pet", {{"name", "owner"}}, {{"name"}}});
  struct Case {
    const MDClass* cls;
    int64_t code;
    const char* reason;
  };
  const Case cases[] = {
      {&noSuchKey, 4, "No property by name \"nickname\" exists on the entity."},
      {&fetched, 5, "Property descriptions of class FetchedPropertyDescription are unsupported."},
      {&noEntity, 3, "Failed to initialize a managed object from entity named \"Plant\"."},
      {&badFetch, 7, "Failed to fetch a managed object for uniqing predicate \"owner == \"rex\"\"."},
  };
  for (const Case& c : cases) {
    // The pet is valid as a model in every case; only the class's store mapping makes the
    // conversion fail.
    auto pet = MDModel::modelWithDictionary(*c.cls, {{"name", "rex"}});
    plat::Error error;
    EXPECT_FALSE(MDManagedObjectAdapter::managedObjectFromModel(*pet, context, &error)) << c.cls->name();
    EXPECT_EQ(error.domain(), kMDManagedObjectAdapterErrorDomain);
    EXPECT_EQ(error.code(), c.code) << c.cls->name();
    EXPECT_EQ(error.localizedFailureReason(), c.reason) << c.cls->name();
  }
  EXPECT_EQ(count("Pet"), 0u);

  // A person without a name fails validation for insertion; one with a
  // pet that cannot be stored fails at that key: neither stays.
  auto nameless = MDModel::modelWithDictionary<MDTestPerson>({{"age", 3}});
  // No error pointer is passed here, so this also covers a failure that the caller does not want
  // described.
  EXPECT_FALSE(MDManagedObjectAdapter::managedObjectFromModel(*nameless, context));
  auto owner = person("zed", 5);
  // A to-many relationship needs models as its elements. The text makes the conversion fail with
  // code 6, and the reason names the class of the offending element, not that of the array.
  owner->pets = MDValue::Array{"not a model"};
  plat::Error error;
  EXPECT_FALSE(MDManagedObjectAdapter::managedObjectFromModel(*owner, context, &error));
  EXPECT_EQ(error.code(), 6);
  EXPECT_EQ(error.localizedFailureReason(), "Property of class String cannot be encoded into an NSManagedObject.");
  EXPECT_EQ(count("Person"), 0u);
}

// Two kinds of failure are kept apart: a mapping with an unknown property key is reported through
// the error, whereas a missing relationship class throws.
TEST_P(MDManagedObjectAdapterTest, ReadingChecksTheMappingAndNeedsRelationshipClasses) {
  auto stored = MDManagedObjectAdapter::managedObjectFromModel(*person("ann", 1), context);
  ASSERT_TRUE(stored);
  // The entity and the attribute "name" both exist, so the only fault in the mapping is "nope",
  // which is not a property of the class. Being on the model side, it gives code 8 and not the 4
  // used for an unknown store key.
  static const MDClass& illegal = variantClass("MDTestPetIllegal", {"Person", {{"nope", "name"}}, std::nullopt});
  plat::Error error;
  EXPECT_FALSE(MDManagedObjectAdapter::modelOfClass(illegal, stored, &error));
  EXPECT_EQ(error.code(), 8);
  EXPECT_EQ(error.localizedFailureReason(),
            "MDTestPetIllegal could not be parsed because its entity attribute mapping contains illegal property keys.");

  // Pets read through a class without relationship classes.
  static const MDClass& petOwner = [] () -> const MDClass& {
    // The factory makes an MDTestPerson because the "pets" property below points at a member of
    // that type; the registered name alone is new.
    MDClass c("MDTestPetOwner", &MDModel::staticClass(), [] { return std::make_shared<MDTestPerson>(); });
    c.properties = {MDProperties::object("pets", "T@\"Array\",&,N,V_pets", &MDTestPerson::pets)};
    // The relationship class hook is left unset on purpose, so the adapter cannot tell which class
    // to build for pets.
    auto managed = std::make_shared<MDManagedObjectSerializing>();
    managed->managedObjectEntityName = [] { return "Person"; };
    managed->managedObjectKeysByPropertyKey = [] { return Dict{}; };
    c.managed = managed;
    return MDClass::add(std::move(c));
  }();
  // Ann was stored without pets, so the exception comes from the missing class information and not
  // from converting an element.
  EXPECT_THROW(MDManagedObjectAdapter::modelOfClass(petOwner, stored), plat::Exception);
}

// The name generator gives readable test names in place of the default indexes. Such names must be
// unique and contain only characters that a test name allows.
INSTANTIATE_TEST_SUITE_P(BothContextKinds, MDManagedObjectAdapterTest,
                         testing::Values(ManagedObjectContext::ConcurrencyType::Confinement,
                                         ManagedObjectContext::ConcurrencyType::PrivateQueue),
                         [](const auto& info) {
                           return info.param == ManagedObjectContext::ConcurrencyType::Confinement ? "Confinement"
                                                                                                  : "PrivateQueue";
                         });

}  // namespace
