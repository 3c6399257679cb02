#pragma once
// What the process-wide signal chain holds, for the module's tests: the
// chain's entries (callbacks and pass-through entries) and the previous
// actions kept.

#include <cstddef>

namespace rpcrash {

struct SignalChainState {
  size_t callbacks = 0;
  size_t passThroughs = 0;
  size_t previousActions = 0;
};

SignalChainState signalChainState();

}  // namespace rpcrash
