#pragma once
// Writes a body method's parameters as JSON ("application/json;
// charset=utf-8"); other methods get the query string of the base class.
// Values JSON cannot hold (non-finite numbers, bytes, dates) are refused
// with an error and no body, never written as something else.

#include "networking/NKHTTPRequestSerializer.h"

inline constexpr const char* NKJSONRequestSerializerErrorDomain = "NKJSONRequestSerializerErrorDomain";

class NKJSONRequestSerializer : public NKHTTPRequestSerializer {
 public:
  // Option bit 1 writes indented text.
  static constexpr uint64_t kWritingPrettyPrinted = 1;

  static std::shared_ptr<NKJSONRequestSerializer> serializer() { return serializerWithWritingOptions(0); }
  static std::shared_ptr<NKJSONRequestSerializer> serializerWithWritingOptions(uint64_t options);

  uint64_t writingOptions() const { return writingOptions_; }
  void setWritingOptions(uint64_t options) { writingOptions_ = options; }

  plat::URLRequest requestBySerializingRequest(const plat::URLRequest& request, const plat::Value& parameters,
                                               plat::Error* error) override;

  // Keeps the writing options only; headers and query style are the defaults.
  std::shared_ptr<NKHTTPRequestSerializer> copy() const override;
  std::string className() const override { return "NKJSONRequestSerializer"; }
  void encodeWithCoder(std::map<std::string, plat::Value, std::less<>>& fields) const override;
  void initWithCoder(const std::map<std::string, plat::Value, std::less<>>& fields) override;

 private:
  uint64_t writingOptions_ = 0;
};
