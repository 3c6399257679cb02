#pragma once
// Loads an image view's image over HTTP through an operation on the image
// views' shared queue, with the shared image cache in front: a cached image
// shows at once and makes no request; else the placeholder (when given)
// shows until the image arrives. A newer load on the same view cancels the
// older, and an older success that still arrives sets nothing unless it
// was for the same URL; what it loaded is cached all the same. The view's
// load ends with the view: a view gone before success gets nothing and
// caches nothing (its failure block, when given, hears the cancellation).
// Main thread only; blocks run on the main queue.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/Error.h"
#include "graphics/Image.h"
#include "net/URLRequest.h"
#include "net/URLResponse.h"

class NKHTTPRequestOperation;
class NKImageCache;
class NKImageResponseSerializer;
namespace plat {
class OperationQueue;
class UIImageView;
}  // namespace plat

class NKImageViewLoader {
 public:
  // (request, response, image): both none for a cached image.
  using Success = std::function<void(const std::optional<plat::URLRequest>&, const std::optional<plat::URLResponse>&,
                                     const plat::Image&)>;
  using Failure =
      std::function<void(const plat::URLRequest&, const std::optional<plat::URLResponse>&, const plat::Error&)>;

  // The cache every image view uses: the one set, else the default.
  static std::shared_ptr<NKImageCache> sharedImageCache();
  // Null puts the default back.
  static void setSharedImageCache(std::shared_ptr<NKImageCache> cache);
  static plat::OperationQueue& sharedImageRequestOperationQueue();

  // The view's serializer: one shared serializer unless set.
  static std::shared_ptr<NKImageResponseSerializer> imageResponseSerializer(plat::UIImageView& view);
  static void setImageResponseSerializer(plat::UIImageView& view,
                                         std::shared_ptr<NKImageResponseSerializer> serializer);

  // A request for the URL with "image/*" added to its "Accept" field.
  static plat::URLRequest imageRequestForURL(const std::string& url);

  // Loads imageRequestForURL(url), without blocks.
  static void setImageWithURL(plat::UIImageView& view, const std::string& url, const plat::Image& placeholder = {});
  // With a success block the image is handed to it instead of being set.
  static void setImageWithURLRequest(plat::UIImageView& view, const plat::URLRequest& request,
                                     const plat::Image& placeholder, Success success, Failure failure);
  static void cancelImageRequestOperation(plat::UIImageView& view);
  // The load in progress, or null.
  static std::shared_ptr<NKHTTPRequestOperation> imageRequestOperation(plat::UIImageView& view);
};
