#pragma once
// Decodes JSON bodies ("application/json", "text/json", "text/javascript").
//
// A body that fails only the status check is still decoded, so the caller
// gets an error page's contents with the error. The text is read in the
// response's character set when it names one we know, else in
// stringEncoding().

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "networking/NKHTTPResponseSerializer.h"

class NKJSONResponseSerializer : public NKHTTPResponseSerializer {
 public:
  static std::shared_ptr<NKJSONResponseSerializer> serializer() { return serializerWithReadingOptions(0); }
  static std::shared_ptr<NKJSONResponseSerializer> serializerWithReadingOptions(uint64_t options);
  NKJSONResponseSerializer();

  // Kept for callers that set it; values here carry no mutability.
  uint64_t readingOptions() const { return readingOptions_; }
  void setReadingOptions(uint64_t options) { readingOptions_ = options; }
  // Drops dictionary entries holding null, at any depth (array elements stay).
  bool removesKeysWithNullValues() const { return removesKeysWithNullValues_; }
  void setRemovesKeysWithNullValues(bool remove) { removesKeysWithNullValues_ = remove; }

  NKResponseObject responseObjectForResponse(const std::optional<plat::URLResponse>& response,
                                             const std::optional<plat::Value::Data>& data,
                                             std::optional<plat::Error>* error) override;

  std::shared_ptr<NKHTTPResponseSerializer> copy() const override;
  std::vector<std::string> archiveClassChain() const override;
  void encodeWithArchiver(plat::KeyedArchiver::ObjectEncoder& encoder) const override;

 protected:
  bool initWithCoder(const plat::KeyedUnarchiver::ObjectDecoder& decoder, int depth) override;

 private:
  uint64_t readingOptions_ = 0;
  bool removesKeysWithNullValues_ = false;
};

// The value with every null-valued dictionary entry removed, recursively.
plat::Value NKJSONObjectWithoutNullValues(const plat::Value& value);
