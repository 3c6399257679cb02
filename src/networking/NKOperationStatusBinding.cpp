/*
 * Keeps a view's shown or hidden state in step with an operation by listening for its started and
 * finished notifications. The two public functions only pick the view's show and hide methods;
 * bind sets the state at once, then registers two observers whose tokens live in an Observation
 * attached to the view. That attachment keeps the registrations alive, while the callbacks hold
 * the view only weakly.
 */
#include "networking/NKOperationStatusBinding.h"

#include <functional>

#include "foundation/DispatchQueue.h"
#include "foundation/NotificationCenter.h"
#include "networking/NKURLConnectionOperation.h"
#include "ui/UIActivityIndicatorView.h"
#include "ui/UIRefreshControl.h"

namespace {

// Only the address matters, as the key of the attachment.
const char kStatusBindingKey = 0;

// A view's registrations for one operation's notifications; they end when
// the view lets go of it (a new binding, or the view's end).
class Observation {
 public:
  ~Observation() {
    for (auto token : tokens_) plat::NotificationCenter::defaultCenter().removeObserver(token);
  }
  std::vector<plat::NotificationCenter::Token> tokens_;
};

template <class View>
void bind(View& view, const std::shared_ptr<NKURLConnectionOperation>& operation, void (View::*show)(),
          void (View::*hide)()) {
  // Dropping the old attachment comes before the early return, so a null or finished operation
  // still unbinds the view.
  view.setAttachment(&kStatusBindingKey, nullptr);
  if (!operation || operation->isFinished()) return;
  if (operation->isExecuting()) {
    (view.*show)();
  } else {
    (view.*hide)();
  }
  auto observation = std::make_shared<Observation>();
  std::weak_ptr<plat::UIView> weak = view.weak_from_this();
  auto handler = [weak](void (View::*change)()) {
    return [weak, change](const plat::Notification&) {
      // The weak pointer is locked inside the queued block, so the view is checked when the change
      // runs, not when it is queued.
      plat::DispatchQueue::main().async([weak, change] {
        if (auto alive = weak.lock()) (static_cast<View&>(*alive).*change)();
      });
    };
  };
  plat::NotificationCenter& center = plat::NotificationCenter::defaultCenter();
  observation->tokens_.push_back(
      center.addObserverForName(NKOperationStartedNotification, operation.get(), handler(show)));
  observation->tokens_.push_back(
      center.addObserverForName(NKOperationFinishedNotification, operation.get(), handler(hide)));
  // Without this last step the Observation would die on return and take both registrations with
  // it.
  view.setAttachment(&kStatusBindingKey, std::move(observation));
}

}  // namespace

void NKOperationStatusBinding::setAnimatingWithStateOfOperation(
    plat::UIActivityIndicatorView& view, const std::shared_ptr<NKURLConnectionOperation>& operation) {
  bind(view, operation, &plat::UIActivityIndicatorView::startAnimating, &plat::UIActivityIndicatorView::stopAnimating);
}

void NKOperationStatusBinding::setRefreshingWithStateOfOperation(
    plat::UIRefreshControl& control, const std::shared_ptr<NKURLConnectionOperation>& operation) {
  bind(control, operation, &plat::UIRefreshControl::beginRefreshing, &plat::UIRefreshControl::endRefreshing);
}
