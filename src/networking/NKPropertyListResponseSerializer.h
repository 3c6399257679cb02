/*
 * Adds the property-list step to the HTTP response serializer: the constructor sets the accepted
 * content type, responseObjectForResponse validates and decodes, and the other overrides carry the
 * two settings through copies and archives.
 */
#pragma once
// Decodes property-list bodies ("application/x-plist"), XML or binary.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "networking/NKHTTPResponseSerializer.h"

class NKPropertyListResponseSerializer : public NKHTTPResponseSerializer {
 public:
  // The XML property-list format's number.
  static constexpr uint64_t kXMLFormat = 100;

  static std::shared_ptr<NKPropertyListResponseSerializer> serializer() { return serializerWithFormat(kXMLFormat, 0); }
  static std::shared_ptr<NKPropertyListResponseSerializer> serializerWithFormat(uint64_t format, uint64_t readOptions);
  NKPropertyListResponseSerializer();

  // Kept for callers; decoding reads either format.
  uint64_t format() const { return format_; }
  void setFormat(uint64_t format) { format_ = format; }
  uint64_t readOptions() const { return readOptions_; }
  void setReadOptions(uint64_t options) { readOptions_ = options; }

  // Returns an empty object on failure or when there is no data; error may be null.
  NKResponseObject responseObjectForResponse(const std::optional<plat::URLResponse>& response,
                                             const std::optional<plat::Value::Data>& data,
                                             std::optional<plat::Error>* error) override;

  std::shared_ptr<NKHTTPResponseSerializer> copy() const override;
  std::vector<std::string> archiveClassChain() const override;
  void encodeWithArchiver(plat::KeyedArchiver::ObjectEncoder& encoder) const override;

 protected:
  // False when the base class refuses or a stored setting is not an integer.
  bool initWithCoder(const plat::KeyedUnarchiver::ObjectDecoder& decoder, int depth) override;

 private:
  // Zero holds until a setter or the decoder writes the field: serializer() gives 100, the bare
  // constructor leaves 0.
  uint64_t format_ = 0;
  uint64_t readOptions_ = 0;
};
