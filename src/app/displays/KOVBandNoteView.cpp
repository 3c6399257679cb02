/*
 * Lays a sliding marker and two edge images over a strip of note cells. Tuning results only
 * recolour cells, while marker movement comes through a separate call that remembers the last note
 * to decide whether to wrap. In manual mode that call redraws the strip's highlight from the
 * stored note instead, and the marker stays put.
 */
#include "app/displays/KOVBandNoteView.h"

#include "app/KOVSettings.h"
#include "app/PListUtils.h"
#include "app/ViewController.h"
#include "app/displays/KOVBandLine.h"
#include "foundation/NotificationCenter.h"
#include "ui/NamedImage.h"
#include "ui/UIImageView.h"

KOVBandNoteView::KOVBandNoteView(const plat::CGRect& frame) : KOVTunerBase(frame) {
  const double w = frame.width(), h = frame.height();
  viewP_ = std::make_shared<KOVBandLine>(plat::CGRect{0, 0, w, h});
  addSubview(viewP_);
  tickL_ = std::make_shared<plat::UIImageView>(plat::CGRect{0, 0, 12, h});
  tickL_->setImage(plat::imageNamed("imgBandTickL"));
  tickR_ = std::make_shared<plat::UIImageView>(plat::CGRect{w - 12, 0, 12, h});
  tickR_->setImage(plat::imageNamed("imgBandTickR"));
  // Half a cell minus half the marker's width centres it on cell 0, matching the initial
  // lastNote_.
  tick_ = std::make_shared<plat::UIImageView>(plat::CGRect{w / 24 - 7, 0, 14, 10});
  tick_->setImage(plat::imageNamed("imgBandTick"));
  for (const auto& v : {tickL_, tickR_, tick_}) addSubview(v);
  // The callback captures this, so the destructor must remove the observer.
  plat::NotificationCenter::defaultCenter().addObserver(
      this, [this](const plat::Notification&) { noteStateChanged(); }, kNoteStateChanged);
}

KOVBandNoteView::~KOVBandNoteView() { plat::NotificationCenter::defaultCenter().removeObserver(this); }

void KOVBandNoteView::updateInformationWithFreq(TuningRST result) {
  // An error result leaves the previous gold cell as it was.
  if (PListUtils::isErrorResult(result)) return;
  for (int32_t i = 0; i < KOVBandLine::kCells; ++i) {
    viewP_->cell(i)->setBackgroundColor(i == result.note ? KOVBandLine::kGold : plat::Color::white(1));
  }
}

void KOVBandNoteView::noteStateChanged() { viewP_->setNames(); }

void KOVBandNoteView::moveTickWithNote(int32_t note, float cent) {
  if (isManualMode_) {
    viewP_->setCurrentNote(KOVSettings::defaultSettings().currentNote());
    viewP_->drawNote(viewP_->currentNote());
    return;
  }
  for (const auto& v : {tick_, tickL_, tickR_}) bringSubviewToFront(v.get());
  const double u = bounds().width() / 12, c = cent / 100.0;
  const double y = tick_->center().y;
  // Half a cell reaches the cell's middle and cents add a fraction: with 20-point cells, note 4 at
  // 25 cents gives 4.75 * 20 = 95.
  const double target = (note + 0.5 + c) * u;
  // The weak pointer lets a completion that runs after the marker is gone do nothing.
  auto slide = [y, weak = std::weak_ptr<plat::UIImageView>(tick_)](double duration, double x,
                                                                  std::function<void(bool)> then = {}) {
    plat::UIView::animateWithDuration(
        duration, 0, plat::AnimationCurve::Linear,
        [&] {
          if (auto t = weak.lock()) t->setCenter({x, y});
        },
        std::move(then));
  };
  // Across the ends the marker leaves on one side and comes in on the other.
  auto wrap = [&, weak = std::weak_ptr<plat::UIImageView>(tick_)](double out, double in) {
    slide(0.05, out * u, [slide, weak, in, u, y, target](bool) {
      if (auto t = weak.lock()) t->setCenter({in * u, y});
      slide(0.05, target);
    });
  };
  // Note 11 to note 0 at 0 cents with 20-point cells: slide out to 250, jump to -10, slide in to
  // 10. Smaller falls slide straight across.
  if (lastNote_ - note >= 11) {
    wrap(12.5 + c, -0.5 + c);
  } else if (note - lastNote_ >= 11) {
    wrap(-0.5 + c, 36.5 + c);
  } else {
    slide(0.1, target);
  }
  lastNote_ = note;
}
