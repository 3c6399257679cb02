#include "networking/NKDownloadRequestOperation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "foundation/DispatchQueue.h"
#include "foundation/Files.h"
#include "foundation/Home.h"
#include "foundation/OutputStream.h"
#include "foundation/PropertyList.h"
#include "foundation/SystemLog.h"
#include "net/URLError.h"
#include "networking/NKDownloadRange.h"
#include "sys/Md5.h"

namespace fs = std::filesystem;

namespace {

plat::Error posixError(int code, const std::string& description) {
  return plat::Error(plat::kPOSIXErrorDomain, code, plat::Value::Dictionary{{plat::kErrorDescriptionKey, description}});
}

plat::Error refusedRangeError(const plat::URLResponse& response) {
  return plat::Error(NKNetworkingErrorDomain, -1011,
                     plat::Value::Dictionary{
                         {plat::kErrorDescriptionKey, "The server's range does not continue the stored part of the file"},
                         {plat::kURLErrorFailingURLErrorKey, response.url()}});
}

std::string lastPathComponent(const std::string& url) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path.substr(path.find_last_of('/') + 1);
}

plat::Error unreadableRangeError(const plat::URLResponse& response) {
  return plat::Error(NKNetworkingErrorDomain, -1011,
                     plat::Value::Dictionary{
                         {plat::kErrorDescriptionKey,
                          "The server's partial reply names no readable range (Content-Range); the stored part is kept"},
                         {plat::kURLErrorFailingURLErrorKey, response.url()}});
}

plat::Error shortRangeError(const plat::URLResponse& response, int64_t received, int64_t expected) {
  return plat::Error(NKNetworkingErrorDomain, -1011,
                     plat::Value::Dictionary{
                         {plat::kErrorDescriptionKey, "The server's partial reply ended after " +
                                                          std::to_string(received) + " of the " +
                                                          std::to_string(expected) + " bytes its range names"},
                         {plat::kURLErrorFailingURLErrorKey, response.url()}});
}

plat::Error partOfFileError(const plat::URLResponse& response, int64_t end, int64_t total) {
  return plat::Error(
      NKNetworkingErrorDomain, -1011,
      plat::Value::Dictionary{{plat::kErrorDescriptionKey,
                               "The server's partial reply ended at byte " + std::to_string(end) + " of the " +
                                   std::to_string(total) + "-byte file; the part is kept and resumed from there"},
                              {plat::kURLErrorFailingURLErrorKey, response.url()}});
}

plat::Error tooLargeError(const plat::URLResponse& response, int64_t ceiling) {
  return plat::makeURLError(
      plat::kURLErrorDataLengthExceedsMaximum, response.url(),
      "The file is larger than the " + std::to_string(ceiling) + " bytes this download may take; its part is removed");
}

int64_t asOffset(uint64_t bytes) { return static_cast<int64_t>(std::min<uint64_t>(bytes, INT64_MAX)); }

// What is known of the stored part of a download, beside it as
// <temporary file>.resume (an XML property list):
//   {"validator": the entity's ETag or Last-Modified, "startOver": true}
// The validator goes with a resumed request as If-Range, so that a file
// changed on the server is sent whole rather than spliced onto the old
// part; "startOver" says the last resume failed in a way that asking for
// the same range again would only repeat, so the next run asks for the
// whole file once. The record is read as untrusted: a large or damaged
// one, or a validator that no header line could carry, counts as none.
struct ResumeRecord {
  std::string validator;
  bool startOver = false;
};

constexpr size_t kLargestResumeRecord = 4096;

std::string resumeRecordPath(const std::string& temp) { return temp.empty() ? temp : temp + ".resume"; }

bool isCleanValidator(const std::string& text) {
  return !text.empty() && text.size() <= 1024 &&
         std::none_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

ResumeRecord readResumeRecord(const std::string& temp) {
  ResumeRecord record;
  const std::optional<std::string> bytes = plat::readRegularFile(resumeRecordPath(temp), kLargestResumeRecord);
  if (!bytes) return record;
  std::string reason;
  const plat::Value value = plat::propertyListFromBytes(*bytes, &reason);
  if (!value.isDictionary()) return record;
  if (value["validator"].isString() && isCleanValidator(value["validator"].stringValue())) {
    record.validator = value["validator"].stringValue();
  }
  record.startOver = value["startOver"].boolValue();
  return record;
}

// An empty record removes the file. A failed write loses only the
// record: the next run then resumes without If-Range, as before.
void writeResumeRecord(const std::string& temp, const ResumeRecord& record) {
  const std::string path = resumeRecordPath(temp);
  if (path.empty()) return;
  if (record.validator.empty() && !record.startOver) {
    ::unlink(path.c_str());
    return;
  }
  plat::Value::Dictionary fields;
  if (!record.validator.empty()) fields["validator"] = record.validator;
  if (record.startOver) fields["startOver"] = true;
  std::string reason;
  plat::writePropertyList(path, plat::Value(std::move(fields)), &reason, plat::WriteDurability::Unsynced);
}

// The reply's validator that If-Range may carry: a strong ETag, else
// Last-Modified; empty when it names none.
std::string validatorOf(const plat::URLResponse& response) {
  const auto& fields = response.allHeaderFields();
  if (auto tag = fields.value("ETag"); tag && !tag->starts_with("W/") && isCleanValidator(*tag)) return *tag;
  if (auto modified = fields.value("Last-Modified"); modified && isCleanValidator(*modified)) return *modified;
  return {};
}

}  // namespace

NKDownloadRequestOperation::NKDownloadRequestOperation(plat::URLRequest request, std::string targetPath,
                                                       bool shouldResume)
    : NKHTTPRequestOperation(std::move(request)), targetPath_(std::move(targetPath)), shouldResume_(shouldResume) {}

std::shared_ptr<NKDownloadRequestOperation> NKDownloadRequestOperation::create(plat::URLRequest request,
                                                                               const std::string& targetPath,
                                                                               bool shouldResume, uint64_t ceiling) {
  std::error_code error;
  std::string target = targetPath;
  if (fs::is_directory(targetPath, error)) target = (fs::path(targetPath) / lastPathComponent(request.url())).string();
  auto op = std::make_shared<NKDownloadRequestOperation>(std::move(request), std::move(target), shouldResume);
  op->setMaximumResponseLength(ceiling);
  const std::string temp = op->tempPath();
  if (temp.empty()) return nullptr;
  // A part already past the ceiling (left by a server that never stopped)
  // is no start for this file.
  if (op->tempFileSize() > asOffset(ceiling)) op->deleteTempFile();
  bool resuming = false;
  if (ResumeRecord record = readResumeRecord(temp); shouldResume && record.startOver) {
    // The last resume failed for good: this run asks for the whole file,
    // once; whatever it stores is resumed as usual after.
    writeResumeRecord(temp, {});
  } else {
    resuming = op->updateByteStartRangeForRequest();
  }
  if (!resuming) {
    const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) ::close(fd);
  }
  std::shared_ptr<plat::OutputStream> stream = plat::OutputStream::toFile(temp, resuming);
  if (!stream) return nullptr;
  op->setOutputStream(std::move(stream));
  // The result (and with it the move into place) is computed even when the
  // caller sets no blocks of its own.
  op->setCompletionBlockWithSuccess(nullptr, nullptr);
  return op;
}

std::string NKDownloadRequestOperation::cacheFolder() {
  const std::string folder = plat::homeDirectory() + "/tmp/Incomplete";
  std::error_code error;
  fs::create_directories(folder, error);
  if (!fs::is_directory(folder, error)) {
    plat::systemLogf("Failed to create cache directory at %s", folder.c_str());
    return {};
  }
  return folder;
}

std::string NKDownloadRequestOperation::tempPathFor(const std::string& targetPath) {
  if (targetPath.empty()) return {};
  const std::string folder = cacheFolder();
  if (folder.empty()) return {};
  return folder + "/" + plat::md5Hex(targetPath, false);
}

int64_t NKDownloadRequestOperation::tempFileSize() const {
  struct stat info {};
  const std::string temp = tempPath();
  if (temp.empty() || ::stat(temp.c_str(), &info) != 0) return 0;
  return static_cast<int64_t>(info.st_size);
}

bool NKDownloadRequestOperation::updateByteStartRangeForRequest() {
  if (!shouldResume_) return false;
  const int64_t size = tempFileSize();
  if (size < 2) return false;
  // The last stored byte is asked for again, so a reply always overlaps.
  plat::URLRequest next = request();
  next.setValue("bytes=" + std::to_string(size - 1) + "-", "Range");
  // Only the same entity may continue the part; another comes whole.
  if (std::string validator = readResumeRecord(tempPath()).validator; !validator.empty()) {
    next.setValue(validator, "If-Range");
  }
  setRequest(std::move(next));
  return true;
}

bool NKDownloadRequestOperation::deleteTempFile(std::optional<plat::Error>* error) {
  std::lock_guard guard(lock());
  const std::string temp = tempPath();
  if (!temp.empty()) ::unlink(resumeRecordPath(temp).c_str());
  if (temp.empty() || ::unlink(temp.c_str()) == 0 || errno == ENOENT) return true;
  if (error) *error = posixError(errno, "The temporary file could not be removed");
  return false;
}

void NKDownloadRequestOperation::setProgressiveDownloadProgressBlock(ProgressBlock block) {
  std::lock_guard guard(lock());
  progress_ = std::move(block);
}

void NKDownloadRequestOperation::setProgressiveDownloadCallbackQueue(std::shared_ptr<plat::DispatchQueue> queue) {
  std::lock_guard guard(lock());
  progressQueue_ = std::move(queue);
}

void NKDownloadRequestOperation::pause() {
  NKHTTPRequestOperation::pause();
  // Whatever reached the file stays; the resumed reply is appended to it.
  if (updateByteStartRangeForRequest()) setOutputStream(plat::OutputStream::toFile(tempPath(), true));
}

void NKDownloadRequestOperation::cancel() {
  NKHTTPRequestOperation::cancel();
  if (!deleteTempFileOnCancel_.load()) return;
  std::optional<plat::Error> error;
  if (!deleteTempFile(&error)) {
    std::lock_guard guard(lock());
    fileError_ = error;
  }
}

void NKDownloadRequestOperation::refuse(plat::URLConnection& connection, plat::Error error, bool discard) {
  refused_.store(true, std::memory_order_release);
  if (discard) deleteTempFile();
  {
    std::lock_guard guard(lock());
    fileError_ = error;
  }
  failLoading(connection, error);
}

void NKDownloadRequestOperation::didReceiveResponse(plat::URLConnection& connection,
                                                    const plat::URLResponse& response) {
  // The file is bounded here, stored part and all, rather than the body alone.
  connection.setMaximumBodyLength(std::nullopt);
  const int64_t ceiling = asOffset(maximumResponseLength());
  refused_.store(false, std::memory_order_release);
  rangeEnd_.store(-1, std::memory_order_release);
  limit_.store(ceiling, std::memory_order_release);
  totalBytesReadPerDownload_.store(0, std::memory_order_release);
  std::optional<plat::Error> rejection;
  std::shared_ptr<NKHTTPResponseSerializer> serializer = responseSerializer();
  if (response.isHTTP() && serializer && !serializer->validateResponse(response, std::nullopt, &rejection)) {
    // Checked before the inherited handling opens the stream, which would
    // start a non-appending file over: the stored bytes stay as they are.
    setOutputStream(plat::OutputStream::toMemory());
    NKHTTPRequestOperation::didReceiveResponse(connection, response);
    if (isAbandoned()) return;
    const int status = response.statusCode();
    const bool ranged = request().valueForHTTPHeaderField("Range").has_value();
    if (!rejection) rejection = plat::Error(NKNetworkingErrorDomain, -1011, plat::Value::Dictionary{});
    // A server error may pass; any other refusal of a range would be repeated
    // for ever, so the next run fetches the whole file.
    refuse(connection, *rejection, ranged && !(status >= 500 && status <= 599));
    return;
  }
  const int64_t stored = tempFileSize();
  const NKReplyPlacement placement =
      NKPlaceReply(response.isHTTP() ? response.statusCode() : 200, response.allHeaderFields().value("Content-Range"),
                   response.expectedContentLength(), stored, ceiling);
  if (response.isHTTP() && placement.verdict == NKReplyPlacement::Verdict::UnreadableRange) {
    // Without its place in the file a part cannot be stored: written from
    // byte 0 it would pass for the whole file. The stored part stays for
    // the next run, and the file stream is kept from starting it over.
    setOutputStream(plat::OutputStream::toMemory());
    NKHTTPRequestOperation::didReceiveResponse(connection, response);
    if (isAbandoned()) return;
    // A server that answers every range so would fail this file at
    // every run: the next one asks for the whole file.
    ResumeRecord record = readResumeRecord(tempPath());
    record.startOver = true;
    writeResumeRecord(tempPath(), record);
    refuse(connection, unreadableRangeError(response), false);
    return;
  }
  NKHTTPRequestOperation::didReceiveResponse(connection, response);
  if (isAbandoned() || !response.isHTTP()) return;

  if (placement.verdict == NKReplyPlacement::Verdict::Gap) {
    refuse(connection, refusedRangeError(response), true);
    return;
  }
  if (placement.verdict == NKReplyPlacement::Verdict::TooLarge) {
    refuse(connection, tooLargeError(response, ceiling), true);
    return;
  }
  const int64_t offset = placement.offset;
  offsetContentLength_.store(offset, std::memory_order_release);
  totalContentLength_.store(placement.total, std::memory_order_release);
  rangeEnd_.store(placement.end, std::memory_order_release);
  limit_.store(placement.limit, std::memory_order_release);
  // The part now stored belongs to this reply's entity. A part continued
  // by a reply that names no validator keeps the one it had.
  const std::string validator = validatorOf(response);
  if (placement.end < 0 || !validator.empty()) writeResumeRecord(tempPath(), {validator, false});
  if (stored != offset) {
    const std::string temp = tempPath();
    if (offset >= 1 && ::truncate(temp.c_str(), offset) != 0) {
      refuse(connection, posixError(errno, "The temporary file could not be trimmed"), false);
      return;
    }
    std::shared_ptr<plat::OutputStream> stream = plat::OutputStream::toFile(temp, offset >= 1);
    setOutputStream(stream);
    stream->open();
  }
}

void NKDownloadRequestOperation::didReceiveData(plat::URLConnection& connection, const uint8_t* bytes,
                                                size_t length) {
  if (refused_.load(std::memory_order_acquire) || isPaused()) return;
  // No byte goes past the file's end or the ceiling: the part is removed,
  // so that no run resumes a file that is larger than it may be. Stored
  // bytes stay at or below the limit, so the room left is never negative.
  const int64_t offset = offsetContentLength();
  const int64_t received = totalBytesReadPerDownload();
  const int64_t at = offset + received;
  const auto fits = [&](int64_t end) { return static_cast<uint64_t>(length) <= static_cast<uint64_t>(end - at); };
  if (!fits(limit_.load(std::memory_order_acquire)) && response()) {
    const int64_t ceiling = asOffset(maximumResponseLength());
    const int64_t rangeEnd = rangeEnd_.load(std::memory_order_acquire);
    refuse(connection,
           fits(ceiling) && rangeEnd >= 0
               ? shortRangeError(*response(), received + static_cast<int64_t>(length), rangeEnd - offset)
               : tooLargeError(*response(), ceiling),
           true);
    return;
  }
  NKHTTPRequestOperation::didReceiveData(connection, bytes, length);
  const int64_t readNow =
      totalBytesReadPerDownload_.fetch_add(static_cast<int64_t>(length), std::memory_order_acq_rel) +
      static_cast<int64_t>(length);
  ProgressBlock progress;
  std::shared_ptr<plat::DispatchQueue> queue;
  {
    std::lock_guard guard(lock());
    progress = progress_;
    queue = progressQueue_;
  }
  if (!progress) return;
  const int64_t expected = response() ? response()->expectedContentLength() : -1;
  auto self = std::static_pointer_cast<NKDownloadRequestOperation>(shared_from_this());
  const long chunk = static_cast<long>(length);
  (queue ? *queue : plat::DispatchQueue::main()).async([self, progress, chunk, readNow, expected] {
    progress(*self, chunk, readNow, expected, self->offsetContentLength() + self->totalBytesReadPerDownload(),
             self->totalContentLength());
  });
}

void NKDownloadRequestOperation::didFinishLoading(plat::URLConnection& connection) {
  // A partial reply must end where its range does, and its range where the
  // file does: one that ends short (its length said less than its range) is
  // no whole file, nor is a range that stops before the file's total. What
  // came is good and stays for the next resume, which asks from its end.
  NKReplyPlacement placement;
  placement.offset = offsetContentLength();
  placement.end = rangeEnd_.load(std::memory_order_acquire);
  placement.total = totalContentLength();
  if (placement.end >= 0 && !refused_.load(std::memory_order_acquire) && !isAbandoned() && response()) {
    const int64_t received = totalBytesReadPerDownload();
    switch (NKJudgeReplyEnd(placement, received)) {
      case NKReplyEnding::Short:
        refuse(connection, shortRangeError(*response(), received, placement.end - placement.offset), false);
        return;
      case NKReplyEnding::Long:
        refuse(connection, shortRangeError(*response(), received, placement.end - placement.offset), true);
        return;
      case NKReplyEnding::PartOfFile:
        refuse(connection, partOfFileError(*response(), placement.end, placement.total), false);
        return;
      case NKReplyEnding::Whole:
        break;
    }
  }
  NKHTTPRequestOperation::didFinishLoading(connection);
}

NKResponseObject NKDownloadRequestOperation::responseObject() {
  std::lock_guard guard(lock());
  if (result_) return plat::Value(*result_);
  if (!isFinished() || error() || isCancelled()) return {};
  std::error_code ignored;
  if (shouldOverwrite_.load()) fs::remove_all(targetPath_, ignored);
  std::error_code moved;
  fs::rename(tempPath(), targetPath_, moved);
  if (moved) {
    fileError_ = posixError(moved.value(), "The downloaded file could not be moved into place");
    return {};
  }
  ::unlink(resumeRecordPath(tempPath()).c_str());
  result_ = targetPath_;
  return plat::Value(*result_);
}

std::optional<plat::Error> NKDownloadRequestOperation::error() const {
  std::lock_guard guard(lock());
  if (fileError_) return fileError_;
  return NKHTTPRequestOperation::error();
}
