/*
 * Builds the tile's view tree, sizes it for the device and passes each tuner result to its parts.
 * loadView creates the views without real frames, viewDidLoad gives them their sizes, and
 * updateInformationWithFreq then runs per tick: the base class handles the result and says whether
 * it is live, and the curve and the chevron strip are driven by that answer. The strip's returned
 * zone colours the note, octave and sharp labels.
 */
#include "app/displays/KOVCurveViewController.h"

#include "app/KOVSettings.h"
#include "app/PListUtils.h"
#include "app/displays/KOVCurveBackground.h"
#include "app/displays/KOVCurveCentsView.h"
#include "app/displays/KOVCurveDrawerView.h"
#include "app/displays/KOVCurveTitleView.h"
#include "app/displays/KOVDisplayAssets.h"
#include "graphics/Text.h"
#include "services/BaseUtils.h"
#include "ui/UILabel.h"

namespace {

constexpr plat::Color kDim = plat::Color::white(0.68);
constexpr double kScaleHeight = 14;

// The parent holds the view; the returned pointer does not own it and is good only while the view
// exists.
template <class T>
T* add(plat::UIView& parent) {
  auto v = std::make_shared<T>();
  parent.addSubview(v);
  return v.get();
}

}  // namespace

void KOVCurveViewController::loadView() {
  auto root = std::make_shared<plat::UIView>(plat::CGRect{0, 0, 320, 140});
  root->setBackgroundColor(KOVPalette::kTileBackground);
  root->setClipsToBounds(true);
  // The order of adding is the stacking order: backdrop, curve, dim strip, lit strip, scale, then
  // the labels on top.
  viewCBG_ = add<plat::UIView>(*root);
  viewCBG_->setClipsToBounds(true);
  viewBG_ = add<KOVCurveBackground>(*viewCBG_);
  viewWD_ = add<KOVCurveDrawerView>(*viewCBG_);
  titleBackground_ = add<KOVCurveTitleBackground>(*viewCBG_);
  viewTitle_ = add<KOVCurveTitleView>(*viewCBG_);
  viewCents_ = add<KOVCurveCentsView>(*viewCBG_);
  auto label = [&](double size, plat::TextAlignment align, plat::Color color) {
    return KOVAddLabel(*viewCBG_, {}, size, align, color);
  };
  using A = plat::TextAlignment;
  setLblNote(label(44, A::Center, plat::Color::white(1)));
  setLblSharp(label(16, A::Left, plat::Color::white(1)));
  setLblOct(label(16, A::Left, plat::Color::white(1)));
  setLblCent(label(12, A::Left, kDim));
  setLblFreq(label(12, A::Right, kDim));
  setView(root);
}

void KOVCurveViewController::viewDidLoad() {
  KOVNoteViewController::viewDidLoad();
  const bool pad = BaseUtils::isPad();
  const bool tallPhone = BaseUtils::isTallPhone();
  const bool landscape = isHorizontaled();
  double h = 140, w = 320, m = 3;
  if (pad) {
    h = landscape ? 260 : 140, w = landscape ? 512 : 384, m = 5;
  } else if (landscape) {
    h = 220, w = tallPhone ? 568 : 480, m = 5;
  }
  plat::UIView& tile = *view();
  const plat::CGRect f = tile.frame();
  tile.setFrame({f.origin.x, f.origin.y, w, h});
  // An inset of m on each side: a 320 x 140 tile with m = 3 leaves 314 x 134 for the parts.
  viewCBG_->setFrame({m, m, w - 2 * m, h - 2 * m});
  // The order matters from here on: showCents sizes its labels from the width set in layoutParts,
  // the note label takes its height from the title strip, and setSharpPos reads the note's frame.
  layoutParts();
  viewCents_->showCents();
  lblNote()->setFrame({0, 0, viewCBG_->bounds().width() / 5, viewTitle_->bounds().height()});
  lblNote()->setCenter({viewCBG_->bounds().width() / 2, lblNote()->center().y});
  setSharpPos();
}

// Title strip on top, the scale under it, the curve below.
void KOVCurveViewController::layoutParts() {
  const double w = viewCBG_->bounds().width(), h = viewCBG_->bounds().height();
  const double title = isHorizontaled() ? 48 : 44;
  for (plat::UIView* v : {titleBackground_, static_cast<plat::UIView*>(viewTitle_)}) v->setFrame({0, 0, w, title});
  viewCents_->setFrame({0, title, w, kScaleHeight});
  // The curve gets the rest: 134 - 44 - 14 = 76 points on a phone held upright.
  const plat::CGRect curve{0, title + kScaleHeight, w, h - title - kScaleHeight};
  viewBG_->setFrame(curve);
  viewWD_->setFrame(curve);
  lblCent()->setFrame({4, curve.origin.y + 2, 90, 14});
  lblFreq()->setFrame({w - 94, curve.origin.y + 2, 90, 14});
  // After the frames are set, because the drawer centres its marker from its own width.
  viewWD_->awakeFromNib();
  viewTitle_->awakeFromNib();
}

void KOVCurveViewController::setSharpPos() {
  plat::UILabel* note = lblNote();
  if (note == nullptr) return;
  const double text = plat::measureText(note->text(), {note->font()}).width;
  // The text is centred in its label, so it ends half its width right of the centre: centre 157
  // and text 40 wide put the marks at 177.
  const double left = note->center().x + text / 2;
  const double half = note->bounds().height() / 2;
  if (lblSharp() != nullptr) lblSharp()->setFrame({left, 0, 30, half});
  if (lblOct() != nullptr) lblOct()->setFrame({left, half, 30, half});
}

void KOVCurveViewController::setNoteFont(const TuningRST& result) {
  if (lblNote() == nullptr) return;
  // A note without a string counts as empty and gets the 44-point size, like a single character.
  const size_t n = characterCount(PListUtils::getCurrentNoteString(result.note).value_or(""));
  lblNote()->setFont({"Helvetica", n == 3 ? 28.0 : n == 2 ? 36.0 : 44.0, false});
}

plat::Color KOVCurveViewController::getColor(int32_t zone, bool live) {
  if (zone == 0) return plat::Color::white(1);
  const plat::Color c = zone == 1 || zone == -1 ? kAmber : kRed;
  return c.withAlpha(live ? 1.0 : 0.5);
}

bool KOVCurveViewController::updateInformationWithFreq(TuningRST result, float a4, const std::string& temperament,
                                                       int32_t transposition) {
  viewWD_->setIsHorizontaled(isHorizontaled());
  viewBG_->setIsHorizontaled(isHorizontaled());
  const bool live = KOVNoteViewController::updateInformationWithFreq(result, a4, temperament, transposition);
  // Run after the base update, so the marks are placed from the note's text and font as they stand
  // after this tick.
  setSharpPos();
  viewWD_->draw(live);
  // Call the strip's draw once per tick: it returns the stored zone and, when live, replaces it
  // with the new one. Passing true keeps the labels at full strength even when the result is not
  // live.
  const plat::Color colour = getColor(viewTitle_->draw(live), true);
  for (plat::UILabel* l : {lblNote(), lblOct(), lblSharp()}) l->setTextColor(colour);
  return live;
}
