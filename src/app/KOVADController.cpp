/*
 * Turns a non-empty address and a target path into a started S3Downloader record, whose two
 * callbacks reach a controller through a weak reference to its token.
 */
#include "app/KOVADController.h"

#include "services/S3Downloader.h"

KOVADController& KOVADController::sharedADControl() {
  static KOVADController* shared = new KOVADController;  // lives until the process ends
  return *shared;
}

KOVADController::KOVADController(std::string url, std::string destPath)
    : url_(std::move(url)), destPath_(std::move(destPath)) {
  // The token alive_ has its value before this body runs, so download can already take a weak
  // reference to it.
  if (!url_.empty()) downloader_ = download(url_, destPath_, *this);
}

KOVADController::~KOVADController() = default;

void KOVADController::prepareWithDownloaderURL(std::string url, std::string destPath) {
  url_ = std::move(url);
  destPath_ = std::move(destPath);
  // An empty address starts nothing and leaves the earlier record in downloader_.
  if (!url_.empty()) downloader_ = download(url_, destPath_, sharedADControl());
}

std::shared_ptr<S3Downloader> KOVADController::download(const std::string& url, const std::string& destPath,
                                                        KOVADController& delegate) {
  // The record calls back only while the delegate's token lives.
  std::weak_ptr<KOVADController*> target = delegate.alive_;
  auto downloader = S3Downloader::s3DownloaderWithURL(
      url, destPath, url, true, target,
      [target](S3Downloader&) {
        if (auto d = target.lock()) (*d)->hasNotifUpdated();
      },
      [target](S3Downloader&) {
        if (auto d = target.lock()) (*d)->hasNotifFailUpdated();
      });
  downloader->start();
  return downloader;
}
