/*
 * Fetches images over HTTP for a button and sets them for a control state. The public methods for
 * the image and the background image differ only in the slot and the setter they pass to a common
 * load function. That function cancels the slot's previous operation, shows the placeholder, then
 * stores and queues a new operation. The operations live in a state object attached to the button,
 * which is how later calls find and cancel them.
 */
#include "networking/NKButtonImageLoader.h"

#include "foundation/OperationQueue.h"
#include "networking/NKHTTPRequestOperation.h"
#include "networking/NKImageResponseSerializer.h"
#include "networking/NKImageViewLoader.h"
#include "networking/NKViewAttachment.h"
#include "ui/UIButton.h"

namespace {

// Only the address matters, as the key of the button's attachment; the value is never read.
const char kButtonStateKey = 0;

// A button's two loads (image, background image); they are cancelled when
// the button goes.
struct ButtonState {
  std::shared_ptr<NKHTTPRequestOperation> image, background;
  ~ButtonState() {
    if (image) image->cancel();
    if (background) background->cancel();
  }
};

ButtonState& stateOf(plat::UIButton& button) { return NKViewAttachment<ButtonState>(button, &kButtonStateKey); }

using Slot = std::shared_ptr<NKHTTPRequestOperation> ButtonState::*;

// Clears the slot as well, so the accessors return null after a cancel.
void cancel(plat::UIButton& button, Slot slot) {
  ButtonState& state = stateOf(button);
  if (state.*slot) (state.*slot)->cancel();
  (state.*slot).reset();
}

void load(plat::UIButton& button, uint32_t controlState, const plat::URLRequest& request,
          const plat::Image& placeholder, NKButtonImageLoader::Success success, NKButtonImageLoader::Failure failure,
          Slot slot, void (plat::UIButton::*set)(const plat::Image&, uint32_t)) {
  // A slot holds one operation whatever the control state, so starting a load for a second state
  // cancels the one still running for the first.
  cancel(button, slot);
  (button.*set)(placeholder, controlState);
  auto operation = std::make_shared<NKHTTPRequestOperation>(request);
  operation->setResponseSerializer(NKImageResponseSerializer::serializer());
  // The completion block holds the button weakly, so a running load does not keep it alive.
  std::weak_ptr<plat::UIView> weak = button.weak_from_this();
  operation->setCompletionBlockWithSuccess(
      [weak, request, success, controlState, set](NKHTTPRequestOperation& finished, const NKResponseObject& object) {
        const plat::Image image = object.isImage() ? object.image() : plat::Image();
        // A result whose URL differs from the one asked for is dropped: neither the success block
        // nor the button sees it.
        if (request.url() != finished.request().url()) return;
        // A success block takes over the setting of the image, and it may receive an empty one
        // when the object was no image. Without a block the button is updated here, and an empty
        // image leaves the placeholder in place.
        if (success) {
          success(finished.response(), image);
        } else if (auto alive = weak.lock(); alive && image) {
          (static_cast<plat::UIButton&>(*alive).*set)(image, controlState);
        }
      },
      [request, failure](NKHTTPRequestOperation& failed, const plat::Error& error) {
        // Only a response for the very URL asked for: not without one, nor
        // after a redirect elsewhere.
        const std::optional<plat::URLResponse> response = failed.response();
        if (failure && response && response->url() == request.url()) failure(error);
      });
  // Stored before it is queued, so a cancel can reach the operation from the moment it may start.
  stateOf(button).*slot = operation;
  NKButtonImageLoader::sharedImageRequestOperationQueue().addOperation(operation);
}

}  // namespace

// One queue for all buttons, made on first use and never deleted.
plat::OperationQueue& NKButtonImageLoader::sharedImageRequestOperationQueue() {
  static plat::OperationQueue* const queue = [] {
    auto* made = new plat::OperationQueue("zelvo.networking.buttons");
    made->setMaxConcurrentOperationCount(-1);
    return made;
  }();
  return *queue;
}

// Passes no blocks, so a success sets the image directly and a failure leaves the placeholder
// showing without notice.
void NKButtonImageLoader::setImageForState(plat::UIButton& button, uint32_t state, const std::string& url,
                                           const plat::Image& placeholder) {
  setImageForState(button, state, NKImageViewLoader::imageRequestForURL(url), placeholder, nullptr, nullptr);
}

void NKButtonImageLoader::setImageForState(plat::UIButton& button, uint32_t state, const plat::URLRequest& request,
                                           const plat::Image& placeholder, Success success, Failure failure) {
  load(button, state, request, placeholder, std::move(success), std::move(failure), &ButtonState::image,
       &plat::UIButton::setImage);
}

void NKButtonImageLoader::cancelImageRequestOperation(plat::UIButton& button) { cancel(button, &ButtonState::image); }

// Completion does not clear the slot, so a finished operation is still returned until the next
// load or cancel. A non-null result does not mean that a load is running.
std::shared_ptr<NKHTTPRequestOperation> NKButtonImageLoader::imageRequestOperation(plat::UIButton& button) {
  return stateOf(button).image;
}

void NKButtonImageLoader::setBackgroundImageForState(plat::UIButton& button, uint32_t state, const std::string& url,
                                                     const plat::Image& placeholder) {
  setBackgroundImageForState(button, state, NKImageViewLoader::imageRequestForURL(url), placeholder, nullptr, nullptr);
}

void NKButtonImageLoader::setBackgroundImageForState(plat::UIButton& button, uint32_t state,
                                                     const plat::URLRequest& request, const plat::Image& placeholder,
                                                     Success success, Failure failure) {
  load(button, state, request, placeholder, std::move(success), std::move(failure), &ButtonState::background,
       &plat::UIButton::setBackgroundImage);
}

// Leaves a running load of the button's main image alone.
void NKButtonImageLoader::cancelBackgroundImageRequestOperation(plat::UIButton& button) {
  cancel(button, &ButtonState::background);
}

std::shared_ptr<NKHTTPRequestOperation> NKButtonImageLoader::backgroundImageRequestOperation(plat::UIButton& button) {
  return stateOf(button).background;
}
