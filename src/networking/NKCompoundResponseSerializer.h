/*
 * Declares a response serializer that combines others and can itself be a member of another one,
 * since it has the same base class. Callers set the list through the factory or the setter, and
 * decoding walks it in that order.
 */
#pragma once
// Asks its serializers in turn; the first that decodes an object wins.

#include <memory>
#include <string>
#include <vector>

#include "networking/NKHTTPResponseSerializer.h"

class NKCompoundResponseSerializer : public NKHTTPResponseSerializer {
 public:
  static std::shared_ptr<NKCompoundResponseSerializer> compoundSerializerWithResponseSerializers(
      std::vector<std::shared_ptr<NKHTTPResponseSerializer>> serializers);
  NKCompoundResponseSerializer() { setAcceptableContentTypes(std::nullopt); }

  const std::vector<std::shared_ptr<NKHTTPResponseSerializer>>& responseSerializers() const { return serializers_; }
  // Replaces the whole list. Put the stricter serializers first, because a lenient one hides those
  // after it. Null entries are allowed and skipped when decoding.
  void setResponseSerializers(std::vector<std::shared_ptr<NKHTTPResponseSerializer>> serializers) {
    serializers_ = std::move(serializers);
  }

  NKResponseObject responseObjectForResponse(const std::optional<plat::URLResponse>& response,
                                             const std::optional<plat::Value::Data>& data,
                                             std::optional<plat::Error>* error) override;

  std::shared_ptr<NKHTTPResponseSerializer> copy() const override;
  std::vector<std::string> archiveClassChain() const override;
  void encodeWithArchiver(plat::KeyedArchiver::ObjectEncoder& encoder) const override;

 protected:
  bool initWithCoder(const plat::KeyedUnarchiver::ObjectDecoder& decoder, int depth) override;

 private:
  // Shared ownership: changing a serializer elsewhere also changes how this object decodes.
  std::vector<std::shared_ptr<NKHTTPResponseSerializer>> serializers_;
};
