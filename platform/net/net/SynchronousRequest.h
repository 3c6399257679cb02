#pragma once
// One request loaded to the end while the calling thread waits: the body of
// the reply (empty when the server sent none), or nullopt with the error.
//
// The load runs on a loading thread of its own, so the caller may be any
// thread but that of a loading thread, and no run loop needs turning.
// Redirects are followed and certificates checked as URLConnection's
// delegate defaults do. A caller on a queue uses it for work that is done
// in one blocking step (uploads of a background queue). The wait ends by
// the load's deadline at the latest (plat::loadDeadline: the request's own,
// else what the ceiling needs on a slow line), or sooner when the caller's
// group abandons it.
//
// The body is held in memory up to `ceiling` bytes: a reply that announces
// or sends more ends the load with kURLErrorDataLengthExceedsMaximum.

#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "foundation/Error.h"
#include "net/URLConnection.h"
#include "net/URLRequest.h"
#include "net/URLResponse.h"

namespace plat {

class SynchronousRequestGroup;

std::optional<std::string> sendSynchronousRequest(const URLRequest& request, URLResponse* response = nullptr,
                                                  Error* error = nullptr, uint64_t ceiling = kDefaultReplyCeiling,
                                                  SynchronousRequestGroup* group = nullptr);

// Synchronous requests that their owner can abandon from any thread:
// cancelAll() ends the wait of every request of the group in progress at
// once, with kURLErrorCancelled (the load itself is dropped), and every
// later one fails the same way before anything is sent, until reopen().
// A program's end does this with the work it will not wait for.
class SynchronousRequestGroup {
 public:
  SynchronousRequestGroup() = default;
  SynchronousRequestGroup(const SynchronousRequestGroup&) = delete;
  SynchronousRequestGroup& operator=(const SynchronousRequestGroup&) = delete;

  void cancelAll();
  void reopen();
  bool isCancelled() const;

  // A request's wait, as the group reaches it (internal).
  struct Waiter;

 private:
  friend std::optional<std::string> sendSynchronousRequest(const URLRequest&, URLResponse*, Error*, uint64_t,
                                                           SynchronousRequestGroup*);
  mutable std::mutex mutex_;
  bool cancelled_ = false;      // guarded by mutex_
  std::set<Waiter*> waiting_;  // guarded by mutex_
};

}  // namespace plat
