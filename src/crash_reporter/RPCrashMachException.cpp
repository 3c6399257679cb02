/*
 * Turns raw exception messages into requests, replies and signal names, and hands exceptions on to
 * ports registered earlier. A received buffer goes through classifyMessage first, which fills an
 * ExceptionRequest; its codes stay raw bytes in the caller's buffer until requestCode reads them,
 * and makeReply answers from the header alone. exceptionToSignal and forwardException take codes
 * already decoded. Nothing is kept between calls, and forwarding reaches a kernel only through the
 * ExceptionKernel passed in.
 */
#include "crash_reporter/RPCrashMachException.h"

#include <signal.h>

namespace rpcrash::mach {

namespace {

// Assembled byte by byte, so the buffer needs no alignment and the host's byte order does not
// matter: 46 00 00 00 in hex reads as 70.
uint32_t readU32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void writeU32(uint8_t* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The data representation record of a little-endian machine: versions 0,
// integers little-endian (1), characters ASCII, floats IEEE.
constexpr uint8_t kNDRRecord[8] = {0, 0, 0, 0, 1, 0, 0, 0};

}  // namespace

MessageAction classifyMessage(const uint8_t* buffer, size_t length, uint32_t receivedOn, uint32_t notifyPort,
                              bool shouldStop, ExceptionRequest* request) noexcept {
  *request = ExceptionRequest{};
  // Nothing is read before a whole header is there. The request was zeroed above, so a dropped
  // message leaves no stale fields.
  if (buffer == nullptr || length < kHeaderSize) return MessageAction::Drop;
  MessageHeader& header = request->header;
  header.bits = readU32(buffer);
  header.size = readU32(buffer + 4);
  header.remotePort = readU32(buffer + 8);
  header.localPort = readU32(buffer + 12);
  header.reserved = readU32(buffer + 16);
  header.id = readU32(buffer + 20);
  // The header may not claim more than arrived.
  if (header.size < kHeaderSize || header.size > length) return MessageAction::Drop;
  // Both tests come before the size test, as neither message is an exception request. A 24-byte
  // termination message that arrives while shouldStop is false goes on to that size test and gets
  // ReplyFailure.
  if (receivedOn == notifyPort && header.id == kNoSendersNotificationID) return MessageAction::Ignore;
  if (header.id == kTerminationMessageID && shouldStop) return MessageAction::Stop;
  // 76 bytes are the 68 before the codes plus one code, so the fixed reads below stay inside the
  // message. The header is already filled, which is what a failure reply is built from.
  if (header.size < kMinimumRequestSize) return MessageAction::ReplyFailure;
  request->thread = readU32(buffer + kRequestThreadOffset);
  request->task = readU32(buffer + kRequestTaskOffset);
  request->type = static_cast<int32_t>(readU32(buffer + kRequestTypeOffset));
  // A message of 84 bytes has room for (84 - 68) / 8 = 2 codes; a count of 3 in it is dropped.
  const uint32_t count = readU32(buffer + kRequestCountOffset);
  // In 64 bits: a count times 8 must not wrap past the check.
  if (static_cast<uint64_t>(count) > (static_cast<uint64_t>(header.size) - kRequestCodesOffset) / 8) {
    return MessageAction::Drop;
  }
  request->codeCount = count;
  request->codes = buffer + kRequestCodesOffset;
  return MessageAction::Reply;
}

void makeReply(const MessageHeader& request, int32_t returnCode, uint8_t* out) noexcept {
  writeU32(out, request.bits & 0xFF);
  writeU32(out + 4, kReplySize);
  writeU32(out + 8, request.remotePort);
  writeU32(out + 12, 0);
  writeU32(out + 16, 0);
  // A Mach reply carries its request's id plus 100, so 2401 is answered with 2501.
  writeU32(out + 20, request.id + 100);
  for (size_t i = 0; i < sizeof kNDRRecord; ++i) out[24 + i] = kNDRRecord[i];
  writeU32(out + 32, static_cast<uint32_t>(returnCode));
}

void makeTerminationMessage(uint32_t notifyPort, uint8_t* out) noexcept {
  writeU32(out, 0x1513);
  writeU32(out + 4, kTerminationSize);
  writeU32(out + 8, notifyPort);
  writeU32(out + 12, 0);
  writeU32(out + 16, 0);
  writeU32(out + 20, kTerminationMessageID);
}

uint64_t requestCode(const ExceptionRequest& request, uint32_t index) noexcept {
  if (index >= request.codeCount || request.codes == nullptr) return 0;
  const uint8_t* at = request.codes + static_cast<size_t>(index) * 8;
  return static_cast<uint64_t>(readU32(at)) | static_cast<uint64_t>(readU32(at + 4)) << 32;
}

// On false none of the three outputs has been touched. A bad access with codes {1, 0x10} gives
// SIGSEGV, SEGV_MAPERR and address 0x10; a first code of 2 gives SIGBUS instead.
bool exceptionToSignal(int32_t type, const uint64_t* codes, size_t count, int* signo, int* code,
                       uint64_t* address) noexcept {
  if (codes == nullptr || count < 2) return false;
  const uint64_t first = codes[0];
  switch (type) {
    case kExceptionBadAccess:
      if (first == 1) {  // invalid address
        *signo = SIGSEGV;
        *code = SEGV_MAPERR;
      } else {
        *signo = SIGBUS;
        *code = BUS_ADRERR;
      }
      break;
    case kExceptionBadInstruction:
      *signo = SIGILL;
      *code = 0;
      break;
    case kExceptionArithmetic:
      *signo = SIGFPE;
      *code = 0;
      break;
    case kExceptionSoftware:
      *code = 0;
      if (first == 0x10000) {
        *signo = SIGSYS;  // bad system call
      } else if (first == 0x10001) {
        *signo = SIGPIPE;
      } else if (first == 0x10003) {
        *signo = SIGKILL;  // a soft signal
      } else {
        *signo = SIGABRT;
      }
      break;
    case kExceptionBreakpoint:
      *signo = SIGTRAP;
      *code = TRAP_BRKPT;
      break;
    default:
      // Emulation stands for a signal Linux does not have.
      return false;
  }
  *address = codes[1];
  return true;
}

int32_t forwardException(ExceptionKernel& kernel, uint32_t task, uint32_t thread, int32_t type,
                         const uint64_t* codes, uint32_t count, const PortSetRecord& ports) noexcept {
  // The type becomes a bit number in a 32-bit mask, so values outside 0 to 31 must be turned away
  // before the shift. Type 1 tests mask bit 0x2.
  if (type < 0 || type >= 32) return kKernFailure;
  const uint32_t bit = 1u << type;
  // Clamped so that a count larger than the arrays cannot lead the loop past their end.
  const uint32_t entries = ports.count < kExceptionTypesCount ? ports.count : kExceptionTypesCount;
  uint32_t found = entries;
  for (uint32_t i = 0; i < entries; ++i) {
    const uint32_t port = ports.ports[i];
    if (port == kPortNull || port == kPortDead || !kernel.portIsValid(port)) continue;
    if ((ports.masks[i] & bit) == 0) continue;
    found = i;
    break;
  }
  if (found == entries) return kKernFailure;

  int32_t codes32[kMaxForwardedCodes];
  // The raise calls take 32-bit codes, so each code keeps only its low half; an address above 4
  // GiB loses its upper bits.
  const uint32_t forwarded = count < kMaxForwardedCodes ? count : kMaxForwardedCodes;
  for (uint32_t i = 0; i < forwarded; ++i) codes32[i] = static_cast<int32_t>(codes[i]);

  const uint32_t port = ports.ports[found];
  const int32_t flavor = ports.flavors[found];
  const uint32_t rawBehavior = static_cast<uint32_t>(ports.behaviors[found]);
  const bool codes64 = (rawBehavior & kBehaviorCodes64) != 0;
  const int32_t behavior = static_cast<int32_t>(rawBehavior & ~kBehaviorCodes64);

  uint32_t state[kThreadStateMaxWords];
  uint32_t stateCount = kThreadStateMaxWords;
  // The default behaviour sends no thread state, so the read is skipped and the array stays unset.
  // For the others a failed read is the answer, and no handler is called.
  if (behavior != kBehaviorDefault) {
    const int32_t read = kernel.threadState(thread, flavor, state, &stateCount);
    if (read != kKernSuccess) return read;
    if (stateCount > kThreadStateMaxWords) stateCount = kThreadStateMaxWords;
  }
  // Handlers asking for 64-bit codes are not forwarded to: the reporter
  // writes its own report.
  switch (behavior) {
    case kBehaviorDefault:
      if (codes64) return kKernFailure;
      return kernel.raise(port, thread, task, type, codes32, forwarded);
    case kBehaviorState:
      if (codes64) return kKernFailure;
      return kernel.raiseState(port, type, codes32, forwarded, flavor, state, stateCount);
    case kBehaviorStateIdentity:
      if (codes64) return kKernFailure;
      return kernel.raiseStateIdentity(port, thread, task, type, codes32, forwarded, flavor, state, stateCount);
    default:
      return kKernFailure;
  }
}

}  // namespace rpcrash::mach
