#include "foundation/KeyedArchive.h"

#include <gtest/gtest.h>

#include "foundation/PropertyList.h"
#include "support/ValuePrinter.h"

namespace {

using plat::KeyedArchiver;
using plat::KeyedUnarchiver;
using plat::Value;

TEST(KeyedArchive, PlainValuesComeBackExactlyIncludingNullsAndLookalikeKeys) {
  const Value values[] = {
      Value(),
      Value(true),
      Value(-7),
      Value(2.5),
      Value("text"),
      Value(Value::Data{0, 1, 255}),
      Value(Value::Array{Value(1), Value(), Value(Value::Array{})}),
      Value(Value::Dictionary{{"a", Value()}, {"$type", "object"}, {"nested", Value(Value::Dictionary{{"b", 1}})}}),
  };
  KeyedArchiver archiver;
  for (size_t i = 0; i < std::size(values); ++i) archiver.encodeValue("k" + std::to_string(i), values[i]);
  const std::string bytes = archiver.finishEncoding();
  ASSERT_EQ(bytes.substr(0, 6), "bplist");
  auto reader = KeyedUnarchiver::create(bytes, KeyedUnarchiver::Mode::ValuesOnly);
  ASSERT_TRUE(reader);
  for (size_t i = 0; i < std::size(values); ++i) {
    auto decoded = reader->decodeValue("k" + std::to_string(i));
    ASSERT_TRUE(decoded) << i;
    EXPECT_EQ(*decoded, values[i]) << i;
  }
  EXPECT_FALSE(reader->containsValueForKey("absent"));
  EXPECT_FALSE(reader->decodeValue("absent"));
}

TEST(KeyedArchive, ValuesOnlyModeRefusesAnArchiveHoldingAnObject) {
  KeyedArchiver archiver;
  archiver.encodeValue("plain", Value(1));
  archiver.encodeObject("thing", {"Widget", {{"size", Value(3)}}});
  const std::string bytes = archiver.finishEncoding();

  plat::Error error;
  EXPECT_FALSE(KeyedUnarchiver::create(bytes, KeyedUnarchiver::Mode::ValuesOnly, &error));
  EXPECT_EQ(error.code(), plat::kKeyedArchiveRefused);

  auto reader = KeyedUnarchiver::create(bytes, KeyedUnarchiver::Mode::Objects);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->decodeObject("thing"), (plat::ArchivedObject{"Widget", {{"size", Value(3)}}}));
  EXPECT_FALSE(reader->decodeValue("thing"));
  EXPECT_FALSE(reader->decodeObject("plain"));
}

TEST(KeyedArchive, DamagedOrForeignBytesAreRefused) {
  struct Case {
    const char* name;
    std::string bytes;
    int64_t code;
  };
  auto plist = [](const Value& v) { return plat::propertyListBytes(v, plat::PropertyListFormat::Binary); };
  auto archive = [&](int64_t version, Value top) {
    return plist(Value(Value::Dictionary{{"$archiver", "ZelvoKeyedArchive"}, {"$version", version}, {"$top", top}}));
  };
  const Case cases[] = {
      {"not a property list", "garbage", plat::kKeyedArchiveDamaged},
      {"another archiver", plist(Value(Value::Dictionary{{"$archiver", "x"}})), plat::kKeyedArchiveDamaged},
      {"newer version", archive(KeyedArchiver::kVersion + 1, Value(Value::Dictionary{})), plat::kKeyedArchiveVersion},
      {"reference to no object",
       archive(2, Value(Value::Dictionary{{"k", Value(Value::Dictionary{{"$type", "ref"}, {"$id", 7}})}})),
       plat::kKeyedArchiveDamaged},
      {"unknown node", archive(1, Value(Value::Dictionary{{"k", Value(Value::Dictionary{{"$type", "ref"}})}})),
       plat::kKeyedArchiveDamaged},
      {"untagged dictionary deep inside",
       archive(1, Value(Value::Dictionary{{"k", Value(Value::Array{Value(Value::Dictionary{{"x", 1}})})}})),
       plat::kKeyedArchiveDamaged},
  };
  for (const Case& c : cases) {
    plat::Error error;
    EXPECT_FALSE(KeyedUnarchiver::create(c.bytes, KeyedUnarchiver::Mode::Objects, &error)) << c.name;
    EXPECT_EQ(error.code(), c.code) << c.name;
  }
}

// A small object graph: a node with a name, a strong child, a weak peer
// and a list of children.
struct Node : KeyedArchiver::Encodable {
  std::string name;
  const Node* child = nullptr;
  const Node* peer = nullptr;  // held weakly: encoded conditionally
  std::vector<const Node*> list;

  std::vector<std::string> archiveClassChain() const override { return {"Node", "Base"}; }
  const void* archiveIdentity() const override { return this; }
  void encodeWithArchiver(KeyedArchiver::ObjectEncoder& encoder) const override {
    encoder.encodeValue("name", name);
    if (child) encoder.encodeObject("child", *child);
    if (peer) encoder.encodeConditionalObject("peer", *peer);
    std::vector<KeyedArchiver::ObjectEncoder::Item> items{Value(1)};
    for (const Node* n : list) items.emplace_back(n);
    encoder.encodeArray("list", items);
  }
};

std::string nameOf(const KeyedUnarchiver::ObjectDecoder& d) { return d.decodeValue("name")->stringValue(); }

TEST(KeyedArchive, ObjectsNestKeepTheirIdentityAndConditionalEntriesNeedAPlainOne) {
  Node a{}, b{}, c{}, orphan{};
  a.name = "a";
  b.name = "b";
  c.name = "c";
  orphan.name = "orphan";
  a.child = &b;
  b.peer = &a;        // a cycle through a conditional entry: a is written, so it stays
  a.peer = &orphan;   // orphan is written nowhere else: left out
  a.list = {&c, &c};  // the same object twice
  c.peer = &b;
  KeyedArchiver archiver;
  archiver.encodeObject("root", a);
  auto reader = KeyedUnarchiver::create(archiver.finishEncoding(), KeyedUnarchiver::Mode::Objects);
  ASSERT_TRUE(reader);
  auto root = reader->topLevel().decodeItem("root");
  ASSERT_TRUE(root);
  const auto& ra = std::get<KeyedUnarchiver::ObjectDecoder>(*root);
  EXPECT_EQ(ra.classChain(), (std::vector<std::string>{"Node", "Base"}));
  EXPECT_FALSE(ra.containsValueForKey("peer"));
  const auto rb = std::get<KeyedUnarchiver::ObjectDecoder>(*ra.decodeItem("child"));
  EXPECT_EQ(nameOf(rb), "b");
  const auto back = std::get<KeyedUnarchiver::ObjectDecoder>(*rb.decodeItem("peer"));
  EXPECT_EQ(back.objectId(), ra.objectId());
  EXPECT_EQ(nameOf(back), "a");
  auto list = ra.decodeArray("list");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ(std::get<Value>((*list)[0]), Value(1));
  const auto c1 = std::get<KeyedUnarchiver::ObjectDecoder>((*list)[1]);
  const auto c2 = std::get<KeyedUnarchiver::ObjectDecoder>((*list)[2]);
  EXPECT_EQ(c1.objectId(), c2.objectId());
  EXPECT_EQ(nameOf(c2), "c");
  EXPECT_EQ(std::get<KeyedUnarchiver::ObjectDecoder>(*c2.decodeItem("peer")).objectId(), rb.objectId());

  // The decoder keeps one decoded form per archived object.
  c1.setDecodedObject(std::make_shared<int>(5));
  EXPECT_EQ(*std::static_pointer_cast<int>(c2.decodedObject()), 5);
  EXPECT_FALSE(rb.decodedObject());
}

TEST(KeyedArchive, ClassRestrictedDecodingAcceptsSuperclassesAndPlainClassesOnly) {
  Node n{};
  n.name = "n";
  KeyedArchiver archiver;
  archiver.encodeObject("node", n);
  archiver.encodeValue("number", Value(2.5));
  archiver.encodeValue("text", Value("t"));
  auto reader = KeyedUnarchiver::create(archiver.finishEncoding(), KeyedUnarchiver::Mode::Objects);
  ASSERT_TRUE(reader);
  reader->setRequiresSecureCoding(true);
  const auto top = reader->topLevel();
  struct Case {
    const char* key;
    std::vector<std::string> classes;
    bool accepted;
  };
  const Case cases[] = {
      {"node", {"Base"}, true},   {"node", {"Node"}, true},          {"node", {"Other", "String"}, false},
      {"number", {"Number"}, true}, {"number", {"String"}, false}, {"text", {"String"}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(top.decodeItemOfClasses(c.key, c.classes).has_value(), c.accepted) << c.key;
  }
  EXPECT_EQ(reader->decodingError()->code(), plat::kKeyedArchiveRefused);
  // Secure decoding hands no object out without its classes; plain values pass.
  EXPECT_FALSE(top.decodeItem("node"));
  EXPECT_TRUE(top.decodeItem("text"));
}

}  // namespace
