/*
 * Keeps the list of image records that crash-time code walks. Writers change it under a mutex,
 * while readers only hold a read mark. An unlisted record is therefore parked as retired and freed
 * by a later writer step that finds no reader marked. refresh() brings the ELF records in line
 * with the loader, matching by header address: it first unlists what is gone, then adds what is
 * new.
 */
#include "crash_reporter/RPCrashImageList.h"

#include <algorithm>

#include "crash_reporter/RPCrashAsyncResult.h"
#include "crash_reporter/RPCrashELFImage.h"

namespace rpcrash {

namespace {

struct Lock {
  explicit Lock(pthread_mutex_t& mutex) : mutex_(mutex) { pthread_mutex_lock(&mutex_); }
  ~Lock() { pthread_mutex_unlock(&mutex_); }
  pthread_mutex_t& mutex_;
};

void freeImage(Image* image) {
  imageRelease(image);
  delete image;
}

}  // namespace

ImageList::~ImageList() {
  // The records go before the nodes, because they are reached through the nodes that destroy()
  // gives up.
  for (auto* node = list_.first(); node != nullptr; node = List::next(node)) freeImage(node->value());
  for (Image* image : retired_) freeImage(image);
  list_.destroy();
}

bool ImageList::append(Image* image) {
  if (list_.append(image)) return true;
  freeImage(image);
  return false;
}

bool ImageList::appendMachO(uint64_t headerAddress, const char* name) {
  // The image is read before the mutex is taken, so the lock covers only the change to the list.
  auto* image = new Image;
  if (machoInit(image, name, headerAddress) != kOK) {
    delete image;
    return false;
  }
  Lock lock(mutex_);
  return append(image);
}

void ImageList::removeNode(List::Node* node) {
  Image* image = node->value();
  list_.remove(node);
  // A reader may still hold the record: it is freed once none is marked.
  retired_.push_back(image);
}

void ImageList::freeRetired() {
  // Sequentially consistent with the readers' marks, as in AsyncList::remove.
  if (list_.readerCount() != 0) return;
  for (Image* image : retired_) freeImage(image);
  retired_.clear();
}

void ImageList::remove(uint64_t headerAddress) {
  Lock lock(mutex_);
  List::Node* found = nullptr;
  {
    AsyncReadGuard guard(list_);
    for (auto* node = list_.first(); node != nullptr; node = List::next(node)) {
      if (node->value()->headerAddress == headerAddress) {
        found = node;
        break;
      }
    }
    if (found != nullptr) removeNode(found);
  }
  // The guard's block has ended, so this thread's own read mark does not keep the retired records
  // alive.
  freeRetired();
}

void ImageList::refresh() {
  Lock lock(mutex_);
  // Read before the images: a change that lands in between leaves older counters in seen_, and the
  // next refresh walks again.
  const plat::LoaderCounters counters = plat::loaderCounters();
  if (refreshed_ && counters == seen_) return;
  const std::vector<plat::LoadedImage> loaded = plat::loadedImages();
  {
    AsyncReadGuard guard(list_);
    for (auto* node = list_.first(); node != nullptr;) {
      // Taken first, since removeNode() may unlink the node.
      auto* next = List::next(node);
      const Image* image = node->value();
      // Records of another format are unknown to the loader, so they stay until remove() is called
      // for them.
      const bool present = image->format != ImageFormat::ELF ||
                           std::any_of(loaded.begin(), loaded.end(), [image](const plat::LoadedImage& l) {
                             return l.headerAddress == image->headerAddress;
                           });
      if (!present) removeNode(node);
      node = next;
    }
  }
  for (const plat::LoadedImage& candidate : loaded) {
    bool listed = false;
    for (auto* node = list_.first(); node != nullptr && !listed; node = List::next(node)) {
      listed = node->value()->headerAddress == candidate.headerAddress;
    }
    if (listed || candidate.headerAddress == 0) continue;
    auto* image = new Image;
    if (elfImageInit(image, candidate) != kOK) {
      // An image that fails to read is not tried again until the counters move.
      delete image;
      continue;
    }
    append(image);
  }
  freeRetired();
  seen_ = counters;
  refreshed_ = true;
}

Image* ImageList::next(const Image* current) noexcept {
  const List::Node* node;
  if (current == nullptr) {
    node = list_.first();
  } else {
    // The record leads back to its own node through listNode; a record without one ends the walk.
    const auto* own = static_cast<const List::Node*>(current->listNode.load());
    node = own != nullptr ? List::next(own) : nullptr;
  }
  if (node == nullptr) return nullptr;
  Image* image = node->value();
  const void* expected = nullptr;
  // Only the first walk to reach the record stores its node; later walks leave the stored value
  // alone.
  image->listNode.compare_exchange_strong(expected, node);
  return image;
}

Image* ImageList::imageContaining(uint64_t address) noexcept {
  for (Image* image = next(nullptr); image != nullptr; image = next(image)) {
    if (imageContainsAddress(*image, address)) return image;
  }
  return nullptr;
}

}  // namespace rpcrash
