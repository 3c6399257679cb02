#pragma once
// The exception-message side of the crash reporter, as far as it exists
// without a Mach kernel: exception messages and replies as byte buffers,
// the check an exception server makes of a request, the record of the
// exception ports registered before ours (the form crash-time code reads),
// the forwarding of an exception to them through a kernel interface, and
// the mapping of an exception to the signal a report names.
//
// Linux has no exception ports, no server thread can receive on one and
// no exception-raise call exists: the kernel interface is implemented by
// tests and the fuzz target only, and a reporter configured for exception
// ports fails to enable.

#include <cstddef>
#include <cstdint>

namespace rpcrash::mach {

// Exception types.
inline constexpr int32_t kExceptionBadAccess = 1;
inline constexpr int32_t kExceptionBadInstruction = 2;
inline constexpr int32_t kExceptionArithmetic = 3;
inline constexpr int32_t kExceptionEmulation = 4;
inline constexpr int32_t kExceptionSoftware = 5;
inline constexpr int32_t kExceptionBreakpoint = 6;
inline constexpr uint32_t kExceptionTypesCount = 13;

// Kernel return codes used here.
inline constexpr int32_t kKernSuccess = 0;
inline constexpr int32_t kKernFailure = 5;

// Exception behaviours; the flag asks for 64-bit codes.
inline constexpr int32_t kBehaviorDefault = 1;
inline constexpr int32_t kBehaviorState = 2;
inline constexpr int32_t kBehaviorStateIdentity = 3;
inline constexpr uint32_t kBehaviorCodes64 = 0x80000000u;

inline constexpr uint32_t kPortNull = 0;
inline constexpr uint32_t kPortDead = 0xFFFFFFFFu;

// The exception ports of a task, one entry per port.
struct PortSetRecord {
  uint32_t count;
  uint32_t masks[kExceptionTypesCount];
  uint32_t ports[kExceptionTypesCount];
  int32_t behaviors[kExceptionTypesCount];
  int32_t flavors[kExceptionTypesCount];
};
static_assert(sizeof(PortSetRecord) == 212);

// Message layout (little-endian).
inline constexpr size_t kHeaderSize = 24;
inline constexpr size_t kRequestThreadOffset = 28;
inline constexpr size_t kRequestTaskOffset = 40;
inline constexpr size_t kRequestTypeOffset = 60;
inline constexpr size_t kRequestCountOffset = 64;
inline constexpr size_t kRequestCodesOffset = 68;
inline constexpr size_t kMinimumRequestSize = 76;
inline constexpr size_t kReplySize = 36;
inline constexpr size_t kTerminationSize = 24;
inline constexpr uint32_t kNoSendersNotificationID = 70;
inline constexpr uint32_t kTerminationMessageID = 0xDEADBEEFu;

struct MessageHeader {
  uint32_t bits;
  uint32_t size;
  uint32_t remotePort;
  uint32_t localPort;
  uint32_t reserved;
  uint32_t id;
};

struct ExceptionRequest {
  MessageHeader header;
  uint32_t thread;
  uint32_t task;
  int32_t type;
  uint32_t codeCount;
  // Into the caller's buffer; `codeCount` little-endian 64-bit codes.
  const uint8_t* codes;
};

// What the server does with a received message.
enum class MessageAction {
  Ignore,     // the no-senders notice on the notify port
  Stop,       // the termination message while stopping
  Reply,      // a request: call the callback, reply with its answer
  ReplyFailure,  // too short to be a request: reply with failure
  Drop,       // no reply: its size or code count does not hold
};

// Reads the message in `buffer[0, length)` as it arrived on `receivedOn`.
// The header's size must lie within `length`; a request's code count must
// satisfy count ≤ (size − 68) / 8. Fills `request` (header always, the rest
// for Reply). Never reads outside the buffer.
MessageAction classifyMessage(const uint8_t* buffer, size_t length, uint32_t receivedOn, uint32_t notifyPort,
                              bool shouldStop, ExceptionRequest* request) noexcept;

// Fills `out` (kReplySize bytes) with the reply to `request`.
void makeReply(const MessageHeader& request, int32_t returnCode, uint8_t* out) noexcept;
// Fills `out` (kTerminationSize bytes) with the message that ends a server.
void makeTerminationMessage(uint32_t notifyPort, uint8_t* out) noexcept;
// The little-endian 64-bit code `index` of a request.
uint64_t requestCode(const ExceptionRequest& request, uint32_t index) noexcept;

// The signal a report names for an exception: the first code chooses, the
// second is the address. False with fewer than two codes, for a type
// outside 1 to 6, and for emulation, which no signal here stands for.
bool exceptionToSignal(int32_t type, const uint64_t* codes, size_t count, int* signo, int* code,
                       uint64_t* address) noexcept;

// The kernel calls forwarding needs.
class ExceptionKernel {
 public:
  virtual ~ExceptionKernel() = default;
  virtual bool portIsValid(uint32_t port) = 0;
  // Reads `thread`'s state of `flavor` into `state` (room for `*count`
  // words); answers a kernel return.
  virtual int32_t threadState(uint32_t thread, int32_t flavor, uint32_t* state, uint32_t* count) = 0;
  virtual int32_t raise(uint32_t port, uint32_t thread, uint32_t task, int32_t type, const int32_t* codes,
                        uint32_t count) = 0;
  virtual int32_t raiseState(uint32_t port, int32_t type, const int32_t* codes, uint32_t count, int32_t flavor,
                             const uint32_t* state, uint32_t stateCount) = 0;
  virtual int32_t raiseStateIdentity(uint32_t port, uint32_t thread, uint32_t task, int32_t type,
                                     const int32_t* codes, uint32_t count, int32_t flavor, const uint32_t* state,
                                     uint32_t stateCount) = 0;
};

// Words of thread state forwarding reads.
inline constexpr uint32_t kThreadStateMaxWords = 144;
inline constexpr uint32_t kMaxForwardedCodes = 16;

// Hands the exception to the first valid port of `ports` whose mask holds
// the type; kKernFailure when none does, for 64-bit-code behaviours and
// unknown ones; otherwise the kernel's answer. At most kMaxForwardedCodes
// codes are passed on.
int32_t forwardException(ExceptionKernel& kernel, uint32_t task, uint32_t thread, int32_t type,
                         const uint64_t* codes, uint32_t count, const PortSetRecord& ports) noexcept;

}  // namespace rpcrash::mach
