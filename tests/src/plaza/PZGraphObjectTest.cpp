/*
 * Exercises the graph object, a key-value container that wraps nested dictionaries and arrays in
 * further containers when they are read. Writes made through a nested wrapper show up in the
 * parent, while the value first wrapped stays as it was. Keys can also be reached through
 * selector-like messages, and the same naming rules decide whether a protocol counts as
 * implemented. The remaining tests cover objects prepared for posting, comparison by id and the
 * array's index checks.
 */
#include <gtest/gtest.h>

#include "plaza/core/PZGraphObject.h"
#include "plaza/core/PZGraphObjectArray.h"
#include "foundation/Exception.h"
#include "foundation/Json.h"

namespace {

using ObjectPtr = PZGraphObject::Ptr;

plat::Value jsonValue(const char* text) { return plat::parseJson(text); }

// Something already wrapped comes back as the very same pointer and scalars come back as plain
// values; only raw dictionaries and arrays gain a wrapper.
TEST(PZGraphObjectTest, WrappingKeepsWrappersAndScalarsAndWrapsCollections) {
  auto object = PZGraphObject::graphObject();
  auto array = std::make_shared<PZGraphObjectArray>();
  EXPECT_EQ(PZGraphObject::graphObjectWrappingObject(object).graphObject(), object);
  EXPECT_EQ(PZGraphObject::graphObjectWrappingObject(array).graphObjectArray(), array);
  EXPECT_EQ(PZGraphObject::graphObjectWrappingObject(plat::Value("text")).value(), plat::Value("text"));
  EXPECT_EQ(PZGraphObject::graphObjectWrappingObject(plat::Value(3)).value(), plat::Value(3));
  EXPECT_TRUE(PZGraphObject::graphObjectWrappingObject(jsonValue(R"({"a":1})")).isGraphObject());
  EXPECT_TRUE(PZGraphObject::graphObjectWrappingObject(jsonValue("[1]")).isGraphObjectArray());
  // The dictionary variant refuses an array by returning null, so callers have to check its
  // result.
  EXPECT_EQ(PZGraphObject::graphObjectWrappingDictionary(jsonValue("[1]")), nullptr);
}

// A nested wrapper is kept by its parent after the first read. Without that, two reads would give
// two wrappers, and a change made through one would be lost to the other.
TEST(PZGraphObjectTest, NestedValuesAreWrappedOnceAndWritesReachTheParent) {
  const plat::Value reply = jsonValue(R"({"from":{"name":"Ann"},"list":[{"x":1},2]})");
  ObjectPtr object = PZGraphObject::graphObjectWrappingDictionary(reply);

  ObjectPtr from = object->objectForKey("from").graphObject();
  ASSERT_NE(from, nullptr);
  // Compares pointers, not contents: the second read must return the wrapper handed out by the
  // first.
  EXPECT_EQ(object->objectForKey("from").graphObject(), from);
  from->setObject(plat::Value("Bo"), "name");

  auto list = object->objectForKey("list").graphObjectArray();
  ASSERT_NE(list, nullptr);
  ObjectPtr first = list->objectAtIndex(0).graphObject();
  ASSERT_NE(first, nullptr);
  // Reaches the element again from the root, so both the list and its first element must have been
  // kept.
  EXPECT_EQ(object->objectForKey("list").graphObjectArray()->objectAtIndex(0).graphObject(), first);
  first->setObject(plat::Value(5), "x");
  EXPECT_EQ(list->objectAtIndex(1).value(), plat::Value(2));

  // Neither nested object was set back into its parent, yet both changes, "Bo" and 5, appear in
  // the parent's value.
  EXPECT_EQ(object->toValue(), jsonValue(R"({"from":{"name":"Bo"},"list":[{"x":5},2]})"));
  EXPECT_EQ(reply, jsonValue(R"({"from":{"name":"Ann"},"list":[{"x":1},2]})")) << "the wrapped reply changed";
  EXPECT_TRUE(object->objectForKey("missing").isNull());
}

// A setter's key is its name without "set" and the colon, with just the first letter lowered.
// Hence "setURL:" writes "uRL", a different key from the "url" written by "setUrl:".
TEST(PZGraphObjectTest, PropertyStyleMessagesReadAndWriteKeysByName) {
  struct Case {
    const char* setter;
    const char* key;
  };
  const Case cases[] = {{"setName:", "name"}, {"setUrl:", "url"}, {"setURL:", "uRL"}, {"setX:", "x"}};
  ObjectPtr object = PZGraphObject::graphObject();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setter);
    // The key's own text serves as the value, so a write that landed under a wrong key cannot be
    // mistaken for the right one.
    object->perform(c.setter, plat::Value(c.key));
    EXPECT_EQ(object->objectForKey(c.key).value(), plat::Value(c.key));
    EXPECT_EQ(object->perform(c.key).value(), plat::Value(c.key));
  }

  object->setObject(plat::Value(jsonValue(R"({"city":"X"})")), "location");
  EXPECT_TRUE(object->perform("location").isGraphObject());
  // count is a real member and wins over a key of that name. It gives 5 for name, url, uRL, x and
  // location.
  EXPECT_EQ(object->perform("count").value(), plat::Value(5));
  // setObjectID: is also a real member. It writes "id", where the inferred rule would have written
  // "objectID".
  object->perform("setObjectID:", plat::Value("42"));
  EXPECT_EQ(object->objectForKey("id").value(), plat::Value("42")) << "own members are not inferred keys";

  // A name without colons is taken as a getter, even if no such key was ever stored.
  EXPECT_TRUE(object->respondsToSelector("neverUsedAsAKey"));
  EXPECT_TRUE(object->respondsToSelector("setObject:forKey:"));
  // These fit neither form: "set:" leaves no key name, "with:and:" takes two arguments, and
  // "doThis:" takes one without the "set" prefix. Performing them throws.
  for (const char* selector : {"set:", "with:and:", "doThis:"}) {
    SCOPED_TRACE(selector);
    EXPECT_FALSE(object->respondsToSelector(selector));
    EXPECT_THROW(object->perform(selector, plat::Value(1)), plat::Exception);
  }
}

// Conformance is decided from the protocol's description alone; the object is empty throughout, so
// its stored keys play no part.
TEST(PZGraphObjectTest, ProtocolsOfGettersAndSettersAdoptingTheGraphObjectProtocolAreInferred) {
  const PZProtocol& graph = PZGraphObject::graphObjectProtocol();
  const PZProtocol user{"User", {"name", "setName:", "id"}, {}, {&graph}};
  const PZProtocol place{"Place", {"location"}, {}, {&user}};  // adopts the graph protocol through User
  const PZProtocol optional{"WithOptional", {"name"}, {"nickname"}, {&graph}};
  const PZProtocol withArguments{"WithArguments", {"friendsWith:and:"}, {}, {&graph}};
  const PZProtocol unrelated{"Unrelated", {"name"}, {}, {}};
  const PZProtocol badParent{"BadParent", {"name"}, {}, {&withArguments}};
  struct Case {
    const PZProtocol* protocol;
    bool conforms;
  };
  // An optional method, a method with two arguments or a missing link to the graph object protocol
  // is enough to refuse. BadParent has an acceptable getter of its own and reaches the graph
  // protocol, but fails through the method of the parent it adopts.
  const Case cases[] = {{&graph, true},          {&user, true},       {&place, true},     {&optional, false},
                        {&withArguments, false}, {&unrelated, false}, {&badParent, false}};
  ObjectPtr object = PZGraphObject::graphObject();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.protocol->name);
    EXPECT_EQ(object->conformsToProtocol(*c.protocol), c.conforms);
  }
  // With false as second argument the link to the graph protocol is not demanded, so the protocol
  // refused above is now accepted on its methods.
  EXPECT_TRUE(PZGraphObject::isProtocolImplementationInferable(unrelated, false));
}

TEST(PZGraphObjectTest, OpenGraphObjectsForPosting) {
  ObjectPtr plain = PZGraphObject::openGraphObjectForPost();
  // A fresh object for posting already holds an empty data object and the marker key.
  EXPECT_EQ(plain->keyEnumerator(), (std::vector<std::string>{"data", "pzsdk:create_object"}));
  EXPECT_EQ(plain->objectForKey("pzsdk:create_object").value(), plat::Value(true));
  EXPECT_TRUE(plain->objectForKey("data").isGraphObject());
  EXPECT_EQ(plain->objectForKey("data").graphObject()->count(), 0u);
  // Clearing the flag removes the marker key altogether instead of storing false under it.
  plain->setProvisionedForPost(false);
  EXPECT_FALSE(plain->containsKey("pzsdk:create_object"));
  EXPECT_FALSE(plain->provisionedForPost());

  // The empty third argument leaves no key behind: the expected value has type, title, url and
  // description but nothing for it.
  ObjectPtr full = PZGraphObject::openGraphObjectForPostWithType(plat::Value("app:dish"), plat::Value("Soup"), {},
                                                                 plat::Value("https://x.invalid/"), plat::Value("Hot"));
  EXPECT_EQ(full->toValue(), jsonValue(R"({"data":{},"description":"Hot","pzsdk:create_object":true,
                                      "title":"Soup","type":"app:dish","url":"https://x.invalid/"})"));
}

TEST(PZGraphObjectTest, IdComparison) {
  auto withID = [](plat::Value id) {
    ObjectPtr object = PZGraphObject::graphObject();
    object->setObject(std::move(id), "id");
    return object;
  };
  const ObjectPtr bare = PZGraphObject::graphObject();
  struct Case {
    const char* name;
    ObjectPtr a, b;
    bool same;
  };
  // String ids are compared by content. Numeric ids never match here, even 7 with 7, and objects
  // without ids match only when they are the same object. Null does not equal null, so two missing
  // objects are not taken for one.
  const Case cases[] = {
      {"equal string ids", withID("7"), withID("7"), true},
      {"different ids", withID("7"), withID("8"), false},
      {"numeric ids", withID(7), withID(7), false},
      {"same object without id", bare, bare, true},
      {"two objects without id", bare, PZGraphObject::graphObject(), false},
      {"null twice", nullptr, nullptr, false},
      {"null and an object", nullptr, withID("7"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PZGraphObject::isGraphObjectID(c.a, c.b), c.same);
  }
}

TEST(PZGraphObjectTest, ArrayPrimitivesAndBounds) {
  PZGraphObjectArray array(jsonValue(R"([1,{"a":2}])").arrayValue());
  // Traced from [1,{"a":2}]: adding gives [1,{"a":2},3], inserting at 0 gives [0,1,{"a":2},3],
  // replacing index 1 gives [0,10,{"a":2},3], and removing the last leaves [0,10,{"a":2}].
  array.addObject(plat::Value(3));
  array.insertObject(plat::Value(0), 0);
  array.replaceObjectAtIndex(1, plat::Value(10));
  array.removeLastObject();
  auto reversed = array.reverseObjectEnumerator();
  ASSERT_EQ(reversed.size(), 3u);
  // The last element comes first in the reversed list, and it is handed out wrapped, as
  // objectAtIndex would do.
  EXPECT_TRUE(reversed[0].isGraphObject());
  EXPECT_EQ(array.toValue(), jsonValue(R"([0,10,{"a":2}])"));
  // Three elements remain, so index 3 is the first one out of range for reading.
  EXPECT_THROW(array.objectAtIndex(3), plat::Exception);
  EXPECT_THROW(array.insertObject(plat::Value(1), 5), plat::Exception);
}

}  // namespace
