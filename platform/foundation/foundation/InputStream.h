#pragma once
// Input streams: where a request's body comes from, in memory, in a file or
// produced by a subclass on demand.
//
// A stream is opened, read and closed by one thread at a time; its status
// and error may be read from any thread. read() answers the bytes it gave
// (0 at the end, when the status turns AtEnd), or -1 with streamError() set.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/Error.h"
#include "foundation/OutputStream.h"

namespace plat {

class InputStream {
 public:
  static std::shared_ptr<InputStream> withData(std::string bytes);
  static std::shared_ptr<InputStream> withFile(std::string path);

  virtual ~InputStream();

  virtual void open() = 0;
  virtual void close() = 0;
  virtual long read(uint8_t* buffer, size_t length) = 0;
  // Whether a read may give more bytes: open and neither at the end nor failed.
  virtual bool hasBytesAvailable();

  // A new, unopened stream over the same bytes from the start, for a body
  // that must go out again; null when the stream cannot give them twice.
  virtual std::shared_ptr<InputStream> streamCopy() const { return nullptr; }

  virtual StreamStatus streamStatus() const;
  virtual std::optional<Error> streamError() const;

 protected:
  void setStatus(StreamStatus status);
  void fail(Error error);

  mutable std::mutex mutex_;
  StreamStatus status_ = StreamStatus::NotOpen;  // guarded by mutex_
  std::optional<Error> error_;                   // guarded by mutex_
};

}  // namespace plat
