/*
 * Exercises the object store through its public calls against one hand-built model whose single
 * entity is Song. Each test opens its own context on a fresh model, inserts songs, and then checks
 * what validation, relationships or fetches do with them; nothing is saved. Two tests call a
 * Confinement context straight from the test thread, while the fetch test uses a PrivateQueue
 * context and does its work inside performAndWait. The model's own checks fail with codes 9 and
 * 10, so a test can tell them from the store's built-in refusals.
 */
#include <gtest/gtest.h>

#include <thread>

#include "foundation/EntityDescription.h"
#include "foundation/Exception.h"
#include "foundation/ManagedObject.h"
#include "foundation/ManagedObjectContext.h"

namespace {

using plat::AttributeType;
using plat::ManagedObjectContext;
using plat::PropertyDescription;
using plat::Value;

// The title is the attribute the tests expect to be required: leaving it null fails with
// kObjectStoreMissingValue, while null beats pass. The entity names itself as the target of its
// three relationships, so one kind of object is enough for every test.
std::shared_ptr<const plat::ManagedObjectModel> model() {
  auto m = std::make_shared<plat::ManagedObjectModel>();
  PropertyDescription title = PropertyDescription::attribute("title", AttributeType::String, false);
  // The value comes in by reference, so assigning to it hands the replacement back to the caller:
  // "longer" returns as "long". "bad" is refused before the trim is reached. The error pointer may
  // be null and is tested before it is written.
  title.validate = [](Value& value, plat::Error* error) {
    if (value.stringValue() == "bad") {
      if (error) *error = plat::Error("Test", 9);
      return false;
    }
    if (value.stringValue().size() > 4) value = value.stringValue().substr(0, 4);  // trims
    return true;
  };
  m->addEntity({"Song",
                {title, PropertyDescription::attribute("bpm", AttributeType::Real),
                 PropertyDescription::attribute("beats", AttributeType::Integer),
                 PropertyDescription::relationship("next", "Song"),
                 PropertyDescription::relationship("set", "Song", true, false),
                 PropertyDescription::relationship("list", "Song", true, true)},
                [](const plat::ManagedObject& o, plat::Error* error) {
                  // Runs on the whole object instead of one value, and its code 10 differs from
                  // the title's 9.
                  if (o.valueForKey("beats").integerValue() >= 0) return true;
                  if (error) *error = plat::Error("Test", 10);
                  return false;
                }});
  return m;
}

TEST(ObjectStore, ValidationChecksTypesRequiredValuesAndMayReplaceAValue) {
  ManagedObjectContext context(model(), ManagedObjectContext::ConcurrencyType::Confinement);
  auto song = context.insertNewObject("Song");
  ASSERT_TRUE(song);
  EXPECT_FALSE(context.insertNewObject("Album"));
  struct Case {
    const char* key;
    Value in;
    bool valid;
    Value out;
    int64_t code;
  };
  // A valid row is compared with its out value and type, a refused row only with its code, so the
  // unused column is left empty or 0.
  const Case cases[] = {
      {"title", "longer", true, "long", 0},
      {"title", "bad", false, {}, 9},
      {"title", Value(), false, {}, plat::kObjectStoreMissingValue},
      {"title", 3, false, {}, plat::kObjectStoreInvalidValue},
      {"bpm", 120, true, 120.0, 0},  // integers become reals
      {"beats", 2.5, false, {}, plat::kObjectStoreInvalidValue},
      {"beats", Value(), true, Value(), 0},
  };
  for (const Case& c : cases) {
    // Validation may replace its argument, so it gets a copy and the const row stays as written.
    Value value = c.in;
    plat::Error error;
    EXPECT_EQ(song->validateValueForKey(c.key, value, &error), c.valid) << c.key;
    if (c.valid) {
      EXPECT_EQ(value, c.out) << c.key;
      // Compared apart from equality, so the bpm row holds only if the integer 120 came back as a
      // real, whatever == says of mixed numbers.
      EXPECT_EQ(value.type(), c.out.type()) << c.key;
    } else {
      EXPECT_EQ(error.code(), c.code) << c.key;
    }
  }
  plat::Error error;
  // The loop validated local copies and stored nothing in the song, so its title is still missing
  // here.
  EXPECT_FALSE(song->validateForInsert(&error));  // no title
  EXPECT_EQ(error.code(), plat::kObjectStoreMissingValue);
  song->setValueForKey("title", "x");
  // The title is now present and short enough, so the only thing left to refuse the insert is the
  // entity check, which wants beats of at least 0.
  song->setValueForKey("beats", -1);
  EXPECT_FALSE(song->validateForInsert(&error));  // the entity's own check
  EXPECT_EQ(error.code(), 10);
  // Using a key as the wrong kind throws instead of filling an error: a number for a relationship,
  // then an object asked of an attribute.
  EXPECT_THROW(song->setValueForKey("next", 1), plat::Exception);
  EXPECT_THROW(song->objectForKey("title"), plat::Exception);
}

TEST(ObjectStore, RelationshipsKeepMembersOnceAndForgetDeletedObjects) {
  ManagedObjectContext context(model(), ManagedObjectContext::ConcurrencyType::Confinement);
  auto a = context.insertNewObject("Song");
  auto b = context.insertNewObject("Song");
  auto c = context.insertNewObject("Song");
  // A repeated member keeps its first place: c, b, c is stored as c, b. The same rule leaves one
  // member of b, b in the set.
  a->setObjectsForKey("list", {c, b, c});
  a->setObjectsForKey("set", {b, b});
  a->setObjectsForKey("next", {b, c});  // a to-one takes the first
  EXPECT_EQ(a->objectsForKey("list"), (std::vector<plat::ManagedObjectRef>{c, b}));
  EXPECT_EQ(a->objectsForKey("set").size(), 1u);
  EXPECT_EQ(a->objectForKey("next"), b);
  // Deleting b takes it out of the to-one and the list of a at once, with no save between. The
  // reference held here stays usable and reports the deletion, and two of the three inserted
  // objects remain registered.
  context.deleteObject(b);
  EXPECT_TRUE(b->isDeleted());
  EXPECT_FALSE(a->objectForKey("next"));
  EXPECT_EQ(a->objectsForKey("list"), (std::vector<plat::ManagedObjectRef>{c}));
  EXPECT_EQ(context.registeredObjectCount(), 2u);
}

TEST(ObjectStore, FetchesMatchAnAndOfEqualitiesWithALimitAndSeeUnsavedInserts) {
  ManagedObjectContext context(model(), ManagedObjectContext::ConcurrencyType::PrivateQueue);
  std::thread::id queueThread;
  // Declared outside the block because the block fills them on the queue's thread; performAndWait
  // returns after it has run, so they can be read below. An empty optional means the fetch failed,
  // an empty vector that nothing matched.
  std::optional<std::vector<plat::ManagedObjectRef>> all, limited, none, unknown, badKey;
  plat::Error unknownError, badKeyError;
  context.performAndWait([&] {
    queueThread = std::this_thread::get_id();
    for (int i = 0; i < 4; ++i) {
      auto song = context.insertNewObject("Song");
      // The four songs are a/4, a/3, a/4 and b/3, so title "a" with beats 4 matches the first and
      // third, and title "a" alone matches three.
      song->setValueForKey("title", i < 3 ? "a" : "b");
      song->setValueForKey("beats", i % 2 ? 3 : 4);
    }
    auto both = plat::Predicate::andPredicate({plat::Predicate::equal("title", "a"), plat::Predicate::equal("beats", 4)});
    EXPECT_EQ(both.description(), "title == \"a\" AND beats == 4");
    // A limit of 0 does not cap the result: both matches come back. The next request matches three
    // songs and returns one because its limit is 1.
    all = context.executeFetchRequest({"Song", both, 0, true}, nullptr);
    limited = context.executeFetchRequest({"Song", plat::Predicate::equal("title", "a"), 1, false}, nullptr);
    none = context.executeFetchRequest({"Song", plat::Predicate::equal("beats", 5.0), 0, false}, nullptr);
    unknown = context.executeFetchRequest({"Album", std::nullopt, 0, false}, &unknownError);
    // The key next exists but is a relationship, and comparing it with a number fails the fetch as
    // a bad predicate.
    badKey = context.executeFetchRequest({"Song", plat::Predicate::equal("next", 1), 0, false}, &badKeyError);
    context.performAndWait([] {});  // a nested call runs at once instead of waiting for itself
  });
  EXPECT_NE(queueThread, std::this_thread::get_id());
  // Stops the test before the dereferences below, which would be undefined on an empty optional.
  ASSERT_TRUE(all && limited && none);
  EXPECT_EQ(all->size(), 2u);
  EXPECT_EQ(limited->size(), 1u);
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(unknown);
  EXPECT_EQ(unknownError.code(), plat::kObjectStoreUnknownEntity);
  EXPECT_FALSE(badKey);
  EXPECT_EQ(badKeyError.code(), plat::kObjectStoreBadPredicate);
}

}  // namespace
