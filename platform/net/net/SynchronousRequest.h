#pragma once
// One request loaded to the end while the calling thread waits: the body of
// the reply (empty when the server sent none), or nullopt with the error.
//
// The load runs on a loading thread of its own, so the caller may be any
// thread but that of a loading thread, and no run loop needs turning.
// Redirects are followed and certificates checked as URLConnection's
// delegate defaults do. A caller on a queue uses it for work that is done
// in one blocking step (uploads of a background queue).
//
// The body is held in memory up to `ceiling` bytes: a reply that announces
// or sends more ends the load with kURLErrorDataLengthExceedsMaximum.

#include <optional>
#include <string>

#include "foundation/Error.h"
#include "net/URLConnection.h"
#include "net/URLRequest.h"
#include "net/URLResponse.h"

namespace plat {

std::optional<std::string> sendSynchronousRequest(const URLRequest& request, URLResponse* response = nullptr,
                                                  Error* error = nullptr, uint64_t ceiling = kDefaultReplyCeiling);

}  // namespace plat
