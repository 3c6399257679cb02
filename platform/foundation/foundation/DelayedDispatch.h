#pragma once
// Delayed dispatch: a block queued on a dispatch queue once host time
// reaches a given point.
//
// Deadlines are absolute host times (plat::hostTime() ticks), so they follow
// the one clock: on the virtual clock a block becomes due when a test moves
// time past its deadline, never by waiting. One process-wide timer thread
// keeps the deadlines and only hands due blocks to their queues; blocks with
// the same deadline are queued in the order they were given.

#include <cstdint>
#include <functional>

namespace plat {

class DispatchQueue;

// Queues `block` on `queue` at `hostTicks` (at once when that time has
// passed). The queue must outlive the wait; the process-wide queues do.
// Safe from any thread.
void dispatchAfter(uint64_t hostTicks, DispatchQueue& queue, std::function<void()> block);

}  // namespace plat
