/*
 * Turns the dynamic loader's own list of mapped images into LoadedImage records. Each entry of the
 * dl_iterate_phdr walk is described inside the callback: its program headers give the addresses
 * and the build id, and the ELF header, once the segment holding it is known, gives class and
 * machine. A second walk stops at its first entry and takes just the loader's add and remove
 * counters, so a caller can compare them with an earlier copy before paying for a full list.
 */
#include "sys/LoadedImages.h"

#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstring>

namespace plat {

namespace {

// Reads the GNU build id from a loaded note segment. Notes are checked
// against the segment's size, so a malformed one ends the search.
std::vector<uint8_t> buildIDFromNotes(const uint8_t* notes, size_t size) {
  size_t offset = 0;
  while (size - offset >= sizeof(ElfW(Nhdr))) {
    ElfW(Nhdr) header;
    std::memcpy(&header, notes + offset, sizeof header);
    offset += sizeof header;
    // Name and descriptor are each padded to a multiple of 4: a 20-byte id takes 20 bytes, a
    // 5-byte one takes 8.
    const size_t nameSize = (static_cast<size_t>(header.n_namesz) + 3) & ~size_t{3};
    const size_t descSize = (static_cast<size_t>(header.n_descsz) + 3) & ~size_t{3};
    // Compared by subtracting from what is left, since offset never passes size; adding the sizes
    // to offset first could wrap.
    if (nameSize > size - offset || descSize > size - offset - nameSize) break;
    const uint8_t* name = notes + offset;
    const uint8_t* desc = name + nameSize;
    if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
      return std::vector<uint8_t>(desc, desc + header.n_descsz);
    }
    offset += nameSize + descSize;
  }
  return {};
}

std::string executablePath() {
  char path[PATH_MAX];
  // readlink writes no terminating zero, so the string is built from the returned length; failure
  // gives an empty path.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

LoadedImage describe(const dl_phdr_info& info) {
  LoadedImage image;
  image.loadBias = info.dlpi_addr;
  image.path = info.dlpi_name != nullptr && info.dlpi_name[0] != '\0' ? std::string(info.dlpi_name) : executablePath();
  for (ElfW(Half) i = 0; i < info.dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info.dlpi_phdr[i];
    const uintptr_t loaded = info.dlpi_addr + segment.p_vaddr;
    switch (segment.p_type) {
      case PT_LOAD:
        if (segment.p_offset == 0 && image.headerAddress == 0) image.headerAddress = loaded;
        if ((segment.p_flags & PF_X) != 0 && image.textSize == 0) {
          image.textStart = loaded;
          image.textSize = segment.p_memsz;
        }
        break;
      case PT_DYNAMIC:
        image.dynamicAddress = loaded;
        break;
      case PT_NOTE:
        // An image can have several note segments; the first that yields an id wins.
        if (image.buildID.empty()) {
          image.buildID = buildIDFromNotes(reinterpret_cast<const uint8_t*>(loaded), segment.p_memsz);
        }
        break;
      default:
        break;
    }
  }
  // Stays 0 when no segment maps file offset 0; machine and is64 then keep their defaults.
  if (image.headerAddress != 0) {
    const auto* ident = reinterpret_cast<const unsigned char*>(image.headerAddress);
    if (std::memcmp(ident, ELFMAG, SELFMAG) == 0) {
      image.is64 = ident[EI_CLASS] == ELFCLASS64;
      ElfW(Ehdr) header;
      std::memcpy(&header, ident, sizeof header);
      image.machine = header.e_machine;
    }
  }
  return image;
}

}  // namespace

LoaderCounters loaderCounters() {
  LoaderCounters counters;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t size, void* data) {
        auto* out = static_cast<LoaderCounters*>(data);
        // The counters exist in every loader this builds with, but the
        // record's size says so.
        if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof info->dlpi_subs) {
          out->adds = info->dlpi_adds;
          out->removes = info->dlpi_subs;
        }
        // Non-zero ends the walk: the counters belong to the loader, not to one image, so the
        // first entry is enough.
        return 1;
      },
      &counters);
  return counters;
}

std::vector<LoadedImage> loadedImages() {
  std::vector<LoadedImage> images;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        static_cast<std::vector<LoadedImage>*>(data)->push_back(describe(*info));
        return 0;
      },
      &images);
  return images;
}

}  // namespace plat
