#pragma once
// An HTTP request operation that downloads one file to a target path
// through a temporary file which survives an interrupted download, so that
// the next download of the same target asks only for the missing bytes.
//
// The temporary file lives in <home>/tmp/Incomplete/, named by the MD5 of
// the target path, shared by every operation for that target across runs.
// Resuming asks for the bytes from the stored size less one; the reply's
// Content-Range then decides whether the body is appended (after trimming
// to the reply's first byte) or the file starts over (a 200).
//
// A reply whose status the response serializer refuses (404, 416, 5xx...)
// fails with its -1011 error, writes nothing and moves nothing. The
// temporary file is kept after a transport error or a 5xx (the server may
// recover and the bytes are still good); after any other refusal of a
// ranged request it is discarded, so the next run asks for the whole file
// instead of the same range for ever. A 206 that starts past the stored
// bytes, which would leave a gap, fails and discards it too. A 206 without
// a readable Content-Range ("bytes first-last/total", the total may be "*")
// fails with -1011 and keeps the stored part untouched, but the next run
// asks for the whole file (once), since the same range would fail the same
// way. A 206 whose body ends before the last byte of its range fails with
// -1011 and keeps what it stored for the next resume.
//
// The validator of the stored part's entity (a strong ETag, else
// Last-Modified) is kept beside it (<temporary file>.resume), so that a
// resume, even in a later run, sends it as If-Range: a file changed on the
// server then comes whole instead of being spliced onto the old part.
//
// The result (responseObject) is the target path as a string once the file
// has been moved there.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "networking/NKHTTPRequestOperation.h"

class NKDownloadRequestOperation : public NKHTTPRequestOperation {
 public:
  // operation, chunk bytes, bytes of this connection, the reply's expected
  // length (-1 when unknown), bytes of the file now stored, whole file size.
  using ProgressBlock = std::function<void(NKDownloadRequestOperation& operation, long bytes, int64_t totalBytes,
                                           int64_t totalBytesExpected, int64_t totalBytesReadForFile,
                                           int64_t totalBytesExpectedToReadForFile)>;

  // Null when the temporary file or its stream cannot be made. A target
  // that names an existing directory receives the URL's last path component.
  // `ceiling` bounds the whole file (maximumResponseLength); a stored part
  // already past it is removed rather than resumed.
  static std::shared_ptr<NKDownloadRequestOperation> create(plat::URLRequest request, const std::string& targetPath,
                                                            bool shouldResume,
                                                            uint64_t ceiling = plat::kDefaultReplyCeiling);

  const std::string& targetPath() const { return targetPath_; }
  bool shouldResume() const { return shouldResume_; }
  bool shouldOverwrite() const { return shouldOverwrite_; }
  void setShouldOverwrite(bool on) { shouldOverwrite_ = on; }
  bool isDeletingTempFileOnCancel() const { return deleteTempFileOnCancel_; }
  void setDeleteTempFileOnCancel(bool on) { deleteTempFileOnCancel_ = on; }
  int64_t totalContentLength() const { return totalContentLength_.load(std::memory_order_acquire); }
  int64_t offsetContentLength() const { return offsetContentLength_.load(std::memory_order_acquire); }
  int64_t totalBytesReadPerDownload() const { return totalBytesReadPerDownload_.load(std::memory_order_acquire); }

  void setProgressiveDownloadProgressBlock(ProgressBlock block);
  // Null: the main queue.
  void setProgressiveDownloadCallbackQueue(std::shared_ptr<plat::DispatchQueue> queue);

  // Empty when the temporary folder cannot be made.
  std::string tempPath() const { return tempPathFor(targetPath_); }
  static std::string tempPathFor(const std::string& targetPath);
  // The temporary folder, made when missing; empty (and logged) when it
  // cannot be made.
  static std::string cacheFolder();
  bool deleteTempFile(std::optional<plat::Error>* error = nullptr);

  void pause() override;
  void cancel() override;
  NKResponseObject responseObject() override;
  std::optional<plat::Error> error() const override;

  void didReceiveResponse(plat::URLConnection& connection, const plat::URLResponse& response) override;
  void didReceiveData(plat::URLConnection& connection, const uint8_t* bytes, size_t length) override;
  void didFinishLoading(plat::URLConnection& connection) override;

  NKDownloadRequestOperation(plat::URLRequest request, std::string targetPath, bool shouldResume);

 private:
  bool updateByteStartRangeForRequest();
  int64_t tempFileSize() const;
  void refuse(plat::URLConnection& connection, plat::Error error, bool discard);

  std::string targetPath_;
  const bool shouldResume_;
  std::atomic<bool> shouldOverwrite_{false};
  std::atomic<bool> deleteTempFileOnCancel_{false};
  std::atomic<int64_t> totalContentLength_{0};
  std::atomic<int64_t> offsetContentLength_{0};
  std::atomic<int64_t> totalBytesReadPerDownload_{0};
  std::atomic<int64_t> rangeEnd_{-1};  // past the last byte a partial reply names; -1 for a whole one
  std::atomic<int64_t> limit_{INT64_MAX};  // file offset no stored byte may pass
  std::atomic<bool> refused_{false};  // the current reply's body is not stored
  ProgressBlock progress_;                           // guarded by lock()
  std::shared_ptr<plat::DispatchQueue> progressQueue_;  // guarded by lock()
  std::optional<std::string> result_;                // guarded by lock()
  std::optional<plat::Error> fileError_;             // guarded by lock()
};
