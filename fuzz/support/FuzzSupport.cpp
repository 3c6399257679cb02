/*
 * Gives fuzz targets a throwaway home directory, made once per process, and the file and
 * input-splitting helpers they call for each input.
 */
#include "FuzzSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "foundation/Bundle.h"
#include "foundation/Home.h"
#include "foundation/SystemLog.h"

namespace fuzzsupport {

namespace {

std::string makeHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zelvo-fuzz-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern then holds the path of the created directory.
  if (!::mkdtemp(pattern.data())) std::abort();
  return pattern;
}

}  // namespace

const std::string& setUpProcess() {
  static const std::string home = [] {
    std::string root = makeHome();
    plat::setHomeDirectory(root);
    plat::Bundle::setMainBundlePath(ZELVO_RESOURCES_DIR);
    // Readers log every damaged input; at millions of inputs that is noise.
    plat::setSystemLogHandler([](std::string_view) {});
    // The static string is finished after this registration and so destroyed before the handler
    // runs; the handler must not use it.
    std::atexit([] { removeAll(plat::homeDirectory()); });
    return root;
  }();
  return home;
}

bool writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing here brings a failed open or write into the result; the destructor would drop it.
  return static_cast<bool>(out.flush());
}

void removeAll(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

std::pair<std::string_view, std::string_view> splitAt(std::string_view input, std::string_view separator) {
  const size_t at = input.find(separator);
  if (at == std::string_view::npos) return {input, {}};
  // Splitting "a,b,c" at "," finds index 1 and gives "a" and "b,c"; both views point into the
  // input's memory, which must outlive them.
  return {input.substr(0, at), input.substr(at + separator.size())};
}

}  // namespace fuzzsupport
