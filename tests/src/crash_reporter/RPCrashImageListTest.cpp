/*
 * Checks the list of loaded images against sources outside it: the ELF file on disk, the address
 * of a real function and a plugin that the test loads and unloads. A refresh brings the list in
 * line with the loader, and walks over it run between markReading and unmarkReading. The last test
 * fills a list by hand with Mach-O images built in memory, to watch a removal while a reader is
 * still marked.
 */
#include "crash_reporter/RPCrashImageList.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "support/GuardedBytes.h"
#include "support/MachOBuilder.h"
#include "sys/DarwinNumbers.h"

using rpcrash::Image;
using rpcrash::ImageList;

namespace {

// readlink does not terminate what it writes, so the string is built from the returned length. A
// failure (-1) or an empty answer gives an empty string.
std::string executablePath() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

// The GNU build id as the file on disk carries it (program headers and the
// note segment read with pread), independent of what the loader mapped.
std::vector<uint8_t> buildIDOfFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return {};
  std::vector<uint8_t> id;
  Elf64_Ehdr header;
  if (pread(fd, &header, sizeof header, 0) == sizeof header) {
    // The walk ends at the first id found. A short read leaves the loop for the close below, so
    // the caller sees an empty id.
    for (int i = 0; i < header.e_phnum && id.empty(); ++i) {
      Elf64_Phdr segment;
      if (pread(fd, &segment, sizeof segment, static_cast<off_t>(header.e_phoff + i * sizeof segment)) !=
          sizeof segment) {
        break;
      }
      if (segment.p_type != PT_NOTE) continue;
      std::vector<uint8_t> notes(segment.p_filesz);
      if (pread(fd, notes.data(), notes.size(), static_cast<off_t>(segment.p_offset)) !=
          static_cast<ssize_t>(notes.size())) {
        break;
      }
      for (size_t offset = 0; offset + sizeof(Elf64_Nhdr) <= notes.size();) {
        Elf64_Nhdr note;
        std::memcpy(&note, &notes[offset], sizeof note);
        const size_t name = offset + sizeof note;
        // Name and descriptor are each padded to 4 bytes. "GNU" with its NUL has size 4, so the id
        // starts 12 + 4 = 16 bytes after the note; a name of 5 bytes would take 8.
        const size_t desc = name + ((note.n_namesz + 3) & ~3u);
        // Ends this segment only; a later PT_NOTE segment is still tried.
        if (desc + note.n_descsz > notes.size()) break;
        // The fourth byte compared is the NUL, so a longer name that begins with GNU does not
        // match.
        if (note.n_type == NT_GNU_BUILD_ID && std::memcmp(&notes[name], "GNU", 4) == 0) {
          id.assign(notes.begin() + static_cast<long>(desc), notes.begin() + static_cast<long>(desc + note.n_descsz));
          break;
        }
        offset = desc + ((note.n_descsz + 3) & ~3u);
      }
    }
  }
  close(fd);
  return id;
}

// The pointers are handed out after the mark is dropped, so a caller may follow them only until
// their image is removed.
std::vector<const Image*> imagesOf(ImageList& list) {
  std::vector<const Image*> images;
  list.markReading();
  for (const Image* image = list.next(nullptr); image != nullptr; image = list.next(image)) images.push_back(image);
  list.unmarkReading();
  return images;
}

const Image* imageNamed(ImageList& list, const std::string& path) {
  for (const Image* image : imagesOf(list)) {
    if (path == image->name) return image;
  }
  return nullptr;
}

}  // namespace

TEST(RPCrashImageListTest, HoldsTheTestProgramWithItsBuildIDAndTextRange) {
  ImageList list;
  list.refresh();
  const std::string path = executablePath();
  const Image* program = imageNamed(list, path);
  ASSERT_NE(program, nullptr) << path;
  EXPECT_EQ(program->format, rpcrash::ImageFormat::ELF);
  EXPECT_EQ(program->cpuType, plat::darwin::kCpuTypeX86_64);
  EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(program->headerAddress), ELFMAG, SELFMAG), 0);

  const std::vector<uint8_t> fileID = buildIDOfFile(path);
  ASSERT_GE(fileID.size(), 16u) << "the test program is linked without a build id";
  ASSERT_TRUE(program->hasUUID);
  // The record holds 16 bytes, so a longer id, such as a 20-byte SHA-1, is compared by its first
  // 16.
  EXPECT_EQ(std::vector<uint8_t>(program->uuid, program->uuid + 16), std::vector<uint8_t>(fileID.begin(), fileID.begin() + 16));

  const auto function = reinterpret_cast<uintptr_t>(&executablePath);
  EXPECT_GE(function, program->textAddress);
  EXPECT_LT(function, program->textAddress + program->textSize);
  list.markReading();
  EXPECT_EQ(list.imageContaining(function), program);
  EXPECT_EQ(list.imageContaining(reinterpret_cast<uintptr_t>(&list)), nullptr);  // the stack is no image
  list.unmarkReading();

  // Nothing moved in the loader: a second refresh keeps the very records.
  const auto before = imagesOf(list);
  list.refresh();
  // The vectors compare pointers and their order, not the contents of the records.
  EXPECT_EQ(imagesOf(list), before);
}

TEST(RPCrashImageListTest, FollowsALibraryLoadedAndUnloaded) {
  ImageList list;
  list.refresh();
  // Without this check, finding the plugin later would not prove that the refresh added it.
  EXPECT_EQ(imageNamed(list, ZELVO_CRASH_TEST_PLUGIN), nullptr);

  void* handle = dlopen(ZELVO_CRASH_TEST_PLUGIN, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  // Taken while the handle is open: after dlclose neither the lookup nor the address would be
  // valid.
  const auto answer = reinterpret_cast<uintptr_t>(dlsym(handle, "zelvo_crash_test_plugin_answer"));
  ASSERT_NE(answer, 0u);
  list.refresh();
  const Image* plugin = imageNamed(list, ZELVO_CRASH_TEST_PLUGIN);
  ASSERT_NE(plugin, nullptr);
  list.markReading();
  EXPECT_EQ(list.imageContaining(answer), plugin);
  list.unmarkReading();

  ASSERT_EQ(dlclose(handle), 0);
  // From here `plugin` must not be followed, so the list is asked again by name.
  list.refresh();
  EXPECT_EQ(imageNamed(list, ZELVO_CRASH_TEST_PLUGIN), nullptr);
  EXPECT_NE(imageNamed(list, executablePath()), nullptr);
}

TEST(RPCrashImageListTest, ARemovedImageStaysReadableWhileAReaderIsMarked) {
  MachOBuilder builder(true, false);
  builder.addSegment("__TEXT", 0, 0x1000);
  GuardedBytes first(builder.build());
  // Both buffers hold the same bytes, so only address and name tell the two images apart.
  GuardedBytes second(builder.build());
  std::vector<uint8_t> bad = builder.build();
  // Spoils the magic number, so the append must fail and leave the list at two images.
  bad[0] = 0;
  GuardedBytes broken(bad);

  ImageList list;
  ASSERT_TRUE(list.appendMachO(first.address(), "first"));
  ASSERT_TRUE(list.appendMachO(second.address(), "second"));
  EXPECT_FALSE(list.appendMachO(broken.address(), "broken"));

  // The mark is set before the first record is fetched and kept across the removal, which is what
  // keeps `held` readable.
  list.markReading();
  const Image* held = list.next(nullptr);
  ASSERT_NE(held, nullptr);
  list.remove(first.address());
  // Still the same record, and it still leads to the rest of the list.
  EXPECT_STREQ(held->name, "first");
  const Image* after = list.next(held);
  ASSERT_NE(after, nullptr);
  EXPECT_STREQ(after->name, "second");
  list.unmarkReading();

  const auto left = imagesOf(list);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_STREQ(left[0]->name, "second");
}
