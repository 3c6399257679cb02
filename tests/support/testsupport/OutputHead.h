#pragma once

#include <cstddef>
#include <string>

namespace testsupport {

// `text` cut to its first `limit` bytes, with a note of how much was left
// out: what a failure's message shows of a run's output, which stays
// readable (and quick for the framework to compare) when the run floods.
std::string head(const std::string& text, size_t limit = 4096);
// The first `limit` bytes of a file, as head() shows them.
std::string readFileHead(const std::string& path, size_t limit = 4096);

}  // namespace testsupport
