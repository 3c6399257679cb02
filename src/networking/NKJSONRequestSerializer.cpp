/*
 * Writes request parameters as a JSON body after checking recursively that they have a JSON form.
 * The inherited serializeBody gets the content type and a callback, which returns the text, or
 * nothing together with a filled error. The writing options are the only setting added here, and
 * both copying and archiving carry them.
 */
#include "networking/NKJSONRequestSerializer.h"

#include <cmath>

#include "foundation/Json.h"

namespace {

constexpr int64_t kInvalidJSONObject = 3840;

// Why the value has no JSON form; empty when it has one.
std::string refusal(const plat::Value& value) {
  // Goes depth first and stops at the first refusal, whose text becomes the error's description:
  // an array of 1, NaN and a date reports the NaN.
  switch (value.type()) {
    case plat::Value::Type::Real:
      return std::isfinite(value.realValue()) ? std::string() : "JSON holds no infinite or NaN number";
    case plat::Value::Type::Data:
      return "JSON holds no bytes";
    case plat::Value::Type::Date:
      return "JSON holds no date";
    case plat::Value::Type::Array:
      for (const plat::Value& item : value.arrayValue()) {
        if (std::string why = refusal(item); !why.empty()) return why;
      }
      return {};
    case plat::Value::Type::Dictionary:
      for (const auto& [key, item] : value.dictionaryValue()) {
        if (std::string why = refusal(item); !why.empty()) return why;
      }
      return {};
    // Types not listed pass, so a new value type without a JSON form needs its own case.
    default:
      return {};
  }
}

}  // namespace

std::shared_ptr<NKJSONRequestSerializer> NKJSONRequestSerializer::serializerWithWritingOptions(uint64_t options) {
  auto serializer = std::make_shared<NKJSONRequestSerializer>();
  serializer->setWritingOptions(options);
  return serializer;
}

plat::URLRequest NKJSONRequestSerializer::requestBySerializingRequest(const plat::URLRequest& request,
                                                                      const plat::Value& parameters,
                                                                      plat::Error* error) {
  return serializeBody(request, parameters, error, "application/json; charset=utf-8",
                       [&](plat::Error* failure) -> std::optional<std::string> {
                         if (std::string why = refusal(parameters); !why.empty()) {
                           *failure = plat::Error(NKJSONRequestSerializerErrorDomain, kInvalidJSONObject,
                                                  plat::Value::Dictionary{{plat::kErrorDescriptionKey, why}});
                           return std::nullopt;
                         }
                         // Only the pretty-printing bit has an effect here; other bits are kept
                         // and archived but change nothing in the text.
                         return plat::toJson(parameters, (writingOptions_ & kWritingPrettyPrinted) != 0);
                       });
}

std::shared_ptr<NKHTTPRequestSerializer> NKJSONRequestSerializer::copy() const {
  // Starts from a fresh serializer, so settings other than the writing options are at their
  // defaults in the copy.
  return serializerWithWritingOptions(writingOptions_);
}

void NKJSONRequestSerializer::encodeWithCoder(std::map<std::string, plat::Value, std::less<>>& fields) const {
  NKHTTPRequestSerializer::encodeWithCoder(fields);
  // Cast to signed for storage and back when decoding, so options with the top bit set are
  // archived as a negative number and return unchanged.
  fields["writingOptions"] = plat::Value(static_cast<int64_t>(writingOptions_));
}

void NKJSONRequestSerializer::initWithCoder(const std::map<std::string, plat::Value, std::less<>>& fields) {
  NKHTTPRequestSerializer::initWithCoder(fields);
  if (auto it = fields.find("writingOptions"); it != fields.end()) {
    writingOptions_ = static_cast<uint64_t>(it->second.integerValue());
  }
}
