#pragma once
// The process's list of loaded images for crash-time code: an async-safe
// list of image records, walked without a lock under a read mark.
//
// Linux tells a process nothing when the loader adds or removes an image,
// so the list is brought up to date by refresh(), which compares the
// loader's add and remove counters and walks the loader's images only when
// they moved. refresh() takes the loader's lock and allocates: it must never
// run while crashing (the crashing thread may hold that lock).

#include <pthread.h>

#include <cstdint>
#include <vector>

#include "crash_reporter/RPCrashAsyncList.h"
#include "crash_reporter/RPCrashImage.h"
#include "sys/LoadedImages.h"

namespace rpcrash {

class ImageList {
 public:
  ImageList() = default;
  ~ImageList();
  ImageList(const ImageList&) = delete;
  ImageList& operator=(const ImageList&) = delete;

  // Writer side (any thread but a crashing one).
  // Reads the Mach-O image at `headerAddress` and lists it; false (nothing
  // added) when it does not read.
  bool appendMachO(uint64_t headerAddress, const char* name);
  // Unlists the image whose header lies at `headerAddress`.
  void remove(uint64_t headerAddress);
  // Lists the loader's images that are new and unlists the ones it dropped.
  void refresh();

  // Reader side: no lock, no allocation. Mark around every walk.
  void markReading() noexcept { list_.markReading(); }
  void unmarkReading() noexcept { list_.unmarkReading(); }
  // The image after `current` (the first with none).
  Image* next(const Image* current) noexcept;
  Image* imageContaining(uint64_t address) noexcept;

 private:
  using List = AsyncList<Image*>;
  bool append(Image* image);
  void removeNode(List::Node* node);
  // Frees records removed earlier once no reader can still hold them.
  void freeRetired();

  List list_;
  // Serialises refresh, remove and the retired records; never taken by readers.
  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
  plat::LoaderCounters seen_;
  bool refreshed_ = false;
  std::vector<Image*> retired_;
};

}  // namespace rpcrash
