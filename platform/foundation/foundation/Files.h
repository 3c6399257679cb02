#pragma once
// Small file-system helpers shared by the stores that keep user data.

#include <string>

namespace plat {

// Where a damaged file is moved aside so that nothing is overwritten: the
// first of <stem>.damaged<extension>, <stem>.damaged-2<extension>, … that
// does not exist (a dangling link counts as existing).
std::string freeDamagedName(const std::string& stem, const std::string& extension);

}  // namespace plat
