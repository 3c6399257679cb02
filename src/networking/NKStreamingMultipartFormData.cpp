/*
 * Builds a multipart/form-data request by collecting parts in a body stream and attaching that
 * stream to the request at the end. The append methods for files, streams, data and form fields
 * build their headers and meet in append, which checks them and hands the part to the stream with
 * the common boundary and its length. Refused text is recorded in error_, where the first refusal
 * stays. requestByFinalizingMultipartFormData comes last, as it takes the length from the parts
 * added so far.
 */
#include "networking/NKStreamingMultipartFormData.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "foundation/Bundle.h"
#include "foundation/TextEncoding.h"
#include "net/HTTPHeaders.h"
#include "sys/Random.h"

namespace {

constexpr int64_t kBadURL = -1000;

std::string randomBoundary() {
  uint32_t words[2] = {};
  plat::randomBytes(words, sizeof words);
  // Nine characters of prefix, sixteen hex digits and the closing null fit in 32 bytes; the words
  // 0x1A and 0xFF give Boundary+0000001A000000FF.
  char text[32];
  std::snprintf(text, sizeof text, "Boundary+%08X%08X", words[0], words[1]);
  return text;
}

// The reason is also the lookup key in the string table, so rewording it at a call needs the same
// change in the table.
plat::Error badFileURL(const char* reason) {
  return plat::Error(
      NKNetworkingErrorDomain, kBadURL,
      plat::Value::Dictionary{{plat::kErrorFailureReasonKey,
                               plat::Bundle::mainBundle().localizedStringForKey(reason, "", "NKNetworking")}});
}

}  // namespace

// An empty boundary asks for a random one. The parts and the Content-Type header both use
// boundary_, since a receiver splits the body by the value the header names.
NKStreamingMultipartFormData::NKStreamingMultipartFormData(plat::URLRequest request, std::string boundary)
    : request_(std::move(request)),
      boundary_(boundary.empty() ? randomBoundary() : std::move(boundary)),
      bodyStream_(std::make_shared<NKMultipartBodyStream>()) {}

std::string NKStreamingMultipartFormData::mimeTypeForPathExtension(const std::string& extension) {
  // Built once, on first use; without a readable file the table stays empty and each lookup gives
  // application/octet-stream. A line such as "image/jpeg jpeg jpg" adds two entries.
  static const std::map<std::string, std::string> types = [] {
    std::map<std::string, std::string> table;
    std::ifstream file("/etc/mime.types");
    std::string line;
    while (std::getline(file, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream words(line);
      std::string type, ext;
      words >> type;
      while (words >> ext) table.emplace(ext, type);  // the first type named for an extension wins
    }
    return table;
  }();
  std::string lower = extension;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto it = types.find(lower);
  return it == types.end() ? "application/octet-stream" : it->second;
}

// Returns false so that callers can return its result directly.
bool NKStreamingMultipartFormData::refuse(const std::string& what) {
  if (!error_) {
    error_ = plat::Error(
        NKNetworkingErrorDomain, NKMultipartPartRefused,
        plat::Value::Dictionary{{plat::kErrorDescriptionKey, "A multipart " + what + " holds a line break"}});
  }
  return false;
}

std::optional<NKHTTPBodyPart::Headers> NKStreamingMultipartFormData::fileHeaders(const std::string& name,
                                                                                 const std::string& fileName,
                                                                                 const std::string& mimeType) {
  // A line break would end the header line early and turn the rest into another line. The texts
  // are checked in order, so only the first bad one is named.
  const char* refused = plat::hasLineBreak(name)       ? "part name"
                        : plat::hasLineBreak(fileName) ? "file name"
                        : plat::hasLineBreak(mimeType) ? "MIME type"
                                                 : nullptr;
  if (refused) {
    refuse(refused);
    return std::nullopt;
  }
  return NKHTTPBodyPart::Headers{
      {"Content-Disposition", "form-data; name=\"" + plat::quotedParameterText(name) + "\"; filename=\"" + plat::quotedParameterText(fileName) + "\""},
      {"Content-Type", mimeType}};
}

bool NKStreamingMultipartFormData::appendPartWithFileURL(const std::string& fileURL, const std::string& name,
                                                         plat::Error* error) {
  // A path of /tmp/My%20Photo.JPG gives the name "My Photo.JPG" and the extension "JPG". The last
  // slash is sought before decoding, so an encoded slash stays part of the name. A URL of another
  // scheme gives an empty path and is left for the longer overload to refuse.
  const std::string path = fileURL.rfind("file://", 0) == 0 ? fileURL.substr(7) : std::string();
  const size_t slash = path.rfind('/');
  const std::string fileName = plat::percentDecoded(slash == std::string::npos ? path : path.substr(slash + 1));
  const size_t dot = fileName.rfind('.');
  const std::string extension = dot == std::string::npos ? std::string() : fileName.substr(dot + 1);
  return appendPartWithFileURL(fileURL, name, fileName, mimeTypeForPathExtension(extension), error);
}

bool NKStreamingMultipartFormData::appendPartWithFileURL(const std::string& fileURL, const std::string& name,
                                                         const std::string& fileName, const std::string& mimeType,
                                                         plat::Error* error) {
  if (fileURL.rfind("file://", 0) != 0) {
    if (error) *error = badFileURL("Expected URL to be a file URL");
    return false;
  }
  const std::string path = plat::percentDecoded(fileURL.substr(7));
  struct stat info {};
  // Besides testing that the file is there, this gets the size that becomes the part's length, so
  // the size at this moment is what counts.
  if (::stat(path.c_str(), &info) != 0) {
    if (error) *error = badFileURL("File URL not reachable.");
    return false;
  }
  auto headers = fileHeaders(name, fileName, mimeType);
  if (!headers) {
    // fileHeaders returns nullopt only after calling refuse, so error_ is set here; it holds the
    // first refusal of this object.
    if (error) *error = *error_;
    return false;
  }
  return append(std::move(*headers), NKHTTPBodyPart::File{path}, static_cast<uint64_t>(info.st_size));
}

// The stream is not measured: the caller's length is passed on as the part's length and must match
// what the stream delivers.
bool NKStreamingMultipartFormData::appendPartWithInputStream(std::shared_ptr<plat::InputStream> stream,
                                                             const std::string& name, const std::string& fileName,
                                                             int64_t length, const std::string& mimeType) {
  auto headers = fileHeaders(name, fileName, mimeType);
  if (!headers) return false;
  return append(std::move(*headers), std::move(stream), static_cast<uint64_t>(length));
}

bool NKStreamingMultipartFormData::appendPartWithFileData(std::string data, const std::string& name,
                                                          const std::string& fileName, const std::string& mimeType) {
  auto headers = fileHeaders(name, fileName, mimeType);
  if (!headers) return false;
  return appendPartWithHeaders(std::move(*headers), std::move(data));
}

bool NKStreamingMultipartFormData::appendPartWithFormData(std::string data, const std::string& name) {
  if (plat::hasLineBreak(name)) return refuse("part name");
  return appendPartWithHeaders({{"Content-Disposition", "form-data; name=\"" + plat::quotedParameterText(name) + "\""}}, std::move(data));
}

bool NKStreamingMultipartFormData::appendPartWithHeaders(NKHTTPBodyPart::Headers headers, std::string body) {
  // Taken before body is moved from, after which its size is unspecified.
  const uint64_t length = body.size();
  return append(std::move(headers), std::move(body), length);
}

bool NKStreamingMultipartFormData::append(NKHTTPBodyPart::Headers headers, NKHTTPBodyPart::Body body, uint64_t length) {
  // Headers given straight to appendPartWithHeaders are checked only here. The loop runs before
  // the part is made, so a refusal leaves the stream as it was.
  for (const auto& [field, value] : headers) {
    if (plat::hasLineBreak(field) || plat::hasLineBreak(value)) return refuse("header field");
  }
  bodyStream_->appendHTTPBodyPart(
      std::make_unique<NKHTTPBodyPart>(std::move(headers), boundary_, std::move(body), length));
  return true;
}

// The settings belong to the one body stream, so they apply to the whole body and not to a single
// part.
void NKStreamingMultipartFormData::throttleBandwidthWithPacketSize(uint64_t numberOfBytes, double delay) {
  bodyStream_->numberOfBytesInPacket = numberOfBytes;
  bodyStream_->delay = delay;
}

plat::URLRequest NKStreamingMultipartFormData::requestByFinalizingMultipartFormData() {
  // With no parts the request goes back without a multipart body or headers.
  if (bodyStream_->isEmpty()) return request_;
  // Done before contentLength() is read below, so that the length describes the stream in its
  // final form.
  bodyStream_->setInitialAndFinalBoundaries();
  request_.setHTTPBodyStream(bodyStream_);
  request_.setValue("multipart/form-data; boundary=" + boundary_, "Content-Type");
  request_.setValue(std::to_string(bodyStream_->contentLength()), "Content-Length");
  return request_;
}
