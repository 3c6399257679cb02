#pragma once
// Programs the inter-app program tests start (the hub, the tuner): with
// their standard error joined to the output the test reads, and waited
// for within a bound that ends one that hangs.

#include <optional>
#include <string>
#include <vector>

#include "testsupport/SpawnedProgram.h"

namespace lbtest {

// As testsupport::spawnProgram, standard error going to the same pipe as
// standard output.
testsupport::SpawnedProgram spawnSayingAll(const std::string& program, const std::vector<std::string>& arguments,
                                           const std::vector<std::string>& environment);

// Waits up to `seconds` for the program's end: its wait status, or none
// when it outlived them and was killed (SIGKILL). Its pipes stay open for
// what it said; its pid is cleared.
std::optional<int> endWithin(testsupport::SpawnedProgram& program, double seconds);

}  // namespace lbtest
