#pragma once
// The base response serializer: checks status code and content type, and
// hands the body on as bytes. Fields are set before the serializer is shared;
// decoding keeps no state, so one serializer serves several decoders at once.

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "networking/NKURLResponseSerialization.h"

class NKHTTPResponseSerializer : public NKURLResponseSerialization {
 public:
  static std::shared_ptr<NKHTTPResponseSerializer> serializer() { return std::make_shared<NKHTTPResponseSerializer>(); }
  NKHTTPResponseSerializer();

  // The fallback text encoding (a character-set name) of the decoders.
  const std::string& stringEncoding() const { return stringEncoding_; }
  void setStringEncoding(std::string name) { stringEncoding_ = std::move(name); }
  // 200 to 299 at first; nullopt accepts every code.
  const std::optional<std::set<int>>& acceptableStatusCodes() const { return acceptableStatusCodes_; }
  void setAcceptableStatusCodes(std::optional<std::set<int>> codes) { acceptableStatusCodes_ = std::move(codes); }
  // Nullopt accepts every MIME type.
  const std::optional<std::set<std::string>>& acceptableContentTypes() const { return acceptableContentTypes_; }
  void setAcceptableContentTypes(std::optional<std::set<std::string>> types) {
    acceptableContentTypes_ = std::move(types);
  }

  // True when the response passes (or is no HTTP response). On failure the
  // error, when it has one, goes to *error: a content-type failure of an
  // empty body has none.
  bool validateResponse(const std::optional<plat::URLResponse>& response,
                        const std::optional<plat::Value::Data>& data, std::optional<plat::Error>* error) const;

  NKResponseObject responseObjectForResponse(const std::optional<plat::URLResponse>& response,
                                             const std::optional<plat::Value::Data>& data,
                                             std::optional<plat::Error>* error) override;

 private:
  std::string stringEncoding_ = "UTF-8";
  std::optional<std::set<int>> acceptableStatusCodes_;
  std::optional<std::set<std::string>> acceptableContentTypes_;
};
