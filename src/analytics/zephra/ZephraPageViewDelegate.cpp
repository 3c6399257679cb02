/*
 * Counts page views by placing a proxy in front of the delegate of a navigation or tab bar
 * controller. The proxy logs each callback, passes it to the delegate it displaced if that one
 * answers the message, and counts a view when a controller was shown or a tab was selected. Two
 * kinds share this forwarding: the old-style one wraps the delegate found at creation, while the
 * observing one also watches for delegate changes, puts itself back in front and can be taken off
 * again. Static lists hold a reference to every installed proxy, which keeps it alive however the
 * controller refers to its delegate.
 */
#include "analytics/zephra/ZephraPageViewDelegate.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <typeinfo>
#include <vector>

#include "analytics/zephra/ZephraImpl.h"
#include "analytics/zephra/ZephraSession.h"
#include "analytics/zephra/ZephraUtil.h"

namespace {

// "<Type: 0x…>" for an object, "(null)" for none: what the log lines show.
template <typename T>
std::string describe(const T* object) {
  // Checked first because typeid on a dereferenced null pointer of a polymorphic type throws.
  if (object == nullptr) return "(null)";
  const char* mangled = typeid(*object).name();
  int status = 0;
  // The demangler allocates its result with malloc, hence the free() below, which also accepts the
  // null of a failed call. On failure the mangled name is shown instead.
  char* plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string text = "<";
  text.append(status == 0 && plain ? plain : mangled);
  std::free(plain);
  char address[32];
  // The address is that of the T part of the object, so one object described through two different
  // bases can show two addresses. A 64-bit pointer takes about 21 characters here, and snprintf
  // would cut off anything beyond the buffer.
  std::snprintf(address, sizeof address, ": %p>", static_cast<const void*>(object));
  return text.append(address);
}

// Two controllers give "(<A: 0x1>, <B: 0x2>)", an empty list gives "()", and a null entry shows as
// "(null)".
std::string describe(const ZephraTabBarControllerDelegate::Controllers& controllers) {
  std::string text = "(";
  for (size_t i = 0; i < controllers.size(); ++i) {
    if (i > 0) text.append(", ");
    text.append(describe(controllers[i].get()));
  }
  return text.append(")");
}

std::string flag(bool value) { return value ? "1" : "0"; }

// The session counts it unless the last one was very recent.
void countPageView() {
  // Without a current session the view is dropped, not kept for later.
  if (auto impl = ZephraSession::currentSession()) impl->maybeIncrementPageView();
}

std::vector<std::shared_ptr<ZephraPageViewDelegateOld>>& oldProxies() {
  static auto* proxies = new std::vector<std::shared_ptr<ZephraPageViewDelegateOld>>;  // lives until exit
  return *proxies;
}

std::vector<std::shared_ptr<ZephraPageViewDelegate>>& observingProxies() {
  // Allocated and not destroyed, so no proxy left in the list runs its destructor, which calls the
  // notification centre, while statics are torn down at exit.
  static auto* proxies = new std::vector<std::shared_ptr<ZephraPageViewDelegate>>;  // lives until exit
  return *proxies;
}

}  // namespace

// --- Forwarding and counting.

void ZephraPageViewProxy::log(std::initializer_list<std::string_view> pieces) const {
  // The pieces are views, often of temporaries in the caller's argument list. Those live until the
  // call ends, so the text is copied here and no view may be stored.
  std::string line = logPrefix_;
  for (std::string_view piece : pieces) line.append(piece);
  ZephraUtil::log(2, line);
}

void ZephraPageViewProxy::navigationControllerWillShowViewController(plat::UINavigationController& nav,
                                                                     plat::UIViewController& vc, bool animated) {
  // Forwards without counting: the view is counted in the did-show callback, so a transition that
  // sends both messages counts once.
  ZephraUtil::guarded([&] {
    log({" navigation controller [", describe(&nav), "], view controller [", describe(&vc), "], animated [", flag(animated), "]"});
    auto kept = keptNavigationDelegate();
    if (kept && kept->answers(NavigationMessage::WillShow))
      kept->navigationControllerWillShowViewController(nav, vc, animated);
  });
}

void ZephraPageViewProxy::navigationControllerDidShowViewController(plat::UINavigationController& nav,
                                                                    plat::UIViewController& vc, bool animated) {
  ZephraUtil::guarded([&] {
    auto kept = keptNavigationDelegate();
    if (kept && kept->answers(NavigationMessage::DidShow))
      kept->navigationControllerDidShowViewController(nav, vc, animated);
    // Logged and counted after the kept delegate has had its turn, and whether or not there is
    // one.
    log({" Navigation View [", describe(&nav), "], incremented pageViewCount"});
    countPageView();
  });
}

bool ZephraPageViewProxy::tabBarControllerShouldSelectViewController(ZephraTabBarController& tab,
                                                                     plat::UIViewController& vc) {
  // Stays true when there is no kept delegate or it does not answer this message, so the proxy by
  // itself does not block a selection. Nothing is counted here, since the selection may still be
  // refused.
  bool answer = true;
  ZephraUtil::guarded([&] {
    log({" tabbar controller [", describe(&tab), "] view controller [", describe(&vc), "]"});
    auto kept = keptTabDelegate();
    if (kept && kept->answers(TabMessage::ShouldSelect))
      answer = kept->tabBarControllerShouldSelectViewController(tab, vc);
  });
  return answer;
}

void ZephraPageViewProxy::tabBarControllerDidSelectViewController(ZephraTabBarController& tab,
                                                                  plat::UIViewController& vc) {
  ZephraUtil::guarded([&] {
    log({"  tabBarController [", describe(&tab), "], viewController [", describe(&vc), "], incremented pageViewCount"});
    auto kept = keptTabDelegate();
    if (kept && kept->answers(TabMessage::DidSelect)) kept->tabBarControllerDidSelectViewController(tab, vc);
    // Outside the condition above, so a selection counts even when nobody else listens.
    countPageView();
  });
}

// The three customizing callbacks only log and forward; rearranging tabs is not a page view.
void ZephraPageViewProxy::tabBarControllerWillBeginCustomizingViewControllers(ZephraTabBarController& tab,
                                                                              const Controllers& controllers) {
  ZephraUtil::guarded([&] {
    log({" tabBarController [", describe(&tab), "], viewController [", describe(controllers), "]"});
    auto kept = keptTabDelegate();
    if (kept && kept->answers(TabMessage::WillBeginCustomizing))
      kept->tabBarControllerWillBeginCustomizingViewControllers(tab, controllers);
  });
}

void ZephraPageViewProxy::tabBarControllerWillEndCustomizingViewControllers(ZephraTabBarController& tab,
                                                                            const Controllers& controllers,
                                                                            bool changed) {
  ZephraUtil::guarded([&] {
    log({" tabBarController [", describe(&tab), "], viewController [", describe(controllers), "], changed [", flag(changed), "]"});
    auto kept = keptTabDelegate();
    if (kept && kept->answers(TabMessage::WillEndCustomizing))
      kept->tabBarControllerWillEndCustomizingViewControllers(tab, controllers, changed);
  });
}

void ZephraPageViewProxy::tabBarControllerDidEndCustomizingViewControllers(ZephraTabBarController& tab,
                                                                           const Controllers& controllers,
                                                                           bool changed) {
  ZephraUtil::guarded([&] {
    log({" tabBarController [", describe(&tab), "], viewControllers [", describe(controllers), "], changed [", flag(changed), "]"});
    auto kept = keptTabDelegate();
    if (kept && kept->answers(TabMessage::DidEndCustomizing))
      kept->tabBarControllerDidEndCustomizingViewControllers(tab, controllers, changed);
  });
}

// --- The old-style proxy.

ZephraPageViewDelegateOld::ZephraPageViewDelegateOld(
    std::shared_ptr<plat::UINavigationControllerDelegate> navigationDelegate,
    std::shared_ptr<ZephraTabBarControllerDelegate> tabDelegate)
    : ZephraPageViewProxy("ZephraPageViewDelegateOld:"), nav_(std::move(navigationDelegate)), tab_(std::move(tabDelegate)) {
  // createDelegateOnTarget() passes at most one delegate. When the navigation one is null the tab
  // one is described, which gives "(null)" if the controller had no delegate at all.
  const std::string former = nav_ ? describe(nav_.get()) : describe(tab_.get());
  log({" delegate[", former, "] created"});
}

void ZephraPageViewDelegateOld::createDelegateOnTarget(plat::UIViewController& controller) {
  std::vector<std::shared_ptr<ZephraPageViewDelegateOld>>& proxies = oldProxies();
  if (auto* nav = dynamic_cast<plat::UINavigationController*>(&controller)) {
    // The present delegate is read before the proxy is set; the other way round the proxy would be
    // handed itself and forward to itself.
    auto proxy = std::make_shared<ZephraPageViewDelegateOld>(nav->delegate(), nullptr);
    nav->setDelegate(proxy);
    proxies.push_back(std::move(proxy));
  } else if (auto* tab = dynamic_cast<ZephraTabBarController*>(&controller)) {
    auto proxy = std::make_shared<ZephraPageViewDelegateOld>(nullptr, tab->delegate());
    tab->setDelegate(proxy);
    proxies.push_back(std::move(proxy));
  }
}

// Controllers that are neither navigation nor tab bar controllers get no proxy and so add nothing
// to this number.
size_t ZephraPageViewDelegateOld::liveProxies() { return oldProxies().size(); }

// --- The observing proxy.

ZephraPageViewDelegate::ZephraPageViewDelegate(std::shared_ptr<plat::UIViewController> target)
    : ZephraPageViewProxy("ZephraPageViewDelegate:"), target_(std::move(target)) {
  // At most one of the two pointers is set, and the other methods choose their branch by
  // navigation_. Both point into the object held by target_, so they stay valid as long as the
  // proxy does.
  navigation_ = dynamic_cast<plat::UINavigationController*>(target_.get());
  if (navigation_ == nullptr) tabBar_ = dynamic_cast<ZephraTabBarController*>(target_.get());
}

ZephraPageViewDelegate::~ZephraPageViewDelegate() {
  // The observer captures a bare this and must be gone before the proxy is. After
  // restoreKeptDelegate() the token is already cleared and nothing is left to remove.
  if (token_) plat::NotificationCenter::defaultCenter().removeObserver(token_);
}

void ZephraPageViewDelegate::createDelegateOnTarget(plat::UIViewController& controller) {
  // A controller not owned by a shared_ptr gives null here and gets no proxy, since the proxy must
  // share its ownership.
  std::shared_ptr<plat::UIViewController> target = controller.weak_from_this().lock();
  if (!target) return;
  auto proxy = std::make_shared<ZephraPageViewDelegate>(std::move(target));
  // This check has to precede install(), which takes a null navigation_ to mean that tabBar_ is
  // set. install() in turn cannot move into the constructor, because shared_from_this() needs the
  // finished shared_ptr.
  if (proxy->navigation_ == nullptr && proxy->tabBar_ == nullptr) return;
  proxy->install();
  observingProxies().push_back(std::move(proxy));
}

void ZephraPageViewDelegate::install() {
  plat::NotificationCenter& centre = plat::NotificationCenter::defaultCenter();
  if (navigation_) {
    // The order matters: keep the present delegate, take its place, then observe. Observing last
    // means the proxy's own setDelegate() is not taken for a change made by others.
    nav_ = navigation_->delegate();
    navigation_->setDelegate(std::static_pointer_cast<plat::UINavigationControllerDelegate>(shared_from_this()));
    token_ = centre.addObserverForName(plat::UINavigationControllerDelegateDidChangeNotification, navigation_,
                                       [this](const plat::Notification&) { delegateChanged(); });
    log({" delegate[", describe(nav_.lock().get()), "] created"});
  } else {
    tab_ = tabBar_->delegate();
    tabBar_->setDelegate(std::static_pointer_cast<ZephraTabBarControllerDelegate>(shared_from_this()));
    token_ = centre.addObserverForName(kZephraTabBarControllerDelegateDidChangeNotification, tabBar_,
                                       [this](const plat::Notification&) { delegateChanged(); });
    log({" delegate[", describe(tab_.lock().get()), "] created"});
  }
}

// Suppose the app sets delegate D. D is neither the proxy nor the kept delegate, so it becomes the
// kept one and the proxy goes back in front. If that setDelegate() notifies again, the first check
// finds the proxy itself and ends the round. A null delegate passes both checks, so the proxy
// returns with nothing to forward to and still counts views.
void ZephraPageViewDelegate::delegateChanged() {
  if (navigation_) {
    std::shared_ptr<plat::UINavigationControllerDelegate> current = navigation_->delegate();
    if (current.get() == static_cast<plat::UINavigationControllerDelegate*>(this)) return;
    if (current && current == nav_.lock()) return;
    // Stored before setDelegate(), so that a callback arriving through the proxy already reaches
    // the new delegate.
    nav_ = current;
    navigation_->setDelegate(std::static_pointer_cast<plat::UINavigationControllerDelegate>(shared_from_this()));
  } else {
    std::shared_ptr<ZephraTabBarControllerDelegate> current = tabBar_->delegate();
    if (current.get() == static_cast<ZephraTabBarControllerDelegate*>(this)) return;
    if (current && current == tab_.lock()) return;
    tab_ = current;
    tabBar_->setDelegate(std::static_pointer_cast<ZephraTabBarControllerDelegate>(shared_from_this()));
  }
}

void ZephraPageViewDelegate::restoreKeptDelegate() {
  // Off the controller first: giving it back no delegate must not bring the
  // proxy in front again.
  plat::NotificationCenter::defaultCenter().removeObserver(token_);
  token_ = {};
  if (navigation_) {
    // The kept delegate is held weakly; if it has gone in the meantime, the log shows "(null)".
    log({" delegate[", describe(nav_.lock().get()), "] destroyed"});
    navigation_->setDelegate(nav_);
  } else {
    log({" delegate[", describe(tab_.lock().get()), "] destroyed"});
    tabBar_->setDelegate(tab_);
  }
}

void ZephraPageViewDelegate::destroyDelegateOnTarget(plat::UIViewController* controller) {
  if (controller == nullptr) return;
  std::vector<std::shared_ptr<ZephraPageViewDelegate>>& proxies = observingProxies();
  // The pointer is only compared, not dereferenced, so a controller without a proxy simply finds
  // no match.
  auto found = std::find_if(proxies.begin(), proxies.end(),
                            [&](const auto& proxy) { return proxy->target_.get() == controller; });
  if (found == proxies.end()) return;
  // This copy keeps the proxy alive while the controller lets go of it and the list entry is
  // erased, so its destructor does not run in the middle of either. The iterator is used again
  // after restoreKeptDelegate(), so nothing called from there may add or remove list entries. If
  // the proxy held the last reference to the controller, the caller's pointer is dead after the
  // return.
  const std::shared_ptr<ZephraPageViewDelegate> proxy = *found;
  proxy->restoreKeptDelegate();
  proxies.erase(found);
}

// Falls by one with each destroyDelegateOnTarget() call that finds its controller.
size_t ZephraPageViewDelegate::liveProxies() { return observingProxies().size(); }
