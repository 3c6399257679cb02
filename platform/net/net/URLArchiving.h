#pragma once
// URL requests, URL responses and errors as objects of a keyed archive.
//
// A request keeps its URL, method, header fields, body bytes and transport
// options; a body stream cannot be archived and is left out. A response is
// archived as "HTTPURLResponse" (URL, status, header fields) or, when it is
// not HTTP, as "URLResponse" (URL, MIME type, expected length, text
// encoding). Decoding checks every entry's type and gives nullopt for a
// damaged object.

#include <optional>
#include <string>
#include <vector>

#include "foundation/Error.h"
#include "foundation/KeyedArchive.h"
#include "net/URLRequest.h"
#include "net/URLResponse.h"
#include "net/URLSessionConfiguration.h"

namespace plat {

class ArchivedURLRequest final : public KeyedArchiver::Encodable {
 public:
  explicit ArchivedURLRequest(const URLRequest& request) : request_(request) {}
  std::vector<std::string> archiveClassChain() const override { return {"URLRequest"}; }
  void encodeWithArchiver(KeyedArchiver::ObjectEncoder& encoder) const override;
  static std::optional<URLRequest> decode(const KeyedUnarchiver::ObjectDecoder& decoder);

 private:
  const URLRequest& request_;
};

class ArchivedURLResponse final : public KeyedArchiver::Encodable {
 public:
  explicit ArchivedURLResponse(const URLResponse& response) : response_(response) {}
  std::vector<std::string> archiveClassChain() const override;
  void encodeWithArchiver(KeyedArchiver::ObjectEncoder& encoder) const override;
  static std::optional<URLResponse> decode(const KeyedUnarchiver::ObjectDecoder& decoder);

 private:
  const URLResponse& response_;
};

class ArchivedError final : public KeyedArchiver::Encodable {
 public:
  explicit ArchivedError(const Error& error) : error_(error) {}
  std::vector<std::string> archiveClassChain() const override { return {"Error"}; }
  void encodeWithArchiver(KeyedArchiver::ObjectEncoder& encoder) const override;
  static std::optional<Error> decode(const KeyedUnarchiver::ObjectDecoder& decoder);

 private:
  const Error& error_;
};

// A session configuration that supports archiving (not a background one,
// which is named by its identifier instead).
class ArchivedURLSessionConfiguration final : public KeyedArchiver::Encodable {
 public:
  explicit ArchivedURLSessionConfiguration(const URLSessionConfiguration& configuration)
      : configuration_(configuration) {}
  std::vector<std::string> archiveClassChain() const override { return {"URLSessionConfiguration"}; }
  void encodeWithArchiver(KeyedArchiver::ObjectEncoder& encoder) const override;
  static std::optional<URLSessionConfiguration> decode(const KeyedUnarchiver::ObjectDecoder& decoder);

 private:
  const URLSessionConfiguration& configuration_;
};

}  // namespace plat
