/*
 * Implements the stream base class and two sinks, one collecting bytes in a vector and one writing
 * to a POSIX file descriptor. Both accept writes only while the status is Open. Status, error and
 * sink data share the base class mutex, so properties can be read while another thread writes.
 * Once a stream is in the Error state, neither closing nor opening it clears that.
 */
#include "foundation/OutputStream.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

namespace plat {

namespace {

class MemoryOutputStream final : public OutputStream {
 public:
  void open() override { setStatus(StreamStatus::Open); }
  void close() override { setStatus(StreamStatus::Closed); }
  bool hasSpaceAvailable() override { return streamStatus() == StreamStatus::Open; }

  long write(const uint8_t* bytes, size_t length) override {
    std::lock_guard lock(mutex_);
    if (status_ != StreamStatus::Open) return -1;
    // Takes the whole input, so a memory stream never reports a partial write.
    data_.insert(data_.end(), bytes, bytes + length);
    return static_cast<long>(length);
  }

  bool rewind() override {
    std::lock_guard lock(mutex_);
    data_.clear();
    return true;
  }

  Value propertyForKey(std::string_view key) const override {
    if (key != kStreamDataWrittenToMemoryStreamKey) return {};
    std::lock_guard lock(mutex_);
    // Built under the lock, since a write on another thread could reallocate the buffer meanwhile.
    return Value(data_);
  }

 private:
  Value::Data data_;  // guarded by mutex_
};

class FileOutputStream final : public OutputStream {
 public:
  FileOutputStream(std::string path, bool append) : path_(std::move(path)), append_(append) {}
  ~FileOutputStream() override {
    if (fd_ >= 0) ::close(fd_);
  }

  void open() override {
    std::lock_guard lock(mutex_);
    // Opens once only: a closed or failed file stream stays as it is, so a second call cannot
    // truncate the file again.
    if (status_ != StreamStatus::NotOpen) return;
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append_ ? O_APPEND : O_TRUNC), 0644);
    if (fd_ < 0) {
      failLocked(errno);
      return;
    }
    // Appending starts the count at the existing size: with 100 bytes in the file, a write of 20
    // brings the offset to 120.
    offset_ = append_ ? ::lseek(fd_, 0, SEEK_END) : 0;
    status_ = StreamStatus::Open;
  }

  void close() override {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) ::close(fd_);
    // Keeps the destructor from closing the same number again, which may by then belong to another
    // open file.
    fd_ = -1;
    if (status_ != StreamStatus::Error) status_ = StreamStatus::Closed;
  }

  bool hasSpaceAvailable() override { return streamStatus() == StreamStatus::Open; }

  long write(const uint8_t* bytes, size_t length) override {
    std::lock_guard lock(mutex_);
    if (status_ != StreamStatus::Open) return -1;
    ssize_t written;
    do {
      // Repeated only when a signal interrupted the call before any byte was taken. The kernel may
      // accept fewer bytes than asked: if it takes 1000 of 4096, 1000 is returned and the caller
      // has to send the rest.
      written = ::write(fd_, bytes, length);
    } while (written < 0 && errno == EINTR);
    if (written < 0) {
      failLocked(errno);
      return -1;
    }
    offset_ += written;
    return static_cast<long>(written);
  }

  bool rewind() override {
    std::lock_guard lock(mutex_);
    // Truncating does not move the file position; without the seek, a stream not in append mode
    // would write at its old offset and leave a gap of zeros before it.
    if (fd_ < 0 || ::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) return false;
    offset_ = 0;
    return true;
  }

  Value propertyForKey(std::string_view key) const override {
    if (key != kStreamFileCurrentOffsetKey) return {};
    std::lock_guard lock(mutex_);
    return Value(static_cast<int64_t>(offset_));
  }

 private:
  // The caller must hold mutex_. fail() locks it itself and would deadlock if called from here.
  void failLocked(int code) {
    status_ = StreamStatus::Error;
    error_ = Error(kPOSIXErrorDomain, code,
                   Value::Dictionary{{kErrorDescriptionKey, std::string(strerror(code)) + ": " + path_}});
  }

  const std::string path_;
  const bool append_;
  int fd_ = -1;       // guarded by mutex_
  off_t offset_ = 0;  // guarded by mutex_
};

}  // namespace

std::shared_ptr<OutputStream> OutputStream::toMemory() { return std::make_shared<MemoryOutputStream>(); }

std::shared_ptr<OutputStream> OutputStream::toFile(std::string path, bool append) {
  return std::make_shared<FileOutputStream>(std::move(path), append);
}

OutputStream::~OutputStream() = default;

StreamStatus OutputStream::streamStatus() const {
  std::lock_guard lock(mutex_);
  return status_;
}

std::optional<Error> OutputStream::streamError() const {
  std::lock_guard lock(mutex_);
  return error_;
}

Value OutputStream::propertyForKey(std::string_view) const { return {}; }

void OutputStream::setStatus(StreamStatus status) {
  std::lock_guard lock(mutex_);
  // Error is final here, so a later close() cannot hide a failure from whoever reads the status.
  if (status_ != StreamStatus::Error) status_ = status;
}

void OutputStream::fail(Error error) {
  std::lock_guard lock(mutex_);
  status_ = StreamStatus::Error;
  error_ = std::move(error);
}

}  // namespace plat
