// Exception messages as an exception server receives them: the first byte
// says on which port the message arrived and whether the server is
// stopping; the rest is the message. Every message is ignored, dropped or
// answered, its codes are mapped to a signal, and the exception is
// forwarded through a kernel that takes every port, with a port record made
// from the message's first bytes. The message lies in a buffer of its own
// exact size, so any read past it is caught.
#include <cstring>
#include <vector>

#include "crash_reporter/RPCrashMachException.h"

namespace {

using namespace rpcrash::mach;

struct AcceptingKernel : ExceptionKernel {
  bool portIsValid(uint32_t port) override { return port % 3 != 0; }
  int32_t threadState(uint32_t, int32_t flavor, uint32_t* state, uint32_t* count) override {
    // A kernel may claim more than it had room for.
    const uint32_t claimed = static_cast<uint32_t>(flavor) % (2 * kThreadStateMaxWords);
    for (uint32_t i = 0; i < *count && i < claimed; ++i) state[i] = i;
    *count = claimed;
    return flavor % 5 == 0 ? kKernFailure : kKernSuccess;
  }
  int32_t raise(uint32_t, uint32_t, uint32_t, int32_t, const int32_t* codes, uint32_t count) override {
    return touch(codes, count, nullptr, 0);
  }
  int32_t raiseState(uint32_t, int32_t, const int32_t* codes, uint32_t count, int32_t, const uint32_t* state,
                     uint32_t stateCount) override {
    return touch(codes, count, state, stateCount);
  }
  int32_t raiseStateIdentity(uint32_t, uint32_t, uint32_t, int32_t, const int32_t* codes, uint32_t count, int32_t,
                             const uint32_t* state, uint32_t stateCount) override {
    return touch(codes, count, state, stateCount);
  }
  static int32_t touch(const int32_t* codes, uint32_t count, const uint32_t* state, uint32_t stateCount) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < count; ++i) sum += static_cast<uint32_t>(codes[i]);
    for (uint32_t i = 0; i < stateCount; ++i) sum += state[i];
    return static_cast<int32_t>(sum & 1);
  }
};

constexpr uint32_t kServerPort = 0x1103;
constexpr uint32_t kNotifyPort = 0x1203;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  std::vector<uint8_t> message(data + 1, data + size);
  const uint8_t* bytes = message.empty() ? nullptr : message.data();
  ExceptionRequest request;
  const MessageAction action = classifyMessage(bytes, message.size(), (flags & 1) ? kNotifyPort : kServerPort,
                                               kNotifyPort, (flags & 2) != 0, &request);
  uint8_t reply[kReplySize];
  if (action == MessageAction::ReplyFailure) makeReply(request.header, kKernFailure, reply);
  if (action != MessageAction::Reply) return 0;

  std::vector<uint64_t> codes(request.codeCount);
  for (uint32_t i = 0; i < request.codeCount; ++i) codes[i] = requestCode(request, i);
  int signo = 0;
  int code = 0;
  uint64_t address = 0;
  exceptionToSignal(request.type, codes.data(), codes.size(), &signo, &code, &address);

  PortSetRecord ports{};
  std::memcpy(&ports, message.data(), message.size() < sizeof ports ? message.size() : sizeof ports);
  AcceptingKernel kernel;
  const int32_t answer = forwardException(kernel, request.task, request.thread, request.type, codes.data(),
                                          request.codeCount, ports);
  makeReply(request.header, answer, reply);
  return 0;
}
