#pragma once
// Loads a button's image (or background image) for a control state over
// HTTP through an operation on the buttons' shared queue (not the image
// views'; no cache). The placeholder is set for the state first, also when
// it is none. The failure block is called only when a response arrived for
// the very URL requested: a refused connection, a cancelled load or a load
// that was redirected elsewhere calls none. The load ends with the button.
// Main thread only; blocks run on the main queue.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/Error.h"
#include "graphics/Image.h"
#include "net/URLRequest.h"
#include "net/URLResponse.h"

class NKHTTPRequestOperation;
namespace plat {
class OperationQueue;
class UIButton;
}  // namespace plat

class NKButtonImageLoader {
 public:
  using Success = std::function<void(const std::optional<plat::URLResponse>&, const plat::Image&)>;
  using Failure = std::function<void(const plat::Error&)>;

  static plat::OperationQueue& sharedImageRequestOperationQueue();

  static void setImageForState(plat::UIButton& button, uint32_t state, const std::string& url,
                               const plat::Image& placeholder = {});
  static void setImageForState(plat::UIButton& button, uint32_t state, const plat::URLRequest& request,
                               const plat::Image& placeholder, Success success, Failure failure);
  static void cancelImageRequestOperation(plat::UIButton& button);
  static std::shared_ptr<NKHTTPRequestOperation> imageRequestOperation(plat::UIButton& button);

  static void setBackgroundImageForState(plat::UIButton& button, uint32_t state, const std::string& url,
                                         const plat::Image& placeholder = {});
  static void setBackgroundImageForState(plat::UIButton& button, uint32_t state, const plat::URLRequest& request,
                                         const plat::Image& placeholder, Success success, Failure failure);
  static void cancelBackgroundImageRequestOperation(plat::UIButton& button);
  static std::shared_ptr<NKHTTPRequestOperation> backgroundImageRequestOperation(plat::UIButton& button);
};
