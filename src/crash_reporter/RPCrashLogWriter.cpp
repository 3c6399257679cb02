/*
 * Builds a crash report in the protobuf wire format and sends it through a fixed buffer to a file
 * descriptor. Init gathers process and system facts into a WriterState ahead of time, and an
 * uncaught exception can be added to it later. The write stops the other threads, emits the head
 * sections, threads, images, exception and signal, then resumes the threads. The encoders return
 * their size and emit nothing when the file is null, so the same code first measures a message and
 * then writes it. Those measurements also keep room under the size limit for the sections that
 * come last.
 */
#include "crash_reporter/RPCrashLogWriter.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "crash_reporter/RPCrashAsyncMemory.h"
#include "crash_reporter/RPCrashAsyncResult.h"
#include "crash_reporter/RPCrashFrameCursor.h"
#include "crash_reporter/RPCrashImageList.h"
#include "crash_reporter/RPCrashRuntimeMetadata.h"
#include "crash_reporter/RPCrashSymbolLookup.h"
#include "crash_reporter/RPCrashThreadStopper.h"
#include "crash_reporter/ZephraRPCrashProcessInfo.h"
#include "sys/DarwinNumbers.h"
#include "sys/Device.h"
#include "sys/Random.h"
#include "sys/SystemFacts.h"

namespace rpcrash {

// The thread list and the other threads' states, mapped at init.
struct Workspace {
  // The first `count` entries are in use, and one index means the same thread in all three arrays.
  // An entry of `states` counts only where `stopped` is true.
  size_t count;
  pid_t tids[kMaxReportThreads];
  bool stopped[kMaxReportThreads];
  ThreadState states[kMaxReportThreads];
};

namespace {

// ---------------------------------------------------------------------------
// Buffered output

bool writeAll(int fd, const uint8_t* bytes, size_t length) {
  // write() may take only part of the bytes, so the loop goes on from where it stopped. An
  // interrupted call is repeated; a result of zero counts as failure, as the loop might otherwise
  // never end.
  while (length > 0) {
    const ssize_t written = ::write(fd, bytes, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) return false;
    bytes += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

// A limit of 0 means no limit. bufferedFileClose() closes the descriptor, so the file owns it from
// here on.
void bufferedFileInit(BufferedFile* file, int fd, size_t limit) noexcept {
  file->fd = fd;
  file->limit = limit;
  file->accepted = 0;
  file->buffered = 0;
  file->failed = false;
}

bool bufferedFileWrite(BufferedFile* file, const void* bytes, size_t length) noexcept {
  // Nothing lands after a refusal or a failure: a gap would leave a file
  // that cannot be decoded.
  if (file->failed) return false;
  // Testing `length > limit` first keeps the subtraction from wrapping. With a limit of 100 and 90
  // accepted, 10 more bytes pass (90 > 90 is false) and 11 are refused (90 > 89).
  if (file->limit != 0 && (length > file->limit || file->accepted > file->limit - length)) {
    file->failed = true;
    return false;
  }
  // Counts bytes still in the buffer as well as those written out; the report's room calculation
  // relies on that.
  file->accepted += length;
  // The buffer is emptied before a piece that would not fit, which keeps the bytes in order even
  // when that piece is larger than the buffer and goes straight to the descriptor.
  if (file->buffered + length > BufferedFile::kBufferSize) {
    if (!writeAll(file->fd, file->buffer, file->buffered)) {
      file->failed = true;
      return false;
    }
    file->buffered = 0;
  }
  if (length <= BufferedFile::kBufferSize) {
    byteCopy(file->buffer + file->buffered, bytes, length);
    file->buffered += length;
    return true;
  }
  if (!writeAll(file->fd, static_cast<const uint8_t*>(bytes), length)) {
    file->failed = true;
    return false;
  }
  return true;
}

// After a refusal over the limit, the bytes accepted earlier still go out, but the answer is false
// because `failed` stays set.
bool bufferedFileFlush(BufferedFile* file) noexcept {
  if (file->buffered == 0) return !file->failed;
  const bool ok = writeAll(file->fd, file->buffer, file->buffered);
  file->buffered = 0;
  if (!ok) file->failed = true;
  return ok && !file->failed;
}

// The descriptor is closed even when the flush fails, and the answer is true only if both worked.
bool bufferedFileClose(BufferedFile* file) noexcept {
  const bool flushed = bufferedFileFlush(file);
  const bool closed = ::close(file->fd) == 0;
  file->fd = -1;
  return flushed && closed;
}

// ---------------------------------------------------------------------------
// Field encoder

namespace {

// These values fill the low three bits of a field's tag and tell a decoder how to find the field's
// end.
enum WireType : uint32_t { kWireVarint = 0, kWireFixed64 = 1, kWireLength = 2, kWireFixed32 = 5 };

// Seven bits to a byte, lowest first, with the top bit set on every byte but the last: 300 becomes
// 0xAC 0x02. Zero still gives one byte, and a 64-bit value takes at most ten, which is the room
// `out` needs.
size_t encodeVarint(uint64_t value, uint8_t* out) {
  size_t n = 0;
  do {
    uint8_t byte = value & 0x7F;
    value >>= 7;
    if (value != 0) byte |= 0x80;
    out[n++] = byte;
  } while (value != 0);
  return n;
}

// Answers the length even when the write fails. Failure shows only in file->failed, so the sizes
// add up the same way in both passes.
size_t emit(BufferedFile* file, const void* bytes, size_t length) {
  if (file != nullptr) bufferedFileWrite(file, bytes, length);
  return length;
}

size_t emitVarint(BufferedFile* file, uint64_t value) {
  uint8_t bytes[10];
  return emit(file, bytes, encodeVarint(value, bytes));
}

// Field 3 with a length-prefixed body gives (3 << 3) | 2 = 26, a single byte. Field numbers up to
// 15 fit in one byte.
size_t emitTag(BufferedFile* file, uint32_t fieldNumber, WireType wire) {
  return emitVarint(file, (static_cast<uint64_t>(fieldNumber) << 3) | wire);
}

// Lowest byte first, whatever the byte order of the machine. `width` may be at most 8.
size_t emitFixed(BufferedFile* file, uint64_t value, size_t width) {
  uint8_t bytes[8];
  for (size_t i = 0; i < width; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return emit(file, bytes, width);
}

size_t textLength(const char* text) {
  size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

}  // namespace

// Answers the encoded size, and also writes the bytes when there is a file. `value` points to the
// number itself, to the first character for a string, or to a PackedBytes for bytes. For a message
// it points to the body's length, and only tag and length are emitted here: the caller must follow
// with exactly that many bytes.
size_t rpcrash_writer_pack(BufferedFile* file, uint32_t fieldNumber, int type, const void* value) noexcept {
  switch (type) {
    case kFieldInt32: {
      // Negative values are sign-extended to ten bytes.
      const int64_t v = *static_cast<const int32_t*>(value);
      return emitTag(file, fieldNumber, kWireVarint) + emitVarint(file, static_cast<uint64_t>(v));
    }
    case kFieldSInt32: {
      const int32_t v = *static_cast<const int32_t*>(value);
      // Zigzag keeps small negative numbers short: 0, -1, 1, -2 become 0, 1, 2, 3. The shift by 31
      // spreads the sign bit over the whole word.
      const uint32_t zigzag = (static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31);
      return emitTag(file, fieldNumber, kWireVarint) + emitVarint(file, zigzag);
    }
    case kFieldSInt64: {
      const int64_t v = *static_cast<const int64_t*>(value);
      const uint64_t zigzag = (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
      return emitTag(file, fieldNumber, kWireVarint) + emitVarint(file, zigzag);
    }
    case kFieldUInt32:
    case kFieldEnum:
      return emitTag(file, fieldNumber, kWireVarint) + emitVarint(file, *static_cast<const uint32_t*>(value));
    case kFieldInt64:
    case kFieldUInt64:
      return emitTag(file, fieldNumber, kWireVarint) + emitVarint(file, *static_cast<const uint64_t*>(value));
    case kFieldSFixed32:
    case kFieldFixed32:
    case kFieldFloat: {
      uint32_t bits;
      // The bits are copied rather than converted, so a float and an integer take the same path.
      byteCopy(&bits, value, 4);
      return emitTag(file, fieldNumber, kWireFixed32) + emitFixed(file, bits, 4);
    }
    case kFieldSFixed64:
    case kFieldFixed64:
    case kFieldDouble: {
      uint64_t bits;
      byteCopy(&bits, value, 8);
      return emitTag(file, fieldNumber, kWireFixed64) + emitFixed(file, bits, 8);
    }
    case kFieldBool:
      // The bool's own byte serves as the varint, so it must be 0 or 1.
      return emitTag(file, fieldNumber, kWireVarint) + emit(file, value, 1);
    case kFieldString: {
      const char* text = static_cast<const char*>(value);
      const size_t length = textLength(text);
      return emitTag(file, fieldNumber, kWireLength) + emitVarint(file, length) + emit(file, text, length);
    }
    case kFieldBytes: {
      const auto* bytes = static_cast<const PackedBytes*>(value);
      return emitTag(file, fieldNumber, kWireLength) + emitVarint(file, bytes->length) +
             emit(file, bytes->data, bytes->length);
    }
    case kFieldMessage:
      return emitTag(file, fieldNumber, kWireLength) + emitVarint(file, *static_cast<const uint32_t*>(value));
    default:
      abort();
  }
}

// ---------------------------------------------------------------------------
// Signal names

namespace {

struct NameEntry {
  int number;
  const char* name;
};

// The lookup takes the first match, so order matters where two names share a number: SIGABRT
// stands before SIGIOT and is the name reported on Linux.
const NameEntry kSignalNames[] = {
    {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},       {SIGQUIT, "SIGQUIT"},   {SIGILL, "SIGILL"},
    {SIGTRAP, "SIGTRAP"}, {SIGABRT, "SIGABRT"},     {SIGIOT, "SIGIOT"},
#ifdef SIGEMT
    {SIGEMT, "SIGEMT"},
#endif
    {SIGFPE, "SIGFPE"},   {SIGKILL, "SIGKILL"},     {SIGBUS, "SIGBUS"},     {SIGSEGV, "SIGSEGV"},
    {SIGSYS, "SIGSYS"},   {SIGPIPE, "SIGPIPE"},     {SIGALRM, "SIGALRM"},   {SIGTERM, "SIGTERM"},
    {SIGURG, "SIGURG"},   {SIGSTOP, "SIGSTOP"},     {SIGTSTP, "SIGTSTP"},   {SIGCONT, "SIGCONT"},
    {SIGCHLD, "SIGCHLD"}, {SIGTTIN, "SIGTTIN"},     {SIGTTOU, "SIGTTOU"},   {SIGIO, "SIGIO"},
    {SIGXCPU, "SIGXCPU"}, {SIGXFSZ, "SIGXFSZ"},     {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"},
    {SIGWINCH, "SIGWINCH"},
#ifdef SIGINFO
    {SIGINFO, "SIGINFO"},
#endif
    {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"},
};

// A code means something only together with its signal: on Linux, code 1 is ILL_ILLOPC for SIGILL
// but SEGV_MAPERR for SIGSEGV.
struct CodeEntry {
  int signal;
  int code;
  const char* name;
};

// Code 0 has no constant here; it keeps the "no operation" name.
const CodeEntry kCodeNames[] = {
    {SIGILL, 0, "ILL_NOOP"},          {SIGILL, ILL_ILLOPC, "ILL_ILLOPC"}, {SIGILL, ILL_ILLTRP, "ILL_ILLTRP"},
    {SIGILL, ILL_PRVOPC, "ILL_PRVOPC"}, {SIGILL, ILL_ILLOPN, "ILL_ILLOPN"}, {SIGILL, ILL_ILLADR, "ILL_ILLADR"},
    {SIGILL, ILL_PRVREG, "ILL_PRVREG"}, {SIGILL, ILL_COPROC, "ILL_COPROC"}, {SIGILL, ILL_BADSTK, "ILL_BADSTK"},
    {SIGFPE, 0, "FPE_NOOP"},          {SIGFPE, FPE_FLTDIV, "FPE_FLTDIV"}, {SIGFPE, FPE_FLTOVF, "FPE_FLTOVF"},
    {SIGFPE, FPE_FLTUND, "FPE_FLTUND"}, {SIGFPE, FPE_FLTRES, "FPE_FLTRES"}, {SIGFPE, FPE_FLTINV, "FPE_FLTINV"},
    {SIGFPE, FPE_FLTSUB, "FPE_FLTSUB"}, {SIGFPE, FPE_INTDIV, "FPE_INTDIV"}, {SIGFPE, FPE_INTOVF, "FPE_INTOVF"},
    {SIGSEGV, 0, "SEGV_NOOP"},        {SIGSEGV, SEGV_MAPERR, "SEGV_MAPERR"}, {SIGSEGV, SEGV_ACCERR, "SEGV_ACCERR"},
    {SIGBUS, 0, "BUS_NOOP"},          {SIGBUS, BUS_ADRALN, "BUS_ADRALN"}, {SIGBUS, BUS_ADRERR, "BUS_ADRERR"},
    {SIGBUS, BUS_OBJERR, "BUS_OBJERR"}, {SIGTRAP, TRAP_BRKPT, "TRAP_BRKPT"}, {SIGTRAP, TRAP_TRACE, "TRAP_TRACE"},
    {SIGABRT, 0, "#0"},
};

// "#" and the number, into `out` (at least 13 bytes).
void formatNumber(int value, char* out) {
  char digits[12];
  size_t n = 0;
  // Negating as unsigned also works for the lowest int, whose positive value no int can hold. It
  // gives "#-2147483648", 12 characters and the terminator, which is where the 13 bytes come from.
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  // The digits were produced lowest first, so they are copied backwards: -45 is held as "54" and
  // comes out as "#-45".
  size_t at = 0;
  out[at++] = '#';
  if (value < 0) out[at++] = '-';
  while (n > 0) out[at++] = digits[--n];
  out[at] = '\0';
}

}  // namespace

// Null when the table has no such number; signalFields() then writes the number instead. The names
// are constants, so nobody frees them.
const char* signalName(int number) noexcept {
  for (const NameEntry& entry : kSignalNames) {
    if (entry.number == number) return entry.name;
  }
  return nullptr;
}

// Both signal and code must match. Null leaves the caller to write the code as a number.
const char* signalCodeName(int number, int code) noexcept {
  for (const CodeEntry& entry : kCodeNames) {
    if (entry.signal == number && entry.code == code) return entry.name;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Writer state

namespace {

char* copyText(const std::string& text) { return strdup(text.c_str()); }

// The copy belongs to the state and is released by freeText(). A null text stays null, and
// stringField() leaves such a field out of the report.
char* copyText(const char* text) { return text != nullptr ? strdup(text) : nullptr; }

// Clearing the pointer makes a second rpcrash_log_writer_free() on the same state harmless.
void freeText(char** text) {
  free(*text);
  *text = nullptr;
}

}  // namespace

// Collects ahead of time what the report needs, so that the write itself only reads the state. The
// state is reset without freeing what it held, so a used one must go through
// rpcrash_log_writer_free() first. An early error return leaves the copies made so far in the
// state, for the same function to free.
int rpcrash_log_writer_init(WriterState* state, const char* applicationIdentifier, const char* applicationVersion,
                            uint32_t strategy, bool userRequested) {
  *state = WriterState{};
  state->strategy = strategy;
  state->userRequested = userRequested;
  if (!plat::randomBytes(state->uuid, sizeof state->uuid)) {
    // Still unique enough to tell reports apart.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Sixteen bytes in all: the seconds, then the nanoseconds mixed with the process ID, which
    // tells apart processes that start at the same moment.
    const uint64_t parts[2] = {static_cast<uint64_t>(now.tv_sec), static_cast<uint64_t>(now.tv_nsec) ^ getpid()};
    byteCopy(state->uuid, parts, 16);
  }
  // A random (version 4) UUID.
  state->uuid[6] = static_cast<uint8_t>((state->uuid[6] & 0x0F) | 0x40);
  // The version sits in the high half of byte 6 and the variant in the top two bits of byte 8:
  // there, 0xFF becomes 0xBF.
  state->uuid[8] = static_cast<uint8_t>((state->uuid[8] & 0x3F) | 0x80);
  state->applicationIdentifier = copyText(applicationIdentifier);
  state->applicationVersion = copyText(applicationVersion);

  // Mapped now so that the write needs no allocation for the thread states. Without this mapping
  // rpcrash_log_writer_write() refuses to run.
  void* workspace = mmap(nullptr, sizeof(Workspace), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (workspace == MAP_FAILED) return kNoMemory;
  state->workspace = static_cast<Workspace*>(workspace);
  // The stop signal's handler must be in place before any crash.
  ThreadStopper::prepare();

  const auto process = ZephraRPCrashProcessInfo::currentProcessInfo();
  if (!process) return kInvalidArgument;
  state->processID = static_cast<uint32_t>(process->processID());
  state->processName = copyText(process->processName());
  state->startTime = static_cast<uint64_t>(process->startTime().seconds);
  char path[4096];
  // readlink() adds no terminator, so one byte is held back for it. On failure the path stays null
  // and its field is left out.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length > 0) {
    path[length] = '\0';
    state->processPath = copyText(path);
  }
  state->parentProcessID = static_cast<uint32_t>(process->parentProcessID());
  // The parent may already be gone or unreadable; its name then stays null, while its ID is still
  // reported.
  if (const auto parent = ZephraRPCrashProcessInfo::createWithProcessID(process->parentProcessID())) {
    state->parentProcessName = copyText(parent->processName());
  }

  if (auto model = plat::systemStringValue("hw.machine")) state->model = copyText(*model);
  // A number the system does not give is reported as 0, unlike a missing text, which is left out.
  state->cpuType = static_cast<uint32_t>(plat::systemInt32Value("hw.cputype").value_or(0));
  state->cpuSubtype = static_cast<uint32_t>(plat::systemInt32Value("hw.cpusubtype").value_or(0));
  state->processorCount = static_cast<uint32_t>(plat::systemInt32Value("hw.physicalcpu_max").value_or(0));
  state->logicalProcessorCount = static_cast<uint32_t>(plat::systemInt32Value("hw.logicalcpu_max").value_or(0));
  const auto native = plat::systemInt32Value("sysctl.proc_native");
  // Only an explicit 0 means not native; a missing value counts as native.
  state->native = !(native && *native == 0);

  if (auto build = plat::systemStringValue("kern.osversion")) state->osBuild = copyText(*build);
  state->osVersion = copyText(plat::operatingSystemRelease());
  // Read by a signal handler: on this thread it must see the state whole;
  // other threads see it through the handler's registration (a lock and a
  // system call) that follows.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  return kOK;
}

// Copies the name, reason and call stack, so the caller's memory may go afterwards. A null name or
// reason becomes an empty text and is still written as a field.
void rpcrash_log_writer_set_exception(WriterState* state, const char* name, const char* reason,
                                      const uint64_t* callStack, size_t count) {
  auto& exception = state->uncaughtException;
  if (exception.hasException) abort();  // once per state
  exception.name = copyText(name != nullptr ? name : "");
  exception.reason = copyText(reason != nullptr ? reason : "");
  if (count > 0) {
    // The count is set only after the copy, so a failed allocation leaves an exception without
    // frames rather than a count with no array behind it.
    exception.callStack = static_cast<uint64_t*>(malloc(count * sizeof(uint64_t)));
    if (exception.callStack != nullptr) {
      byteCopy(exception.callStack, callStack, count * sizeof(uint64_t));
      exception.callStackCount = count;
    }
  }
  // The reader is the SIGABRT handler that the caller's abort runs next,
  // on this thread.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  // Set last, between two fences: a handler on this thread that sees the flag also sees the
  // finished fields.
  exception.hasException = true;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

// Does nothing to the state; its memory is released by rpcrash_log_writer_free().
int rpcrash_log_writer_close(WriterState*) noexcept { return kOK; }

void rpcrash_log_writer_free(WriterState* state) {
  for (char** text : {&state->osVersion, &state->osBuild, &state->model, &state->applicationIdentifier,
                      &state->applicationVersion, &state->processName, &state->processPath,
                      &state->parentProcessName, &state->uncaughtException.name, &state->uncaughtException.reason}) {
    freeText(text);
  }
  free(state->uncaughtException.callStack);
  state->uncaughtException = {};
  // With the workspace cleared, a later write returns kInvalidArgument instead of touching
  // unmapped memory.
  if (state->workspace != nullptr) munmap(state->workspace, sizeof(Workspace));
  state->workspace = nullptr;
}

// ---------------------------------------------------------------------------
// The write

namespace {

// What one report's encoders share. `images` may be null, in which case frames carry no symbols
// and the image section is left out.
struct Writer {
  WriterState* state;
  ImageList* images;
  MetadataCache cache;
  int64_t timestamp;
};

// A message field: the size pass runs `encode` with no file, then the tag,
// the length and (with a file) the fields are written. Answers the whole
// field's size.
template <typename Encode>
size_t messageField(BufferedFile* file, uint32_t fieldNumber, Encode&& encode) {
  // With a file, `encode` runs twice and must give the same size both times, or the length prefix
  // would not match the body. A body of 5 bytes in field 4 takes one tag byte and one length byte,
  // so the answer is 7.
  const uint32_t size = static_cast<uint32_t>(encode(static_cast<BufferedFile*>(nullptr)));
  const size_t head = rpcrash_writer_pack(file, fieldNumber, kFieldMessage, &size);
  if (file != nullptr) encode(file);
  return head + size;
}

// Null omits the field, while an empty text is written with length 0.
size_t stringField(BufferedFile* file, uint32_t fieldNumber, const char* text) {
  return text != nullptr ? rpcrash_writer_pack(file, fieldNumber, kFieldString, text) : 0;
}

size_t u64Field(BufferedFile* file, uint32_t fieldNumber, uint64_t value) {
  return rpcrash_writer_pack(file, fieldNumber, kFieldUInt64, &value);
}

size_t u32Field(BufferedFile* file, uint32_t fieldNumber, uint32_t value) {
  return rpcrash_writer_pack(file, fieldNumber, kFieldUInt32, &value);
}

size_t enumField(BufferedFile* file, uint32_t fieldNumber, int32_t value) {
  return rpcrash_writer_pack(file, fieldNumber, kFieldEnum, &value);
}

size_t boolField(BufferedFile* file, uint32_t fieldNumber, bool value) {
  return rpcrash_writer_pack(file, fieldNumber, kFieldBool, &value);
}

size_t processorField(BufferedFile* file, uint32_t fieldNumber, uint64_t type, uint64_t subtype) {
  return messageField(file, fieldNumber, [&](BufferedFile* f) {
    return enumField(f, 1, plat::darwin::kTypeEncodingMach) + u64Field(f, 2, type) + u64Field(f, 3, subtype);
  });
}

// Carries the file to the symbol callback and the written size back, since the callback returns
// nothing. The size stays 0 if no symbol is found.
struct SymbolWrite {
  BufferedFile* file;
  size_t size;
};

void writeSymbol(uint64_t address, const char* name, void* context) {
  auto* write = static_cast<SymbolWrite*>(context);
  write->size = messageField(write->file, 6, [&](BufferedFile* f) {
    return stringField(f, 1, name) + u64Field(f, 2, address);
  });
}

// How a frame's address is looked up: the instruction pointer of a thread's
// first frame is the instruction itself; every other one is a return
// address, which lies after its call and, after a call that does not
// return (abort, a throw), already in the next function.
enum class FrameAddress { Instruction, Return };

// A frame record's fields.
size_t frameFields(Writer& writer, BufferedFile* file, uint64_t pc, FrameAddress kind) {
  // The report keeps the address as it was found; only the symbol lookup below uses an adjusted
  // one.
  size_t size = u64Field(file, 3, pc);
  if (writer.images == nullptr || writer.state->strategy == 0) return size;
  // A return address of 0x1005 is looked up as 0x1004, inside the call instruction. The test for 0
  // keeps the subtraction from wrapping.
  const uint64_t lookup = kind == FrameAddress::Return && pc > 0 ? pc - 1 : pc;
  // The mark must last until findSymbol() is done, because the image record is used there and
  // could otherwise be freed.
  writer.images->markReading();
  if (const Image* image = writer.images->imageContaining(lookup)) {
    SymbolWrite write{file, 0};
    if (findSymbol(*image, writer.state->strategy, &writer.cache, lookup, writeSymbol, &write) == kOK) {
      size += write.size;
    }
  }
  writer.images->unmarkReading();
  return size;
}

size_t frameField(Writer& writer, BufferedFile* file, uint32_t fieldNumber, uint64_t pc,
                  FrameAddress kind = FrameAddress::Return) {
  return messageField(file, fieldNumber, [&](BufferedFile* f) { return frameFields(writer, f, pc, kind); });
}

// The number of bytes encodeVarint() would produce, without producing them: 1 for 127, 2 for 128.
size_t varintSize(uint64_t value) {
  size_t n = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++n;
  }
  return n;
}

// A field of `payload` bytes with a one-byte tag.
size_t fieldSizeFor(size_t payload) { return 1 + varintSize(payload) + payload; }

// A thread record's fields. In the size pass (no file) `*frames` is set to
// the number of frames that keep the whole field within `room` bytes; the
// write pass writes that many.
size_t threadFields(Writer& writer, BufferedFile* file, const ThreadState* state, uint32_t number, bool crashed,
                    size_t room, size_t* frames) {
  size_t size = u32Field(file, 1, number) + boolField(file, 3, crashed);
  // A thread whose state could not be taken still gets a record with its number and crashed flag,
  // but no frames.
  if (state == nullptr) {
    if (file == nullptr) *frames = 0;
    return size;
  }
  FrameCursor cursor;
  frameCursorInit(&cursor, *state, writer.images);
  // The first step puts the cursor on the innermost frame. If even that fails, registers and
  // frames are both left out.
  if (frameCursorNext(&cursor) != kFrameOK) {
    if (file == nullptr) *frames = 0;
    return size;
  }
  if (crashed) {
    const size_t count = threadStateRegisterCount(*state);
    for (uint32_t r = 0; r < count; ++r) {
      const char* name = threadStateRegisterName(*state, r);
      if (name == nullptr) continue;
      // A register that has a name but no known value is written as 0.
      const uint64_t value = threadStateHasRegister(*state, r) ? threadStateGetRegister(*state, r) : 0;
      size += messageField(file, 4, [&](BufferedFile* f) { return stringField(f, 1, name) + u64Field(f, 2, value); });
    }
  }
  // The write pass is bound to the count found by the size pass, which keeps the body equal to the
  // length already written.
  const size_t limit = file == nullptr ? kMaxReportFrames : *frames;
  size_t written = 0;
  while (written < limit) {
    uint64_t pc = 0;
    if (frameCursorGetRegister(cursor, kRegisterInstructionPointer, &pc) != kFrameOK) break;
    const FrameAddress kind = written == 0 ? FrameAddress::Instruction : FrameAddress::Return;
    if (file == nullptr) {
      const size_t frame = frameField(writer, nullptr, 2, pc, kind);
      // The check includes the thread field's own tag and length. With 190 bytes so far, a frame
      // of 8 and room for 200, the field would take 1 + 2 + 198 = 201 bytes, so the walk stops.
      // What is cut are the outermost frames.
      if (fieldSizeFor(size + frame) > room) break;
      size += frame;
    } else {
      size += frameField(writer, file, 2, pc, kind);
    }
    ++written;
    if (frameCursorNext(&cursor) != kFrameOK) break;
  }
  if (file == nullptr) *frames = written;
  return size;
}

size_t imageFields(BufferedFile* file, const Image& image) {
  // The record's range starts at the header; for an ELF image it runs to
  // the end of the executable segment, so that every address of the code
  // lies inside it.
  uint64_t size = image.textSize;
  if (image.format == ImageFormat::ELF && image.textAddress >= image.headerAddress) {
    // With the header at 0x1000 and 0x500 bytes of code at 0x3000, the size is 0x3500 - 0x1000 =
    // 0x2500.
    size = image.textAddress + image.textSize - image.headerAddress;
  }
  size_t total = u64Field(file, 2, size) + u64Field(file, 1, image.headerAddress) +
                 stringField(file, 3, image.name != nullptr ? image.name : "");
  if (image.hasUUID) {
    const PackedBytes uuid{16, image.uuid};
    total += rpcrash_writer_pack(file, 4, kFieldBytes, &uuid);
  }
  return total + processorField(file, 5, image.cpuType, image.cpuSubtype);
}

size_t exceptionFields(Writer& writer, BufferedFile* file, size_t frames) {
  const auto& exception = writer.state->uncaughtException;
  size_t size = stringField(file, 1, exception.name) + stringField(file, 2, exception.reason);
  // Each entry is looked up as a return address, the first included, unlike a thread's first
  // frame. `frames` must not exceed the stored count.
  for (size_t i = 0; i < frames; ++i) size += frameField(writer, file, 3, exception.callStack[i]);
  return size;
}

// How many of the exception's frames keep its field within `room`.
size_t exceptionFramesWithin(Writer& writer, size_t room) {
  const auto& exception = writer.state->uncaughtException;
  size_t size = stringField(nullptr, 1, exception.name) + stringField(nullptr, 2, exception.reason);
  size_t frames = 0;
  // The frame cap for threads holds here too, however long the stored call stack is.
  const size_t count = exception.callStackCount < kMaxReportFrames ? exception.callStackCount : kMaxReportFrames;
  while (frames < count) {
    const size_t frame = frameField(writer, nullptr, 3, exception.callStack[frames]);
    if (fieldSizeFor(size + frame) > room) break;
    size += frame;
    ++frames;
  }
  return frames;
}

size_t signalFields(BufferedFile* file, const SignalInfo& signal) {
  // These buffers must outlive the field writes below, since `name` and `codeName` may point into
  // them. A signal 40, which has no entry in the table, is written as "#40".
  char number[16];
  const char* name = signalName(signal.number);
  if (name == nullptr) {
    formatNumber(signal.number, number);
    name = number;
  }
  char code[16];
  const char* codeName = signalCodeName(signal.number, signal.code);
  if (codeName == nullptr) {
    formatNumber(signal.code, code);
    codeName = code;
  }
  size_t size = stringField(file, 1, name) + stringField(file, 2, codeName) + u64Field(file, 3, signal.address);
  if (signal.hasMach) {
    size += messageField(file, 4, [&](BufferedFile* f) {
      size_t mach = u64Field(f, 1, signal.machType);
      // One field 2 for each code, as the format repeats a field to make a list.
      for (size_t i = 0; i < signal.machCodeCount; ++i) mach += u64Field(f, 2, signal.machCodes[i]);
      return mach;
    });
  }
  return size;
}

// Written without asking for room: if the limit is too small even for these sections, the file is
// marked failed and the report ends in kOutputError.
size_t headSections(Writer& writer, BufferedFile* file) {
  const WriterState& s = *writer.state;
  size_t size = messageField(file, 9, [&](BufferedFile* f) {
    const PackedBytes uuid{16, s.uuid};
    return boolField(f, 1, s.userRequested) + rpcrash_writer_pack(f, 2, kFieldBytes, &uuid);
  });
  size += messageField(file, 1, [&](BufferedFile* f) {
    // The operating system is none the format names.
    return enumField(f, 1, plat::darwin::kOSUnknown) + stringField(f, 2, s.osVersion != nullptr ? s.osVersion : "") +
           stringField(f, 5, s.osBuild) + enumField(f, 3, plat::darwin::kArchitectureUnknown) +
           rpcrash_writer_pack(f, 4, kFieldInt64, &writer.timestamp);
  });
  size += messageField(file, 8, [&](BufferedFile* f) {
    return stringField(f, 1, s.model) + processorField(f, 2, s.cpuType, s.cpuSubtype) +
           u32Field(f, 3, s.processorCount) + u32Field(f, 4, s.logicalProcessorCount);
  });
  size += messageField(file, 2, [&](BufferedFile* f) {
    return stringField(f, 1, s.applicationIdentifier) + stringField(f, 2, s.applicationVersion);
  });
  size += messageField(file, 7, [&](BufferedFile* f) {
    return stringField(f, 1, s.processName) + u32Field(f, 2, s.processID) + stringField(f, 3, s.processPath) +
           stringField(f, 4, s.parentProcessName) + u32Field(f, 5, s.parentProcessID) + boolField(f, 6, s.native) +
           u64Field(f, 7, s.startTime);
  });
  return size;
}

// The kernel's thread number, the same kind that names the entries in /proc/self/task, so the two
// can be compared.
pid_t currentThreadID() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// The layout in which getdents64 returns an entry. The name runs on past its one declared
// character, and `reclen` gives the distance to the next entry.
struct LinuxDirent64 {
  uint64_t ino;
  int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

// This process's threads, from /proc/self/task, into the workspace.
void listThreads(Workspace* workspace) {
  workspace->count = 0;
  // Plain system calls are used because opendir() allocates, and the crash may have happened
  // inside the allocator. If the open fails the count stays 0 and the report has no threads.
  const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, "/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd < 0) return;
  alignas(8) char buffer[1024];
  for (;;) {
    const long got = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer + at);
      at += entry->reclen;
      const char* name = entry->name;
      // Skips "." and "..".
      if (name[0] < '0' || name[0] > '9') continue;
      pid_t tid = 0;
      for (; *name >= '0' && *name <= '9'; ++name) tid = tid * 10 + (*name - '0');
      // Threads beyond the array's size are neither stopped nor reported.
      if (workspace->count < kMaxReportThreads) workspace->tids[workspace->count++] = tid;
    }
  }
  ::close(fd);
}

}  // namespace

// Runs on the thread that handles the crash, which keeps running while the others are stopped. On
// return some bytes may still be in the file's buffer, so the caller has to flush or close it.
int rpcrash_log_writer_write(WriterState* state, pid_t crashedThread, ImageList* images, BufferedFile* file,
                             const SignalInfo& signal, const ThreadState* currentState) noexcept {
  Workspace* workspace = state->workspace;
  if (workspace == nullptr) return kInvalidArgument;
  const pid_t self = currentThreadID();

  // 1. Every other thread stops while the report is written.
  listThreads(workspace);
  for (size_t i = 0; i < workspace->count; ++i) {
    workspace->stopped[i] = false;
    // Stopping itself would leave no thread to finish the report or resume the others.
    if (workspace->tids[i] == self) continue;
    workspace->stopped[i] =
        ThreadStopper::stop(workspace->tids[i], &workspace->states[i], kThreadStopTimeoutMs) == kOK;
  }

  Writer writer{state, images, {}, 0};
  metadataCacheInit(&writer.cache);
  timespec now{};
  writer.timestamp = clock_gettime(CLOCK_REALTIME, &now) == 0 ? now.tv_sec : 0;

  // The eight leading bytes stand raw before the first field: seven letters and a byte of value 1,
  // without the terminator.
  bufferedFileWrite(file, "rpcrash\x01", 8);
  // Half the largest size stands for no limit, which leaves headroom when reserves are added.
  const size_t limit = file->limit != 0 ? file->limit : SIZE_MAX / 2;
  auto room = [&](size_t reserve) -> size_t {
    // With a limit of 1000, 300 bytes accepted and 200 reserved, 500 are left. Once the sum passes
    // the limit the answer is 0, not a wrapped huge number.
    const size_t used = file->accepted + reserve;
    return used < limit ? limit - used : 0;
  };

  headSections(writer, file);

  // Room kept for what comes last: the signal, the exception (its frames
  // cut to a quarter of the limit) and, for the threads, the images (up to
  // a quarter of the limit), so that the report always decodes.
  const size_t signalSize = messageField(nullptr, 6, [&](BufferedFile* f) { return signalFields(f, signal); });
  size_t exceptionFrames = 0;
  size_t exceptionSize = 0;
  if (state->uncaughtException.hasException) {
    // The count is settled once and reused for the final write, so that the exception takes the
    // space reserved for it.
    exceptionFrames = exceptionFramesWithin(writer, limit / 4);
    exceptionSize = messageField(nullptr, 5, [&](BufferedFile* f) { return exceptionFields(writer, f, exceptionFrames); });
  }
  const size_t tail = signalSize + exceptionSize;
  size_t imagesSize = 0;
  if (images != nullptr) {
    images->markReading();
    for (Image* image = images->next(nullptr); image != nullptr; image = images->next(image)) {
      imagesSize += messageField(nullptr, 4, [&](BufferedFile* f) { return imageFields(f, *image); });
    }
    images->unmarkReading();
  }
  // With a limit of 4000, images measuring 600 reserve 600, while images measuring 3000 reserve
  // only 1000 and some may be dropped.
  const size_t imagesReserve = imagesSize < limit / 4 ? imagesSize : limit / 4;

  // 2. The threads, numbered as written.
  uint32_t number = 0;
  for (size_t i = 0; i < workspace->count; ++i) {
    const pid_t tid = workspace->tids[i];
    const ThreadState* threadState = nullptr;
    if (tid == self) {
      // Without a supplied state the writing thread gets no record at all, whereas a thread that
      // failed to stop still gets one without frames.
      if (currentState == nullptr) continue;
      threadState = currentState;
    } else if (workspace->stopped[i]) {
      threadState = &workspace->states[i];
    }
    const bool crashed = tid == crashedThread;
    size_t frames = 0;
    const size_t available = room(tail + imagesReserve);
    const size_t size = threadFields(writer, nullptr, threadState, number, crashed, available, &frames);
    // The number is not advanced for a skipped thread, so numbering has no gaps. The loop goes on,
    // as a smaller record may still fit.
    if (fieldSizeFor(size) > available) continue;
    messageField(file, 3, [&](BufferedFile* f) {
      // The size is already known, so the measuring call returns it rather than walking the stack
      // once more.
      return f == nullptr ? size : threadFields(writer, f, threadState, number, crashed, available, &frames);
    });
    ++number;
  }

  // 3. The images that fit.
  if (images != nullptr) {
    images->markReading();
    for (Image* image = images->next(nullptr); image != nullptr; image = images->next(image)) {
      const size_t size = messageField(nullptr, 4, [&](BufferedFile* f) { return imageFields(f, *image); });
      // Only the tail is held back now, so images may also use space the threads left over. Each
      // is measured again because the list was unmarked in between, and one too large does not
      // stop smaller ones.
      if (size > room(tail)) continue;
      messageField(file, 4, [&](BufferedFile* f) { return imageFields(f, *image); });
    }
    images->unmarkReading();
  }

  // 4. The exception and the signal.
  if (state->uncaughtException.hasException) {
    messageField(file, 5, [&](BufferedFile* f) { return exceptionFields(writer, f, exceptionFrames); });
  }
  messageField(file, 6, [&](BufferedFile* f) { return signalFields(f, signal); });

  metadataCacheRelease(&writer.cache);
  for (size_t i = 0; i < workspace->count; ++i) {
    // Reached even when output failed, since errors only set file->failed; otherwise the stopped
    // threads would stay stopped. Those that never stopped are passed over.
    if (workspace->stopped[i]) ThreadStopper::resume(workspace->tids[i]);
  }
  return file->failed ? kOutputError : kOK;
}

}  // namespace rpcrash
