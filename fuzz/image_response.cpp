// Image replies through the image serializer. The input is the reply's
// Content-Type line, a newline, then the body; each body is decoded with
// inflation on and off, and the image it gives is drawn once more.
#include <memory>

#include "FuzzReply.h"
#include "networking/NKImageResponseSerializer.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUpProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto [response, body] = fuzzsupport::replyOf(data, size, "http://127.0.0.1/picture");
  auto serializer = NKImageResponseSerializer::serializer();
  for (bool inflate : {true, false}) {
    serializer->setAutomaticallyInflatesResponseImage(inflate);
    std::optional<plat::Error> error;
    const NKResponseObject object = serializer->responseObjectForResponse(response, body, &error);
    if (object.isImage()) (void)object.image().inflated(plat::ImageAlphaInfo::PremultipliedFirst).pixel(0, 0);
  }
  return 0;
}
