#pragma once
// Writes a body method's parameters as a property list
// ("application/x-plist; charset=utf-8"); other methods get the query
// string of the base class. A null anywhere in the parameters has no
// property-list form: the request then carries no body and *error says why.

#include "networking/NKHTTPRequestSerializer.h"

inline constexpr uint64_t NKPropertyListXMLFormat = 100;
inline constexpr uint64_t NKPropertyListBinaryFormat = 200;

class NKPropertyListRequestSerializer : public NKHTTPRequestSerializer {
 public:
  static std::shared_ptr<NKPropertyListRequestSerializer> serializer() {
    return serializerWithFormat(NKPropertyListXMLFormat, 0);
  }
  static std::shared_ptr<NKPropertyListRequestSerializer> serializerWithFormat(uint64_t format, uint64_t writeOptions);

  uint64_t format() const { return format_; }
  void setFormat(uint64_t format) { format_ = format; }
  uint64_t writeOptions() const { return writeOptions_; }
  void setWriteOptions(uint64_t options) { writeOptions_ = options; }

  plat::URLRequest requestBySerializingRequest(const plat::URLRequest& request, const plat::Value& parameters,
                                               plat::Error* error) override;

  std::shared_ptr<NKHTTPRequestSerializer> copy() const override;
  std::string className() const override { return "NKPropertyListRequestSerializer"; }
  void encodeWithCoder(std::map<std::string, plat::Value, std::less<>>& fields) const override;
  void initWithCoder(const std::map<std::string, plat::Value, std::less<>>& fields) override;

 private:
  uint64_t format_ = NKPropertyListXMLFormat;
  uint64_t writeOptions_ = 0;
};
