/*
 * Ties each image view to at most one current operation, held in state attached to the view. A
 * load cancels the current operation, tries the shared cache and, on a miss, stores a new
 * operation in the state and queues it. The completion blocks reach the view through a weak
 * pointer and compare themselves with the stored operation to decide what they may still change.
 * The per-view state has no lock and relies on single-threaded use; the replaceable cache pointer
 * has its own mutex.
 */
#include "networking/NKImageViewLoader.h"

#include <mutex>

#include "foundation/OperationQueue.h"
#include "networking/NKHTTPRequestOperation.h"
#include "networking/NKImageCache.h"
#include "networking/NKImageResponseSerializer.h"
#include "networking/NKViewAttachment.h"
#include "ui/UIImageView.h"

namespace {

// Its address, not its value, is the key under which the state is attached.
const char kImageViewStateKey = 0;

// What an image view keeps of its loads; its load is cancelled when the
// view goes.
struct ImageViewState {
  std::shared_ptr<NKHTTPRequestOperation> operation;
  std::shared_ptr<NKImageResponseSerializer> serializer;
  ~ImageViewState() {
    if (operation) operation->cancel();
  }
};

ImageViewState& stateOf(plat::UIImageView& view) { return NKViewAttachment<ImageViewState>(view, &kImageViewStateKey); }

std::mutex gCacheMutex;
std::shared_ptr<NKImageCache> gCache;  // guarded by gCacheMutex; null: the default

}  // namespace

std::shared_ptr<NKImageCache> NKImageViewLoader::sharedImageCache() {
  std::lock_guard guard(gCacheMutex);
  // Returned by value, so a caller's cache stays alive even if another is set meanwhile.
  return gCache ? gCache : NKImageCache::defaultCache();
}

void NKImageViewLoader::setSharedImageCache(std::shared_ptr<NKImageCache> cache) {
  std::lock_guard guard(gCacheMutex);
  gCache = std::move(cache);
}

plat::OperationQueue& NKImageViewLoader::sharedImageRequestOperationQueue() {
  static plat::OperationQueue* const queue = [] {
    auto* made = new plat::OperationQueue("zelvo.networking.image-views");
    made->setMaxConcurrentOperationCount(-1);
    return made;
  }();
  return *queue;
}

std::shared_ptr<NKImageResponseSerializer> NKImageViewLoader::imageResponseSerializer(plat::UIImageView& view) {
  // One instance serves all views without a serializer of their own, so changing its scale or
  // inflation flag affects every one of them.
  static const std::shared_ptr<NKImageResponseSerializer> shared = NKImageResponseSerializer::serializer();
  const ImageViewState& state = stateOf(view);
  return state.serializer ? state.serializer : shared;
}

void NKImageViewLoader::setImageResponseSerializer(plat::UIImageView& view,
                                                   std::shared_ptr<NKImageResponseSerializer> serializer) {
  stateOf(view).serializer = std::move(serializer);
}

plat::URLRequest NKImageViewLoader::imageRequestForURL(const std::string& url) {
  plat::URLRequest request(url);
  request.addValue("image/*", "Accept");
  return request;
}

void NKImageViewLoader::setImageWithURL(plat::UIImageView& view, const std::string& url,
                                        const plat::Image& placeholder) {
  setImageWithURLRequest(view, imageRequestForURL(url), placeholder, nullptr, nullptr);
}

void NKImageViewLoader::cancelImageRequestOperation(plat::UIImageView& view) {
  ImageViewState& state = stateOf(view);
  if (state.operation) state.operation->cancel();
  // Once cleared, a late completion of the cancelled operation no longer matches the state and
  // cannot set its image.
  state.operation.reset();
}

std::shared_ptr<NKHTTPRequestOperation> NKImageViewLoader::imageRequestOperation(plat::UIImageView& view) {
  return stateOf(view).operation;
}

void NKImageViewLoader::setImageWithURLRequest(plat::UIImageView& view, const plat::URLRequest& request,
                                               const plat::Image& placeholder, Success success, Failure failure) {
  cancelImageRequestOperation(view);
  if (plat::Image cached = sharedImageCache()->cachedImageForRequest(request)) {
    if (success) {
      success(std::nullopt, std::nullopt, cached);
    } else {
      view.setImage(cached);
    }
    stateOf(view).operation.reset();
    return;
  }
  if (placeholder) view.setImage(placeholder);

  auto operation = std::make_shared<NKHTTPRequestOperation>(request);
  operation->setResponseSerializer(imageResponseSerializer(view));
  // A strong pointer would let the operation keep the view alive, and the cancellation in the
  // state's destructor would then have to wait for the load to end.
  std::weak_ptr<plat::UIView> weak = view.weak_from_this();
  operation->setCompletionBlockWithSuccess(
      [weak, request, success](NKHTTPRequestOperation& finished, const NKResponseObject& object) {
        auto alive = weak.lock();
        if (!alive) return;  // the view is gone: nothing shown, nothing cached
        auto& imageView = static_cast<plat::UIImageView&>(*alive);
        ImageViewState& state = stateOf(imageView);
        const plat::Image image = object.isImage() ? object.image() : plat::Image();
        // Compares URLs, not operations. After loading A and then B, a late A sets nothing; after
        // A and then A again, the older result is accepted.
        if (state.operation && request.url() == state.operation->request().url()) {
          if (success) {
            success(request, finished.response(), image);
          } else if (image) {
            imageView.setImage(image);
          }
        }
        // Compares identity, because a newer load of the same URL, or one just started by the
        // success block, must stay stored to remain cancellable.
        if (state.operation.get() == &finished) state.operation.reset();
        // Outside the URL test, so an outdated load still fills the cache. An object that is no
        // image became a null image above, which NKImageCache ignores.
        sharedImageCache()->cacheImage(image, request);
      },
      [weak, request, failure](NKHTTPRequestOperation& failed, const plat::Error& error) {
        // Checked against the operation's own request and not the view's state, so a load that a
        // newer one replaced can still report its failure.
        if (failure && request.url() == failed.request().url()) failure(request, failed.response(), error);
        if (auto alive = weak.lock()) {
          ImageViewState& state = stateOf(static_cast<plat::UIImageView&>(*alive));
          if (state.operation.get() == &failed) state.operation.reset();
        }
      });
  // Stored before it is queued, since the success block shows an image only if the state holds an
  // operation for the same URL.
  stateOf(view).operation = operation;
  sharedImageRequestOperationQueue().addOperation(operation);
}
