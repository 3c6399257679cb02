/*
 * Keeps the start of a long text and says how much was cut: 1500 bytes with a limit of 1000 end in
 * "[... 500 more bytes]".
 */
#include "testsupport/OutputHead.h"

#include "testsupport/TempDir.h"

namespace testsupport {

std::string head(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text;
  return text.substr(0, limit) + "\n[... " + std::to_string(text.size() - limit) + " more bytes]\n";
}

std::string readFileHead(const std::string& path, size_t limit) { return head(readFile(path), limit); }

}  // namespace testsupport
