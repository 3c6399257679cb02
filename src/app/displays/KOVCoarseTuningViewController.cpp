/*
 * Builds a tile of overlapping segments and labels, then shows one segment at a time by setting
 * its opacity. The cents choose both the status word and the segment, through two separate static
 * functions. Segments are told apart from labels by tag alone, so layout and lighting both depend
 * on the tag range. loadView creates everything at a fixed size, and viewDidLoad moves the
 * segments for the layouts that need it.
 */
#include "app/displays/KOVCoarseTuningViewController.h"

#include "app/PListUtils.h"
#include "app/displays/KOVDisplayAssets.h"
#include "ui/UILabel.h"

namespace {

constexpr plat::Color kWhite = plat::Color::white(1);

// Sets the segments' frames: x from the tag, y 0, the given widths.
void placeSegments(plat::UIView& tile, double height, plat::CGRect centre, double width, double leftBase,
                   double rightBase) {
  // Subviews with tags outside the segment range, such as labels, keep their frames. The two bases
  // cancel the large tag values and leave room for the middle between the left and right groups.
  for (const auto& sub : tile.subviews()) {
    const int64_t tag = sub->tag();
    if (tag == KOVCoarseTuningViewController::kCentreSegment) {
      sub->setFrame(centre);
    } else if (tag >= KOVCoarseTuningViewController::kFirstSegment && tag < KOVCoarseTuningViewController::kCentreSegment) {
      sub->setFrame({width * static_cast<double>(tag) - leftBase, 0, width, height});
    } else if (tag > KOVCoarseTuningViewController::kCentreSegment && tag <= KOVCoarseTuningViewController::kLastSegment) {
      sub->setFrame({width * static_cast<double>(tag) - rightBase, 0, width, height});
    }
  }
}

}  // namespace

void KOVCoarseTuningViewController::loadView() {
  auto root = std::make_shared<plat::UIView>(plat::CGRect{0, 0, 320, 200});
  root->setBackgroundColor(KOVPalette::kTileBackground);
  root->setClipsToBounds(true);
  // The centre glows across the tile; the others are bars, flat to the left.
  for (int64_t tag = kFirstSegment; tag <= kLastSegment; ++tag) {
    auto segment = std::make_shared<plat::UIView>();
    segment->setTag(tag);
    if (tag == kCentreSegment) {
      segment->setFrame({0, 0, 320, 200});
      segment->setBackgroundColor(kGreen.withAlpha(0.35));
    } else {
      const int64_t away = tag < kCentreSegment ? kCentreSegment - tag : tag - kCentreSegment;
      // Tags 1001 to 1004 start at 0 to 96 and tags 1006 to 1009 at 192 to 288, leaving 64 points
      // in the middle to the centre segment alone.
      const double x = tag < kCentreSegment ? 32.0 * static_cast<double>(tag - kFirstSegment)
                                            : 192.0 + 32.0 * static_cast<double>(tag - kCentreSegment - 1);
      segment->setFrame({x, 0, 32, 200});
      segment->setBackgroundColor((away == 1 ? kAmber : kRed).withAlpha(0.6));
    }
    // Until the first result only the centre shows.
    segment->setAlpha(tag == kCentreSegment ? 1 : 0);
    root->addSubview(segment);
  }
  // Labels are added after the segments and so lie in front of them. The returned pointer does not
  // own the label; root keeps it alive.
  auto label = [&](plat::CGRect frame, plat::Font font, plat::TextAlignment align, std::string text = {}) {
    auto l = std::make_shared<plat::UILabel>(frame);
    l->setFont(font);
    l->setTextAlignment(align);
    l->setTextColor(kWhite);
    l->setText(std::move(text));
    root->addSubview(l);
    return l.get();
  };
  using A = plat::TextAlignment;
  setLblSmaller(label({0, 140, 40, 40}, {"Helvetica", 24, false}, A::Center, "\u25C0"));
  setLblLarger(label({280, 140, 40, 40}, {"Helvetica", 24, false}, A::Center, "\u25B6"));
  setLblNote(label({80, 20, 140, 120}, {"Helvetica", 96, false}, A::Center));
  setLblSharp(label({220, 30, 48, 40}, {"Helvetica", 32, false}, A::Left));
  setLblOct(label({220, 86, 48, 40}, {"Helvetica", 32, false}, A::Left));
  lblTuningStatus_ = label({60, 150, 200, 30}, {"Helvetica", 18, false}, A::Center);
  setView(root);
}

void KOVCoarseTuningViewController::viewDidLoad() {
  KOVNoteViewController::viewDidLoad();
  if (lblTuningStatus_ != nullptr) lblTuningStatus_->setFont({"Hero", 18, false});
  plat::UIView& tile = *view();
  switch (applyDeviceLayout()) {
    case DeviceLayout::PadPortrait:
      // Tag 1004 lands at 1004 * 32 - 32064 = 64 and tag 1006 at 1006 * 32 - 31968 = 224. The
      // centre spans from the first bar's left edge to the last bar's right edge, -32 to 352.
      placeSegments(tile, tile.bounds().height(), {-32, 0, 384, 140}, 32, 32064, 31968);
      break;
    case DeviceLayout::PadLandscape:
      placeSegments(tile, tile.bounds().height(), {-16, 0, 512, tile.bounds().height()}, 48, 48064, 47984);
      break;
    case DeviceLayout::TallPhoneLandscape:
      placeSegments(tile, tile.bounds().height(), {-44, 0, 568, tile.bounds().height()}, 48, 48092, 47956);
      break;
    // The frames set in loadView already fit this layout.
    case DeviceLayout::Standard:
      break;
  }
}

const char* KOVCoarseTuningViewController::instruction(float cent) {
  // Negative cents are flat, so the pitch must rise. Exactly -5 or 5 falls through to the last
  // line.
  if (cent < -5) return "Tune Up";
  if (cent > 5) return "Tune Down";
  return "Got it!";
}

KOVCoarseTuningViewController::Segment KOVCoarseTuningViewController::segmentFor(float cent) {
  struct Band {
    float within;  // strictly inside ±within
    plat::Color color;
    int64_t step;  // segments away from the centre
  };
  // Ordered from narrowest to widest, because the first match wins. The limits are exclusive, so
  // 10 cents belongs to the 20 band.
  static constexpr Band bands[] = {{5, kWhite, 0}, {10, kAmber, 1}, {20, kRed, 2}, {30, kRed, 3}};
  // Used when no band matches, at 30 cents or more either way.
  int64_t step = 4;
  plat::Color color = kRed;
  for (const Band& b : bands) {
    if (cent > -b.within && cent < b.within) {
      step = b.step;
      color = b.color;
      break;
    }
  }
  // The sign picks the side: -12 cents gives step 2 and tag 1003, 35 cents gives step 4 and tag
  // 1009. At step 0 both sides give the centre.
  return {cent > 0 ? kCentreSegment + step : kCentreSegment - step, color};
}

bool KOVCoarseTuningViewController::updateInformationWithFreq(TuningRST result, float a4,
                                                              const std::string& temperament, int32_t transposition) {
  // When the base class returns false, the status word stays as it was.
  if (!KOVNoteViewController::updateInformationWithFreq(result, a4, temperament, transposition)) return false;
  setText(lblTuningStatus_, instruction(result.cent));
  return true;
}

void KOVCoarseTuningViewController::setNoteFont(const TuningRST& result) {
  if (lblNote() == nullptr) return;
  size_t n = characterCount(PListUtils::getCurrentNoteString(result.note).value_or(""));
  // Longer names get smaller type: two characters 60, three 44. Every other count, including an
  // empty name, gets 96.
  lblNote()->setFont({"Helvetica", n == 3 ? 44.0 : n == 2 ? 60.0 : 96.0, false});
}

void KOVCoarseTuningViewController::updateLabelColor(const TuningRST& result) {
  const Segment lit = segmentFor(result.cent);
  setLabelColor(lit.color, 1, 1);
  plat::UIView::beginAnimations();
  for (const auto& sub : view()->subviews()) {
    // Exactly one tag matches, so lighting a segment also fades the previous one. The lower bound
    // leaves the labels' opacity alone.
    if (sub->tag() >= kFirstSegment) sub->setAlpha(sub->tag() == lit.tag ? 1 : 0);
  }
  plat::UIView::commitAnimations();
}

void KOVCoarseTuningViewController::setLabelColor(const plat::Color& color, double alphaLarger, double alphaSmaller) {
  setLabelColorShown(color, alphaLarger, alphaSmaller, false);
}
