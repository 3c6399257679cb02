#include "app/KOVADController.h"

#include "services/S3Downloader.h"

KOVADController& KOVADController::sharedADControl() {
  static KOVADController* shared = new KOVADController;  // lives until the process ends
  return *shared;
}

KOVADController::KOVADController(std::string url, std::string destPath)
    : url_(std::move(url)), destPath_(std::move(destPath)) {
  if (!url_.empty()) download(url_, destPath_, *this);
}

KOVADController::~KOVADController() = default;

void KOVADController::prepareWithDownloaderURL(std::string url, std::string destPath) {
  url_ = std::move(url);
  destPath_ = std::move(destPath);
  if (!url_.empty()) download(url_, destPath_, sharedADControl());
}

void KOVADController::download(const std::string& url, const std::string& destPath, KOVADController& delegate) {
  std::weak_ptr<KOVADController*> target = delegate.alive_;
  auto downloader = S3Downloader::s3DownloaderWithURL(
      url, destPath, url, true,
      [target] {
        if (auto d = target.lock()) (*d)->hasNotifUpdated();
      },
      [target] {
        if (auto d = target.lock()) (*d)->hasNotifFailUpdated();
      });
  downloader->start();
}
