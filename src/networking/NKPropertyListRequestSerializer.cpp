/*
 * Turns request parameters into property-list bytes through the base class's serializeBody, which
 * gets the content type and a callback that produces the body. The format and write options are
 * plain fields that the factory sets, copy passes on and the coder methods store and restore after
 * the base class has handled its own.
 */
#include "networking/NKPropertyListRequestSerializer.h"

#include "foundation/PropertyList.h"

namespace {

constexpr const char* kPropertyListErrorDomain = "NKPropertyListRequestSerializerErrorDomain";
constexpr int64_t kPropertyListWriteInvalid = 3851;

}  // namespace

std::shared_ptr<NKPropertyListRequestSerializer> NKPropertyListRequestSerializer::serializerWithFormat(
    uint64_t format, uint64_t writeOptions) {
  auto serializer = std::make_shared<NKPropertyListRequestSerializer>();
  serializer->setFormat(format);
  serializer->setWriteOptions(writeOptions);
  return serializer;
}

plat::URLRequest NKPropertyListRequestSerializer::requestBySerializingRequest(const plat::URLRequest& request,
                                                                              const plat::Value& parameters,
                                                                              plat::Error* error) {
  // The callback reports failure by filling *failure and returning nullopt. It captures by
  // reference, so it must not outlive this call.
  return serializeBody(request, parameters, error, "application/x-plist; charset=utf-8",
                       [&](plat::Error* failure) -> std::optional<std::string> {
                         std::string reason;
                         // Any format other than 200 is written as XML, so 100 and an unknown
                         // number such as 0 give the same result.
                         const auto format = format_ == NKPropertyListBinaryFormat ? plat::PropertyListFormat::Binary
                                                                                   : plat::PropertyListFormat::Xml;
                         std::string bytes = plat::propertyListBytes(parameters, format, &reason);
                         // No property list is zero bytes long, so an empty result is taken as the
                         // sign of failure.
                         if (bytes.empty()) {
                           *failure = plat::Error(kPropertyListErrorDomain, kPropertyListWriteInvalid,
                                                  plat::Value::Dictionary{{plat::kErrorDescriptionKey, reason}});
                           return std::nullopt;
                         }
                         return bytes;
                       });
}

std::shared_ptr<NKHTTPRequestSerializer> NKPropertyListRequestSerializer::copy() const {
  return serializerWithFormat(format_, writeOptions_);
}

void NKPropertyListRequestSerializer::encodeWithCoder(std::map<std::string, plat::Value, std::less<>>& fields) const {
  NKHTTPRequestSerializer::encodeWithCoder(fields);
  // Stored as signed; the cast back in initWithCoder restores the unsigned value, so 2^64 - 1
  // travels as -1.
  fields["format"] = plat::Value(static_cast<int64_t>(format_));
  fields["writeOptions"] = plat::Value(static_cast<int64_t>(writeOptions_));
}

void NKPropertyListRequestSerializer::initWithCoder(const std::map<std::string, plat::Value, std::less<>>& fields) {
  NKHTTPRequestSerializer::initWithCoder(fields);
  // A missing key leaves the field at its present value.
  if (auto it = fields.find("format"); it != fields.end()) format_ = static_cast<uint64_t>(it->second.integerValue());
  if (auto it = fields.find("writeOptions"); it != fields.end()) {
    writeOptions_ = static_cast<uint64_t>(it->second.integerValue());
  }
}
