#pragma once
// The base response serializer: checks status code and content type, and
// hands the body on as bytes. Fields are set before the serializer is shared;
// decoding keeps no state, so one serializer serves several decoders at once.
//
// Every serializer can be copied and archived. A copy is a new serializer
// of the same class with that class's defaults and the fields the class
// carries over (the base: both acceptable sets). An archive holds the
// acceptable sets (an absent set accepts everything) and the class's own
// options, never the string encoding; decoding starts from the class's
// defaults and reads them back.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "networking/NKURLResponseSerialization.h"
#include "foundation/KeyedArchive.h"

class NKHTTPResponseSerializer : public NKURLResponseSerialization, public plat::KeyedArchiver::Encodable {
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

  virtual std::shared_ptr<NKHTTPResponseSerializer> copy() const;

  // The class first, then its bases up to NKHTTPResponseSerializer.
  std::vector<std::string> archiveClassChain() const override;
  void encodeWithArchiver(plat::KeyedArchiver::ObjectEncoder& encoder) const override;
  // A serializer of the archived class; null when the class is none of the
  // serializers or an entry is damaged or refused. Name archiveClasses()
  // when decoding the object under secure coding.
  static std::shared_ptr<NKHTTPResponseSerializer> decode(const plat::KeyedUnarchiver::ObjectDecoder& decoder);
  static std::vector<std::string> archiveClasses() { return {"NKHTTPResponseSerializer"}; }

 protected:
  // Reads this class's archived fields into a serializer made with the
  // defaults; false for a damaged entry. `depth` counts serializers nested
  // in serializers.
  virtual bool initWithCoder(const plat::KeyedUnarchiver::ObjectDecoder& decoder, int depth);
  // decode() for a serializer nested `depth` levels inside others.
  static std::shared_ptr<NKHTTPResponseSerializer> decodeNested(const plat::KeyedUnarchiver::ObjectDecoder& decoder,
                                                                int depth);
  // Gives a copy this serializer's acceptable sets.
  void copyAcceptableSetsTo(NKHTTPResponseSerializer& copy) const;

 private:

  std::string stringEncoding_ = "UTF-8";
  std::optional<std::set<int>> acceptableStatusCodes_;
  std::optional<std::set<std::string>> acceptableContentTypes_;
};
