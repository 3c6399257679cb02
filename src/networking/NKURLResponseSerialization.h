#pragma once
// What response serializers share: the interface, the decoded object, the
// error domain and keys, and the two error helpers.

#include <memory>
#include <optional>
#include <string_view>

#include "foundation/Error.h"
#include "foundation/Value.h"
#include "foundation/XMLParser.h"
#include "graphics/Image.h"
#include "net/URLResponse.h"

inline constexpr const char* NKNetworkingErrorDomain = "NKNetworkingErrorDomain";
// The failing response, as a dictionary {"URL", "statusCode", "headers"}.
inline constexpr const char* NKNetworkingOperationFailingURLResponseErrorKey =
    "NKNetworkingOperationFailingURLResponseErrorKey";
inline constexpr int64_t NKErrorBadServerResponse = -1011;
inline constexpr int64_t NKErrorCannotDecodeContentData = -1016;
// Errors of the JSON and property-list parsers.
inline constexpr const char* NKParserErrorDomain = "NSCocoaErrorDomain";
inline constexpr int64_t NKParserErrorCode = 3840;

// A decoded body: nothing, a value (bytes, JSON, property list), an XML
// parser made over the body and not yet run, or an image.
class NKResponseObject {
 public:
  NKResponseObject() = default;
  NKResponseObject(plat::Value value) : value_(std::move(value)), kind_(Kind::Value) {}
  NKResponseObject(std::shared_ptr<plat::XMLParser> parser)
      : parser_(std::move(parser)), kind_(parser_ ? Kind::XMLParser : Kind::None) {}
  NKResponseObject(plat::Image image) : image_(std::move(image)), kind_(image_ ? Kind::Image : Kind::None) {}

  explicit operator bool() const { return kind_ != Kind::None; }
  bool isValue() const { return kind_ == Kind::Value; }
  const plat::Value& value() const { return value_; }
  const std::shared_ptr<plat::XMLParser>& xmlParser() const { return parser_; }
  bool isImage() const { return kind_ == Kind::Image; }
  const plat::Image& image() const { return image_; }

 private:
  enum class Kind { None, Value, XMLParser, Image };
  plat::Value value_;
  std::shared_ptr<plat::XMLParser> parser_;
  plat::Image image_;
  Kind kind_ = Kind::None;
};

class NKURLResponseSerialization {
 public:
  virtual ~NKURLResponseSerialization() = default;
  // The decoded body or nothing; an error, when there is one, goes to *error.
  // `response` may be absent or not HTTP, `data` absent.
  virtual NKResponseObject responseObjectForResponse(const std::optional<plat::URLResponse>& response,
                                                     const std::optional<plat::Value::Data>& data,
                                                     std::optional<plat::Error>* error) = 0;
};

// The error with `underlying` under its underlying-error key, unless it has
// one already; `underlying` alone when there is no error.
std::optional<plat::Error> NKMergeUnderlyingError(const std::optional<plat::Error>& error,
                                                  const std::optional<plat::Error>& underlying);
// True when the error, or one beneath it, is the domain's -1016.
bool NKErrorChainHasCode(const std::optional<plat::Error>& error, std::string_view domain);
