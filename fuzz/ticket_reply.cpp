// Help-desk replies: the input is a status code as text, a newline, then
// the reply's body, read as the inbox reads a finished ticket's answer
// (through the library's JSON parser).
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "services/social/TickoraInbox.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUpProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto [status, body] = fuzzsupport::splitAt(fuzzsupport::bytesOf(data, size), "\n");
  const int code = std::atoi(std::string(status.substr(0, 4)).c_str());
  const TickoraInbox::Outcome outcome = TickoraInbox::readReply(code, body);
  // Received and failed exclude each other.
  if (outcome.received && outcome.error) __builtin_trap();
  return 0;
}
