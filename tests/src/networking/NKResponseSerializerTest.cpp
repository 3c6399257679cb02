#include <gtest/gtest.h>

#include "networking/NKCompoundResponseSerializer.h"
#include "networking/NKJSONResponseSerializer.h"
#include "networking/NKPropertyListResponseSerializer.h"
#include "networking/NKXMLParserResponseSerializer.h"
#include "foundation/PropertyList.h"
#include "net/URLError.h"

namespace {

using plat::Value;

plat::URLResponse reply(int status, const std::string& contentType) {
  plat::HTTPHeaders headers;
  headers.set("Content-Type", contentType);
  return plat::URLResponse("http://127.0.0.1/r", status, headers);
}

std::optional<Value::Data> bytes(std::string_view text) { return Value::Data(text.begin(), text.end()); }

TEST(NKJSONResponseSerializer, ValidatesThenDecodes) {
  struct Case {
    const char* name;
    std::optional<plat::URLResponse> response;
    std::optional<Value::Data> body;
    std::optional<Value> object;  // nullopt: no object
    int64_t code;                 // 0: no error
    int64_t underlyingCode;       // 0: none
  };
  const auto json = bytes(R"({"a":1})");
  const Value decoded(Value::Dictionary{{"a", 1}});
  const Case cases[] = {
      {"200 JSON", reply(200, "application/json"), json, decoded, 0, 0},
      {"500 JSON keeps the body", reply(500, "text/json; charset=utf-8"), json, decoded, NKErrorBadServerResponse, 0},
      {"200 HTML", reply(200, "text/html"), json, std::nullopt, NKErrorCannotDecodeContentData, 0},
      {"200 HTML, empty body", reply(200, "text/html"), bytes(""), std::nullopt, 0, 0},
      {"500 HTML", reply(500, "text/html"), json, std::nullopt, NKErrorBadServerResponse,
       NKErrorCannotDecodeContentData},
      {"one space", reply(200, "application/json"), bytes(" "), std::nullopt, 0, 0},
      {"two spaces go to the parser", reply(200, "application/json"), bytes("  "), std::nullopt, NKParserErrorCode, 0},
      {"not JSON under a 404", reply(404, "application/json"), bytes("{"), std::nullopt, NKParserErrorCode,
       NKErrorBadServerResponse},
      {"no response", std::nullopt, json, decoded, 0, 0},
      {"not HTTP", plat::URLResponse::nonHTTP("file:///x", "text/html", 7), json, decoded, 0, 0},
      {"ISO-8859-1", reply(200, "application/json; charset=ISO-8859-1"), bytes("[\"caf\xe9\"]"),
       Value(Value::Array{Value("caf\xc3\xa9")}), 0, 0},
  };
  auto serializer = NKJSONResponseSerializer::serializer();
  for (const Case& c : cases) {
    std::optional<plat::Error> error;
    NKResponseObject object = serializer->responseObjectForResponse(c.response, c.body, &error);
    EXPECT_EQ(static_cast<bool>(object), c.object.has_value()) << c.name;
    if (c.object && object) {
      EXPECT_EQ(object.value(), *c.object) << c.name;
    }
    EXPECT_EQ(error ? error->code() : 0, c.code) << c.name;
    auto underlying = error ? error->underlyingError() : std::nullopt;
    EXPECT_EQ(underlying ? underlying->code() : 0, c.underlyingCode) << c.name;
  }
}

TEST(NKJSONResponseSerializer, ErrorsDescribeTheFailureAndCarryTheResponse) {
  auto serializer = NKJSONResponseSerializer::serializer();
  std::optional<plat::Error> error;
  serializer->responseObjectForResponse(reply(200, "text/html"), bytes("<html>"), &error);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), NKNetworkingErrorDomain);
  EXPECT_EQ(error->localizedDescription(), "Request failed: unacceptable content-type: text/html");
  EXPECT_EQ(error->userInfo()[plat::kURLErrorFailingURLErrorKey].stringValue(), "http://127.0.0.1/r");
  EXPECT_EQ(error->userInfo()[NKNetworkingOperationFailingURLResponseErrorKey]["statusCode"].integerValue(), 200);

  serializer->responseObjectForResponse(reply(500, "application/json"), bytes("{}"), &error);
  EXPECT_EQ(error->localizedDescription(), "Request failed: internal server error (500)");
}

TEST(NKJSONResponseSerializer, RemovesNullValuedKeysAtEveryDepth) {
  auto serializer = NKJSONResponseSerializer::serializer();
  serializer->setRemovesKeysWithNullValues(true);
  std::optional<plat::Error> error;
  NKResponseObject object = serializer->responseObjectForResponse(
      reply(200, "application/json"), bytes(R"({"a":null,"b":[null,{"c":null}]})"), &error);
  EXPECT_FALSE(error);
  EXPECT_EQ(object.value(), Value(Value::Dictionary{{"b", Value(Value::Array{Value(), Value(Value::Dictionary{})})}}));
}

TEST(NKResponseSerializers, PropertyListXMLAndCompound) {
  const std::string plist = plat::propertyListBytes(Value(Value::Dictionary{{"k", "v"}}), plat::PropertyListFormat::Binary);
  std::optional<plat::Error> error;
  auto plistSerializer = NKPropertyListResponseSerializer::serializer();
  EXPECT_EQ(plistSerializer->responseObjectForResponse(reply(200, "application/x-plist"), bytes(plist), &error).value(),
            Value(Value::Dictionary{{"k", "v"}}));
  EXPECT_FALSE(error);
  EXPECT_FALSE(plistSerializer->responseObjectForResponse(reply(200, "application/x-plist"), bytes("junk"), &error));
  EXPECT_EQ(error->domain(), NKParserErrorDomain);

  error.reset();
  NKResponseObject xml = NKXMLParserResponseSerializer::serializer()->responseObjectForResponse(
      reply(200, "text/xml"), bytes("<a/>"), &error);
  ASSERT_TRUE(xml.xmlParser());
  EXPECT_FALSE(xml.xmlParser()->parserError());  // made, not yet run
  EXPECT_TRUE(xml.xmlParser()->parse());

  auto compound = NKCompoundResponseSerializer::compoundSerializerWithResponseSerializers(
      {NKJSONResponseSerializer::serializer(), nullptr, plistSerializer});
  error.reset();
  EXPECT_EQ(compound->responseObjectForResponse(reply(200, "application/x-plist"), bytes(plist), &error).value(),
            Value(Value::Dictionary{{"k", "v"}}));
  EXPECT_FALSE(error);
  // None decodes: the bytes come back, validated by the compound's own sets.
  NKResponseObject raw = compound->responseObjectForResponse(reply(404, "image/png"), bytes("png"), &error);
  EXPECT_EQ(raw.value(), Value(*bytes("png")));
  EXPECT_EQ(error->code(), NKErrorBadServerResponse);
}

}  // namespace
