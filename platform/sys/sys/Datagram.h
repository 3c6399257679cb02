#pragma once
// What a datagram receive yields, shared by the UDP socket and the message
// port.

#include <cstddef>

namespace plat {

struct DatagramReceive {
  enum class Status {
    Received,  // one datagram (possibly empty) was taken off the queue
    Nothing,   // nothing waiting: a spurious wake-up, not a fault
    Failed,    // the socket reported an error; `error` holds it
  };
  Status status = Status::Nothing;
  // The datagram's whole length; more than the buffer's capacity when the
  // datagram did not fit and was cut.
  size_t length = 0;
  int error = 0;

  bool truncated(size_t capacity) const { return status == Status::Received && length > capacity; }
};

}  // namespace plat
