#pragma once
// Fetches one file to a local path, remembering its entity tag under a key,
// and reports success or failure to its delegate's callbacks.
//
// The transfer itself belongs to the network layer, which installs it with
// setTransport; until one is installed every download fails at once.

#include <functional>
#include <memory>
#include <string>

class S3Downloader : public std::enable_shared_from_this<S3Downloader> {
 public:
  using Callback = std::function<void()>;
  struct Request {
    std::string url, destPath, eTagKey;
    bool enablePreCheck = false;
  };
  // Runs a request and answers whether it succeeded, on the main thread.
  using Transport = std::function<void(const Request&, std::function<void(bool ok)> done)>;

  static std::shared_ptr<S3Downloader> s3DownloaderWithURL(std::string url, std::string destPath,
                                                           std::string eTagKey, bool enablePreCheck,
                                                           Callback success, Callback failure);
  // Begins the download; the downloader keeps itself alive until it reports.
  void start();
  const Request& request() const { return request_; }

  static void setTransport(Transport transport);

 private:
  Request request_;
  Callback success_, failure_;
};
