#pragma once
// A temporary directory for one test, removed with everything in it when
// the test ends.

#include <string>
#include <string_view>

namespace testsupport {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// Writes bytes to a file, creating its directory; aborts the test on failure.
void writeFile(const std::string& path, std::string_view bytes);
std::string readFile(const std::string& path);

// `text` cut to its first `limit` bytes, with a note of how much was left
// out: what a failure's message shows of a run's output, which stays
// readable (and quick for the framework to compare) when the run floods.
std::string head(const std::string& text, size_t limit = 4096);
// The first `limit` bytes of a file, as head() shows them.
std::string readFileHead(const std::string& path, size_t limit = 4096);

}  // namespace testsupport
