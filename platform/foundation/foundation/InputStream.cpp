/*
 * Byte sources for a body, one over a string in memory and one over a file descriptor, with the
 * status and error handling they share. The factories hand out unopened streams; open() moves
 * NotOpen to Open, and only then does read() give bytes, until the status turns AtEnd, Closed or
 * Error. Status, error and read position are guarded by the base class's mutex_. That mutex is not
 * recursive, so code already holding it must write status_ and error_ directly instead of calling
 * setStatus() or fail().
 */
#include "foundation/InputStream.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

namespace plat {

namespace {

class DataInputStream final : public InputStream {
 public:
  explicit DataInputStream(std::string bytes) : bytes_(std::move(bytes)) {}
  std::shared_ptr<InputStream> streamCopy() const override { return std::make_shared<DataInputStream>(bytes_); }

  void open() override {
    std::lock_guard lock(mutex_);
    // Empty data goes straight to AtEnd, so hasBytesAvailable() is false before any read. A closed
    // stream does not reopen; a fresh start needs streamCopy().
    if (status_ == StreamStatus::NotOpen) status_ = bytes_.empty() ? StreamStatus::AtEnd : StreamStatus::Open;
  }
  void close() override { setStatus(StreamStatus::Closed); }

  long read(uint8_t* buffer, size_t length) override {
    std::lock_guard lock(mutex_);
    if (status_ != StreamStatus::Open) return 0;
    const size_t count = std::min(length, bytes_.size() - offset_);
    std::copy_n(bytes_.data() + offset_, count, buffer);
    offset_ += count;
    // The end is reported together with the last bytes: 10 bytes read 4 at a time give 4, 4 and 2,
    // and the third read already sets AtEnd.
    if (offset_ == bytes_.size()) status_ = StreamStatus::AtEnd;
    return static_cast<long>(count);
  }

 private:
  const std::string bytes_;
  size_t offset_ = 0;  // guarded by mutex_
};

class FileInputStream final : public InputStream {
 public:
  explicit FileInputStream(std::string path) : path_(std::move(path)) {}
  std::shared_ptr<InputStream> streamCopy() const override { return std::make_shared<FileInputStream>(path_); }
  ~FileInputStream() override {
    if (fd_ >= 0) ::close(fd_);
  }

  void open() override {
    std::lock_guard lock(mutex_);
    if (status_ != StreamStatus::NotOpen) return;
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      failLocked(errno);
      return;
    }
    status_ = StreamStatus::Open;
  }

  void close() override {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) ::close(fd_);
    // Forgetting the number keeps the destructor, or a second close(), from closing a descriptor
    // the system has since given to something else.
    fd_ = -1;
    if (status_ != StreamStatus::Error) status_ = StreamStatus::Closed;
  }

  long read(uint8_t* buffer, size_t length) override {
    std::lock_guard lock(mutex_);
    if (status_ == StreamStatus::Error) return -1;
    // A zero-length read must stop here: ::read would answer 0, which is taken for the end of the
    // file below.
    if (status_ != StreamStatus::Open || length == 0) return 0;
    ssize_t count;
    do {
      count = ::read(fd_, buffer, length);
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
      failLocked(errno);
      return -1;
    }
    // Unlike the memory stream, the end shows only in an empty read: a 10-byte file read with
    // length 10 gives 10 and stays Open, then gives 0 and turns AtEnd.
    if (count == 0) status_ = StreamStatus::AtEnd;
    return static_cast<long>(count);
  }

 private:
  // The caller holds mutex_. The code is passed in because later library calls may change errno.
  void failLocked(int code) {
    status_ = StreamStatus::Error;
    error_ = Error(kPOSIXErrorDomain, code,
                   Value::Dictionary{{kErrorDescriptionKey, std::string(strerror(code)) + ": " + path_}});
  }

  const std::string path_;
  int fd_ = -1;  // guarded by mutex_
};

}  // namespace

std::shared_ptr<InputStream> InputStream::withData(std::string bytes) {
  return std::make_shared<DataInputStream>(std::move(bytes));
}

std::shared_ptr<InputStream> InputStream::withFile(std::string path) {
  return std::make_shared<FileInputStream>(std::move(path));
}

InputStream::~InputStream() = default;

bool InputStream::hasBytesAvailable() { return streamStatus() == StreamStatus::Open; }

StreamStatus InputStream::streamStatus() const {
  std::lock_guard lock(mutex_);
  return status_;
}

std::optional<Error> InputStream::streamError() const {
  std::lock_guard lock(mutex_);
  return error_;
}

void InputStream::setStatus(StreamStatus status) {
  std::lock_guard lock(mutex_);
  // An error sticks: closing a failed stream leaves the status at Error, so the failure can still
  // be seen afterwards.
  if (status_ != StreamStatus::Error) status_ = status;
}

void InputStream::fail(Error error) {
  std::lock_guard lock(mutex_);
  status_ = StreamStatus::Error;
  error_ = std::move(error);
}

}  // namespace plat
