#include "foundation/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace plat {
namespace {

bool failed(std::string* reason, std::string text) {
  if (reason != nullptr) *reason = std::move(text);
  return false;
}

// A new file of a name of our own beside `path` (same file system, so a
// rename over path is atomic), open for writing; -1 with errno set when
// none can be made. open() applies the umask as for any file the user writes.
int createTemporaryBeside(const std::string& path, mode_t mode, std::string* tmp) {
  static std::atomic<unsigned> counter{0};
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    *tmp = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1));
    fd = ::open(tmp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  return fd;
}

}  // namespace

std::string freeDamagedName(const std::string& stem, const std::string& extension) {
  namespace fs = std::filesystem;
  std::error_code error;
  std::string candidate = stem + ".damaged" + extension;
  for (int n = 2; fs::exists(candidate, error) || fs::is_symlink(candidate, error); ++n) {
    candidate = stem + ".damaged-" + std::to_string(n) + extension;
  }
  return candidate;
}

std::string byteLimitText(uintmax_t bytes) {
  constexpr uintmax_t kMB = uintmax_t{1} << 20;
  if (bytes >= kMB && bytes % kMB == 0) return std::to_string(bytes / kMB) + " MB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::optional<std::string> readRegularFile(const std::string& path, uintmax_t maxBytes, std::string* reason) {
  // Non-blocking, so that opening a pipe with no writer does not wait; it
  // is refused below like any other file that is not a regular one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return failed(reason, std::strerror(errno)), std::nullopt;
  struct stat info {};
  std::string why;
  if (::fstat(fd, &info) != 0) {
    why = std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    why = "not a regular file";
  } else if (static_cast<uintmax_t>(info.st_size) > maxBytes) {
    why = "larger than " + byteLimitText(maxBytes);
  }
  std::string bytes;
  if (why.empty()) {
    bytes.resize(static_cast<size_t>(info.st_size));
    size_t got = 0;
    while (true) {
      // One byte past the limit tells a file that grew past it.
      if (got == bytes.size()) {
        if (got > maxBytes) break;
        bytes.resize(std::min<uintmax_t>(maxBytes + 1, std::max<uintmax_t>(2 * got, 65536)));
      }
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        why = std::strerror(errno);
        break;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    if (why.empty() && got > maxBytes) why = "larger than " + byteLimitText(maxBytes);
  }
  ::close(fd);
  if (!why.empty()) return failed(reason, std::move(why)), std::nullopt;
  return bytes;
}

bool writeFileAtomically(const std::string& path, std::string_view bytes, WriteDurability durability, mode_t mode,
                         std::string* reason) {
  std::string tmp;
  int fd = createTemporaryBeside(path, mode, &tmp);
  if (fd < 0) return failed(reason, std::string("cannot create a temporary file: ") + std::strerror(errno));

  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string error = std::strerror(errno);
      ::close(fd);
      ::unlink(tmp.c_str());
      return failed(reason, "write failed: " + error);
    }
    written += static_cast<size_t>(n);
  }
  // Synced: the data reaches the disk before the rename makes it the file.
  const bool synced = durability == WriteDurability::Unsynced || ::fsync(fd) == 0;
  const std::string syncError = synced ? "" : std::strerror(errno);
  if (::close(fd) != 0 || !synced) {
    const std::string error = synced ? std::strerror(errno) : syncError;
    ::unlink(tmp.c_str());
    return failed(reason, "write failed: " + error);
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    const std::string error = std::strerror(errno);
    ::unlink(tmp.c_str());
    return failed(reason, "cannot replace the file: " + error);
  }
  return true;
}

bool canWriteFileAtomically(const std::string& path, std::string* reason) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return failed(reason, std::strerror(EISDIR));
  std::string tmp;
  const int fd = createTemporaryBeside(path, 0600, &tmp);
  if (fd < 0) return failed(reason, std::strerror(errno));
  ::close(fd);
  ::unlink(tmp.c_str());
  return true;
}

std::string outputFileRefusal(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  const char* kind = S_ISFIFO(info.st_mode)   ? "a FIFO"
                     : S_ISSOCK(info.st_mode) ? "a socket"
                     : S_ISDIR(info.st_mode)  ? "a folder"
                     : S_ISBLK(info.st_mode)  ? "a block device"
                                              : nullptr;
  return kind ? std::string("it is ") + kind + ", not a regular file" : std::string();
}

namespace {

FileVersion versionOf(const struct stat& info) {
  return {true, info.st_dev, info.st_ino, info.st_size,
          int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

}  // namespace

FileVersion fileVersion(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? versionOf(info) : FileVersion{};
}

FileVersion fileVersion(int descriptor) {
  struct stat info {};
  return ::fstat(descriptor, &info) == 0 ? versionOf(info) : FileVersion{};
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

namespace {

// The path a file opened for writing at `path` gets: the folders' links
// resolved, then the name's own links followed one by one, a dangling one
// too (opening it makes the file it names). Empty when the links go round
// in a loop or too deep, as opening would refuse them.
std::string pathWrittenAt(const std::string& path) {
  namespace fs = std::filesystem;
  // What the system follows before it gives up with ELOOP.
  constexpr int kMaxLinks = 40;
  std::error_code error;
  fs::path at = fs::absolute(path, error);
  if (error) return {};
  for (int links = 0; links <= kMaxLinks; ++links) {
    const fs::path name = at.filename();
    if (name.empty() || name == "." || name == "..") return fs::weakly_canonical(at, error).string();
    const fs::path folder = fs::weakly_canonical(at.parent_path(), error);
    if (error) return {};
    const fs::path file = folder / name;
    if (!fs::is_symlink(fs::symlink_status(file, error))) return file.string();
    const fs::path target = fs::read_symlink(file, error);
    if (error) return {};
    at = target.is_absolute() ? target : folder / target;
  }
  return {};
}

}  // namespace

bool sameFileOnceWritten(const std::string& a, const std::string& b) {
  if (sameFile(a, b)) return true;
  const std::string written = pathWrittenAt(a);
  return !written.empty() && written == pathWrittenAt(b);
}

}  // namespace plat

namespace plat {

std::optional<Error> moveItem(const std::string& from, const std::string& to) {
  namespace fs = std::filesystem;
  auto error = [&](int64_t code, std::string description, int posix) {
    Value::Dictionary info{{kErrorDescriptionKey, std::move(description)},
                           {kSourceFilePathErrorKey, from},
                           {kDestinationFilePathErrorKey, to},
                           {kFilePathErrorKey, from}};
    if (posix != 0) info[kErrorUnderlyingKey] = Error("NSPOSIXErrorDomain", posix).toValue();
    return Error(kCocoaErrorDomain, code, std::move(info));
  };
  const std::string name = fs::path(from).filename().string();
  std::error_code status;
  if (fs::exists(fs::symlink_status(to, status))) {
    return error(kFileWriteFileExistsError,
                 "\"" + name + "\" couldn't be moved because an item with the same name already exists.", EEXIST);
  }
  if (!fs::exists(fs::symlink_status(from, status))) {
    return error(kFileNoSuchFileError, "\"" + name + "\" couldn't be moved because it doesn't exist.", ENOENT);
  }
  // link() refuses an existing destination where rename() would replace it,
  // so a file that appears meanwhile is not overwritten either.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return std::nullopt;
  }
  int reason = errno;
  if (reason == EEXIST) {
    return error(kFileWriteFileExistsError,
                 "\"" + name + "\" couldn't be moved because an item with the same name already exists.", EEXIST);
  }
  if (reason == EXDEV || reason == EPERM || reason == EMLINK) {
    std::error_code copyError;
    if (fs::copy_file(from, to, fs::copy_options::none, copyError)) {
      ::unlink(from.c_str());
      return std::nullopt;
    }
    reason = copyError.value();
    if (reason == EEXIST) {
      return error(kFileWriteFileExistsError,
                   "\"" + name + "\" couldn't be moved because an item with the same name already exists.", EEXIST);
    }
  }
  return error(kFileWriteUnknownError, "\"" + name + "\" couldn't be moved: " + std::strerror(reason), reason);
}

}  // namespace plat
