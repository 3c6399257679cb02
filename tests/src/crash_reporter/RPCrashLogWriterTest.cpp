// The crash log writer in this process: its field encoder against known
// vectors and against protobuf-c, its buffered file at the output limit and
// on a full device, and whole reports of this process read back.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "support/CrashReportSamples.h"
#include "support/CurrentThread.h"
#include "crash_reporter/RPCrashImageList.h"
#include "crash_reporter/RPCrashLogWriter.h"
#include "crash_reporter/RPCrashParkedThread.h"
#include "crash_reporter/RPCrashThreadState.h"
#include "crash_reporter/ZephraRPCrashReport.h"
#include "crash_reporter/internal/crash_report.pb-c.h"
#include "testsupport/RealTimeGuard.h"

using namespace rpcrash;

namespace {

// What `write` puts through a buffered file with `limit`, and whether the
// file stayed good.
std::string writtenBytes(const std::function<void(BufferedFile*)>& write, size_t limit = 0, bool* good = nullptr) {
  // The buffered file writes to the descriptor beneath the stream, and the stream is used only for
  // reading back. With the default limit of 0 output is not bounded; the whole-report test relies
  // on that.
  FILE* scratch = tmpfile();
  BufferedFile file;
  bufferedFileInit(&file, fileno(scratch), limit);
  write(&file);
  // Must come before the rewind, or bytes still in the buffer would be missing from the result. It
  // also answers false when an earlier write was refused.
  const bool flushed = bufferedFileFlush(&file);
  if (good) *good = flushed;
  std::string bytes;
  rewind(scratch);
  for (int c; (c = fgetc(scratch)) != EOF;) bytes += static_cast<char>(c);
  fclose(scratch);
  return bytes;
}

// Two digits, a space and the NUL fill the four bytes of `byte`. The loop variable is unsigned so
// that 0xAC prints as AC and is not sign-extended to FFFFFFAC.
std::string hex(const std::string& bytes) {
  std::string out;
  char byte[4];
  for (unsigned char b : bytes) {
    snprintf(byte, sizeof byte, "%02X ", b);
    out += byte;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

// Encodes a protobuf-c message with our encoder, field by field in the
// descriptor's order (the order protobuf-c packs in).
size_t encodeMessage(BufferedFile* file, const ProtobufCMessage* message);

// The distance between elements of a repeated field in memory, not their encoded size. Strings and
// messages are stored as 8-byte pointers; the default covers the 32-bit numbers, enums and
// protobuf-c's booleans, which are ints.
size_t elementSize(ProtobufCType type) {
  switch (type) {
    case PROTOBUF_C_TYPE_INT64:
    case PROTOBUF_C_TYPE_SINT64:
    case PROTOBUF_C_TYPE_SFIXED64:
    case PROTOBUF_C_TYPE_UINT64:
    case PROTOBUF_C_TYPE_FIXED64:
    case PROTOBUF_C_TYPE_DOUBLE:
    case PROTOBUF_C_TYPE_STRING:
    case PROTOBUF_C_TYPE_MESSAGE:
      return 8;
    case PROTOBUF_C_TYPE_BYTES:
      return sizeof(ProtobufCBinaryData);
    default:
      return 4;
  }
}

// `value` points at the struct member, so for a string or a message it is a pointer to a pointer
// and is followed once more.
size_t encodeValue(BufferedFile* file, const ProtobufCFieldDescriptor& field, const void* value) {
  if (field.type == PROTOBUF_C_TYPE_STRING) {
    return rpcrash_writer_pack(file, field.id, kFieldString, *static_cast<const char* const*>(value));
  }
  if (field.type == PROTOBUF_C_TYPE_MESSAGE) {
    const auto* sub = *static_cast<const ProtobufCMessage* const*>(value);
    // A message's length stands in its header, so the body is first encoded without a file, just
    // for its size. Each level of nesting doubles the work: a message two levels down is encoded
    // four times.
    const uint32_t size = static_cast<uint32_t>(encodeMessage(nullptr, sub));
    return rpcrash_writer_pack(file, field.id, kFieldMessage, &size) + encodeMessage(file, sub);
  }
  if (field.type == PROTOBUF_C_TYPE_BYTES) {
    const auto* data = static_cast<const ProtobufCBinaryData*>(value);
    // The writer takes its own length and pointer pair, so protobuf-c's is copied over field by
    // field; the bytes themselves stay where they are.
    const PackedBytes bytes{data->len, data->data};
    return rpcrash_writer_pack(file, field.id, kFieldBytes, &bytes);
  }
  // The protobuf-c type number is passed on as the writer's own type, so the kField constants for
  // these types must have the same values as protobuf-c's.
  return rpcrash_writer_pack(file, field.id, static_cast<int>(field.type), value);
}

size_t encodeMessage(BufferedFile* file, const ProtobufCMessage* message) {
  const auto* base = reinterpret_cast<const char*>(message);
  size_t size = 0;
  for (unsigned i = 0; i < message->descriptor->n_fields; ++i) {
    const ProtobufCFieldDescriptor& field = message->descriptor->fields[i];
    const char* member = base + field.offset;
    if (field.label == PROTOBUF_C_LABEL_REPEATED) {
      // For a repeated field the quantifier is the element count and the member is a pointer to
      // the array. Each element gets its own tag; nothing is written in packed form.
      const size_t count = *reinterpret_cast<const size_t*>(base + field.quantifier_offset);
      const char* items = *reinterpret_cast<const char* const*>(member);
      for (size_t j = 0; j < count; ++j) size += encodeValue(file, field, items + j * elementSize(field.type));
      continue;
    }
    // An absent string or message is a null pointer, while other optional types have a separate
    // flag, since their value 0 may be a real one. Required fields fall through and are written
    // even when zero.
    if (field.label == PROTOBUF_C_LABEL_OPTIONAL) {
      if (field.type == PROTOBUF_C_TYPE_STRING || field.type == PROTOBUF_C_TYPE_MESSAGE) {
        if (*reinterpret_cast<const void* const*>(member) == nullptr) continue;
      } else if (*reinterpret_cast<const protobuf_c_boolean*>(base + field.quantifier_offset) == 0) {
        continue;
      }
    }
    size += encodeValue(file, field, member);
  }
  return size;
}

// What the capture callback needs, passed through its single context pointer. It only borrows, so
// everything it points to must outlive the capture call.
struct Capture {
  WriterState* writer;
  ImageList* images;
  BufferedFile* file;
  const SignalInfo* signal;
  int result;
};

// Filled inside the callback and read by the test once the report is done. It holds the counts of
// the latest write only.
testsupport::RealTimeCounts gWriteCounts;

// Writes with the capture's state, counting the heap and lock calls the
// write makes: a crash-time write must make none.
int writeWithCapture(ThreadState* state, void* context) {
  auto* capture = static_cast<Capture*>(context);
  // The guard spans the write alone; it is disarmed before the counts are copied out.
  testsupport::RealTimeGuard guard;
  capture->result =
      rpcrash_log_writer_write(capture->writer, currentThreadID(), capture->images, capture->file, *capture->signal, state);
  guard.disarm();
  gWriteCounts = guard.counts();
  return capture->result;
}

// A report of this process, the calling thread crashed, through a file
// limited to `limit` bytes.
std::string reportOfThisProcess(size_t limit, const SignalInfo& signal, int* result, bool withException = false) {
  // Images, writer and exception are prepared before the guard exists, so their allocations do not
  // count against the write.
  ImageList images;
  images.refresh();
  WriterState writer;
  EXPECT_EQ(rpcrash_log_writer_init(&writer, "com.example.writer", "2.0", 3, true), 0);
  if (withException) {
    // The first frame is a real code address and the other two are made up. The report only has to
    // carry all three back.
    const uint64_t stack[] = {reinterpret_cast<uintptr_t>(&reportOfThisProcess), 0x4000, 0x5000};
    rpcrash_log_writer_set_exception(&writer, "std::runtime_error", "it broke", stack, 3);
  }
  const std::string bytes = writtenBytes(
      [&](BufferedFile* file) {
        Capture capture{&writer, &images, file, &signal, -1};
        rpcrash_thread_capture(writeWithCapture, &capture);
        *result = capture.result;
      },
      limit);
  rpcrash_log_writer_free(&writer);
  return bytes;
}

}  // namespace

TEST(RPCrashLogWriterTest, FieldEncoderVectors) {
  // `pack` takes the file as an argument, so one case can run twice: into a file, then with null
  // for the size alone.
  struct Case {
    const char* name;
    uint32_t field;
    int type;
    std::function<size_t(BufferedFile*, uint32_t, int)> pack;
    std::string expected;
  };
  // The value is captured by copy, so the address given to the encoder is still good when the
  // stored function runs later.
  auto value = [](auto v) {
    return [v](BufferedFile* f, uint32_t field, int type) { return rpcrash_writer_pack(f, field, type, &v); };
  };
  const std::string text127(127, 'a');
  const std::string text128(128, 'b');
  const uint8_t raw[] = {1, 2, 3};
  const PackedBytes bytes{3, raw};
  // The tag is field << 3 | wire type, so field 1 as a varint is 08. 300 is 2 * 128 + 44: the low
  // seven bits 0x2C with the continuation bit give AC, then 02. A negative int32 is extended to 64
  // bits first, hence ten bytes, while zigzag turns -1 into 1. Field 2^29 shifted by 3 is 2^32, so
  // a tag computed in 32 bits would come out as 0.
  const Case cases[] = {
      {"uint32 300", 1, kFieldUInt32, value(uint32_t{300}), "08 AC 02"},
      {"int32 -1 takes ten bytes", 1, kFieldInt32, value(int32_t{-1}), "08 FF FF FF FF FF FF FF FF FF 01"},
      {"sint32 -1 is zigzagged", 2, kFieldSInt32, value(int32_t{-1}), "10 01"},
      {"sint64 1", 2, kFieldSInt64, value(int64_t{1}), "10 02"},
      {"uint64 2^63", 3, kFieldUInt64, value(uint64_t{1} << 63), "18 80 80 80 80 80 80 80 80 80 01"},
      {"fixed32", 4, kFieldFixed32, value(uint32_t{0x01020304}), "25 04 03 02 01"},
      {"double 1.0", 5, kFieldDouble, value(1.0), "29 00 00 00 00 00 00 F0 3F"},
      {"bool", 6, kFieldBool, value(true), "30 01"},
      {"enum", 7, kFieldEnum, value(int32_t{3}), "38 03"},
      {"bytes", 2, kFieldBytes, value(bytes), "12 03 01 02 03"},
      {"message header only", 3, kFieldMessage, value(uint32_t{200}), "1A C8 01"},
      {"field 2^29", 1u << 29, kFieldUInt32, value(uint32_t{1}), "80 80 80 80 10 01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t answered = 0;
    const std::string written = writtenBytes([&](BufferedFile* f) { answered = c.pack(f, c.field, c.type); });
    EXPECT_EQ(hex(written), c.expected);
    EXPECT_EQ(answered, written.size());
    EXPECT_EQ(c.pack(nullptr, c.field, c.type), written.size()) << "the size pass answers the same size";
  }
  // A string's length takes one byte up to 127 bytes, two from 128.
  EXPECT_EQ(rpcrash_writer_pack(nullptr, 1, kFieldString, text127.c_str()), 1 + 1 + 127u);
  // 128 is 80 01 as a varint, so one more character makes the field two bytes longer: 129 bytes
  // become 131.
  EXPECT_EQ(rpcrash_writer_pack(nullptr, 1, kFieldString, text128.c_str()), 1 + 2 + 128u);
}

TEST(RPCrashLogWriterTest, EncodesWholeReportsAsProtobufCPacksThem) {
  for (const auto& sample : {crashtest::arm64Sample(), crashtest::arm32Sample(), crashtest::minimalSample()}) {
    const std::string file = crashtest::packReport(sample);
    // The message starts after the 8-byte file header, which protobuf-c must not see.
    const std::string packed = file.substr(8);
    auto* message = rpcrash__crash_report__unpack(nullptr, packed.size(), reinterpret_cast<const uint8_t*>(packed.data()));
    ASSERT_NE(message, nullptr);
    const std::string ours = writtenBytes([&](BufferedFile* f) { encodeMessage(f, &message->base); });
    // An EXPECT rather than an ASSERT, so that the message is freed even when the bytes differ.
    EXPECT_EQ(ours, packed);
    rpcrash__crash_report__free_unpacked(message, nullptr);
  }
}

TEST(RPCrashLogWriterTest, NothingIsWrittenAfterAWriteTheLimitRefused) {
  const std::string big(300, 'x');
  bool good = true;
  const std::string written = writtenBytes(
      [&](BufferedFile* f) {
        EXPECT_TRUE(bufferedFileWrite(f, "ab", 2));
        // 2 + 300 bytes exceed the limit of 256. The write is refused whole, with no part of it
        // kept.
        EXPECT_FALSE(bufferedFileWrite(f, big.data(), big.size()));
        // A smaller write would fit under the limit, but would leave a gap.
        EXPECT_FALSE(bufferedFileWrite(f, "cd", 2));
      },
      256, &good);
  EXPECT_EQ(written, "ab");
  // The refusal sticks: the flush reports it although the two bytes before it did reach the file.
  EXPECT_FALSE(good);
}

TEST(RPCrashLogWriterTest, SignalAndCodeNamesUseThisSystemsNumbers) {
  // Signal numbers differ between systems: SIGBUS is 7 on Linux and 10 on Darwin, where Linux has
  // SIGUSR1. A table with Darwin's numbers would fail here.
  EXPECT_STREQ(signalName(SIGBUS), "SIGBUS");
  EXPECT_STREQ(signalName(SIGABRT), "SIGABRT");
  EXPECT_STREQ(signalName(SIGUSR1), "SIGUSR1");
  EXPECT_EQ(signalName(64), nullptr);
  EXPECT_STREQ(signalCodeName(SIGFPE, FPE_INTDIV), "FPE_INTDIV");
  EXPECT_STREQ(signalCodeName(SIGSEGV, SEGV_MAPERR), "SEGV_MAPERR");
  EXPECT_STREQ(signalCodeName(SIGILL, ILL_ILLOPN), "ILL_ILLOPN");
  EXPECT_STREQ(signalCodeName(SIGTRAP, TRAP_TRACE), "TRAP_TRACE");
  // A code without a name for its signal answers null; a report then shows the number, as in "#17"
  // below.
  EXPECT_EQ(signalCodeName(SIGSEGV, 17), nullptr);
}

TEST(RPCrashLogWriterTest, AReportOfThisProcessReadsBack) {
  // Gives the report a second thread besides the crashed one. It has to stay parked until the
  // report is written.
  ParkedThread other;
  ASSERT_TRUE(other.start());
  SignalInfo signal;
  signal.number = SIGSEGV;
  // No SIGSEGV code has this number, which forces the numeric form of the code.
  signal.code = 17;
  signal.address = 0x1234;
  int result = -1;
  const std::string bytes = reportOfThisProcess(65536, signal, &result, true);
  other.stop();
  ASSERT_EQ(result, 0);
  plat::Error error;
  const auto report = ZephraRPCrashReport::createWithData(bytes, &error);
  ASSERT_TRUE(report) << error.localizedDescription();
  EXPECT_EQ(report->applicationInfo().applicationIdentifier(), "com.example.writer");
  EXPECT_EQ(report->signalInfo().name(), "SIGSEGV");
  EXPECT_EQ(report->signalInfo().code(), "#17");
  EXPECT_EQ(report->signalInfo().address(), 0x1234u);
  ASSERT_TRUE(report->hasExceptionInfo());
  EXPECT_EQ(report->exceptionInfo()->exceptionReason(), "it broke");
  ASSERT_TRUE(report->exceptionInfo()->stackFrames());
  EXPECT_EQ(report->exceptionInfo()->stackFrames()->size(), 3u);
  // A lower bound, because the process may run threads that the test did not start.
  EXPECT_GE(report->threads().size(), 2u);
  int crashed = 0;
  for (const auto& thread : report->threads()) {
    if (!thread.crashed()) continue;
    ++crashed;
    EXPECT_FALSE(thread.registers().empty());
    ASSERT_FALSE(thread.stackFrames().empty());
    // Frame 0 is the caller of the capture: the lambda in reportOfThisProcess's file.
    EXPECT_NE(report->imageForAddress(thread.stackFrames()[0].instructionPointer()), nullptr);
  }
  EXPECT_EQ(crashed, 1);
  EXPECT_LE(bytes.size(), 65536u);
  // Async-signal-safe: no heap, no lock.
  EXPECT_EQ(gWriteCounts.allocations, 0u);
  EXPECT_EQ(gWriteCounts.frees, 0u);
  // Zero counts prove something only if the guard really counts. That is required for the heap;
  // locks are checked only where they can be counted.
  EXPECT_TRUE(testsupport::RealTimeGuard::countsMalloc());
  if (testsupport::RealTimeGuard::countsLocks()) {
    EXPECT_EQ(gWriteCounts.locks, 0u);
  }
}

TEST(RPCrashLogWriterTest, AReportAtTheLimitLeavesOutWhatDoesNotFitAndStillDecodes) {
  // The parked threads add to what the report has to hold, so that the small limits below come
  // into play.
  ParkedThread others[3];
  for (auto& other : others) ASSERT_TRUE(other.start());
  SignalInfo signal;
  signal.number = SIGBUS;
  signal.code = BUS_ADRERR;
  signal.address = 0xdead;
  for (size_t limit : {size_t{1500}, size_t{3000}}) {
    SCOPED_TRACE(limit);
    int result = -1;
    const std::string bytes = reportOfThisProcess(limit, signal, &result, true);
    // Leaving content out to stay under the limit is still a success. Signal, exception and at
    // least one image must survive; threads are not asked for.
    EXPECT_EQ(result, 0);
    EXPECT_LE(bytes.size(), limit);
    plat::Error error;
    const auto report = ZephraRPCrashReport::createWithData(bytes, &error);
    ASSERT_TRUE(report) << error.localizedDescription();
    EXPECT_EQ(report->signalInfo().name(), "SIGBUS");
    EXPECT_EQ(report->signalInfo().code(), "BUS_ADRERR");
    EXPECT_TRUE(report->hasExceptionInfo());
    EXPECT_FALSE(report->images().empty());
  }
  for (auto& other : others) other.stop();
}

TEST(RPCrashLogWriterTest, AFailedWriteAnswersAnOutputError) {
  // Writes to this device fail with ENOSPC, as on a full disk.
  const int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ImageList images;
  images.refresh();
  WriterState writer;
  ASSERT_EQ(rpcrash_log_writer_init(&writer, "com.example.writer", "2.0", 1, true), 0);
  BufferedFile file;
  // The same limit is enough for a full report above, so the failure here comes from the device
  // and not from the limit.
  bufferedFileInit(&file, fd, 65536);
  SignalInfo signal;
  signal.number = SIGTRAP;
  signal.code = TRAP_TRACE;
  // The null stands for a thread state that was not captured. The answer 2 is the output error,
  // apart from the 0 of a report that was merely shortened.
  EXPECT_EQ(rpcrash_log_writer_write(&writer, currentThreadID(), &images, &file, signal, nullptr), 2);
  // The failure stays with the file, so closing it reports the loss again.
  EXPECT_FALSE(bufferedFileClose(&file));
  rpcrash_log_writer_free(&writer);
}
