// Copies and archives of every response serializer.
#include <gtest/gtest.h>

#include <functional>

#include "networking/NKCompoundResponseSerializer.h"
#include "networking/NKImageResponseSerializer.h"
#include "networking/NKJSONResponseSerializer.h"
#include "networking/NKPropertyListResponseSerializer.h"
#include "networking/NKXMLParserResponseSerializer.h"

namespace {

using Serializer = std::shared_ptr<NKHTTPResponseSerializer>;

std::string archiveSerializer(const NKHTTPResponseSerializer& serializer) {
  plat::KeyedArchiver archiver;
  archiver.setRequiresSecureCoding(true);
  archiver.encodeObject("root", serializer);
  return archiver.finishEncoding();
}

Serializer unarchiveSerializer(const std::string& bytes,
                               std::vector<std::string> allowed = NKHTTPResponseSerializer::archiveClasses()) {
  auto reader = plat::KeyedUnarchiver::create(bytes, plat::KeyedUnarchiver::Mode::Objects);
  if (!reader) return nullptr;
  reader->setRequiresSecureCoding(true);
  auto item = reader->topLevel().decodeItemOfClasses("root", allowed);
  if (!item || !std::holds_alternative<plat::KeyedUnarchiver::ObjectDecoder>(*item)) return nullptr;
  return NKHTTPResponseSerializer::decode(std::get<plat::KeyedUnarchiver::ObjectDecoder>(*item));
}

struct CodingCase {
  const char* name;
  std::function<Serializer()> make;  // a serializer with every field changed from its defaults
  // Checks a copy (archived = false) or a decoded archive (archived = true).
  std::function<void(const Serializer& original, const Serializer& other, bool archived)> check;
};

template <class T>
std::shared_ptr<T> as(const Serializer& s) {
  return std::dynamic_pointer_cast<T>(s);
}

TEST(NKResponseSerializerCodingTest, CopiesAndArchivesCarryWhatEachClassCarries) {
  const std::set<int> codes{200, 304};
  const std::set<std::string> types{"application/x-special"};
  const CodingCase cases[] = {
      {"base",
       [&] {
         auto s = NKHTTPResponseSerializer::serializer();
         s->setAcceptableStatusCodes(codes);
         s->setAcceptableContentTypes(types);
         s->setStringEncoding("ISO-8859-1");
         return s;
       },
       [&](const Serializer&, const Serializer& other, bool) {
         EXPECT_EQ(other->acceptableStatusCodes(), codes);
         EXPECT_EQ(other->acceptableContentTypes(), types);
         EXPECT_EQ(other->stringEncoding(), "UTF-8");  // neither copied nor archived
       }},
      {"JSON",
       [&] {
         auto s = NKJSONResponseSerializer::serializerWithReadingOptions(5);
         s->setAcceptableContentTypes(types);
         s->setRemovesKeysWithNullValues(true);
         return s;
       },
       [&](const Serializer&, const Serializer& other, bool archived) {
         ASSERT_TRUE(as<NKJSONResponseSerializer>(other));
         EXPECT_EQ(as<NKJSONResponseSerializer>(other)->readingOptions(), 5u);
         EXPECT_FALSE(as<NKJSONResponseSerializer>(other)->removesKeysWithNullValues());
         // A copy has the JSON types again; an archive keeps the changed set.
         EXPECT_EQ(other->acceptableContentTypes()->count("application/json"), archived ? 0u : 1u);
       }},
      {"XML",
       [&] {
         auto s = NKXMLParserResponseSerializer::serializer();
         s->setAcceptableContentTypes(types);
         return s;
       },
       [&](const Serializer&, const Serializer& other, bool) {
         ASSERT_TRUE(as<NKXMLParserResponseSerializer>(other));
         EXPECT_EQ(other->acceptableContentTypes(), types);
       }},
      {"property list", [&] { return NKPropertyListResponseSerializer::serializerWithFormat(200, 2); },
       [&](const Serializer&, const Serializer& other, bool) {
         auto p = as<NKPropertyListResponseSerializer>(other);
         ASSERT_TRUE(p);
         EXPECT_EQ(p->format(), 200u);
         EXPECT_EQ(p->readOptions(), 2u);
       }},
      {"image",
       [&] {
         auto s = NKImageResponseSerializer::serializer();
         s->setImageScale(1.5);
         s->setAutomaticallyInflatesResponseImage(false);
         s->setAcceptableStatusCodes(std::nullopt);
         return s;
       },
       [&](const Serializer&, const Serializer& other, bool archived) {
         auto i = as<NKImageResponseSerializer>(other);
         ASSERT_TRUE(i);
         EXPECT_EQ(i->imageScale(), 1.5);
         EXPECT_FALSE(i->automaticallyInflatesResponseImage());
         // No set accepts every code; an archive keeps that, a copy has the defaults.
         EXPECT_EQ(other->acceptableStatusCodes().has_value(), !archived);
       }},
      {"compound",
       [&] {
         return NKCompoundResponseSerializer::compoundSerializerWithResponseSerializers(
             {NKJSONResponseSerializer::serializerWithReadingOptions(1), NKImageResponseSerializer::serializer()});
       },
       [&](const Serializer& original, const Serializer& other, bool archived) {
         auto c = as<NKCompoundResponseSerializer>(other);
         ASSERT_TRUE(c);
         ASSERT_EQ(c->responseSerializers().size(), 2u);
         EXPECT_EQ(as<NKJSONResponseSerializer>(c->responseSerializers()[0])->readingOptions(), 1u);
         EXPECT_TRUE(as<NKImageResponseSerializer>(c->responseSerializers()[1]));
         const auto& members = as<NKCompoundResponseSerializer>(original)->responseSerializers();
         EXPECT_EQ(c->responseSerializers()[0] == members[0], !archived);
       }},
  };
  for (const CodingCase& c : cases) {
    SCOPED_TRACE(c.name);
    Serializer original = c.make();
    Serializer copy = original->copy();
    ASSERT_TRUE(copy);
    EXPECT_NE(copy, original);
    c.check(original, copy, false);
    Serializer decoded = unarchiveSerializer(archiveSerializer(*original));
    ASSERT_TRUE(decoded);
    c.check(original, decoded, true);
  }
}

TEST(NKResponseSerializerCodingTest, DecodingRefusesWhatIsNoSerializerOrIsDamaged) {
  // A class outside the allowed ones.
  EXPECT_FALSE(
      unarchiveSerializer(archiveSerializer(*NKJSONResponseSerializer::serializer()), {"NKImageResponseSerializer"}));
  // An object that names a serializer base but no class we make.
  struct Stranger : plat::KeyedArchiver::Encodable {
    std::vector<std::string> archiveClassChain() const override { return {"Stranger", "NKHTTPResponseSerializer"}; }
    void encodeWithArchiver(plat::KeyedArchiver::ObjectEncoder&) const override {}
  };
  plat::KeyedArchiver stranger;
  stranger.encodeObject("root", Stranger());
  EXPECT_FALSE(unarchiveSerializer(stranger.finishEncoding()));
  // A field of the wrong type.
  struct Damaged : plat::KeyedArchiver::Encodable {
    std::vector<std::string> archiveClassChain() const override { return {"NKHTTPResponseSerializer"}; }
    void encodeWithArchiver(plat::KeyedArchiver::ObjectEncoder& e) const override {
      e.encodeValue("acceptableStatusCodes", plat::Value("200"));
    }
  };
  plat::KeyedArchiver damaged;
  damaged.encodeObject("root", Damaged());
  EXPECT_FALSE(unarchiveSerializer(damaged.finishEncoding()));
  // Compounds nested deeper than any real configuration.
  Serializer nested = NKJSONResponseSerializer::serializer();
  for (int i = 0; i < 12; ++i) nested = NKCompoundResponseSerializer::compoundSerializerWithResponseSerializers({nested});
  EXPECT_FALSE(unarchiveSerializer(archiveSerializer(*nested)));
}

}  // namespace
