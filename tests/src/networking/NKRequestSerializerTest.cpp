#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "networking/NKHTTPRequestSerializer.h"
#include "networking/NKJSONRequestSerializer.h"
#include "networking/NKPropertyListRequestSerializer.h"
#include "foundation/Json.h"
#include "foundation/KeyedArchive.h"
#include "foundation/Locale.h"
#include "foundation/PropertyList.h"

namespace {

using plat::Value;
using D = Value::Dictionary;
using A = Value::Array;

std::string queryOf(const Value& parameters) {
  NKHTTPRequestSerializer serializer;
  const std::string url = serializer.requestWithMethod("GET", "http://h/p", parameters).url();
  return url.substr(url.find('?') + 1);
}

TEST(NKHTTPRequestSerializer, FlattensSortsAndEscapesQueries) {
  struct Case {
    const char* name;
    Value parameters;
    const char* query;
  };
  const Case cases[] = {
      {"nesting", D{{"b", 1}, {"a", A{"x", "y"}}, {"c", D{{"z", 2}}}}, "a[]=x&a[]=y&b=1&c[z]=2"},
      {"deep", D{{"user", D{{"name", "x"}, {"roles", A{"a", "b"}}}}}, "user[name]=x&user[roles][]=a&user[roles][]=b"},
      {"null value: the field alone", D{{"a", nullptr}, {"b", 1}}, "a&b=1"},
      {"byte order of keys", D{{"a", 1}, {"B", 2}, {"10", 3}, {"2", 4}}, "10=3&2=4&B=2&a=1"},
      {"empty containers give nothing", D{{"a", A{}}, {"b", D{}}, {"c", 1}}, "c=1"},
      {"value escaping", D{{"v", "a b+c"}}, "v=a%20b%2Bc"},
      {"UTF-8 bytes", D{{"v", "\xc3\xa9"}}, "v=%C3%A9"},
      {"reserved characters", D{{"v", ":/?&=;+!@#$()',*"}}, "v=%3A%2F%3F%26%3D%3B%2B%21%40%23%24%28%29%27%2C%2A"},
      {"unreserved stay", D{{"v", "aZ09-_.~"}}, "v=aZ09-_.~"},
      {"a field keeps its brackets and dots", D{{"user.name[x]", "[y]"}}, "user.name[x]=%5By%5D"},
      {"field escaping", D{{"a b&c", 1}}, "a%20b%26c=1"},
      {"a real in decimal", D{{"r", 0.5}}, "r=0.5"},
  };
  for (const Case& c : cases) EXPECT_EQ(queryOf(c.parameters), c.query) << c.name;
}

TEST(NKHTTPRequestSerializer, PutsParametersIntoTheURLOrAFormBody) {
  NKHTTPRequestSerializer serializer;
  const Value params = D{{"q", "a b"}};
  struct Case {
    const char* method;
    const char* url;
    const char* expectedURL;
    std::optional<std::string> body;
  };
  const Case cases[] = {
      {"GET", "http://h/p", "http://h/p?q=a%20b", std::nullopt},
      {"get", "http://h/p?x=1", "http://h/p?x=1&q=a%20b", std::nullopt},
      {"HEAD", "http://h/p#top", "http://h/p?q=a%20b#top", std::nullopt},
      {"DELETE", "http://h/p", "http://h/p?q=a%20b", std::nullopt},
      {"POST", "http://h/p", "http://h/p", std::string("q=a%20b")},
      {"PATCH", "http://h/p", "http://h/p", std::string("q=a%20b")},
  };
  for (const Case& c : cases) {
    plat::URLRequest request = serializer.requestWithMethod(c.method, c.url, params);
    EXPECT_EQ(request.url(), c.expectedURL) << c.method;
    EXPECT_EQ(request.httpBody(), c.body) << c.method;
    EXPECT_EQ(request.valueForHTTPHeaderField("Content-Type").has_value(), c.body.has_value()) << c.method;
  }
  EXPECT_EQ(serializer.requestWithMethod("POST", "http://h/p", params).valueForHTTPHeaderField("Content-Type"),
            "application/x-www-form-urlencoded; charset=utf-8");
  // An empty dictionary still counts as parameters; none leaves URL and body alone.
  EXPECT_EQ(serializer.requestWithMethod("GET", "http://h/p", D{}).url(), "http://h/p?");
  EXPECT_EQ(serializer.requestWithMethod("POST", "http://h/p", D{}).httpBody(), std::string());
  plat::URLRequest bare = serializer.requestWithMethod("POST", "http://h/p", Value());
  EXPECT_EQ(bare.url(), "http://h/p");
  EXPECT_FALSE(bare.httpBody());
  EXPECT_TRUE(bare.valueForHTTPHeaderField("User-Agent"));
}

TEST(NKHTTPRequestSerializer, DefaultHeadersGiveWayToTheRequestsOwn) {
  NKHTTPRequestSerializer serializer;
  serializer.setValue("token-1", "X-Api-Key");
  serializer.setAuthorizationHeaderFieldWithUsername("Aladdin", "open sesame");
  EXPECT_EQ(serializer.HTTPRequestHeaders().value("authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");

  plat::URLRequest given("http://h/p");
  given.setHTTPMethod("POST");
  given.setValue("text/csv", "content-type");
  given.setValue("mine", "x-api-key");
  plat::URLRequest request = serializer.requestBySerializingRequest(given, D{{"a", 1}}, nullptr);
  EXPECT_EQ(request.valueForHTTPHeaderField("X-Api-Key"), "mine");
  EXPECT_EQ(request.valueForHTTPHeaderField("Content-Type"), "text/csv");
  EXPECT_TRUE(request.valueForHTTPHeaderField("Authorization"));
  EXPECT_FALSE(given.valueForHTTPHeaderField("Authorization"));

  serializer.setAuthorizationHeaderFieldWithToken("abc");
  EXPECT_EQ(serializer.HTTPRequestHeaders().value("Authorization"), "Token token=\"abc\"");
  serializer.clearAuthorizationHeader();
  serializer.setValue(std::nullopt, "x-API-key");
  EXPECT_FALSE(serializer.HTTPRequestHeaders().value("Authorization"));
  EXPECT_FALSE(serializer.HTTPRequestHeaders().value("X-Api-Key"));
  EXPECT_TRUE(serializer.HTTPRequestHeaders().value("User-Agent"));
}

TEST(NKHTTPRequestSerializer, AcceptLanguageListsSixLanguagesAtMost) {
  EXPECT_EQ(NKHTTPRequestSerializer::acceptLanguage({}), "");
  EXPECT_EQ(NKHTTPRequestSerializer::acceptLanguage({"en", "fr"}), "en;q=1, fr;q=0.9");
  EXPECT_EQ(NKHTTPRequestSerializer::acceptLanguage({"en", "fr", "de", "it", "es", "pt", "nl", "sv"}),
            "en;q=1, fr;q=0.9, de;q=0.8, it;q=0.7, es;q=0.6, pt;q=0.5");

  plat::setPreferredLanguagesOverride(std::vector<std::string>{"de-AT", "en"});
  EXPECT_EQ(NKHTTPRequestSerializer().HTTPRequestHeaders().value("Accept-Language"), "de-AT;q=1, en;q=0.9");
  plat::setPreferredLanguagesOverride(std::nullopt);
}

TEST(NKHTTPRequestSerializer, UserAgentIsASCII) {
  struct Case {
    const char* executable;
    const char* agent;
  };
  const Case cases[] = {
      {"Tuner", "Tuner/1.2 (iPhone; iOS 7.1; Scale/2.00)"},
      {"Stimmger\xc3\xa4t", "Stimmgerat/1.2 (iPhone; iOS 7.1; Scale/2.00)"},
      {"\xce\x9a\xce\xbf\xcf\x81\xce\xb4\xce\xb9\xcf\x83\xcf\x84\xce\xae\xcf\x82",  // Greek
       "Kordistes/1.2 (iPhone; iOS 7.1; Scale/2.00)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NKHTTPRequestSerializer::userAgent(c.executable, "1.2", "iPhone", "7.1", 2.0), c.agent);
  }
}

TEST(NKHTTPRequestSerializer, CopiesAndArchivesKeepHeadersAndStyleOnly) {
  NKHTTPRequestSerializer source;
  source.setValue("1", "X-Kept");
  source.setTimeoutInterval(5);
  source.setQueryStringSerializationWithBlock(
      [](const plat::URLRequest&, const Value&, plat::Error*) { return std::optional<std::string>("custom"); });
  auto copy = source.copy();
  EXPECT_EQ(copy->HTTPRequestHeaders().value("X-Kept"), "1");
  EXPECT_EQ(copy->timeoutInterval(), 60);
  EXPECT_EQ(copy->requestWithMethod("GET", "http://h/p", D{{"a", 1}}).url(), "http://h/p?custom");
  copy->setValue("2", "X-Kept");
  EXPECT_EQ(source.HTTPRequestHeaders().value("X-Kept"), "1");

  auto json = NKJSONRequestSerializer::serializerWithWritingOptions(1);
  json->setValue("1", "X-Lost");
  auto jsonCopy = std::static_pointer_cast<NKJSONRequestSerializer>(json->copy());
  EXPECT_EQ(jsonCopy->writingOptions(), 1u);
  EXPECT_FALSE(jsonCopy->HTTPRequestHeaders().value("X-Lost"));

  // Through an archive: class, headers and options come back.
  auto plist = NKPropertyListRequestSerializer::serializerWithFormat(NKPropertyListBinaryFormat, 7);
  plist->setValue("1", "X-Kept");
  plist->setQueryStringSerializationWithStyle(3);
  plat::KeyedArchiver archiver;
  archiver.encodeObject("serializer", plist->archivedObject());
  auto reader = plat::KeyedUnarchiver::create(archiver.finishEncoding(), plat::KeyedUnarchiver::Mode::Objects);
  ASSERT_TRUE(reader);
  auto restored = NKHTTPRequestSerializer::fromArchivedObject(*reader->decodeObject("serializer"));
  auto* back = dynamic_cast<NKPropertyListRequestSerializer*>(restored.get());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->format(), NKPropertyListBinaryFormat);
  EXPECT_EQ(back->writeOptions(), 7u);
  EXPECT_EQ(back->queryStringSerializationStyle(), 3u);
  EXPECT_EQ(back->HTTPRequestHeaders().value("X-Kept"), "1");
  EXPECT_EQ(NKHTTPRequestSerializer::fromArchivedObject({"NoSuchSerializer", {}}), nullptr);
}

TEST(NKStructuredRequestSerializers, WriteBodiesOrRefuseWhatTheFormatCannotHold) {
  auto json = NKJSONRequestSerializer::serializer();
  auto plist = NKPropertyListRequestSerializer::serializer();
  const Value params = D{{"a", 440}, {"n", "x y"}};

  for (NKHTTPRequestSerializer* serializer :
       {static_cast<NKHTTPRequestSerializer*>(json.get()), static_cast<NKHTTPRequestSerializer*>(plist.get())}) {
    plat::URLRequest get = serializer->requestWithMethod("GET", "http://h/p", params);
    EXPECT_EQ(get.url(), "http://h/p?a=440&n=x%20y");
    EXPECT_FALSE(get.httpBody());
    EXPECT_FALSE(get.valueForHTTPHeaderField("Content-Type"));
    plat::URLRequest bare = serializer->requestWithMethod("POST", "http://h/p", Value());
    EXPECT_FALSE(bare.httpBody());
    EXPECT_FALSE(bare.valueForHTTPHeaderField("Content-Type"));
  }

  json->setStringEncoding("ISO-8859-1");
  plat::URLRequest post = json->requestWithMethod("POST", "http://h/p", params);
  EXPECT_EQ(post.valueForHTTPHeaderField("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(plat::parseJson(*post.httpBody()), params);
  post = plist->requestWithMethod("PUT", "http://h/p", params);
  EXPECT_EQ(post.valueForHTTPHeaderField("Content-Type"), "application/x-plist; charset=utf-8");
  EXPECT_EQ(plat::propertyListFromBytes(*post.httpBody()), params);

  struct Case {
    NKHTTPRequestSerializer* serializer;
    Value parameters;
  };
  const Case refused[] = {
      {json.get(), D{{"r", std::numeric_limits<double>::infinity()}}},
      {json.get(), D{{"a", A{std::nan("")}}}},
      {json.get(), D{{"d", Value::Data{1, 2}}}},
      {json.get(), D{{"t", Value(Value::Date())}}},
      {plist.get(), D{{"n", nullptr}}},
  };
  for (const Case& c : refused) {
    plat::Error error;
    plat::URLRequest request = c.serializer->requestWithMethod("POST", "http://h/p", c.parameters, &error);
    EXPECT_FALSE(request.httpBody()) << plat::toJson(c.parameters);
    EXPECT_FALSE(error.domain().empty()) << plat::toJson(c.parameters);
  }
}

}  // namespace
