#pragma once
// Makes and starts the services library's download record for one file;
// the record fetches nothing here, and success and failure would both be
// ignored. No screen uses it.

#include <memory>
#include <string>

#include "ui/UIView.h"

class S3Downloader;

class KOVADController {
 public:
  // The shared instance, made on first use; it lives until the process ends.
  static KOVADController& sharedADControl();

  KOVADController() = default;
  // Stores both and, when an address is given, starts a download with this
  // object as its delegate.
  KOVADController(std::string url, std::string destPath);
  ~KOVADController();
  KOVADController(const KOVADController&) = delete;
  KOVADController& operator=(const KOVADController&) = delete;

  // Stores both and, when an address is given, starts a download with the
  // shared instance as its delegate.
  void prepareWithDownloaderURL(std::string url, std::string destPath);

  // The download's callbacks: nothing to do either way.
  void hasNotifUpdated() {}
  void hasNotifFailUpdated() {}

  const std::string& mUseDownloaderURL() const { return url_; }
  void setMUseDownloaderURL(std::string url) { url_ = std::move(url); }
  const std::string& mDestPath() const { return destPath_; }
  void setMDestPath(std::string path) { destPath_ = std::move(path); }
  // The record of the last download started through this object.
  const std::shared_ptr<S3Downloader>& downloader() const { return downloader_; }
  const std::shared_ptr<plat::UIView>& mView() const { return view_; }
  void setMView(std::shared_ptr<plat::UIView> view) { view_ = std::move(view); }

 private:
  // Starts the download with `delegate` receiving its callbacks while it lives.
  static std::shared_ptr<S3Downloader> download(const std::string& url, const std::string& destPath,
                                                KOVADController& delegate);

  std::string url_, destPath_;
  std::shared_ptr<plat::UIView> view_;
  std::shared_ptr<S3Downloader> downloader_;
  // Callbacks reach this object only while this token lives.
  std::shared_ptr<KOVADController*> alive_ = std::make_shared<KOVADController*>(this);
};
