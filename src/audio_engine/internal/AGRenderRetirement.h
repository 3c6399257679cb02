#pragma once
// Keeps what a swap or a removal took out of the audio thread's reach until
// no render cycle that could still see it runs.
//
// A synchronous exchange that a caller served itself (the audio thread was
// stalled inside a cycle) returns while that cycle may still read the old
// records, converters and objects; freeing them then would pull memory from
// under it. Plain memory goes to the I/O unit's render epoch. Objects of the
// controller's users (channels, filters, receivers, ports) may call back into
// the controller or the graph as they go, which must not happen inside the
// epoch's lock: they wait here, on the main thread, beside a token that the
// epoch frees with the memory, and are let go once it is gone.
//
// Main thread only.

#include <memory>
#include <vector>

#include "audio/Types.h"

class AGFloatConverter;
struct AGChannel;
struct AGChannelGroup;
namespace plat {
class AudioUnit;
}  // namespace plat

// One hand-over's leftovers; any part may be empty.
struct AGRetiredBatch {
  std::vector<AGChannel*> records;
  std::vector<AGChannelGroup*> groups;
  std::vector<std::unique_ptr<AGFloatConverter>> converters;
  std::vector<AudioBufferList*> lists;
  std::vector<std::shared_ptr<void>> objects;
};

class AGRenderRetirement {
 public:
  using Batch = AGRetiredBatch;

  AGRenderRetirement() = default;
  ~AGRenderRetirement() { releaseAll(); }
  AGRenderRetirement(const AGRenderRetirement&) = delete;
  AGRenderRetirement& operator=(const AGRenderRetirement&) = delete;

  // Hands the batch to the epoch of `io` (null: nothing renders, so it goes
  // at once), then lets go of whatever is due.
  void retire(plat::AudioUnit* io, Batch batch);
  // Lets go of the objects whose cycles have ended (asks the epoch first).
  void releaseDue(plat::AudioUnit* io);
  // Lets go of everything: no graph renders any more.
  void releaseAll();
  bool empty() const { return pending_.empty(); }

 private:
  struct Pending {
    std::weak_ptr<void> cycles;  // expires when the epoch frees the batch
    std::vector<std::shared_ptr<void>> objects;
  };
  std::vector<Pending> pending_;
};
