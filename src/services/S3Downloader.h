#pragma once
// The record of one file to fetch with a check against its entity tag:
// where from, where to, the key of its tag in CacheUtils, and the delegate
// and its success and failure callbacks. Nothing fetches here: start does
// nothing and no callback is ever made, so the callers that still make and
// start such records (the advertisement controller, the cross-promotion
// list) stay silent. Main thread only.

#include <functional>
#include <memory>
#include <string>

class S3Downloader {
 public:
  // A delegate's method bound by the caller, called with the record.
  using Selector = std::function<void(S3Downloader&)>;
  // The delegate is not owned: callbacks reach it only while it lives.
  using Delegate = std::weak_ptr<const void>;

  static std::shared_ptr<S3Downloader> s3DownloaderWithURL(std::string url, std::string destPath,
                                                           std::string eTagKey, bool enablePreCheck,
                                                           Delegate delegate, Selector sucSEL, Selector failSEL);

  // Does nothing: no transfer, no file, no callback.
  void start() {}

  // Puts the checked download in place: removes DestPath, copies
  // "<DestPath>.prechk" over it and removes the ".prechk" file. False when
  // the copy (or the file system) fails.
  bool copyAndReplace();
  // Calls the selector with this record when both it and the target are
  // there; an exception it throws is swallowed.
  void callSelectorCallback(const Selector& selector, const Delegate& target);

  const std::string& URL() const { return url_; }
  const std::string& DestPath() const { return destPath_; }
  const std::string& ETagKey() const { return eTagKey_; }
  bool EnablePrecheck() const { return enablePrecheck_; }
  const Delegate& delegate() const { return delegate_; }
  const Selector& SecCallBack() const { return secCallBack_; }
  const Selector& FailCallBack() const { return failCallBack_; }

 private:
  std::string url_, destPath_, eTagKey_;
  bool enablePrecheck_ = false;
  Delegate delegate_;
  Selector secCallBack_, failCallBack_;
};
