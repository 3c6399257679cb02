/*
 * Makes download records, puts a checked file in place of the old one and calls back a delegate
 * that may be gone.
 */
#include "services/S3Downloader.h"

#include <exception>
#include <filesystem>
#include <system_error>

std::shared_ptr<S3Downloader> S3Downloader::s3DownloaderWithURL(std::string url, std::string destPath,
                                                                std::string eTagKey, bool enablePreCheck,
                                                                Delegate delegate, Selector sucSEL, Selector failSEL) {
  auto d = std::make_shared<S3Downloader>();
  d->url_ = std::move(url);
  d->destPath_ = std::move(destPath);
  d->eTagKey_ = std::move(eTagKey);
  d->enablePrecheck_ = enablePreCheck;
  d->delegate_ = std::move(delegate);
  d->secCallBack_ = std::move(sucSEL);
  d->failCallBack_ = std::move(failSEL);
  return d;
}

bool S3Downloader::copyAndReplace() {
  namespace fs = std::filesystem;
  const fs::path dest(destPath_);
  const fs::path checked(destPath_ + ".prechk");
  std::error_code ec;
  // copy_file without an overwrite option fails on an existing target, so the old file goes first.
  // Removing a file that does not exist sets no error, so a first copy passes too.
  fs::remove(dest, ec);
  if (ec) return false;
  if (!fs::copy_file(checked, dest, ec) || ec) return false;
  fs::remove(checked, ec);
  return true;
}

void S3Downloader::callSelectorCallback(const Selector& selector, const Delegate& target) {
  if (!selector) return;
  // The lock holds the target for the whole call, even if its last other owner lets go meanwhile.
  auto alive = target.lock();
  if (!alive) return;
  try {
    selector(*this);
  } catch (const std::exception&) {
    // A delegate's failure stays with the delegate.
  }
}
