#pragma once
// Small file-system helpers shared by the stores that keep user data.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/Error.h"

namespace plat {

// Where a damaged file is moved aside so that nothing is overwritten: the
// first of <stem>.damaged<extension>, <stem>.damaged-2<extension>, … that
// does not exist (a dangling link counts as existing).
std::string freeDamagedName(const std::string& stem, const std::string& extension);

// The whole of a regular file of at most `maxBytes` bytes. Anything else
// (a device, a pipe, a directory, a larger file) is refused before it is
// read, and no more than maxBytes + 1 bytes are ever read, so a file that
// grows meanwhile cannot make the reader grow with it. Nullopt on failure,
// with the reason in *reason when given: the system's ("No such file or
// directory"), "not a regular file" or "larger than 8 MB".
std::optional<std::string> readRegularFile(const std::string& path, uintmax_t maxBytes,
                                           std::string* reason = nullptr);

// "8 MB" for 8 MiB, else the count of bytes: a limit as a sentence gives it.
std::string byteLimitText(uintmax_t bytes);

// Synced waits until the bytes are on the disk before the rename, so that
// even a system crash leaves the old file or the new one; Unsynced leaves
// that to the system and is much quicker, for files written often.
enum class WriteDurability { Synced, Unsynced };

// Replaces the file with the bytes atomically: a temporary file made beside
// it with `mode` (less the umask) is renamed over it, so a reader sees the
// old file or the new one, never half of one. False on failure, with the
// reason in *reason when given; the previous file is then left untouched.
bool writeFileAtomically(const std::string& path, std::string_view bytes, WriteDurability durability, mode_t mode,
                         std::string* reason = nullptr);

// Whether writeFileAtomically could write `path`, tried before the work
// that makes its bytes: the temporary file is made beside it and removed
// again, and `path` must not be a directory. False with the system's reason
// in *reason when given ("No such file or directory", "Permission denied",
// "Is a directory").
bool canWriteFileAtomically(const std::string& path, std::string* reason = nullptr);

// Why `path`, followed through its links, cannot take a program's output:
// a FIFO, a socket, a folder or a block device ("it is a FIFO, not a
// regular file"); empty when it names nothing yet, a regular file or a
// character device (a terminal, /dev/null, /dev/full). Only looks: it
// never opens the path, so it never waits for a FIFO's reader.
std::string outputFileRefusal(const std::string& path);

// Whether `a` and `b` name one existing file: the same device and inode,
// whether reached by the same name, another spelling of it (./name), a
// symbolic link or a hard link. False when either names nothing. A program
// asks it before it writes an output, so that it never writes over what it
// reads.
bool sameFile(const std::string& a, const std::string& b);

// One version of a file that is only ever replaced whole by rename: its
// device, inode, size and modification time. A reader keeps the version it
// read and reads again only when the file's differs (another program wrote
// it). A missing file is the version that does not exist.
struct FileVersion {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modified = 0;  // ns
  bool operator==(const FileVersion&) const = default;
};
FileVersion fileVersion(const std::string& path);
// The version of the file open on `descriptor` (what a reader has read).
FileVersion fileVersion(int descriptor);

// Whether writing `a` and writing `b` would write one file, made yet or not:
// sameFile, or both names lead through their symbolic links (a dangling
// one, a link to a link) to one path, which opening either for writing
// would make. Two outputs of one run are compared so before either is
// opened.
bool sameFileOnceWritten(const std::string& a, const std::string& b);

// The file-manager errors a move reports.
inline constexpr const char* kCocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr int64_t kFileNoSuchFileError = 4;
inline constexpr int64_t kFileWriteUnknownError = 512;
inline constexpr int64_t kFileWriteFileExistsError = 516;
inline constexpr const char* kFilePathErrorKey = "NSFilePath";
inline constexpr const char* kSourceFilePathErrorKey = "NSSourceFilePathErrorKey";
inline constexpr const char* kDestinationFilePathErrorKey = "NSDestinationFilePath";

// Moves a file to a path where nothing is yet: a rename, or a copy and
// removal across file systems. Nothing is replaced: an existing item at the
// destination fails the move with kFileWriteFileExistsError. The error
// (nullopt on success) names both paths in its user info.
std::optional<Error> moveItem(const std::string& from, const std::string& to);

}  // namespace plat
