// The mailing-list login's readers: the input is a redirect address, the
// part separator, a token reply, the separator and a metadata reply, read
// as the login reads them (the code parameter, "access_token", "dc"), and
// the first part also as an API key whose data centre names a host.
#include <string>

#include "FuzzSupport.h"
#include "services/social/MKAuthViewController.h"
#include "services/social/MaildrumKit.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUpProcess();
  return 0;
}

namespace {

bool escapedOnly(const std::string& text) {
  for (char c : text) {
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.' || c == '~' || c == '%';
    if (!kept) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto [redirect, replies] = fuzzsupport::splitAt(fuzzsupport::bytesOf(data, size), fuzzsupport::kPartSeparator);
  const auto [token, metadata] = fuzzsupport::splitAt(replies, fuzzsupport::kPartSeparator);

  if (const auto code = MKAuthViewController::authCodeOfRedirect(redirect)) {
    if (code->empty()) __builtin_trap();
    if (!escapedOnly(MaildrumKit::encodeString(*code))) __builtin_trap();
  }
  if (const auto accessToken = MKAuthViewController::accessTokenOfReply(token)) {
    if (accessToken->empty()) __builtin_trap();
  }
  // A data centre becomes a host label: letters and digits only.
  if (const auto dc = MKAuthViewController::dataCentreOfMetadata(metadata)) {
    if (!MaildrumKit::isDataCentre(*dc)) __builtin_trap();
  }
  if (const auto dc = MaildrumKit::dataCentreOfKey(redirect)) {
    if (!MaildrumKit::isDataCentre(*dc)) __builtin_trap();
  }
  return 0;
}
