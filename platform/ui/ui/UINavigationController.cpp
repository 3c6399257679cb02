/*
 * Keeps a stack of controllers and shows the top one's view under a bar rebuilt from that
 * controller's item. Push and pop change the stack first and then share move(), which sends the
 * appearance calls and delegate messages, inserts the new view, refreshes the bar and slides both
 * views when animated. Changes to an item reach the bar through a handler set at push and cleared
 * at pop or destruction. The stack may be filled before the view exists; loadView() then shows its
 * last controller.
 */
#include "ui/UINavigationController.h"

#include <algorithm>

#include "foundation/NotificationCenter.h"
#include "graphics/GraphicsContext.h"
#include "ui/UILabel.h"
#include "ui/UIScreen.h"

namespace plat {

namespace {

// Added on both sides of a title: one 50 wide makes a button 50 + 2 * 8 = 66 wide.
constexpr double kButtonInset = 8;

Font barButtonFont(bool bold) { return bold ? Font::boldSystemFont(17) : Font::systemFont(17); }

// What a bar button shows of its title (a page's title, which may come from
// outside): its first line, as far as a line goes.
std::string shownBarTitle(const std::string& title) { return textPart(title, 1, kWidestLine, 17).text; }

// Bar buttons are white on the black bar, tinted on the default one.
Color barButtonTint(BarStyle style) { return style == BarStyle::Black ? Color::white(1) : kTintColor; }

const char* systemTitle(BarButtonSystemItem item) {
  switch (item) {
    case BarButtonSystemItem::Done: return "Done";
    case BarButtonSystemItem::Cancel: return "Cancel";
    case BarButtonSystemItem::Edit: return "Edit";
    case BarButtonSystemItem::Add: return "+";
    case BarButtonSystemItem::Save: return "Save";
    case BarButtonSystemItem::Refresh: return "↻";
  }
  // Reached only by a value outside the enumerators; the button then has an empty title.
  return "";
}

// The container's view: the bar on top, the top controller's view below it,
// both following the container's size.
class NavigationView final : public UIView {
 public:
  explicit NavigationView(const CGRect& frame) : UIView(frame) {}
  // Captures the controller, which must empty it before going away, since this view can live
  // longer.
  std::function<void()> onLayout;
  void layoutSubviews() override {
    if (onLayout) onLayout();
  }
};

}  // namespace

// Done and Save count as confirming and are drawn bold; a button made from a custom title never
// is.
UIBarButtonItem::UIBarButtonItem(BarButtonSystemItem item, std::function<void()> action)
    : title_(systemTitle(item)), done_(item == BarButtonSystemItem::Done || item == BarButtonSystemItem::Save), action_(std::move(action)) {}

UIBarButtonItem::UIBarButtonItem(std::string title, std::function<void()> action)
    : title_(std::move(title)), action_(std::move(action)) {}

void UINavigationItem::setTitle(std::string title) {
  title_ = std::move(title);
  changed();
}

void UINavigationItem::setLeftBarButtonItem(std::shared_ptr<UIBarButtonItem> item) {
  left_ = std::move(item);
  changed();
}

void UINavigationItem::setRightBarButtonItem(std::shared_ptr<UIBarButtonItem> item) {
  right_ = std::move(item);
  changed();
}

void UINavigationItem::setHidesBackButton(bool hides) {
  hidesBack_ = hides;
  changed();
}

UIBarButton::UIBarButton(std::string title, bool bold) : title_(std::move(title)), bold_(bold), tint_(kTintColor) {}

void UIBarButton::setTintColor(const Color& c) {
  tint_ = c;
  setNeedsDisplay();
}

// The offered size is ignored: the width follows the shown title, the height is the bar's.
CGSize UIBarButton::sizeThatFits(CGSize) const {
  CGSize s = measureText(shownBarTitle(title_), {barButtonFont(bold_)});
  return {s.width + 2 * kButtonInset, UINavigationController::kBarHeight};
}

void UIBarButton::drawRect(GraphicsContext& ctx, const CGRect&) {
  TextStyle style{barButtonFont(bold_), TextAlignment::Center, LineBreakMode::Clip, 1};
  const std::string title = shownBarTitle(title_);
  // The measured height centres the line: a text 20 high in a button 44 high starts at 22 - 10 =
  // 12.
  CGSize s = measureText(title, style);
  CGRect b = bounds();
  Color c = isHighlighted() ? tint_.withAlpha(tint_.a * 0.3) : tint_;
  if (!isEnabled()) c = c.withAlpha(c.a * 0.35);  // a disabled button is greyed
  ctx.drawText(title, {b.minX(), b.midY() - s.height / 2, b.width(), s.height}, style, c);
}

UINavigationBar::UINavigationBar(const CGRect& frame) : UIView(frame), title_(std::make_shared<UILabel>()) {
  title_->setFont(Font::boldSystemFont(17));
  title_->setTextAlignment(TextAlignment::Center);
  addSubview(title_);
  // Comes after the label is made, because setBarStyle() colours it.
  setBarStyle(BarStyle::Default);
}

void UINavigationBar::setBarStyle(BarStyle style) {
  style_ = style;
  const bool black = style == BarStyle::Black;
  setBackgroundColor(black ? Color::white(0.1) : Color::white(0.97));
  title_->setTextColor(black ? Color::white(1) : Color::black());
  // Retints the buttons present now; later ones take their tint from style_ in makeButton().
  for (auto* b : {back_.get(), left_.get(), right_.get()}) {
    if (b) b->setTintColor(barButtonTint(style));
  }
  setNeedsDisplay();
}

const std::string& UINavigationBar::title() const { return title_->text(); }

std::shared_ptr<UIBarButton> UINavigationBar::makeButton(const std::string& title, bool bold,
                                                         std::function<void()> action) {
  auto b = std::make_shared<UIBarButton>(title, bold);
  b->setTintColor(barButtonTint(style_));
  // The action is called without a check, so it must not be empty; item actions come wrapped in
  // trigger(), which does check.
  b->addTarget(this, [action = std::move(action)](UIControl&) { action(); }, kControlEventTouchUpInside);
  addSubview(b);
  return b;
}

void UINavigationBar::show(const UINavigationItem& item, const std::string& backTitle, std::function<void()> back) {
  // Every call drops the old buttons and builds new ones, so a pointer got from backButton(),
  // leftButton() or rightButton() must not be kept across it.
  for (auto* b : {&back_, &left_, &right_}) {
    if (*b) (*b)->removeFromSuperview(), b->reset();
  }
  title_->setText(item.title());
  // A left item wins over the back button, so at most one of left_ and back_ is set;
  // layoutSubviews() puts either at the same left edge. The lambda shares the item, which keeps it
  // alive while the button is.
  if (auto l = item.leftBarButtonItem()) {
    left_ = makeButton(l->title(), l->isDone(), [l] { l->trigger(); });
  } else if (!backTitle.empty() && !item.hidesBackButton()) {
    back_ = makeButton("\u2039 " + backTitle, false, std::move(back));
  }
  if (auto r = item.rightBarButtonItem()) right_ = makeButton(r->title(), r->isDone(), [r] { r->trigger(); });
  setNeedsLayout();
}

void UINavigationBar::layoutSubviews() {
  CGRect b = bounds();
  double left = 0, right = b.width();
  for (auto* l : {back_.get(), left_.get()}) {
    if (!l) continue;
    CGSize s = l->sizeThatFits({});
    l->setFrame({0, 0, s.width, b.height()});
    left = s.width;
  }
  if (right_) {
    CGSize s = right_->sizeThatFits({});
    right_->setFrame({b.width() - s.width, 0, s.width, b.height()});
    right = b.width() - s.width;
  }
  // The title keeps to the middle, between the buttons.
  double half = std::max(0.0, std::min(b.midX() - left, right - b.midX()));
  // In a bar 320 wide with a left button of 70 and a right one of 50, the sides leave 160 - 70 =
  // 90 and 270 - 160 = 110; the smaller is used for both, so the title runs from 70 to 250.
  // Buttons that reach the middle leave it no width.
  title_->setFrame({b.midX() - half, 0, 2 * half, b.height()});
}

void UINavigationBar::drawRect(GraphicsContext& ctx, const CGRect&) {
  CGRect b = bounds();
  ctx.setFillColor(style_ == BarStyle::Black ? Color::white(0) : Color::white(0.7));
  ctx.fillRect({0, b.maxY() - 0.5, b.width(), 0.5});
}

UINavigationController::UINavigationController(std::string nibName) : UIViewController(std::move(nibName)) {}

UINavigationController::~UINavigationController() {
  // The view and its bar may outlive the controller in someone's hands:
  // nothing of theirs may call back into it.
  if (auto* v = isViewLoaded() ? dynamic_cast<NavigationView*>(view().get()) : nullptr) v->onLayout = nullptr;
  // Showing an empty item removes the buttons, and with them the back button's callback into this
  // controller.
  if (bar_) bar_->show(UINavigationItem{}, {}, {});
  for (auto& vc : stack_) {
    // Controllers held elsewhere live on; pushViewController() refuses one whose pointer is still
    // set, so clearing it lets them join another stack.
    vc->navigationController_ = nullptr;
    vc->navigationItem().setChangeHandler({});
  }
}

UINavigationBar& UINavigationController::navigationBar() {
  // Makes sure loadView() has run, as that is where bar_ is created.
  view();
  return *bar_;
}

void UINavigationController::loadView() {
  auto v = std::make_shared<NavigationView>(UIScreen::mainScreen().bounds());
  bar_ = std::make_shared<UINavigationBar>(CGRect{0, 0, v->bounds().width(), kBarHeight});
  v->addSubview(bar_);
  v->onLayout = [this] {
    CGRect b = view()->bounds();
    // The bar keeps a top someone else gave it (a strip above it).
    bar_->setFrame({0, bar_->frame().minY(), b.width(), kBarHeight});
    // Only the top view follows a new size; a covered one gets its frame when move() brings it
    // back.
    if (auto* top = topViewController(); top && top->isViewLoaded()) top->view()->setFrame(contentFrame());
  };
  // From here view() gives v, which contentFrame() and the insertion below depend on; bar_ must
  // exist by now too.
  setView(v);
  // Controllers pushed before the view existed were only stacked. Just the last one's view is
  // needed now, and its appearance calls come with the container's own.
  if (!stack_.empty()) {
    view()->insertSubviewBelow(stack_.back()->view(), bar_.get());
    stack_.back()->view()->setFrame(contentFrame());
  }
  updateBar();
}

// The area from the bar's lower edge down: with the bar's top at 20 in a container 480 high, it
// starts at 64 and is 416 high. A container shorter than that edge gives height 0, not a negative
// one.
CGRect UINavigationController::contentFrame() const {
  CGRect b = const_cast<UINavigationController*>(this)->view()->bounds();
  const double top = bar_->frame().maxY();
  return {0, top, b.width(), std::max(0.0, b.height() - top)};
}

void UINavigationController::updateBar() {
  if (!bar_ || stack_.empty()) return;
  std::string backTitle;
  if (stack_.size() > 1) {
    backTitle = stack_[stack_.size() - 2]->navigationItem().title();
    // An empty string would tell show() to leave the back button out, so an untitled page below
    // gets this word.
    if (backTitle.empty()) backTitle = "Back";
  }
  bar_->show(stack_.back()->navigationItem(), backTitle, [this] { popViewController(true); });
}

void UINavigationController::setDelegate(std::weak_ptr<UINavigationControllerDelegate> delegate) {
  delegate_ = std::move(delegate);
  // Posted after the member is replaced, so an observer that asks for delegate() gets the new one.
  NotificationCenter::defaultCenter().post(UINavigationControllerDelegateDidChangeNotification, this);
}

void UINavigationController::tellDelegate(UINavigationControllerDelegate::Message message, UIViewController& shown,
                                          bool animated) {
  // Held for the call: the delegate may replace itself while it runs.
  const std::shared_ptr<UINavigationControllerDelegate> delegate = delegate_.lock();
  if (!delegate || !delegate->answers(message)) return;
  if (message == UINavigationControllerDelegate::Message::WillShow) {
    delegate->navigationControllerWillShowViewController(*this, shown, animated);
  } else {
    delegate->navigationControllerDidShowViewController(*this, shown, animated);
  }
}

void UINavigationController::pushViewController(const std::shared_ptr<UIViewController>& vc, bool animated) {
  // A controller has one navigationController_ and its item one change handler, so it can be in
  // one stack, once; other pushes are ignored.
  if (!vc || vc->navigationController_ || std::find(stack_.begin(), stack_.end(), vc) != stack_.end()) return;
  std::shared_ptr<UIViewController> from = stack_.empty() ? nullptr : stack_.back();
  vc->navigationController_ = this;
  // The item below the top matters too, since its title names the back button. The captured
  // pointer is bare because it is only compared; a shared one, stored in the controller's own
  // item, would keep that controller alive.
  vc->navigationItem().setChangeHandler([this, item = vc.get()] {
    if (topViewController() == item || (stack_.size() > 1 && stack_[stack_.size() - 2].get() == item)) updateBar();
  });
  stack_.push_back(vc);
  if (isViewLoaded()) move(from, vc, animated, true);
}

std::shared_ptr<UIViewController> UINavigationController::popViewController(bool animated) {
  if (stack_.size() < 2) return nullptr;
  // Held here so that the controller outlives its removal from the stack and can be handed to
  // move() and the caller.
  std::shared_ptr<UIViewController> gone = stack_.back();
  stack_.pop_back();
  gone->navigationController_ = nullptr;
  gone->navigationItem().setChangeHandler({});
  if (isViewLoaded()) move(gone, stack_.back(), animated, false);
  return gone;
}

// Expects the stack to be changed already, as updateBar() and the end step read the top from it.
// `from` is null for the first push.
void UINavigationController::move(const std::shared_ptr<UIViewController>& from,
                                  const std::shared_ptr<UIViewController>& to, bool animated, bool forward) {
  const CGRect area = contentFrame();
  // Remembered for the end step, so the calls that end a move match those that began it even if
  // the container leaves the screen during the animation.
  const bool shown = onScreen_;
  if (shown) {
    tellDelegate(UINavigationControllerDelegate::Message::WillShow, *to, animated);
    if (from) from->viewWillDisappear(animated);
    to->viewWillAppear(animated);
  }
  const std::shared_ptr<UIView>& toView = to->view();
  toView->setFrame(area);
  // A pushed view goes over the old one, just under the bar; a view popped back to goes beneath
  // the leaving one, which uncovers it as it slides away.
  if (forward || !from) {
    view()->insertSubviewBelow(toView, bar_.get());
  } else {
    view()->insertSubviewBelow(toView, from->view().get());
  }
  updateBar();
  // Runs when the slide is over, perhaps after the controller is gone. `owned` records whether a
  // shared_ptr held it at the start: without one, weak_from_this() is expired from the outset and
  // says nothing, so the step runs regardless.
  auto finish = [this, alive = weak_from_this(), owned = !weak_from_this().expired(), from, to, animated,
                 shown](bool) {
    if (owned && alive.expired()) return;
    // A later move may have brought the old page back on top meanwhile.
    if (from && topViewController() != from.get()) from->view()->removeFromSuperview();
    if (shown) {
      to->viewDidAppear(animated);
      if (from) from->viewDidDisappear(animated);
      tellDelegate(UINavigationControllerDelegate::Message::DidShow, *to, animated);
    }
  };
  // With no old view there is nothing to slide against, so a first push ends at once even when
  // animated.
  if (!animated || !from) return finish(true);
  const CGRect fromFrame = from->view()->frame();
  const double w = area.width();
  // The lower page moves a third as far as the upper one. At width 320 a pushed view's centre goes
  // from 480 to 160 while the old one's goes from 160 to about 53; a pop runs the same paths
  // backwards.
  toView->setCenter({area.midX() + (forward ? w : -w / 3), area.midY()});
  UIView::animateWithDuration(kPushDuration, [&] {
    toView->setCenter({area.midX(), area.midY()});
    from->view()->setCenter({fromFrame.midX() + (forward ? -w / 3 : w), fromFrame.midY()});
  }, finish);
}

void UINavigationController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  // Set before the empty check, so a first push into an empty container on screen still sends its
  // calls.
  onScreen_ = true;
  if (stack_.empty()) return;
  // Held because the delegate may change the stack during its call; the controller announced is
  // still the one that gets viewWillAppear().
  const std::shared_ptr<UIViewController> top = stack_.back();
  tellDelegate(UINavigationControllerDelegate::Message::WillShow, *top, animated);
  top->viewWillAppear(animated);
}

void UINavigationController::viewDidAppear(bool animated) {
  UIViewController::viewDidAppear(animated);
  if (stack_.empty()) return;
  const std::shared_ptr<UIViewController> top = stack_.back();  // held through the calls
  top->viewDidAppear(animated);
  tellDelegate(UINavigationControllerDelegate::Message::DidShow, *top, animated);
}

void UINavigationController::viewWillDisappear(bool animated) {
  UIViewController::viewWillDisappear(animated);
  if (auto* top = topViewController()) top->viewWillDisappear(animated);
}

void UINavigationController::viewDidDisappear(bool animated) {
  UIViewController::viewDidDisappear(animated);
  // Cleared only here, so a move made while the container is still disappearing reports as usual.
  onScreen_ = false;
  if (auto* top = topViewController()) top->viewDidDisappear(animated);
}

void UINavigationController::willRotateToInterfaceOrientation(InterfaceOrientation to, double duration) {
  UIViewController::willRotateToInterfaceOrientation(to, duration);
  // Covered controllers are not told of the rotation.
  if (auto* top = topViewController()) top->willRotateToInterfaceOrientation(to, duration);
}

void UINavigationController::didRotateFromInterfaceOrientation(InterfaceOrientation from) {
  UIViewController::didRotateFromInterfaceOrientation(from);
  if (auto* top = topViewController()) top->didRotateFromInterfaceOrientation(from);
}

}  // namespace plat
