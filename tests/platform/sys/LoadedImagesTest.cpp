#include "sys/LoadedImages.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

std::string executablePath() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

}  // namespace

TEST(LoadedImagesTest, DescribesTheProgramAndTheLibrariesItRunsWith) {
  const auto images = plat::loadedImages();
  ASSERT_FALSE(images.empty());
  // The loader lists the program first.
  const plat::LoadedImage& program = images.front();
  EXPECT_EQ(program.path, executablePath());
  EXPECT_EQ(program.machine, EM_X86_64);
  EXPECT_TRUE(program.is64);
  EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(program.headerAddress), ELFMAG, SELFMAG), 0);
  const auto function = reinterpret_cast<uintptr_t>(&executablePath);
  EXPECT_GE(function, program.textStart);
  EXPECT_LT(function, program.textStart + program.textSize);
  EXPECT_NE(program.dynamicAddress, 0u);
  // Debian links with a build id: a SHA-1 of 20 bytes.
  EXPECT_EQ(program.buildID.size(), 20u);

  // A library function lies in exactly one image's text (libc's, or a
  // sanitizer runtime's when it intercepts the call).
  const auto write = reinterpret_cast<uintptr_t>(&::write);
  int holders = 0;
  bool libc = false;
  for (const auto& image : images) {
    libc = libc || image.path.find("libc.so") != std::string::npos;
    if (write >= image.textStart && write - image.textStart < image.textSize) ++holders;
  }
  EXPECT_TRUE(libc);
  EXPECT_EQ(holders, 1);

  const plat::LoaderCounters counters = plat::loaderCounters();
  EXPECT_GE(counters.adds, images.size());
  EXPECT_EQ(plat::loaderCounters(), counters);
}
