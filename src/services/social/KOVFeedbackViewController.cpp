/*
 * Builds the feedback form in code, judges it after each change and turns a press of Send into a
 * ticket. Text notifications and tag presses lead to editChanged, which colours the captions and
 * switches the Send button. A change of the description also sets heightDue_, and the root view's
 * next layout pass then runs changeControlsHeight. Keyboard and rotation events go through
 * takeOrientation, which must refresh the stored sides before fitContents uses them. btnDone
 * stores the draft and hands the ticket to inbox_, which answers through the two submission calls.
 */
#include "services/social/KOVFeedbackViewController.h"

#include <algorithm>
#include <functional>
#include <regex>

#include "foundation/Exception.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"
#include "services/DUDIzi.h"
#include "services/ui/HDProgressHUD.h"
#include "services/ui/ViewUtils.h"
#include "sys/Device.h"
#include "ui/Alert.h"
#include "ui/Keyboard.h"
#include "ui/UIButton.h"
#include "ui/UILabel.h"
#include "ui/UIScreen.h"
#include "ui/UIScrollView.h"
#include "ui/UITextField.h"
#include "ui/UITextView.h"
#include "ui/UIToolbar.h"
#include "ui/UIWindow.h"

namespace {

const plat::Color kWrong = plat::Color::rgb255(230, 30, 30);
const plat::Color kRight = plat::Color::white(0.55);
// Height of the toolbar. The scrolling contents start at this y and are shorter than the screen by
// the same amount.
constexpr double kBar = 44;

std::shared_ptr<plat::UILabel> caption(const std::string& text, double y) {
  auto label = std::make_shared<plat::UILabel>(plat::CGRect{10, y, 300, 18});
  label->setText(text);
  label->setFont(plat::Font::boldSystemFont(13));
  return label;
}

std::shared_ptr<plat::UITextField> field(double y, double width) {
  auto f = std::make_shared<plat::UITextField>(plat::CGRect{10, y, width - 20, 30});
  f->setBackgroundColor(plat::Color::white(1));
  return f;
}

// The form's root: what the form does once per frame runs in its layout.
class FormView final : public plat::UIView {
 public:
  using UIView::UIView;
  // Run at the start of a layout pass. It may be empty, and loadView fills it with a hook that
  // does nothing unless heightDue_ is set.
  std::function<void()> willLayout;
  void layoutSubviews() override {
    if (willLayout) willLayout();
  }
};

// The HUD covers the key window when there is one, else the form's own view. Showing and hiding
// both ask here, so they look for it by the same rule.
plat::UIView& hudHost(plat::UIView& fallback) {
  plat::UIWindow* key = plat::UIWindow::keyWindow();
  return key ? static_cast<plat::UIView&>(*key) : fallback;
}

}  // namespace

// The form has to be owned by a shared_ptr: loadView and showAlert take weak_from_this(), and
// without an owner that pointer is empty and their callbacks do nothing.
std::shared_ptr<KOVFeedbackViewController> KOVFeedbackViewController::viewController() {
  return std::make_shared<KOVFeedbackViewController>();
}

KOVFeedbackViewController::KOVFeedbackViewController() = default;

// The notification blocks hold a bare this, so they must be gone before the form is. The inbox was
// given this as well, hence the cancel.
KOVFeedbackViewController::~KOVFeedbackViewController() {
  plat::NotificationCenter::defaultCenter().removeObserver(this);
  if (inbox_) inbox_->cancelRequest();
}

// The indexes follow the order of setItems in loadView: Back is 0, Send is 1. Both getters give
// null until the bar is built.
plat::UIBarButton* KOVFeedbackViewController::btnSend() const { return bar_ ? bar_->buttonAt(1) : nullptr; }
plat::UIBarButton* KOVFeedbackViewController::btnBackButton() const { return bar_ ? bar_->buttonAt(0) : nullptr; }

void KOVFeedbackViewController::loadView() {
  const plat::CGRect screen = plat::UIScreen::mainScreen().bounds();
  const double w = screen.width();
  auto root = std::make_shared<FormView>(screen);
  root->setBackgroundColor(plat::Color::white(0.93));
  scrollview_ = std::make_shared<plat::UIScrollView>(screen);
  root->addSubview(scrollview_);
  contents_ = std::make_shared<plat::UIScrollView>(plat::CGRect{0, kBar, w, screen.height() - kBar});
  scrollview_->addSubview(contents_);

  labelEmail_ = caption("E-mail", 8);
  email_ = field(28, w);
  email_->setPlaceholder("you@example.com");
  labelSubject_ = caption("Subject", 64);
  subject_ = field(84, w);
  labelTags_ = caption("Tags", 120);
  // Three equal buttons with 10 points at the sides and between them. On a 320-point screen each
  // is 93.3 wide, they start at 10, 113.3 and 216.7, and the last ends at 310.
  const double tagWidth = (w - 40) / 3;
  auto tag = [&](const char* title, int index) {
    auto b = std::make_shared<plat::UIButton>(plat::CGRect{10 + index * (tagWidth + 10), 140, tagWidth, 28});
    b->setTitle(title);
    b->setBackgroundColor(plat::Color::rgb255(74, 144, 226));
    return b;
  };
  tagSuggestion_ = tag(kTagSuggestion, 0);
  tagProblem_ = tag(kTagProblem, 1);
  tagOther_ = tag(kTagOther, 2);
  description_ = std::make_shared<plat::UITextView>(plat::CGRect{0, 180, w - 1, screen.height() - 180});
  description_->setEditable(true);
  description_->setFont(plat::Font::systemFont(14));
  for (const std::shared_ptr<plat::UIView>& v :
       std::initializer_list<std::shared_ptr<plat::UIView>>{labelEmail_, email_, labelSubject_, subject_, labelTags_,
                                                            tagSuggestion_, tagProblem_, tagOther_, description_}) {
    contents_->addSubview(v);
  }

  bar_ = std::make_shared<plat::UIToolbar>(plat::CGRect{0, 0, w, kBar});
  // The form owns its view, and the view keeps these closures. A strong pointer in them would make
  // a cycle, and neither side would ever be freed.
  std::weak_ptr<plat::UIViewController> weak = weak_from_this();
  root->willLayout = [weak] {
    auto alive = weak.lock();
    if (!alive) return;
    auto& form = static_cast<KOVFeedbackViewController&>(*alive);
    if (!form.heightDue_) return;
    // Cleared before the work: changeControlsHeight resizes views, and a layout pass coming from
    // that must find nothing due.
    form.heightDue_ = false;
    form.changeControlsHeight();
  };
  // Binds a method to a bar button. The locked pointer lasts for the whole call, so the form stays
  // alive even if the action dismisses it.
  auto action = [weak](void (KOVFeedbackViewController::*call)()) {
    return [weak, call] {
      if (auto alive = weak.lock()) (static_cast<KOVFeedbackViewController&>(*alive).*call)();
    };
  };
  bar_->setItems({std::make_shared<plat::UIBarButtonItem>("Back", action(&KOVFeedbackViewController::btnBack)),
                  std::make_shared<plat::UIBarButtonItem>("Send", action(&KOVFeedbackViewController::btnDone))});
  root->addSubview(bar_);
  setView(root);
}

void KOVFeedbackViewController::initTags() {
  for (const auto& b : {tagSuggestion_, tagProblem_, tagOther_}) {
    b->layer().setCornerRadius(11);
    b->layer().setBorderWidth(1);
    b->layer().setBorderColor(plat::Color::rgb255(164, 211, 238).withAlpha(0.5));
  }
  // Leaves no tag chosen, whatever was set before loading. viewDidLoad then presses the suggestion
  // button to choose the first one.
  tagSelected_.clear();
}

// Starts from the "wrong" look, wires the events, restores the stored texts and ends with an
// explicit editChanged, so that captions and Send match the restored values before the user types
// anything.
void KOVFeedbackViewController::viewDidLoad() {
  initTags();
  btnSend()->setEnabled(false);
  labelEmail_->setTextColor(kWrong);
  labelTags_->setTextColor(kWrong);
  description_->setText({});

  plat::NotificationCenter& centre = plat::NotificationCenter::defaultCenter();
  // Not filtered by sender: a change in some other text field merely checks this form's own fields
  // once more.
  centre.addObserver(
      this, [this](const plat::Notification&) { editChanged(); }, plat::UITextFieldTextDidChangeNotification);
  centre.addObserver(
      this,
      [this](const plat::Notification& n) {
        // Other text views post the same notification; without this test their typing would have
        // this form measured again.
        if (n.object != description_.get()) return;
        editChanged();
        // Measuring a long text costs far more than a key: keys read together
        // (a fast typist, a busy machine) are measured once, at the frame,
        // which finds the page as its last change left it.
        heightDue_ = true;
        view()->setNeedsLayout();
      },
      plat::UITextViewTextDidChangeNotification);
  for (const auto& b : {tagSuggestion_, tagProblem_, tagOther_}) {
    // The closure is kept by the button itself, so it takes a plain pointer. A captured shared_ptr
    // would make the button own itself.
    plat::UIButton* button = b.get();
    b->addTarget(
        this,
        [this, button](plat::UIControl&) {
          tagPressed(*button);
          editChanged();
        },
        plat::kControlEventTouchUpInside);
  }

  plat::UserDefaults& defaults = plat::UserDefaults::standardUserDefaults();
  email_->setText(defaults.stringForKey(kPZEmailKey));
  description_->setText(defaults.stringForKey(kFContentKey));
  tagPressed(*tagSuggestion_);
  const DUDIzi& hub = DUDIzi::sharedDUDIzi();
  // The name "App" and version "1.0" give "App 1.0 feedback". If both are missing the fixed words
  // remain, so the subject still counts as filled in.
  std::string subject = hub.APPName().value_or("");
  subject += ' ';
  subject += hub.Version().value_or("");
  subject += " feedback";
  subject_->setText(std::move(subject));
  editChanged();
  const plat::CGRect screen = plat::UIScreen::mainScreen().bounds();
  scrollview_->setFrame(screen);
  scrollview_->setContentSize({view()->bounds().width(), screen.height()});
}

void KOVFeedbackViewController::viewDidAppear(bool) {
  registerForKeyboardNotifications();
  email_->becomeFirstResponder();
  const double screenHeight = plat::UIScreen::mainScreen().bounds().height();
  // The taller of the text and the room from the description's top to the screen's bottom. With a
  // 480-point screen, a top of 180 and 120 points of text, h is 300 and the view becomes 320 high.
  const double h = std::max(description_->sizeThatFits({description_->bounds().width(), 0}).height,
                            screenHeight - ViewUtils::top(*description_));
  ViewUtils::setWidth(*description_, plat::UIScreen::mainScreen().bounds().width() - 1);
  ViewUtils::setHeight(*description_, h + 20);
  // The starting point for changeControlsHeight, which scrolls only when the caret has moved below
  // the last recorded position.
  yOffLast_ = getCursorPointY(*description_);
  contextHeightBefore_ = float(description_->sizeThatFits({description_->bounds().width(), 0}).height);
}

// Leaving the form gives up a ticket still being sent. The stored draft is not touched here, since
// clearing it is left to submissionDidFinishLoading.
void KOVFeedbackViewController::viewWillDisappear(bool) {
  if (inbox_) inbox_->cancelRequest();
}

// Runs at each appearance, so the earlier observers are removed first; otherwise each visit would
// add another pair. It also sets isFirstKeyBoard_ again, which lets the next keyboard event size
// the form.
void KOVFeedbackViewController::registerForKeyboardNotifications() {
  isFirstKeyBoard_ = true;
  plat::NotificationCenter& centre = plat::NotificationCenter::defaultCenter();
  centre.removeObserver(this, plat::kKeyboardDidShowNotification);
  centre.removeObserver(this, plat::kKeyboardDidHideNotification);
  centre.addObserver(
      this, [this](const plat::Notification&) { keyboardWasShown(); }, plat::kKeyboardDidShowNotification);
  centre.addObserver(
      this, [this](const plat::Notification&) { keyboardWasHidden(); }, plat::kKeyboardDidHideNotification);
}

// Dims all three and then restores the pressed one, so a single button stands out. The tag is the
// button's title, so changing a title changes what the ticket carries. Callers run editChanged
// afterwards to refresh the caption and Send.
void KOVFeedbackViewController::tagPressed(plat::UIButton& button) {
  for (const auto& b : {tagSuggestion_, tagProblem_, tagOther_}) b->setAlpha(0.3);
  button.setAlpha(1.0);
  tagSelected_ = button.titleForState(plat::kControlStateNormal);
}

bool KOVFeedbackViewController::validateEmail(const std::string& text) {
  if (text.size() > kLongestEmail) return false;
  static const std::regex pattern("[A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,4}");
  return std::regex_match(text, pattern);
}

void KOVFeedbackViewController::editChanged() {
  if (!email_) return;
  const std::string& email = email_->text();
  const bool emailRight = !email.empty() && validateEmail(email);
  if (emailRight) {
    labelEmail_->setTextColor(kRight);
    plat::UserDefaults::standardUserDefaults().setString(email, kPZEmailKey);
  } else {
    labelEmail_->setTextColor(kWrong);
  }
  labelSubject_->setTextColor(subject_->text().empty() ? kWrong : kRight);
  labelTags_->setTextColor(tagSelected_.empty() ? kWrong : kRight);
  // The description has no caption of its own, so an empty one shows only in Send staying
  // disabled.
  btnSend()->setEnabled(emailRight && !subject_->text().empty() && !tagSelected_.empty() &&
                        !description_->text().empty());
}

void KOVFeedbackViewController::btnBack() {
  plat::UserDefaults::standardUserDefaults().setString(description_ ? description_->text() : std::string(),
                                                       kFContentKey);
  dismissViewController(true);
}

// Additional tags take the place of "ios" rather than joining it: "pro" with "problem" gives "pro
// problem", and no additional tags give "ios problem".
std::string KOVFeedbackViewController::ticketTags(const std::optional<std::string>& additionalTags,
                                                  const std::string& tagSelected) {
  if (additionalTags) return *additionalTags + " " + tagSelected;
  return "ios " + tagSelected;
}

// Appends the device line to a copy, so neither the text on screen nor the stored draft gets it.
// "Hi" becomes "Hi", a blank line, then the machine and system version between bars.
std::string KOVFeedbackViewController::ticketDescription(const std::string& description) {
  std::string text = description;
  text += "\n\n |";
  text += plat::machineIdentifier();
  text += '|';
  text += plat::systemVersion();
  text += '|';
  return text;
}

void KOVFeedbackViewController::btnDone() {
  email_->resignFirstResponder();
  subject_->resignFirstResponder();
  description_->resignFirstResponder();
  // The text stays stored until the help desk has it.
  plat::UserDefaults::standardUserDefaults().setString(description_->text(), kFContentKey);
  // Up before the inbox is made; the catch below and both submission calls take it down again.
  HDProgressHUD::showHUDAddedTo(hudHost(*view()), true);
  if (inbox_) inbox_->cancelRequest();
  try {
    // If the constructor throws, the assignment never happens and inbox_ still holds the earlier,
    // cancelled inbox. That is why the catch resets it, and why it must return before the submit.
    inbox_ = std::make_unique<TickoraInbox>(this);
  } catch (const plat::Exception& e) {
    // No help desk to send to: the form says so and keeps everything.
    inbox_.reset();
    hideHUD();
    showAlert(kFailureAlert, e.reason(), {}, kOffline);
    return;
  }
  inbox_->submitWithEmail(email_->text(), subject_->text(), ticketDescription(description_->text()),
                          ticketTags(additionalTags_, tagSelected_));
}

void KOVFeedbackViewController::hideHUD() { HDProgressHUD::hideHUDForView(hudHost(*view()), true); }

// The alert may be closed after the form has gone, so its callback holds the form weakly. The tag
// travels in the closure and tells alertViewClickedButtonAtIndex which alert was closed.
void KOVFeedbackViewController::showAlert(int tag, const std::string& title, const std::string& message,
                                          const std::string& button) {
  std::weak_ptr<plat::UIViewController> weak = weak_from_this();
  plat::Alert::create(plat::Alert::Style::Alert, title, message, button, {}, [weak, tag](plat::Alert&, int index) {
    if (auto alive = weak.lock()) {
      static_cast<KOVFeedbackViewController&>(*alive).alertViewClickedButtonAtIndex(tag, index);
    }
  })->show();
}

void KOVFeedbackViewController::submissionDidFinishLoading(TickoraInbox&) {
  plat::UserDefaults::standardUserDefaults().setString("", kFContentKey);
  hideHUD();
  showAlert(kThanksAlert, {}, kThanks, "OK");
  // The inbox is in its own call: it goes once that returns.
  std::shared_ptr<TickoraInbox> done(std::move(inbox_));
  // A shared_ptr because a lambda holding a unique_ptr could not be copied. The move has already
  // emptied inbox_, so a later disappearance or destruction of the form does not cancel this
  // inbox.
  plat::RunLoop::main().post([done] {});
}

// The error may be absent, and the alert then has an empty title. The stored draft is left alone,
// so another Send or a later visit still has the text.
void KOVFeedbackViewController::submissionDidFailWithError(TickoraInbox&, const std::optional<plat::Error>& error) {
  hideHUD();
  showAlert(kFailureAlert, error ? error->localizedDescription() : std::string(), {}, kOffline);
  std::shared_ptr<TickoraInbox> done(std::move(inbox_));
  plat::RunLoop::main().post([done] {});
}

void KOVFeedbackViewController::alertViewClickedButtonAtIndex(int alertTag, int) {
  // Closing the failure alert leaves the form open with its fields as they were, ready for another
  // Send.
  if (alertTag == kThanksAlert) dismissViewController(true);
}

// A pad gets one height for both orientations. On other devices an orientation outside the four
// cases keeps the current height, so a value of 216 stays 216.
double KOVFeedbackViewController::keyboardHeightFor(bool pad, plat::InterfaceOrientation orientation, double current) {
  if (pad) return 264;
  switch (orientation) {
    case plat::InterfaceOrientation::Portrait:
    case plat::InterfaceOrientation::PortraitUpsideDown:
      return 216;
    case plat::InterfaceOrientation::LandscapeLeft:
    case plat::InterfaceOrientation::LandscapeRight:
      return 162;
  }
  return current;
}

// Treats the screen's bounds as given for portrait and swaps them in landscape: 320 by 480 becomes
// a height of 320 and a width of 480.
void KOVFeedbackViewController::takeOrientation() {
  const plat::CGRect screen = plat::UIScreen::mainScreen().bounds();
  const plat::InterfaceOrientation o = interfaceOrientation();
  const bool pad = plat::UIScreen::userInterfaceIdiom() == plat::UserInterfaceIdiom::Pad;
  keyBoardHeight_ = float(keyboardHeightFor(pad, o, keyBoardHeight_));
  if (plat::isLandscape(o)) {
    screenHeight_ = float(screen.width());
    screenWidth_ = float(screen.height());
  } else {
    screenHeight_ = float(screen.height());
    screenWidth_ = float(screen.width());
  }
}

// The text's own height, or the room left above the keyboard if that is more. With a screen of
// 480, a top of 180 and a keyboard of 216 the room is 84: 50 points of text give 84, and 120
// points give 120.
double KOVFeedbackViewController::descriptionHeight(double screenHeight, double keyboard) const {
  const double content = description_->sizeThatFits({description_->bounds().width(), 0}).height;
  return std::max(content, screenHeight - ViewUtils::top(*description_) - keyboard);
}

// Needs takeOrientation to have run. For a screen of 480, a keyboard of 216, a top of 180 and 50
// points of text, the frame is 264 high and h is 84. The description becomes 104 high and the
// content 364, which leaves 100 points to scroll.
void KOVFeedbackViewController::fitContents(double keyboard) {
  const plat::CGRect frame = contents_->frame();
  contents_->setFrame({frame.origin.x, frame.origin.y, screenWidth_, screenHeight_ - keyboard});
  const double h = descriptionHeight(screenHeight_, keyboard);
  ViewUtils::setHeight(*description_, h + 20);
  ViewUtils::setWidth(*description_, screenWidth_);
  contents_->setContentSize({screenWidth_, h + ViewUtils::top(*description_) + 100});
}

// Shares isFirstKeyBoard_ with keyboardWasHidden: whichever event comes first after an appearance
// sizes the form, and later ones return at once.
void KOVFeedbackViewController::keyboardWasShown() {
  if (!isFirstKeyBoard_) return;
  isFirstKeyBoard_ = false;
  takeOrientation();
  fitContents(keyBoardHeight_);
}

void KOVFeedbackViewController::keyboardWasHidden() {
  if (!isFirstKeyBoard_) return;
  isFirstKeyBoard_ = false;
  takeOrientation();
  fitContents(0);
}

// A rotation can come before the view is loaded, when there is nothing to size. Unlike the
// keyboard events, it is not limited by isFirstKeyBoard_.
void KOVFeedbackViewController::didRotateFromInterfaceOrientation(plat::InterfaceOrientation) {
  if (!contents_) return;
  takeOrientation();
  fitContents(keyBoardHeight_);
}

void KOVFeedbackViewController::changeControlsHeight() {
  const double screenHeight = plat::UIScreen::mainScreen().bounds().height();
  const double top = ViewUtils::top(*description_);
  const double h = descriptionHeight(screenHeight, 0);
  ViewUtils::setHeight(*description_, h + 20);
  contents_->setContentSize({view()->bounds().width(), h + top + 100});
  const float cursor = getCursorPointY(*description_);
  // The caret height that still fits above the keyboard: 480 - 180 - 216 - 20 = 64. A caret that
  // moved from 80 to 100 scrolls the contents to 36. One that stayed level or moved up leaves the
  // offset alone, so typing within a line does not undo the user's own scrolling.
  const double visible = screenHeight - top - keyBoardHeight_ - 20;
  if (cursor > visible && cursor - yOffLast_ > 0) {
    contents_->setContentOffset({contents_->contentOffset().x, cursor - visible}, false);
  }
  yOffLast_ = cursor;
}

float KOVFeedbackViewController::getCursorPointY(const plat::UITextView& view) const {
  // The caret stands at the end of the text. The view keeps the layout, so
  // a change of a long text is laid out once for this, not at every call.
  return float(view.textHeight(view.bounds().width(), plat::LineBreakMode::CharWrap) + 20);
}
