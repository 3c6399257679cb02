/*
 * Answers questions about the host from uname, the environment and a few system files, reading
 * them anew on each call. A fact that cannot be had comes back as an empty string, not as an
 * error. operatingSystemRelease() reads the file and leaves the parsing to distributionRelease(),
 * which works on text alone, then joins the result with the kernel's name and release.
 */
#include "sys/Device.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "sys/Uuid.h"

namespace plat {

std::string machineIdentifier() {
  if (const char* forced = std::getenv("ZELVO_MACHINE"); forced != nullptr && *forced != '\0') return forced;
  utsname info{};
  if (uname(&info) != 0) return {};
  return info.machine;
}

std::string systemVersion() {
  if (const char* forced = std::getenv("ZELVO_SYSTEM_VERSION"); forced != nullptr && *forced != '\0') return forced;
  return "7.0";
}

namespace {

// An os-release value: quoted in " or ' (backslash escapes in "), or bare.
std::string unquoted(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    const char quote = value.front();
    value = value.substr(1, value.size() - 2);
    std::string text;
    for (size_t i = 0; i < value.size(); ++i) {
      // Skips the backslash and takes the next character as it is, so "a\"b" yields a"b. Inside
      // single quotes, or as the last character, a backslash is kept.
      if (quote == '"' && value[i] == '\\' && i + 1 < value.size()) ++i;
      text += value[i];
    }
    return text;
  }
  return std::string(value);
}

}  // namespace

std::string distributionRelease(std::string_view osReleaseText) {
  std::string pretty;
  std::string name;
  std::string version;
  std::string versionID;
  while (!osReleaseText.empty()) {
    const size_t end = osReleaseText.find('\n');
    const std::string_view line = osReleaseText.substr(0, end);
    osReleaseText = end == std::string_view::npos ? std::string_view() : osReleaseText.substr(end + 1);
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, equals);
    std::string_view value = line.substr(equals + 1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\r')) value.remove_suffix(1);
    // Keys must match exactly, so a commented-out line such as #NAME=x is passed over. A repeated
    // key keeps its last value.
    if (key == "PRETTY_NAME") pretty = unquoted(value);
    if (key == "NAME") name = unquoted(value);
    if (key == "VERSION") version = unquoted(value);
    if (key == "VERSION_ID") versionID = unquoted(value);
  }
  if (!pretty.empty()) return pretty;
  // NAME=Foo with VERSION_ID=3 gives "Foo 3"; a version without a name gives an empty text.
  const std::string& release = version.empty() ? versionID : version;
  if (name.empty() || release.empty()) return name;
  return name + " " + release;
}

std::string operatingSystemRelease() {
  std::string distribution;
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream file(path);
    if (!file) continue;
    // The file is a few lines; anything past this is not read.
    std::string text(16384, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(file.gcount()));
    distribution = distributionRelease(text);
    // The first file that opens decides, even when it names no distribution.
    break;
  }
  std::string kernel;
  utsname info{};
  if (uname(&info) == 0) kernel = std::string(info.sysname) + " " + info.release;
  if (distribution.empty()) return kernel;
  return kernel.empty() ? distribution : distribution + ", " + kernel;
}

std::string deviceName() {
  char name[256] = {};
  // The last byte is held back and stays zero, so the name is terminated even if it fills the
  // rest.
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::string vendorIdentifier(std::string_view vendor) {
  std::string machine;
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream file(path);
    // Extraction stops at white space, so the id holds no newline and the one put between vendor
    // and id below marks their border clearly.
    if (file >> machine && !machine.empty()) break;
    machine.clear();
  }
  if (machine.empty()) return {};
  // The machine's identity is hashed in, never shown, as its owner may
  // use it elsewhere.
  return nameBasedUUIDString(std::string(vendor) + "\n" + machine);
}

}  // namespace plat
