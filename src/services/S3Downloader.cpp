#include "services/S3Downloader.h"

namespace {
S3Downloader::Transport& transport() {
  static S3Downloader::Transport t;
  return t;
}
}  // namespace

std::shared_ptr<S3Downloader> S3Downloader::s3DownloaderWithURL(std::string url, std::string destPath,
                                                                std::string eTagKey, bool enablePreCheck,
                                                                Callback success, Callback failure) {
  auto d = std::make_shared<S3Downloader>();
  d->request_ = {std::move(url), std::move(destPath), std::move(eTagKey), enablePreCheck};
  d->success_ = std::move(success);
  d->failure_ = std::move(failure);
  return d;
}

void S3Downloader::start() {
  if (!transport()) {
    if (failure_) failure_();
    return;
  }
  transport()(request_, [self = shared_from_this()](bool ok) {
    const Callback& report = ok ? self->success_ : self->failure_;
    if (report) report();
  });
}

void S3Downloader::setTransport(Transport t) { transport() = std::move(t); }
