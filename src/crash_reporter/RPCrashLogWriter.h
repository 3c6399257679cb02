#pragma once
// The crash log writer: turns the state of a crashing process into a report
// file ("rpcrash", version 1, one report message).
//
// Everything that needs the heap or the system's slower facilities is
// gathered beforehand into a writer state (rpcrash_log_writer_init, at
// enable time or at the start of a live report). The write itself
// (rpcrash_log_writer_write) runs inside a signal handler: it lists the
// threads with getdents64, stops them with the thread stopper, reads memory
// only through checked reads, encodes every field with its own encoder and
// writes through a 256-byte buffered file. It takes no lock but the image
// list's reader mark and allocates nothing.
//
// Every section is encoded twice: once with no file to learn its size, once
// to write it. The size pass also keeps the report under the output limit:
// a frame or image record that would not fit is left out, with room kept
// for the exception and the signal, so a report at the limit still decodes.
// Once a write is refused or fails, nothing more is written and the write
// answers kOutputError.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "crash_reporter/RPCrashThreadState.h"

namespace rpcrash {

class ImageList;

// The buffered output file.
struct BufferedFile {
  static constexpr size_t kBufferSize = 256;
  int fd = -1;
  // 0: no limit.
  size_t limit = 0;
  size_t accepted = 0;
  size_t buffered = 0;
  // Set by the first refused or failed write; every later write is refused.
  bool failed = false;
  uint8_t buffer[kBufferSize];
};

void bufferedFileInit(BufferedFile* file, int fd, size_t limit) noexcept;
bool bufferedFileWrite(BufferedFile* file, const void* bytes, size_t length) noexcept;
bool bufferedFileFlush(BufferedFile* file) noexcept;
// Flushes, then closes the descriptor; false when either failed.
bool bufferedFileClose(BufferedFile* file) noexcept;

// Field types of the encoder, in protobuf-c's numbering.
enum FieldType : int {
  kFieldInt32 = 0,
  kFieldSInt32 = 1,
  kFieldSFixed32 = 2,
  kFieldInt64 = 3,
  kFieldSInt64 = 4,
  kFieldSFixed64 = 5,
  kFieldUInt32 = 6,
  kFieldFixed32 = 7,
  kFieldUInt64 = 8,
  kFieldFixed64 = 9,
  kFieldFloat = 10,
  kFieldDouble = 11,
  kFieldBool = 12,
  kFieldEnum = 13,
  kFieldString = 14,
  kFieldBytes = 15,
  kFieldMessage = 16,
};

// The value of a bytes field.
struct PackedBytes {
  size_t length;
  const void* data;
};

// The signal a report names: the signal's number, code and fault address,
// and for a Mach exception its type and codes.
struct SignalInfo {
  int number = 0;
  int code = 0;
  uint64_t address = 0;
  bool hasMach = false;
  uint64_t machType = 0;
  const uint64_t* machCodes = nullptr;
  size_t machCodeCount = 0;
};

// The facts a report carries, prepared before any crash. Strings are owned
// NUL-terminated copies (null: not known).
struct WriterState {
  uint32_t strategy = 0;
  bool userRequested = false;
  uint8_t uuid[16] = {};
  char* osVersion = nullptr;
  char* osBuild = nullptr;
  char* model = nullptr;
  uint64_t cpuType = 0;
  uint64_t cpuSubtype = 0;
  uint32_t processorCount = 0;
  uint32_t logicalProcessorCount = 0;
  char* applicationIdentifier = nullptr;
  char* applicationVersion = nullptr;
  char* processName = nullptr;
  uint32_t processID = 0;
  char* processPath = nullptr;
  uint64_t startTime = 0;
  char* parentProcessName = nullptr;
  uint32_t parentProcessID = 0;
  bool native = true;
  struct {
    bool hasException = false;
    char* name = nullptr;
    char* reason = nullptr;
    uint64_t* callStack = nullptr;
    size_t callStackCount = 0;
  } uncaughtException;
  // Room for the thread list and the stopped threads' states, mapped at
  // init so that the write needs no stack beyond a few records.
  struct Workspace* workspace = nullptr;
};

// Prepares `state`; kInvalidArgument when the process's own record cannot
// be read (the facts read so far stay), kNoMemory when the workspace cannot
// be mapped.
int rpcrash_log_writer_init(WriterState* state, const char* applicationIdentifier, const char* applicationVersion,
                            uint32_t strategy, bool userRequested);
// Records an uncaught exception: its type's name, its text and its call
// stack's return addresses. Once per state.
void rpcrash_log_writer_set_exception(WriterState* state, const char* name, const char* reason,
                                      const uint64_t* callStack, size_t count);
int rpcrash_log_writer_close(WriterState* state) noexcept;
void rpcrash_log_writer_free(WriterState* state);

// Threads a report lists at most; threads past it are left out.
inline constexpr size_t kMaxReportThreads = 256;
// Frames per thread and per exception at most.
inline constexpr size_t kMaxReportFrames = 512;
// How long the writer waits for a thread to stop.
inline constexpr int kThreadStopTimeoutMs = 2000;

// Writes one report to `file`. `crashedThread` is the thread id marked as
// crashed; `currentState` is the calling thread's state (null: the calling
// thread is left out). kOK, or kOutputError after a refused or failed write.
int rpcrash_log_writer_write(WriterState* state, pid_t crashedThread, ImageList* images, BufferedFile* file,
                             const SignalInfo& signal, const ThreadState* currentState) noexcept;

// The field encoder: writes the field (tag and value; for a message the tag
// and the 32-bit length only) to `file`, or nothing with no file, and
// answers its encoded size. A type above kFieldMessage aborts.
size_t rpcrash_writer_pack(BufferedFile* file, uint32_t fieldNumber, int type, const void* value) noexcept;

// The names a report gives signals and their codes; null without one.
const char* signalName(int number) noexcept;
const char* signalCodeName(int number, int code) noexcept;

}  // namespace rpcrash
