#pragma once
// Output streams: where a download's body goes, in memory or in a file.
//
// A stream is opened, written and closed by one thread at a time; its
// properties (what was written, the file offset) may be read from any
// thread. write() answers the bytes it took, or -1 with streamError() set.
// Subclasses may stand for other sinks; they keep the same contract.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/Error.h"
#include "foundation/Value.h"

namespace plat {

// Properties: the bytes of a memory stream (data), the offset of a file
// stream (integer).
inline constexpr const char* kStreamDataWrittenToMemoryStreamKey = "NSStreamDataWrittenToMemoryStreamKey";
inline constexpr const char* kStreamFileCurrentOffsetKey = "NSStreamFileCurrentOffsetKey";
// The domain of errors carrying an errno value.
inline constexpr const char* kPOSIXErrorDomain = "NSPOSIXErrorDomain";

enum class StreamStatus { NotOpen, Open, Closed, Error };

class OutputStream {
 public:
  static std::shared_ptr<OutputStream> toMemory();
  // Appends to the file when `append`, else replaces it; created if missing.
  static std::shared_ptr<OutputStream> toFile(std::string path, bool append);

  virtual ~OutputStream();

  virtual void open() = 0;
  virtual void close() = 0;
  virtual bool hasSpaceAvailable() = 0;
  virtual long write(const uint8_t* bytes, size_t length) = 0;
  // Drops everything written so far and writes from the start again; false
  // when the sink cannot do that.
  virtual bool rewind() { return false; }

  virtual StreamStatus streamStatus() const;
  virtual std::optional<Error> streamError() const;
  // Null for a key the stream does not know.
  virtual Value propertyForKey(std::string_view key) const;

 protected:
  void setStatus(StreamStatus status);
  void fail(Error error);

  mutable std::mutex mutex_;
  StreamStatus status_ = StreamStatus::NotOpen;  // guarded by mutex_
  std::optional<Error> error_;                   // guarded by mutex_
};

}  // namespace plat
