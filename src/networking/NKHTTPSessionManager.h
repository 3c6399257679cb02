#pragma once
// The URL session manager for HTTP: a base URL that relative URL strings
// resolve against, a request serializer, and one call per HTTP method that
// builds the request, makes the task, starts it and reports to a success or
// a failure block on the completion queue.
//
// A request the serializer cannot build (parameters its format cannot
// hold, a refused multipart part) is not sent: no task is made, the call
// returns null and the failure block gets the serializer's error on the
// completion queue (with no task).

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "networking/NKHTTPRequestSerializer.h"
#include "networking/NKHTTPResponseSerializer.h"
#include "networking/NKURLSessionManager.h"

class NKHTTPSessionManager : public NKURLSessionManager {
 public:
  // The task is null only for a failure before any task was made.
  using Success = std::function<void(const Task& task, const NKResponseObject& responseObject)>;
  using HeadSuccess = std::function<void(const Task& task)>;
  using Failure = std::function<void(const Task& task, const plat::Error& error)>;

  // A base URL with a path gets a trailing "/", so that relative paths
  // resolve beneath it.
  static std::shared_ptr<NKHTTPSessionManager> create(
      std::optional<std::string> baseURL = std::nullopt,
      std::optional<plat::URLSessionConfiguration> configuration = std::nullopt);
  static std::shared_ptr<NKHTTPSessionManager> manager() { return create(); }

  const std::optional<std::string>& baseURL() const { return baseURL_; }
  std::shared_ptr<NKHTTPRequestSerializer> requestSerializer() const;
  void setRequestSerializer(std::shared_ptr<NKHTTPRequestSerializer> serializer);
  // The inherited serializer, as the HTTP one it is here (null if another
  // kind was set through the base).
  std::shared_ptr<NKHTTPResponseSerializer> HTTPResponseSerializer() const;

  Task GET(const std::string& URLString, const plat::Value& parameters, Success success, Failure failure);
  Task HEAD(const std::string& URLString, const plat::Value& parameters, HeadSuccess success, Failure failure);
  Task POST(const std::string& URLString, const plat::Value& parameters, Success success, Failure failure);
  // An upload of a streamed multipart body.
  Task POST(const std::string& URLString, const plat::Value& parameters,
            const NKHTTPRequestSerializer::MultipartBlock& block, Success success, Failure failure);
  Task PUT(const std::string& URLString, const plat::Value& parameters, Success success, Failure failure);
  Task PATCH(const std::string& URLString, const plat::Value& parameters, Success success, Failure failure);
  Task DELETE(const std::string& URLString, const plat::Value& parameters, Success success, Failure failure);

  // The URL string resolved against the base URL.
  std::string absoluteURLString(const std::string& URLString) const;
  std::string description() const;

  // Same base URL, configuration and security policy, copies of both
  // serializers; no hooks, queues or group.
  std::shared_ptr<NKHTTPSessionManager> copy() const;
  // Archived: the base's entries, the base URL, the configuration (or a
  // background configuration's identifier) and both serializers.
  std::vector<std::string> archiveClassChain() const override {
    return {"NKHTTPSessionManager", "NKURLSessionManager"};
  }
  void encodeWithArchiver(plat::KeyedArchiver::ObjectEncoder& encoder) const override;
  // Null when an entry is damaged or refused; a missing serializer stays
  // the default one.
  static std::shared_ptr<NKHTTPSessionManager> decode(const plat::KeyedUnarchiver::ObjectDecoder& decoder);

 protected:
  NKHTTPSessionManager(std::optional<std::string> baseURL, std::optional<plat::URLSessionConfiguration> configuration);

 private:
  Task run(std::optional<plat::URLRequest> request, const plat::Error& error, bool upload, Success success,
           Failure failure);
  Task send(const std::string& method, const std::string& URLString, const plat::Value& parameters, Success success,
            Failure failure);

  std::optional<std::string> baseURL_;
  mutable std::mutex requestSerializerMutex_;
  std::shared_ptr<NKHTTPRequestSerializer> requestSerializer_;  // guarded by requestSerializerMutex_
};
