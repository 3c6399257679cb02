/*
 * Builds outgoing requests from a method, a URL and a tree of parameters. requestWithMethod()
 * applies the connection settings and passes on to requestBySerializingRequest(), which adds the
 * default headers and writes the flattened, percent-escaped parameters into the URL or the body,
 * depending on the method. serializeBody() gives other body formats the same frame around a writer
 * callback, and the multipart path starts from a request without parameters and adds them as form
 * parts. The rest archives headers and query style, and writes a streamed body to a file in the
 * background.
 */
#include "networking/NKHTTPRequestSerializer.h"

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "networking/NKJSONRequestSerializer.h"
#include "networking/NKPropertyListRequestSerializer.h"
#include "networking/NKStreamingMultipartFormData.h"
#include "foundation/Bundle.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Json.h"
#include "foundation/Locale.h"
#include "foundation/OutputStream.h"
#include "foundation/TextEncoding.h"
#include "net/URLError.h"
#include "sys/Device.h"
#include "sys/SystemFacts.h"

namespace {

bool isUTF8(std::string_view encoding) {
  std::string lower(encoding);
  // The cast to unsigned char is needed because tolower() is undefined for negative values other
  // than EOF.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "utf-8" || lower == "utf8";
}

// Text in the named character set; nullopt when it cannot be represented.
std::optional<std::string> encoded(std::string_view text, std::string_view encoding) {
  if (isUTF8(encoding)) return std::string(text);
  return plat::encodeText(text, encoding);
}

std::string escape(std::string_view text, std::string_view encoding, bool keepBrackets) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Text the character set cannot hold is escaped from its original bytes, so the parameter is not
  // lost.
  const std::string bytes = encoded(text, encoding).value_or(std::string(text));
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    // Works byte by byte on the encoded text: "é" gives %C3%A9 in UTF-8 but %E9 in Latin-1, where
    // 0xE9 >> 4 is 14 (E) and 0xE9 & 15 is 9. A space becomes %20, not "+". Field names keep their
    // brackets, so "a[b]" still reads as nesting, while a bracket in a value is escaped and cannot
    // be taken for it.
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || (keepBrackets && (c == '[' || c == ']'))) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Plain byte order: "B" sorts before "a", and "item10" before "item2".
bool byDescription(const std::string& a, const std::string& b) { return a < b; }

std::string asciiUserAgent(const std::string& text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return text;
  UErrorCode status = U_ZERO_ERROR;
  // Brings the text to Latin letters, strips accents, then drops what is still not ASCII: "Café"
  // becomes "Cafe". When ICU cannot build the transform the text is returned unchanged, so the
  // result may still hold other characters.
  std::unique_ptr<icu::Transliterator> transform(
      icu::Transliterator::createInstance("Any-Latin; Latin-ASCII; [:^ASCII:] Remove", UTRANS_FORWARD, status));
  if (U_FAILURE(status) || !transform) return text;
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
  transform->transliterate(unicode);
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

}  // namespace

std::string NKDescription(const plat::Value& value) {
  switch (value.type()) {
    case plat::Value::Type::String:
      return value.stringValue();
    case plat::Value::Type::Integer:
      return std::to_string(value.integerValue());
    case plat::Value::Type::Bool:
      return value.boolValue() ? "1" : "0";
    case plat::Value::Type::Real: {
      char text[32];
      // 15 significant digits hide binary rounding, so 0.1 + 0.2 prints as 0.3, while 1e20 prints
      // as 1e+20. The longest number, with sign and three-digit exponent, takes 22 characters and
      // fits.
      std::snprintf(text, sizeof text, "%.15g", value.realValue());
      return text;
    }
    case plat::Value::Type::Null:
      return "<null>";
    default:
      return plat::toJson(value);
  }
}

std::string NKEscapeQueryStringField(std::string_view text, std::string_view encoding) {
  return escape(text, encoding, true);
}

std::string NKEscapeQueryStringValue(std::string_view text, std::string_view encoding) {
  return escape(text, encoding, false);
}

std::string NKQueryStringPair::URLEncodedStringValueWithEncoding(std::string_view encoding) const {
  std::string text = NKEscapeQueryStringField(NKDescription(field), encoding);
  // A null value gives the bare field, "a", while an empty string gives "a=".
  if (value.isNull()) return text;
  return text + "=" + NKEscapeQueryStringValue(NKDescription(value), encoding);
}

// Walks the tree depth first and builds a pair's field from the path to it: {"b": [1, 2], "a":
// {"x": 3}} gives a[x]=3, b[]=1, b[]=2. A null key marks the top level, where a name stands
// without brackets. An empty dictionary or array adds no pair, so its key disappears.
std::vector<NKQueryStringPair> NKFlattenQueryParameters(const plat::Value& key, const plat::Value& value) {
  std::vector<NKQueryStringPair> pairs;
  auto append = [&pairs](std::vector<NKQueryStringPair> more) {
    pairs.insert(pairs.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  };
  if (value.isDictionary()) {
    std::vector<std::string> keys;
    for (const auto& [nested, item] : value.dictionaryValue()) keys.push_back(nested);
    // Sorted, so equal parameters give the same query text each time.
    std::sort(keys.begin(), keys.end(), byDescription);
    for (const std::string& nested : keys) {
      const plat::Value field =
          key.isNull() ? plat::Value(nested) : plat::Value(NKDescription(key) + "[" + nested + "]");
      append(NKFlattenQueryParameters(field, value[nested]));
    }
  } else if (value.isArray()) {
    for (const plat::Value& item : value.arrayValue()) {
      append(NKFlattenQueryParameters(plat::Value(NKDescription(key) + "[]"), item));
    }
  } else {
    pairs.push_back({key, value});
  }
  return pairs;
}

// encodesParametersInURI() upper-cases the method before the lookup, so names added to this set
// must be in upper case.
NKHTTPRequestSerializer::NKHTTPRequestSerializer() : HTTPMethodsEncodingParametersInURI{"GET", "HEAD", "DELETE"} {
  headers_.set("Accept-Language", acceptLanguage(plat::preferredLanguages()));
  plat::Bundle& bundle = plat::Bundle::mainBundle();
  std::string executable = bundle.objectForInfoDictionaryKey("CFBundleExecutable").stringValue();
  if (executable.empty()) executable = bundle.bundleIdentifier();
  // This machine stands in for the device: its architecture as the model,
  // the kernel release as the system version, and a screen scale of 1.
  headers_.set("User-Agent",
               userAgent(executable, bundle.objectForInfoDictionaryKey("CFBundleVersion").stringValue(),
                         plat::machineIdentifier(), plat::systemStringValue("kern.osrelease").value_or(""), 1.0));
}

NKHTTPRequestSerializer::~NKHTTPRequestSerializer() = default;

std::shared_ptr<NKHTTPRequestSerializer> NKHTTPRequestSerializer::serializer() {
  return std::make_shared<NKHTTPRequestSerializer>();
}

std::string NKHTTPRequestSerializer::acceptLanguage(const std::vector<std::string>& languages) {
  std::string text;
  for (size_t i = 0; i < languages.size(); ++i) {
    // The weight falls by 0.1 per language and is printed with one digit: {"en", "de"} gives
    // "en;q=1, de;q=0.9". The sixth entry reaches 0.5 and ends the loop, so the header holds at
    // most six languages; an empty list gives an empty string.
    const float product = static_cast<float>(i) * 0.1f;
    const float q = 1.0f - product;
    char entry[64];
    std::snprintf(entry, sizeof entry, "%0.1g", static_cast<double>(q));
    if (!text.empty()) text += ", ";
    text += languages[i] + ";q=" + entry;
    if (q <= 0.5f) break;
  }
  return text;
}

std::string NKHTTPRequestSerializer::userAgent(const std::string& executable, const std::string& version,
                                               const std::string& model, const std::string& systemVersion,
                                               double scale) {
  char scaleText[32];
  std::snprintf(scaleText, sizeof scaleText, "%0.2f", scale);
  return asciiUserAgent(executable + "/" + version + " (" + model + "; iOS " + systemVersion + "; Scale/" + scaleText +
                        ")");
}

void NKHTTPRequestSerializer::setValue(std::optional<std::string> value, std::string_view field) {
  // No value removes the header, whereas an empty string sets an empty one.
  if (value) {
    headers_.set(field, std::move(*value));
  } else {
    headers_.remove(field);
  }
}

void NKHTTPRequestSerializer::setAuthorizationHeaderFieldWithUsername(std::string_view user,
                                                                      std::string_view password) {
  // Servers split the pair at the first colon, so the user name must not contain one; the password
  // may. This and the token setter write the same header, so the later call wins.
  const std::string credentials = std::string(user) + ":" + std::string(password);
  headers_.set("Authorization",
               "Basic " + plat::base64String(plat::Value::Data(credentials.begin(), credentials.end())));
}

void NKHTTPRequestSerializer::setAuthorizationHeaderFieldWithToken(std::string_view token) {
  headers_.set("Authorization", "Token token=\"" + std::string(token) + "\"");
}

void NKHTTPRequestSerializer::clearAuthorizationHeader() { headers_.remove("Authorization"); }

void NKHTTPRequestSerializer::setQueryStringSerializationWithStyle(uint64_t style) {
  style_ = style;
  // requestBySerializingRequest() asks the block first, so the style takes effect once the block
  // is gone. Setting an empty block has the same result.
  queryBlock_ = nullptr;
}

void NKHTTPRequestSerializer::setQueryStringSerializationWithBlock(QueryStringSerializationBlock block) {
  queryBlock_ = std::move(block);
}

plat::URLRequest NKHTTPRequestSerializer::requestWithMethod(std::string method, std::string URLString,
                                                            const plat::Value& parameters, plat::Error* error) {
  plat::URLRequest request(std::move(URLString), timeoutInterval_);
  request.setHTTPMethod(std::move(method));
  request.setAllowsCellularAccess(allowsCellularAccess_);
  request.setCachePolicy(cachePolicy_);
  request.setHTTPShouldHandleCookies(shouldHandleCookies_);
  request.setHTTPShouldUsePipelining(shouldUsePipelining_);
  request.setNetworkServiceType(networkServiceType_);
  // A request comes back even when serializing failed, so a caller has to look at *error before
  // sending it.
  return requestBySerializingRequest(request, parameters, error);
}

void NKHTTPRequestSerializer::addDefaultHeaders(plat::URLRequest& request, const plat::URLRequest& given) const {
  for (const auto& [name, value] : headers_.fields()) {
    // Tested against the given request: a header set there wins over the default of the same name.
    if (!given.valueForHTTPHeaderField(name)) request.setValue(value, name);
  }
}

bool NKHTTPRequestSerializer::encodesParametersInURI(const std::string& method) const {
  std::string upper = method;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return HTTPMethodsEncodingParametersInURI.count(upper) > 0;
}

plat::URLRequest NKHTTPRequestSerializer::requestBySerializingRequest(const plat::URLRequest& given,
                                                                      const plat::Value& parameters,
                                                                      plat::Error* error) {
  plat::URLRequest request = given;
  addDefaultHeaders(request, given);
  if (parameters.isNull()) return request;

  std::optional<std::string> query;
  if (queryBlock_) {
    // The block sees the request before default headers were added, and its text is used as it is,
    // so it must do its own escaping.
    query = queryBlock_(given, parameters, error);
  } else if (style_ == 0) {
    std::string text;
    for (const NKQueryStringPair& pair : NKFlattenQueryParameters(plat::Value(), parameters)) {
      if (!text.empty()) text += '&';
      text += pair.URLEncodedStringValueWithEncoding(stringEncoding_);
    }
    query = std::move(text);
  }

  if (encodesParametersInURI(request.httpMethod())) {
    // Without query text the URL stays as it is.
    if (query) {
      const std::string& url = request.url();
      // The query has to go before the fragment: "/a?x=1#top" with "y=2" gives "/a?x=1&y=2#top".
      // The search for "?" stops at "#" because in "/a#b?c" the question mark belongs to the
      // fragment; the result there is "/a?y=2#b?c".
      const size_t end = url.find('#');
      const bool hasQuery = url.substr(0, end).find('?') != std::string::npos;
      std::string fragment = end == std::string::npos ? std::string() : url.substr(end);
      request.setURL(url.substr(0, end) + (hasQuery ? "&" : "?") + *query + fragment);
    }
    return request;
  }
  // A type set by the caller or among the default headers stays; otherwise the charset named is
  // the one the parameters were escaped in.
  if (!request.valueForHTTPHeaderField("Content-Type")) {
    std::string charset = stringEncoding_;
    for (char& c : charset) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    request.setValue("application/x-www-form-urlencoded; charset=" + charset, "Content-Type");
  }
  // The escaped text is ASCII in every character set we write.
  request.setHTTPBody(query.value_or(std::string()));
  return request;
}

std::shared_ptr<NKHTTPRequestSerializer> NKHTTPRequestSerializer::copy() const {
  auto copy = std::make_shared<NKHTTPRequestSerializer>();
  // Replaces the headers the constructor made, so a default removed from the source does not come
  // back in the copy.
  copy->headers_ = headers_;
  copy->style_ = style_;
  copy->queryBlock_ = queryBlock_;
  return copy;
}

void NKHTTPRequestSerializer::encodeWithCoder(std::map<std::string, plat::Value, std::less<>>& fields) const {
  plat::Value::Dictionary headers;
  for (const auto& [name, value] : headers_.fields()) headers[name] = value;
  fields["mutableHTTPRequestHeaders"] = plat::Value(std::move(headers));
  // The cast to a signed value is undone in initWithCoder(). A query block is a function and is
  // not archived.
  fields["queryStringSerializationStyle"] = plat::Value(static_cast<int64_t>(style_));
}

void NKHTTPRequestSerializer::initWithCoder(const std::map<std::string, plat::Value, std::less<>>& fields) {
  // A missing entry, or one of another type, leaves the constructor's headers in place; a
  // dictionary replaces them whole.
  if (auto it = fields.find("mutableHTTPRequestHeaders"); it != fields.end() && it->second.isDictionary()) {
    headers_ = plat::HTTPHeaders();
    for (const auto& [name, value] : it->second.dictionaryValue()) headers_.set(name, value.stringValue());
  }
  if (auto it = fields.find("queryStringSerializationStyle"); it != fields.end()) {
    style_ = static_cast<uint64_t>(it->second.integerValue());
  }
}

plat::ArchivedObject NKHTTPRequestSerializer::archivedObject() const {
  plat::ArchivedObject object{className(), {}};
  encodeWithCoder(object.fields);
  return object;
}

std::shared_ptr<NKHTTPRequestSerializer> NKHTTPRequestSerializer::fromArchivedObject(
    const plat::ArchivedObject& object) {
  // The class name has to match what archivedObject() wrote; a further subclass needs its own
  // branch here, or its archives decode to null.
  std::shared_ptr<NKHTTPRequestSerializer> serializer;
  if (object.className == "NKHTTPRequestSerializer") {
    serializer = std::make_shared<NKHTTPRequestSerializer>();
  } else if (object.className == "NKJSONRequestSerializer") {
    serializer = std::make_shared<NKJSONRequestSerializer>();
  } else if (object.className == "NKPropertyListRequestSerializer") {
    serializer = std::make_shared<NKPropertyListRequestSerializer>();
  } else {
    return nullptr;
  }
  serializer->initWithCoder(object.fields);
  return serializer;
}

namespace {

// Lets a ready map of fields be written as a keyed object. A subclass names
// NKHTTPRequestSerializer behind itself, the one class decodeObject() asks for.
struct ArchivedRequestSerializer : plat::KeyedArchiver::Encodable {
  explicit ArchivedRequestSerializer(plat::ArchivedObject object) : object(std::move(object)) {}
  std::vector<std::string> archiveClassChain() const override {
    if (object.className == "NKHTTPRequestSerializer") return {object.className};
    return {object.className, "NKHTTPRequestSerializer"};
  }
  void encodeWithArchiver(plat::KeyedArchiver::ObjectEncoder& encoder) const override {
    for (const auto& [key, value] : object.fields) encoder.encodeValue(key, value);
  }
  plat::ArchivedObject object;
};

}  // namespace

void NKHTTPRequestSerializer::encodeAsObject(plat::KeyedArchiver::ObjectEncoder& encoder, std::string key) const {
  encoder.encodeObject(std::move(key), ArchivedRequestSerializer(archivedObject()));
}

std::shared_ptr<NKHTTPRequestSerializer> NKHTTPRequestSerializer::decodeObject(
    const plat::KeyedUnarchiver::ObjectDecoder& decoder, std::string_view key, bool* damaged) {
  // An absent key returns null without touching the flag; an entry that cannot be rebuilt returns
  // null and sets it. The flag is not reset here, so the caller has to start it at false.
  if (!decoder.containsValueForKey(key)) return nullptr;
  auto item = decoder.decodeItemOfClasses(key, {"NKHTTPRequestSerializer"});
  const auto* object = item ? std::get_if<plat::KeyedUnarchiver::ObjectDecoder>(&*item) : nullptr;
  std::shared_ptr<NKHTTPRequestSerializer> serializer;
  if (object) {
    plat::ArchivedObject archived{object->className(), {}};
    for (const std::string& field : object->keys()) {
      // A field that does not decode as a value is skipped, and initWithCoder() then treats it as
      // missing.
      if (auto value = object->decodeValue(field)) archived.fields.emplace(field, std::move(*value));
    }
    serializer = fromArchivedObject(archived);
  }
  if (!serializer && damaged) *damaged = true;
  return serializer;
}

plat::URLRequest NKHTTPRequestSerializer::serializeBody(
    const plat::URLRequest& given, const plat::Value& parameters, plat::Error* error, const char* contentType,
    const std::function<std::optional<std::string>(plat::Error*)>& write) {
  if (encodesParametersInURI(given.httpMethod())) {
    // The qualified call goes to this class's own version; an unqualified one could lead back into
    // an override that called serializeBody() and never end.
    return NKHTTPRequestSerializer::requestBySerializingRequest(given, parameters, error);
  }
  plat::URLRequest request = given;
  addDefaultHeaders(request, given);
  if (parameters.isNull()) return request;
  if (!request.valueForHTTPHeaderField("Content-Type")) request.setValue(contentType, "Content-Type");
  // The writer gets its own error object, so it can report even when the caller passed null, and
  // the caller's is written on failure alone. After a failure the request is still returned, with
  // its content type but without a new body.
  plat::Error failure;
  if (std::optional<std::string> body = write(&failure)) {
    request.setHTTPBody(std::move(*body));
  } else if (error) {
    *error = std::move(failure);
  }
  return request;
}

std::optional<plat::URLRequest> NKHTTPRequestSerializer::multipartFormRequestWithMethod(std::string method,
                                                                                        std::string URLString,
                                                                                        const plat::Value& parameters,
                                                                                        const MultipartBlock& block,
                                                                                        plat::Error* error) {
  // Built with null parameters, so they end up neither in the URL nor in a form body; they become
  // parts below.
  NKStreamingMultipartFormData form(requestWithMethod(std::move(method), std::move(URLString), plat::Value(), error));
  if (!parameters.isNull()) {
    for (const NKQueryStringPair& pair : NKFlattenQueryParameters(plat::Value(), parameters)) {
      // Data goes in as raw bytes and null as an empty part. Text is converted to the serializer's
      // character set; if that fails, the pair gets no part.
      std::optional<std::string> bytes;
      if (pair.value.isData()) {
        bytes = std::string(pair.value.dataValue().begin(), pair.value.dataValue().end());
      } else if (pair.value.isNull()) {
        bytes = std::string();
      } else {
        bytes = encoded(NKDescription(pair.value), stringEncoding_);
      }
      if (bytes) form.appendPartWithFormData(std::move(*bytes), NKDescription(pair.field));
    }
  }
  if (block) block(form);
  // The form keeps the error of a refused part, so one check after the block covers the parameters
  // and the block's own parts.
  if (form.error()) {
    if (error) *error = *form.error();
    return std::nullopt;
  }
  return form.requestByFinalizingMultipartFormData();
}

namespace {

// Copies the body into the file; every byte read is written, however few
// bytes each write takes. A sink that has no space while bytes are left
// fails the copy (ENOSPC unless it names its error): the file would be cut.
std::optional<plat::Error> copyBody(plat::InputStream& body, plat::OutputStream& output) {
  uint8_t buffer[1024];
  while (body.hasBytesAvailable()) {
    const long got = body.read(buffer, sizeof buffer);
    // A stream error counts even when bytes came with it: a body cut short must not pass as
    // complete.
    if (got < 0 || body.streamError()) {
      return body.streamError().value_or(plat::makeURLError(plat::kURLErrorUnknown, {}, "The body could not be read"));
    }
    // Zero bytes is the end of the body, even though hasBytesAvailable() had said there was more.
    if (got == 0) return output.streamError();
    // A write may take part of the chunk: of 1000 bytes read, a first write of 600 leaves 400,
    // sent from buffer + 600.
    for (long done = 0; done < got;) {
      if (!output.hasSpaceAvailable()) {
        return output.streamError().value_or(plat::Error(
            plat::kPOSIXErrorDomain, ENOSPC,
            plat::Value::Dictionary{{plat::kErrorDescriptionKey, "The body file has no space for the rest of the body"}}));
      }
      const long put = output.write(buffer + done, static_cast<size_t>(got - done));
      // Zero counts as failure too, or the loop would spin without progress.
      if (put <= 0) {
        return output.streamError().value_or(
            plat::makeURLError(plat::kURLErrorUnknown, {}, "The output stream took no more bytes"));
      }
      done += put;
    }
  }
  return output.streamError();
}

}  // namespace

plat::URLRequest NKHTTPRequestSerializer::requestWithMultipartFormRequest(const plat::URLRequest& request,
                                                                          const std::string& path,
                                                                          CompletionHandler completion) {
  plat::URLRequest copy = request;
  std::shared_ptr<plat::InputStream> body = request.httpBodyStream();
  // Without a body stream no file is made and completion is not called, so a caller must not wait
  // for it.
  if (!body) return copy;
  // writeBody() uses the stream up, so the returned request goes without it. The method returns
  // without waiting for the file; completion tells when the copy has ended.
  copy.setHTTPBodyStream(nullptr);
  writeBody(std::move(body), plat::OutputStream::toFile(path, false), std::move(completion));
  return copy;
}

void NKHTTPRequestSerializer::writeBody(std::shared_ptr<plat::InputStream> body,
                                        std::shared_ptr<plat::OutputStream> output, CompletionHandler completion) {
  plat::DispatchQueue::global().async([body = std::move(body), output = std::move(output), completion = std::move(completion)] {
    output->open();
    body->open();
    std::optional<plat::Error> error = copyBody(*body, *output);
    output->close();
    body->close();
    // Posted after both streams are closed, so the file is no longer being written when completion
    // runs; an error without a value means success.
    if (completion) plat::DispatchQueue::main().async([completion, error] { completion(error); });
  });
}
