#pragma once
// The HTTP request serializer: default header fields (languages, user agent,
// authorization), transport options, and the parameters as a sorted,
// escaped query or a form body. The JSON and property-list serializers
// derive from it; it also builds streamed multipart requests.
//
// Use from one thread at a time; configure before building requests.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "networking/NKURLRequestSerialization.h"
#include "foundation/KeyedArchive.h"
#include "net/HTTPHeaders.h"

class NKStreamingMultipartFormData;
namespace plat {
class OutputStream;
}

// One flattened parameter: field and value as given (null value: the field alone).
struct NKQueryStringPair {
  plat::Value field;
  plat::Value value;
  // "field=value", both escaped in the named character set.
  std::string URLEncodedStringValueWithEncoding(std::string_view encoding) const;
};

// Nested dictionaries and arrays as "a[b]" and "a[]" pairs; dictionary keys
// in byte order of their text forms, array elements in their own order.
std::vector<NKQueryStringPair> NKFlattenQueryParameters(const plat::Value& key, const plat::Value& value);
// Percent-escapes all but ASCII letters, digits, "-_.~" and, in a field, "[]".
std::string NKEscapeQueryStringField(std::string_view text, std::string_view encoding);
std::string NKEscapeQueryStringValue(std::string_view text, std::string_view encoding);
// The text form of a value: a string itself, a number in decimal.
std::string NKDescription(const plat::Value& value);

class NKHTTPRequestSerializer : public NKURLRequestSerialization {
 public:
  using QueryStringSerializationBlock =
      std::function<std::optional<std::string>(const plat::URLRequest&, const plat::Value&, plat::Error*)>;
  using MultipartBlock = std::function<void(NKStreamingMultipartFormData&)>;
  using CompletionHandler = std::function<void(const std::optional<plat::Error>&)>;

  NKHTTPRequestSerializer();
  ~NKHTTPRequestSerializer() override;
  static std::shared_ptr<NKHTTPRequestSerializer> serializer();

  // The character set of query text and form bodies, by IANA name.
  const std::string& stringEncoding() const { return stringEncoding_; }
  void setStringEncoding(std::string name) { stringEncoding_ = std::move(name); }

  bool allowsCellularAccess() const { return allowsCellularAccess_; }
  void setAllowsCellularAccess(bool on) { allowsCellularAccess_ = on; }
  uint64_t cachePolicy() const { return cachePolicy_; }
  void setCachePolicy(uint64_t policy) { cachePolicy_ = policy; }
  bool HTTPShouldHandleCookies() const { return shouldHandleCookies_; }
  void setHTTPShouldHandleCookies(bool on) { shouldHandleCookies_ = on; }
  bool HTTPShouldUsePipelining() const { return shouldUsePipelining_; }
  void setHTTPShouldUsePipelining(bool on) { shouldUsePipelining_ = on; }
  uint64_t networkServiceType() const { return networkServiceType_; }
  void setNetworkServiceType(uint64_t type) { networkServiceType_ = type; }
  double timeoutInterval() const { return timeoutInterval_; }
  void setTimeoutInterval(double seconds) { timeoutInterval_ = seconds; }

  const plat::HTTPHeaders& HTTPRequestHeaders() const { return headers_; }
  // Nullopt removes the field.
  void setValue(std::optional<std::string> value, std::string_view field);
  void setAuthorizationHeaderFieldWithUsername(std::string_view user, std::string_view password);
  void setAuthorizationHeaderFieldWithToken(std::string_view token);
  void clearAuthorizationHeader();

  // Upper-case method names whose parameters go into the URL.
  std::set<std::string> HTTPMethodsEncodingParametersInURI;

  uint64_t queryStringSerializationStyle() const { return style_; }
  // Drops a custom block.
  void setQueryStringSerializationWithStyle(uint64_t style);
  // Takes precedence over the style.
  void setQueryStringSerializationWithBlock(QueryStringSerializationBlock block);

  plat::URLRequest requestWithMethod(std::string method, std::string URLString, const plat::Value& parameters,
                                     plat::Error* error = nullptr);
  plat::URLRequest requestBySerializingRequest(const plat::URLRequest& request, const plat::Value& parameters,
                                               plat::Error* error) override;

  // A request whose body is streamed: the parameters as form parts, then
  // what the block appends. Nullopt, with *error, when a part is refused.
  std::optional<plat::URLRequest> multipartFormRequestWithMethod(std::string method, std::string URLString,
                                                                 const plat::Value& parameters,
                                                                 const MultipartBlock& block,
                                                                 plat::Error* error = nullptr);
  // Writes the request's body stream to the file on a worker and returns
  // the request without it; the handler runs on the main queue afterwards.
  plat::URLRequest requestWithMultipartFormRequest(const plat::URLRequest& request, const std::string& path,
                                                   CompletionHandler completion);
  // The same copy into any output stream (a test's, or a slow one).
  static void writeBody(std::shared_ptr<plat::InputStream> body, std::shared_ptr<plat::OutputStream> output,
                        CompletionHandler completion);

  // A new serializer of the same class with the defaults, the headers, the
  // query style and the custom block of this one.
  virtual std::shared_ptr<NKHTTPRequestSerializer> copy() const;
  // Archived: the headers and the query style (and a subclass's options).
  virtual std::string className() const { return "NKHTTPRequestSerializer"; }
  virtual void encodeWithCoder(std::map<std::string, plat::Value, std::less<>>& fields) const;
  virtual void initWithCoder(const std::map<std::string, plat::Value, std::less<>>& fields);
  plat::ArchivedObject archivedObject() const;
  // A serializer of the archived class; null for a class that is none.
  static std::shared_ptr<NKHTTPRequestSerializer> fromArchivedObject(const plat::ArchivedObject& object);
  // The serializer as an object entry of a larger archive, and back. Under
  // secure coding the entry must be a request serializer; an absent entry
  // gives null, a damaged or refused one null with *damaged set.
  void encodeAsObject(plat::KeyedArchiver::ObjectEncoder& encoder, std::string key) const;
  static std::shared_ptr<NKHTTPRequestSerializer> decodeObject(const plat::KeyedUnarchiver::ObjectDecoder& decoder,
                                                               std::string_view key, bool* damaged);

  // "name/version (model; iOS system; Scale/scale)", made ASCII when it is
  // not. The default header uses the bundle's and this machine's facts.
  static std::string userAgent(const std::string& executable, const std::string& version, const std::string& model,
                               const std::string& systemVersion, double scale);
  // "en;q=1, fr;q=0.9": at most six languages, the last with q=0.5.
  static std::string acceptLanguage(const std::vector<std::string>& languages);

 protected:
  // The default fields the request does not carry yet, in any letter case.
  void addDefaultHeaders(plat::URLRequest& request, const plat::URLRequest& given) const;
  bool encodesParametersInURI(const std::string& method) const;
  // A structured body: methods with parameters in the URL go through the
  // query string; otherwise the default fields, the content type unless the
  // request has one, and the bytes write() makes (none when it fails).
  plat::URLRequest serializeBody(const plat::URLRequest& given, const plat::Value& parameters, plat::Error* error,
                                 const char* contentType,
                                 const std::function<std::optional<std::string>(plat::Error*)>& write);

 private:
  std::string stringEncoding_ = "utf-8";
  bool allowsCellularAccess_ = true;
  uint64_t cachePolicy_ = 0;
  bool shouldHandleCookies_ = true;
  bool shouldUsePipelining_ = false;
  uint64_t networkServiceType_ = 0;
  double timeoutInterval_ = 60;
  plat::HTTPHeaders headers_;
  uint64_t style_ = 0;
  QueryStringSerializationBlock queryBlock_;
};
