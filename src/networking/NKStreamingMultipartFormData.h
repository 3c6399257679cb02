#pragma once
// Builds a multipart/form-data request whose body is streamed: the caller
// appends form fields, files, bytes and streams; the finished request
// carries the body stream, its boundary and its precomputed length.
//
// Names, file names, MIME types and header fields with a CR or LF are
// refused (they would end the header line and let the text add headers or
// parts of its own); a quote in a name or file name is sent as %22. A
// refused part is not appended, the append answers false and error()
// keeps the reason.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "networking/NKHTTPBodyPart.h"
#include "networking/NKMultipartBodyStream.h"
#include "networking/NKURLResponseSerialization.h"
#include "foundation/Error.h"
#include "net/URLRequest.h"

// A part that would break the body's layout.
inline constexpr int64_t NKMultipartPartRefused = -1;

class NKStreamingMultipartFormData {
 public:
  // The boundary is random unless given.
  explicit NKStreamingMultipartFormData(plat::URLRequest request, std::string boundary = {});

  const std::string& boundary() const { return boundary_; }
  NKMultipartBodyStream& bodyStream() { return *bodyStream_; }

  // A file URL ("file:///path"); its last path component names the file and
  // its extension picks the MIME type.
  bool appendPartWithFileURL(const std::string& fileURL, const std::string& name, plat::Error* error = nullptr);
  bool appendPartWithFileURL(const std::string& fileURL, const std::string& name, const std::string& fileName,
                             const std::string& mimeType, plat::Error* error = nullptr);
  // The stated length is trusted; a stream that ends short fails the upload.
  bool appendPartWithInputStream(std::shared_ptr<plat::InputStream> stream, const std::string& name,
                                 const std::string& fileName, int64_t length, const std::string& mimeType);
  bool appendPartWithFileData(std::string data, const std::string& name, const std::string& fileName,
                              const std::string& mimeType);
  bool appendPartWithFormData(std::string data, const std::string& name);
  bool appendPartWithHeaders(NKHTTPBodyPart::Headers headers, std::string body);
  void throttleBandwidthWithPacketSize(uint64_t numberOfBytes, double delay);

  // The first part refused, if any.
  const std::optional<plat::Error>& error() const { return error_; }

  // The request with the body stream, "Content-Type" and "Content-Length";
  // unchanged when no part was appended.
  plat::URLRequest requestByFinalizingMultipartFormData();

  // The MIME type for a file name extension from the system's table, else
  // "application/octet-stream".
  static std::string mimeTypeForPathExtension(const std::string& extension);

 private:
  bool refuse(const std::string& what);
  bool append(NKHTTPBodyPart::Headers headers, NKHTTPBodyPart::Body body, uint64_t length);
  std::optional<NKHTTPBodyPart::Headers> fileHeaders(const std::string& name, const std::string& fileName,
                                                     const std::string& mimeType);

  plat::URLRequest request_;
  std::string boundary_;
  std::shared_ptr<NKMultipartBodyStream> bodyStream_;
  std::optional<plat::Error> error_;
};
