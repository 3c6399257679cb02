/*
 * Builds the overlay's views, wires its controls and runs its page changes. Buttons and swipes end
 * in `next` or `prev`, which take an id from the record in `step_` and hand it to
 * `loadInstruction`. That method looks up the new record, sets arrows and texts, starts a two-part
 * fade and posts the page's notifications. `inAnimation_` guards the whole change, so a request
 * made meanwhile leaves no trace. The view has to be owned by a shared_ptr before a page is
 * loaded, because the fades reach it through a weak pointer.
 */
#include "services/overlays/KOVInstructionView.h"

#include "foundation/NotificationCenter.h"
#include "graphics/GraphicsContext.h"
#include "services/BaseUtils.h"
#include "services/KOVAnalyze.h"
#include "services/overlays/KOVHLButton.h"
#include "ui/UIButton.h"
#include "ui/UIGestureRecognizer.h"
#include "ui/UIImageView.h"
#include "ui/UILabel.h"

using plat::CGRect;
using plat::Color;

namespace {

constexpr double kFade = 0.2;          // each half of the illustration's cross-fade
constexpr double kRemovalFade = 0.3;
constexpr double kFooterHeight = 150;
const Color kLit{16 / 255.0, 133 / 255.0, 215 / 255.0, 1};

// A chevron pointing left or right, 40 points square at two pixels a point.
plat::Image chevron(bool right, const Color& color) {
  plat::Image image(80, 80, 2.0);
  plat::GraphicsContext ctx(image);
  ctx.setStrokeColor(color);
  ctx.setLineWidth(3);
  // The tip is at mid-height and the two back ends 10 points above and below it. The right chevron
  // runs from x 16 to 26, the left one from 24 back to 14.
  const double tip = right ? 26 : 14, back = right ? 16 : 24;
  ctx.beginPath();
  ctx.moveTo(back, 10);
  ctx.addLineTo(tip, 20);
  ctx.addLineTo(back, 30);
  ctx.strokePath();
  return image;
}

}  // namespace

// Declared in the header and so kept out of the unnamed namespaces around it: other overlays can
// draw the same arrow. Both pictures are made once here, and the control state picks between them.
std::shared_ptr<KOVHLButton> KOVInstructionArrow(bool right, const CGRect& frame) {
  auto button = std::make_shared<KOVHLButton>(frame);
  button->setImage(chevron(right, Color::white(0.45)));
  button->setImage(chevron(right, kLit), plat::kControlStateSelected);
  return button;
}

namespace {

std::shared_ptr<KOVHLButton> arrow(bool right) { return KOVInstructionArrow(right, CGRect{0, 0, 40, 40}); }

// A single line is cut with an ellipsis when too long, while more lines wrap between words. The
// title asks for 1 line, the subtitle for 2.
std::shared_ptr<plat::UILabel> instructionLabel(const plat::Font& font, const Color& color, int lines) {
  auto l = std::make_shared<plat::UILabel>();
  l->setFont(font);
  l->setTextColor(color);
  l->setTextAlignment(plat::TextAlignment::Center);
  l->setNumberOfLines(lines);
  l->setLineBreakMode(lines == 1 ? plat::LineBreakMode::TruncateTail : plat::LineBreakMode::WordWrap);
  return l;
}

}  // namespace

KOVInstructionView::KOVInstructionView(const CGRect& frame) : KOVInstructionOverlay(frame) {
  createControls();
  bindEvents();
}

void KOVInstructionView::createControls() {
  setBackgroundColor(Color::clear());
  imgInstruction_ = std::make_shared<plat::UIImageView>();
  imgInstruction_->setContentMode(plat::ContentMode::ScaleAspectFit);
  addSubview(imgInstruction_);
  viewFooter_ = std::make_shared<plat::UIView>();
  viewFooter_->setBackgroundColor(Color::black().withAlpha(0.8));
  addSubview(viewFooter_);
  lblTitle_ = instructionLabel(plat::Font::boldSystemFont(18), Color::white(1), 1);
  lblSubTitle_ = instructionLabel(plat::Font::systemFont(14), Color::white(0.8), 2);
  btnPrev_ = arrow(false);
  btnNext_ = arrow(true);
  btnClose_ = std::make_shared<plat::UIButton>(CGRect{0, 0, 44, 44});
  btnClose_->setTitle("\xC3\x97");  // a multiplication sign as the cross
  btnClose_->setTitleFont(plat::Font::boldSystemFont(24));
  // These four live in the footer, so `layoutSubviews` places them in the footer's coordinates.
  // The close button goes on the overlay itself, added last and so above the picture.
  for (const auto& v : std::initializer_list<std::shared_ptr<plat::UIView>>{lblTitle_, lblSubTitle_, btnPrev_,
                                                                            btnNext_}) {
    viewFooter_->addSubview(v);
  }
  addSubview(btnClose_);
  setNeedsLayout();
}

void KOVInstructionView::bindEvents() {
  // One recognizer for each direction, with the direction captured by value. A swipe to the left
  // goes forward, as when turning a page.
  for (int direction : {plat::UISwipeGestureRecognizer::Right, plat::UISwipeGestureRecognizer::Left}) {
    auto swipe = std::make_shared<plat::UISwipeGestureRecognizer>();
    swipe->setDirection(direction);
    swipe->addTarget(this, [this, direction](plat::UIGestureRecognizer&) {
      if (direction == plat::UISwipeGestureRecognizer::Left) {
        next();
      } else {
        prev();
      }
    });
    addGestureRecognizer(swipe);
  }
  btnNext_->addTarget(this, [this](plat::UIControl&) { next(); }, plat::kControlEventTouchUpInside);
  btnPrev_->addTarget(this, [this](plat::UIControl&) { prev(); }, plat::kControlEventTouchUpInside);
  btnClose_->addTarget(this, [this](plat::UIControl&) { closeInstructions(); }, plat::kControlEventTouchUpInside);
}

void KOVInstructionView::layoutSubviews() {
  const CGRect b = bounds();
  // On a 375 by 667 overlay the footer starts at 517. The picture then begins at 44 and is 465
  // high, ending at 509, 8 points above the footer.
  const double footerY = b.height() - kFooterHeight;
  imgInstruction_->setFrame({16, 44, b.width() - 32, footerY - 52});
  viewFooter_->setFrame({0, footerY, b.width(), kFooterHeight});
  // The 56 points left free on each side hold an arrow (8 to 48) and a gap of 8, so long texts
  // cannot run under the arrows.
  lblTitle_->setFrame({56, 14, b.width() - 112, 24});
  lblSubTitle_->setFrame({56, 42, b.width() - 112, 40});
  btnPrev_->setFrame({8, 28, 40, 40});
  btnNext_->setFrame({b.width() - 48, 28, 40, 40});
  btnClose_->setFrame({b.width() - 48, 4, 44, 44});
}

void KOVInstructionView::loadInstruction(int32_t iid) {
  if (inAnimation_) return;  // a page change runs: the request is dropped whole
  currentIID_ = iid;
  instructions_ = BaseUtils::loadDictPlist("instructions");
  step_ = KOVInstructionRecord::find(instructions_, iid);
  // The id has already been taken over and `step_` is now empty, so `next` and `prev` do nothing
  // until a known page loads. Picture, texts and arrows stay as they were.
  if (!step_) return;
  const KOVInstructionRecord step = *step_;
  const CGRect f = frame();
  // A frame wider than high takes the picture named with an added "L": "intro" becomes "introL" at
  // 667 by 375. A square frame uses the plain name.
  const std::string imageName = f.width() > f.height() ? step.image + "L" : step.image;

  btnPrev_->setTurnOnLED(step.hasPrevious());
  btnNext_->setTurnOnLED(step.hasNext());
  btnPrev_->setHidden(!btnPrev_->turnOnLED());
  btnNext_->setHidden(!btnNext_->turnOnLED());
  // An opening is recognised by the page having no previous one, so the event is logged each time
  // such a page loads.
  if (!step.hasPrevious()) KOVAnalyze::logEvent("Instruction_Open");

  // Raised before the first fade and lowered only when the second one completes, so the fades of
  // two pages cannot mix.
  inAnimation_ = true;
  std::weak_ptr<plat::UIView> weak = weak_from_this();
  plat::UIView::animateWithDuration(
      kFade, [this] { imgInstruction_->setAlpha(0); },
      [weak, imageName](bool) {
        // The overlay may be gone by the time the first half ends, hence the weak pointer. If the
        // view had no shared owner the lock would fail here and `inAnimation_` would stay true,
        // blocking later pages.
        std::shared_ptr<plat::UIView> view = weak.lock();
        if (!view) return;
        auto& self = static_cast<KOVInstructionView&>(*view);
        // Started from the first half's completion, when the old picture is at alpha 0, so the
        // swap is not seen.
        plat::UIView::animateWithDuration(
            kFade,
            [&self, imageName] {
              self.imgInstruction_->setImage(BaseUtils::imageNamed(imageName));
              self.imgInstruction_->setAlpha(1);
            },
            [weak](bool) {
              if (std::shared_ptr<plat::UIView> v = weak.lock()) static_cast<KOVInstructionView&>(*v).inAnimation_ = false;
            });
      });

  // The texts change at once and do not wait for the picture's fade.
  lblTitle_->setText(step.title);
  lblSubTitle_->setText(step.subtitle);
  // Copied above: an observer may load another page, which replaces the record.
  for (const auto& [name, userInfo] : step.notifications) {
    // Posted last, so an observer that looks at the overlay finds the new id, record, arrows and
    // texts in place.
    plat::NotificationCenter::defaultCenter().post(name, nullptr, userInfo);
  }
}

// The qualified name bypasses this class's own `removeFromSuperview`, which would fade.
void KOVInstructionView::remove() { plat::UIView::removeFromSuperview(); }

void KOVInstructionView::removeFromSuperview() {
  std::weak_ptr<plat::UIView> weak = weak_from_this();
  plat::UIView::animateWithDuration(
      kRemovalFade, [this] { setAlpha(0); },
      [weak](bool) {
        // This strong pointer keeps the overlay alive to the end of the block: leaving the
        // superview may drop the last other reference before the picture is cleared.
        std::shared_ptr<plat::UIView> view = weak.lock();
        if (!view) return;
        auto& self = static_cast<KOVInstructionView&>(*view);
        // Qualified, since the unqualified name would start another fade instead of detaching the
        // view.
        self.plat::UIView::removeFromSuperview();
        self.imgInstruction_->setImage({});
      });
}

// The id is turned into a number before the call, so it does not matter that `loadInstruction`
// replaces `step_`. A next id of "12" loads page 12; without a record or a next page nothing
// happens.
void KOVInstructionView::next() {
  if (step_ && step_->hasNext()) loadInstruction(KOVInstructionRecord::pageId(step_->next));
}

void KOVInstructionView::prev() {
  if (step_ && step_->hasPrevious()) loadInstruction(KOVInstructionRecord::pageId(step_->previous));
}

// The page id is logged and the notification posted before the removal starts. The controller
// answers that post by marking the overlay as closed, so a later turn of the interface does not
// carry the page over.
void KOVInstructionView::closeInstructions() {
  plat::Value parameters;
  parameters.set("pageid", plat::Value(int64_t{currentIID_}));
  KOVAnalyze::logEvent("Instruction_Close", parameters);
  plat::NotificationCenter::defaultCenter().post(kCloseInstructions);
  removeFromSuperview();
}

// Only tells observers, as does `getMoreHelp`: neither one removes the overlay or changes its
// page.
void KOVInstructionView::skipInstructions() { plat::NotificationCenter::defaultCenter().post(kSkipInstructions); }

void KOVInstructionView::getMoreHelp() { plat::NotificationCenter::defaultCenter().post(kGetMoreHelp); }
