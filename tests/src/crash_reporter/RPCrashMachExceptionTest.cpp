// Exception messages as byte buffers, the mapping of exceptions to signals
// and the forwarding to earlier exception ports over a kernel that records
// what it is asked.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <string>
#include <vector>

#include "crash_reporter/RPCrashMachException.h"

using namespace rpcrash::mach;

namespace {

// Writes the lowest byte first whatever the host's order: 0x1307 becomes 07 13 00 00. The buffer
// must already reach offset + 4.
void putU32(std::vector<uint8_t>& buffer, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) buffer[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t getU32(const uint8_t* bytes) {
  // The top byte is made unsigned before the shift, because 0xDE << 24 does not fit an int. The
  // termination id below has such a byte.
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// A request of `size` bytes (the header says so too) with `count` codes.
std::vector<uint8_t> request(uint32_t size, uint32_t count, uint32_t id = 2405) {
  // The fields reach up to byte 76, so a shorter request is built at full length and cut at the
  // end. A request of 75 bytes thus loses the last byte of its code.
  std::vector<uint8_t> buffer(size < 76 ? 76 : size, 0);
  putU32(buffer, 0, 0x80001112);
  putU32(buffer, 4, size);
  putU32(buffer, 8, 0x1307);  // reply port
  putU32(buffer, 12, 0x2203);
  putU32(buffer, 20, id);
  putU32(buffer, 28, 0x3303);  // thread
  putU32(buffer, 40, 0x4403);  // task
  putU32(buffer, 60, kExceptionBadAccess);
  // Stored unchecked, so that a case can claim more codes than it carries. Codes start at 68 and
  // take 8 bytes each: one ends at 76, two at 84.
  putU32(buffer, 64, count);
  putU32(buffer, 68, 1);
  putU32(buffer, 72, 0);
  buffer.resize(size);
  return buffer;
}

// Two distinct ports, because the same id means different things depending on where it arrives.
constexpr uint32_t kServerPort = 0x1103;
constexpr uint32_t kNotifyPort = 0x1203;

}  // namespace

TEST(RPCrashMachExceptionTest, RequestsAreCheckedAgainstTheirSize) {
  struct Case {
    const char* name;
    std::vector<uint8_t> buffer;
    uint32_t receivedOn;
    bool shouldStop;
    MessageAction expected;
  };
  std::vector<uint8_t> termination(kTerminationSize);
  makeTerminationMessage(kNotifyPort, termination.data());
  // Differs from the termination message in its id alone, so the different answer must come from
  // that field.
  std::vector<uint8_t> noSenders = termination;
  putU32(noSenders, 20, kNoSendersNotificationID);
  std::vector<uint8_t> claimsMore = request(76, 1);
  // The header claims 1000 bytes while 76 are handed over; the received size has to win.
  putU32(claimsMore, 4, 1000);
  // Three codes need 68 + 24 = 92 bytes and do not fit in 84. A request one byte short still gets
  // a failure reply, whereas a wrong count or header size is dropped without an answer. A
  // termination message stops the server only if a stop was asked for.
  const Case cases[] = {
      {"76 bytes with one code", request(76, 1), kServerPort, false, MessageAction::Reply},
      {"84 bytes with two codes", request(84, 2), kServerPort, false, MessageAction::Reply},
      {"75 bytes", request(75, 1), kServerPort, false, MessageAction::ReplyFailure},
      {"one code too many", request(84, 3), kServerPort, false, MessageAction::Drop},
      // Times 8 in 32 bits this count wraps to 8 and passed the old check.
      {"a count that wraps when multiplied", request(84, 0x20000001), kServerPort, false, MessageAction::Drop},
      {"a header claiming more than arrived", claimsMore, kServerPort, false, MessageAction::Drop},
      {"shorter than a header", std::vector<uint8_t>(20, 0), kServerPort, false, MessageAction::Drop},
      {"termination while stopping", termination, kNotifyPort, true, MessageAction::Stop},
      {"termination while running", termination, kNotifyPort, false, MessageAction::ReplyFailure},
      {"no senders on the notify port", noSenders, kNotifyPort, false, MessageAction::Ignore},
      {"id 70 on the server port", request(76, 1, kNoSendersNotificationID), kServerPort, false, MessageAction::Reply},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExceptionRequest parsed;
    EXPECT_EQ(classifyMessage(c.buffer.data(), c.buffer.size(), c.receivedOn, kNotifyPort, c.shouldStop, &parsed),
              c.expected);
    // The parsed fields are checked only for messages that are to be answered.
    if (c.expected == MessageAction::Reply) {
      EXPECT_EQ(parsed.thread, 0x3303u);
      EXPECT_EQ(parsed.task, 0x4403u);
      EXPECT_EQ(parsed.type, kExceptionBadAccess);
      EXPECT_EQ(requestCode(parsed, 0), 1u);
      // An index just past the last code reads as 0 instead of running into the bytes behind it.
      EXPECT_EQ(requestCode(parsed, parsed.codeCount), 0u);
    }
  }
}

TEST(RPCrashMachExceptionTest, ReplyAndTerminationMessages) {
  ExceptionRequest parsed;
  const auto buffer = request(76, 1);
  ASSERT_EQ(classifyMessage(buffer.data(), buffer.size(), kServerPort, kNotifyPort, false, &parsed),
            MessageAction::Reply);
  uint8_t reply[kReplySize];
  makeReply(parsed.header, kKernFailure, reply);
  EXPECT_EQ(getU32(reply), 0x12u);  // the request's bits & 0xFF
  EXPECT_EQ(getU32(reply + 4), 36u);
  // The reply goes to the port that the request named for it, and the local port next to it is
  // cleared.
  EXPECT_EQ(getU32(reply + 8), 0x1307u);
  EXPECT_EQ(getU32(reply + 12), 0u);
  // A reply's id is the request's plus 100: 2405 becomes 2505.
  EXPECT_EQ(getU32(reply + 20), 2505u);
  EXPECT_EQ(reply[28], 1);  // little-endian integers
  EXPECT_EQ(getU32(reply + 32), 5u);

  uint8_t termination[kTerminationSize];
  makeTerminationMessage(kNotifyPort, termination);
  EXPECT_EQ(getU32(termination), 0x1513u);
  EXPECT_EQ(getU32(termination + 4), 24u);
  EXPECT_EQ(getU32(termination + 8), kNotifyPort);
  EXPECT_EQ(getU32(termination + 20), 0xDEADBEEFu);
}

TEST(RPCrashMachExceptionTest, ExceptionsMapToSignalsByName) {
  // When `maps` is false, the signal and its code are not compared.
  struct Case {
    int32_t type;
    uint64_t code;
    bool maps;
    int signo;
    int signalCode;
  };
  // Mach types on the left, this system's signal numbers on the right. For software exceptions
  // 0x10000 to 0x10003 have signals of their own, and another code such as 7 falls back to
  // SIGABRT. A signal code of 0 means that there is no finer reason to give.
  const Case cases[] = {
      {kExceptionBadAccess, 1, true, SIGSEGV, SEGV_MAPERR},
      {kExceptionBadAccess, 2, true, SIGBUS, BUS_ADRERR},
      {kExceptionBadInstruction, 1, true, SIGILL, 0},
      {kExceptionArithmetic, 1, true, SIGFPE, 0},
      {kExceptionEmulation, 1, false, 0, 0},
      {kExceptionSoftware, 0x10000, true, SIGSYS, 0},
      {kExceptionSoftware, 0x10001, true, SIGPIPE, 0},
      {kExceptionSoftware, 0x10002, true, SIGABRT, 0},
      {kExceptionSoftware, 0x10003, true, SIGKILL, 0},
      {kExceptionSoftware, 7, true, SIGABRT, 0},
      {kExceptionBreakpoint, 1, true, SIGTRAP, TRAP_BRKPT},
      {7, 1, false, 0, 0},
      {0, 1, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " code " << c.code);
    // The second code carries the fault address, which must come back unchanged.
    const uint64_t codes[2] = {c.code, 0xbad0};
    int signo = 0;
    // Starts at a value that no case expects, so an expected 0 shows that the function wrote it.
    int code = -1;
    uint64_t address = 0;
    ASSERT_EQ(exceptionToSignal(c.type, codes, 2, &signo, &code, &address), c.maps);
    if (!c.maps) continue;
    EXPECT_EQ(signo, c.signo);
    EXPECT_EQ(code, c.signalCode);
    EXPECT_EQ(address, 0xbad0u);
  }
  const uint64_t one[1] = {1};
  int signo = 0;
  int code = 0;
  uint64_t address = 0;
  // With a single code there is no address to take, so the mapping is refused although the type
  // itself maps.
  EXPECT_FALSE(exceptionToSignal(kExceptionBadAccess, one, 1, &signo, &code, &address));
}

namespace {

// Stands in for the kernel and keeps the last raise it was asked for. An empty `called` means that
// nothing was forwarded.
struct RecordingKernel : ExceptionKernel {
  std::vector<uint32_t> validPorts;
  std::string called;
  uint32_t port = 0;
  std::vector<int32_t> codes;
  uint32_t stateCount = 0;
  int32_t answer = kKernSuccess;

  bool portIsValid(uint32_t p) override {
    for (uint32_t v : validPorts) {
      if (v == p) return true;
    }
    return false;
  }
  // Answers four words of state. The capacity passed in is not read, so the caller has to offer
  // room for at least four.
  int32_t threadState(uint32_t, int32_t, uint32_t* state, uint32_t* count) override {
    *count = 4;
    for (uint32_t i = 0; i < 4; ++i) state[i] = i;
    return kKernSuccess;
  }
  int32_t raise(uint32_t p, uint32_t, uint32_t, int32_t, const int32_t* c, uint32_t n) override {
    // This form carries no thread state, so a count of 0 is recorded.
    record("raise", p, c, n, 0);
    return answer;
  }
  int32_t raiseState(uint32_t p, int32_t, const int32_t* c, uint32_t n, int32_t, const uint32_t*,
                     uint32_t s) override {
    record("state", p, c, n, s);
    return answer;
  }
  int32_t raiseStateIdentity(uint32_t p, uint32_t, uint32_t, int32_t, const int32_t* c, uint32_t n, int32_t,
                             const uint32_t*, uint32_t s) override {
    record("identity", p, c, n, s);
    return answer;
  }
  void record(const char* name, uint32_t p, const int32_t* c, uint32_t n, uint32_t s) {
    called = name;
    port = p;
    // The codes are copied, because the array belongs to the caller.
    codes.assign(c, c + n);
    stateCount = s;
  }
};

// Builds a record whose entries keep the order given, which matters because the first match wins.
// The rest stays zero. There is no bounds check, so the list must fit the record's arrays.
PortSetRecord portsOf(std::initializer_list<std::tuple<uint32_t, uint32_t, int32_t>> entries) {
  PortSetRecord record{};
  for (const auto& [mask, port, behavior] : entries) {
    record.masks[record.count] = mask;
    record.ports[record.count] = port;
    record.behaviors[record.count] = behavior;
    record.flavors[record.count] = 1;
    ++record.count;
  }
  return record;
}

}  // namespace

TEST(RPCrashMachExceptionTest, ForwardsToTheFirstValidPortForTheException) {
  // A port entry names its exceptions by bits, with bit n standing for exception type n.
  const uint32_t badAccess = 1u << kExceptionBadAccess;
  // The first code is wider than 32 bits, so that the cut is visible: 0x100000001 arrives as 1.
  const uint64_t codes[2] = {0x100000001ull, 0x42};
  struct Case {
    const char* name;
    PortSetRecord ports;
    const char* called;
    uint32_t port;
    int32_t answer;
  };
  // The default behaviour with the 64-bit flag added. Default alone is forwarded, so the flag is
  // what makes the case fail.
  const auto codes64 = static_cast<int32_t>(kBehaviorCodes64 | kBehaviorDefault);
  const Case cases[] = {
      {"default behaviour", portsOf({{badAccess, 0x10, kBehaviorDefault}}), "raise", 0x10, kKernSuccess},
      {"state", portsOf({{badAccess, 0x10, kBehaviorState}}), "state", 0x10, kKernSuccess},
      {"state and identity", portsOf({{badAccess, 0x10, kBehaviorStateIdentity}}), "identity", 0x10, kKernSuccess},
      {"the mask decides", portsOf({{1u << kExceptionBreakpoint, 0x10, 1}, {badAccess, 0x11, 1}}), "raise", 0x11,
       kKernSuccess},
      {"dead and unknown ports are passed over",
       portsOf({{badAccess, kPortDead, 1}, {badAccess, 0x99, 1}, {badAccess, 0x12, 1}}), "raise", 0x12, kKernSuccess},
      {"64-bit codes are not forwarded", portsOf({{badAccess, 0x10, codes64}}), "", 0, kKernFailure},
      {"an unknown behaviour", portsOf({{badAccess, 0x10, 9}}), "", 0, kKernFailure},
      {"no port for it", portsOf({{1u << kExceptionArithmetic, 0x10, 1}}), "", 0, kKernFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingKernel kernel;
    // 0x99 is left out on purpose: it is the unknown port of the cases above.
    kernel.validPorts = {0x10, 0x11, 0x12};
    EXPECT_EQ(forwardException(kernel, 0x4403, 0x3303, kExceptionBadAccess, codes, 2, c.ports), c.answer);
    EXPECT_EQ(kernel.called, c.called);
    if (!kernel.called.empty()) {
      EXPECT_EQ(kernel.port, c.port);
      // Codes are passed as 32-bit values, cut.
      EXPECT_EQ(kernel.codes, (std::vector<int32_t>{1, 0x42}));
      // The two forms with state hand on the four words that threadState answered.
      EXPECT_EQ(kernel.stateCount, kernel.called == "raise" ? 0u : 4u);
    }
  }
  // A record claiming more entries than it holds reads only its own.
  PortSetRecord overfull = portsOf({{badAccess, 0x10, 1}});
  // Only the count is spoilt. The good entry must still be used, rather than the whole record
  // being refused.
  overfull.count = 1000;
  RecordingKernel kernel;
  kernel.validPorts = {0x10};
  EXPECT_EQ(forwardException(kernel, 1, 2, kExceptionBadAccess, codes, 2, overfull), kKernSuccess);
}
