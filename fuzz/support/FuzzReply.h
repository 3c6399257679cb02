#pragma once
// An HTTP reply from fuzz input: the Content-Type line, a newline, then the
// body. Only for targets that link the net layer.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "foundation/Value.h"
#include "net/URLResponse.h"

namespace fuzzsupport {

struct Reply {
  plat::URLResponse response;
  plat::Value::Data body;
};

inline Reply replyOf(const uint8_t* data, size_t size, const std::string& url) {
  const auto [contentType, bodyText] = splitAt(bytesOf(data, size), "\n");
  plat::HTTPHeaders headers;
  headers.set("Content-Type", std::string(contentType));
  return {plat::URLResponse(url, 200, headers), plat::Value::Data(bodyText.begin(), bodyText.end())};
}

}  // namespace fuzzsupport
