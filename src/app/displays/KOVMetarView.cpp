/*
 * Draws a bar of coloured segments over grey ones and keeps it current from a repeating timer.
 * Each tick reads the tuner's average power from the settings and sets the alpha of the segments,
 * found by tag. stop() ends the polling.
 */
#include "app/displays/KOVMetarView.h"

#include <cstdlib>

#include "app/KOVSettings.h"
#include "app/displays/KOVDisplayAssets.h"

namespace {

constexpr plat::Color kGreen = {0.4, 0.8, 0, 1};

}  // namespace

std::shared_ptr<KOVMetarView> KOVMetarView::fromLayout(const plat::CGRect& frame) {
  auto meter = std::make_shared<KOVMetarView>(frame);
  meter->buildSegments();
  // The timer holds the meter weakly, so the meter can go with its screen.
  meter->timer_ = plat::Timer::schedule(kInterval, true, [weak = std::weak_ptr<KOVMetarView>(meter)](plat::Timer& t) {
    if (auto m = weak.lock()) {
      m->followMeter();
    } else {
      t.invalidate();
    }
  });
  return meter;
}

void KOVMetarView::buildSegments() {
  const double w = frame().width(), h = frame().height(), x0 = bounds().minX();
  auto segment = [&](int i) {
    // One point narrower than their spacing, which leaves gaps: 120 points give a 9 point segment
    // every 10.
    return std::make_shared<plat::UIView>(plat::CGRect{x0 + i * w / kSegments, 0, (w - kSegments) / kSegments, h});
  };
  for (int i = 0; i < kSegments; ++i) {
    auto back = segment(i);
    back->setBackgroundColor(KOVPalette::kGrey);
    addSubview(back);
  }
  // Added last so that they cover the backs; tags start at 1 for showLevel.
  for (int i = 0; i < kSegments; ++i) {
    auto level = segment(i);
    level->setTag(i + 1);
    level->setAlpha(0);
    level->setBackgroundColor(i < 8 ? kGreen : i < 11 ? KOVPalette::kGold : KOVPalette::kRed);
    addSubview(level);
  }
}

void KOVMetarView::stop() { timer_.reset(); }

// The level is cut toward zero and floored at -24. For -13.7, d = -13, m = 11, full = 5 and rest =
// 1: segments 1-5 are lit, 6 is at 0.25, the others are dark.
double KOVMetarView::segmentAlpha(int32_t tag, float decibels) {
  const int32_t d = decibels > -24.0f ? static_cast<int32_t>(decibels) : -24;
  const int32_t m = 24 - std::abs(d);
  const int32_t full = m / 2, rest = m - 2 * full;
  if (tag <= full) return 1.0;
  if (tag == full + 1) return 0.25 * rest;
  return 0.0;
}

void KOVMetarView::showLevel(float decibels) {
  for (int32_t tag = 1; tag <= kSegments; ++tag) {
    for (const auto& sub : subviews()) {
      if (sub->tag() == tag) sub->setAlpha(segmentAlpha(tag, decibels));
    }
  }
}

void KOVMetarView::followMeter() { showLevel(KOVSettings::defaultSettings().tunerAveragePower()); }
