#include "app/settings/KOVWhatsNewView2.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "app/PListUtils.h"
#include "foundation/NotificationCenter.h"
#include "graphics/GraphicsContext.h"
#include "services/BaseUtils.h"
#include "services/KOVAnalyze.h"
#include "services/overlays/KOVHLButton.h"
#include "services/overlays/KOVInstructionRecord.h"
#include "services/overlays/KOVInstructionView.h"
#include "ui/NamedImage.h"
#include "ui/UIButton.h"
#include "ui/UIImageView.h"
#include "ui/UILabel.h"
#include "ui/UIScreen.h"

namespace {

constexpr double kPanelHeight = 170;
constexpr double kOffScreenY = 520;
constexpr double kFooterY = 310;
// How much of the tip panel shows at the bottom of a 3.5-inch phone: the
// arrows, the title and the subtitle.
constexpr double kPanelShown = 71;
constexpr double kFade = 0.3;

std::shared_ptr<KOVHLButton> arrow(bool right, double x) {
  return KOVInstructionArrow(right, plat::CGRect{x, 14, 40, 40});
}

std::shared_ptr<plat::UILabel> label(const plat::CGRect& frame, const plat::Font& font, const plat::Color& color,
                                     int lines) {
  auto l = std::make_shared<plat::UILabel>(frame);
  l->setFont(font);
  l->setTextColor(color);
  l->setTextAlignment(plat::TextAlignment::Center);
  l->setNumberOfLines(lines);
  return l;
}

// The "%d" key of an id, as the table is keyed.
const plat::Value& record(int32_t iid) { return PListUtils::sharedUtils().whatsNew()[std::to_string(iid)]; }

}  // namespace

KOVWhatsNewView2::KOVWhatsNewView2(const plat::CGRect& frame) : KOVInstructionOverlay(frame) {
  const double w = frame.size.width, h = frame.size.height;
  setBackgroundColor(plat::Color::black().withAlpha(0.8));

  imgInstruction_ = std::make_shared<plat::UIImageView>(plat::CGRect{20, 40, w - 40, tipPanelY(frame.size) - 60});
  imgInstruction_->setContentMode(plat::ContentMode::ScaleAspectFit);
  addSubview(imgInstruction_);

  // Both panels are as wide as a phone; their top carries what a step says,
  // since the entrance shows only that much of them.
  viewFooter_ = std::make_shared<plat::UIView>(plat::CGRect{0, kOffScreenY, 320, kPanelHeight});
  viewFooter_->setBackgroundColor(plat::Color::black());
  addSubview(viewFooter_);
  viewTipSteps_ = std::make_shared<plat::UIView>(plat::CGRect{0, h - kPanelShown, 320, kPanelHeight});
  viewTipSteps_->setBackgroundColor(plat::Color::white(0.12));
  addSubview(viewTipSteps_);
  btnPrev_ = arrow(false, 4);
  btnNext_ = arrow(true, 276);
  btnPrev_->addTarget(this, [this](plat::UIControl&) { prev(); }, plat::kControlEventTouchUpInside);
  btnNext_->addTarget(this, [this](plat::UIControl&) { next(); }, plat::kControlEventTouchUpInside);
  lblTitle_ = label({48, 8, 224, 22}, plat::Font::boldSystemFont(16), plat::Color::white(1), 1);
  lblSubTitle_ = label({48, 30, 224, 36}, plat::Font::systemFont(12), plat::Color::white(0.75), 2);
  for (const auto& v : std::initializer_list<std::shared_ptr<plat::UIView>>{btnPrev_, btnNext_, lblTitle_,
                                                                           lblSubTitle_}) {
    viewTipSteps_->addSubview(v);
  }

  btnClose_ = std::make_shared<plat::UIButton>(plat::CGRect{w - 44, 12, 32, 32});
  btnClose_->setTitle("\u2715");
  btnClose_->setTitleFont(plat::Font::boldSystemFont(18));
  btnClose_->setHidden(true);
  btnClose_->addTarget(this, [this](plat::UIControl&) { closeInstructions(); }, plat::kControlEventTouchUpInside);
  addSubview(btnClose_);

  // The landscape overlay of the larger screens leaves room at its edge.
  if (w > h && (BaseUtils::isPad() || BaseUtils::isTallPhone())) {
    plat::CGRect f = btnClose_->frame();
    f.origin.x += 30;
    btnClose_->setFrame(f);
  }
}

KOVWhatsNewView2::~KOVWhatsNewView2() = default;

double KOVWhatsNewView2::tipPanelY() {
  if (BaseUtils::isPad()) return 419;
  return BaseUtils::isTallPhone() ? 453 : 409;
}

double KOVWhatsNewView2::tipPanelY(const plat::CGSize& size) {
  return size.width > size.height ? std::min(tipPanelY(), size.height - kPanelShown) : tipPanelY();
}

void KOVWhatsNewView2::loadInstruction(int32_t iid) {
  btnClose_->setHidden(true);
  currentIID_ = iid;
  const plat::Value& found = record(iid);
  // A short record is as good as none: nothing is read past its end.
  const std::optional<KOVInstructionRecord> read = KOVInstructionRecord::read(found);
  step_ = read ? found : plat::Value();
  if (!read) return;

  const std::string& previous = read->previous;
  const std::string& following = read->next;
  btnPrev_->setTurnOnLED(!previous.empty());
  btnNext_->setTurnOnLED(!following.empty());
  if (previous.empty()) KOVAnalyze::beginEvent("WhatsNew");

  // The image view is held by the completion: the overlay may go first.
  const plat::Image image = plat::imageNamed(read->image);
  plat::UIView::animateWithDuration(
      kFade, [this] { imgInstruction_->setAlpha(0); },
      [view = imgInstruction_, image](bool) {
        plat::UIView::animateWithDuration(kFade, [&view, &image] {
          view->setImage(image);
          view->setAlpha(1);
        });
      });
  lblTitle_->setText(read->title);
  lblSubTitle_->setText(read->subtitle);

  // A copy of the record's: an observer may load another step.
  for (const auto& [name, userInfo] : read->notifications) {
    plat::NotificationCenter::defaultCenter().post(name, nullptr, userInfo);
  }
  if (following.empty()) btnClose_->setHidden(false);
}

void KOVWhatsNewView2::loadStep(const plat::Value& id) {
  if (step_.isNull() || id.stringValue().empty()) return;
  loadInstruction(int32_t(std::atoi(id.stringValue().c_str())));
}

void KOVWhatsNewView2::next() {
  if (!step_.isNull()) loadStep(step_[2]);
}

void KOVWhatsNewView2::prev() {
  if (!step_.isNull()) loadStep(step_[1]);
}

void KOVWhatsNewView2::closeInstructions() {
  KOVAnalyze::endEvent("WhatsNew");
  plat::NotificationCenter::defaultCenter().post(kCloseWhatsNew);
  removeFromSuperviewAnimated();
}

void KOVWhatsNewView2::skipInstructions() { plat::NotificationCenter::defaultCenter().post(kSkipWhatsNew); }

void KOVWhatsNewView2::remove() {
  leaving_ = 0;
  plat::UIView::removeFromSuperview();
}

void KOVWhatsNewView2::removeFromSuperviewAnimated() {
  const uint64_t removal = leaving_ = ++removals_;
  plat::UIView::animateWithDuration(
      kFade,
      [this] {
        viewFooter_->setFrame({0, kOffScreenY, 320, kPanelHeight});
        viewTipSteps_->setFrame({0, kOffScreenY, 320, kPanelHeight});
        setAlpha(0);
      },
      [self = weak_from_this(), view = imgInstruction_, removal](bool) {
        auto overlay = std::static_pointer_cast<KOVWhatsNewView2>(self.lock());
        // Shown again meanwhile, it stays with what it shows now.
        if (overlay && overlay->leaving_ != removal) return;
        if (overlay) {
          overlay->leaving_ = 0;
          overlay->plat::UIView::removeFromSuperview();
        }
        view->setImage({});
      });
}

void KOVWhatsNewView2::didMoveToSuperview() {
  if (superview() == nullptr) return;
  leaving_ = 0;
  // Every entrance brings the caption panel and the close button back,
  // whichever step it opens at and however often the overlay has left
  // before: without them it would cover the screen with no way out.
  viewFooter_->setFrame({0, kOffScreenY, 320, kPanelHeight});
  viewTipSteps_->setFrame({0, kOffScreenY, 320, kPanelHeight});
  plat::UIView::animateWithDuration(kFade, [this] {
    // Step 1's layout raises the footer under the panel too.
    if (currentIID_ == 1) viewFooter_->setFrame({0, kFooterY, 320, kPanelHeight});
    viewTipSteps_->setFrame({0, tipPanelY(bounds().size), 320, kPanelHeight});
    setAlpha(1);
  });
  btnClose_->setAlpha(0.8);
}
