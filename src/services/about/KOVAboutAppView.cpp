#include "services/about/KOVAboutAppView.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "foundation/SystemLog.h"
#include "services/BaseUtils.h"
#include "services/about/KOVAboutAppCard.h"
#include "services/about/KOVAboutAppViewController.h"
#include "ui/UIImageView.h"

namespace {

struct GridMetrics {
  double width, margin, top, side, gap, below;
};
GridMetrics gridMetrics() {
  return BaseUtils::isPad() ? GridMetrics{540, 90, 91, 166, 28, 52} : GridMetrics{320, 22, 70, 128, 22, 40};
}

}  // namespace

KOVAboutAppView::KOVAboutAppView(const plat::CGRect& frame) : plat::UIView(frame) {}

void KOVAboutAppView::initConfig() {
  // Cards of an earlier layout go first, so that the grid holds one per entry.
  std::vector<plat::UIView*> old;
  for (const auto& sub : subviews()) {
    if (dynamic_cast<KOVAboutAppCard*>(sub.get())) old.push_back(sub.get());
  }
  for (plat::UIView* card : old) card->removeFromSuperview();

  const GridMetrics g = gridMetrics();
  const plat::Value& apps = KOVAboutAppViewController::sharedAppViewControl().dicAdList()["Apps"];
  double x = g.margin, y = g.top;
  double lastHeight = 0;
  // The list comes from the content service: only its first cards are laid
  // out, each costing views, a poll timer and a tenth of a second of the
  // entry animation.
  cardCount_ = std::min(apps.size(), kLargestCardCount);
  if (apps.size() > kLargestCardCount && apps.size() != leftOutOf_) {
    plat::systemLogf("About page: %zu promoted apps listed, the %zu after the first %zu left out", apps.size(),
                     apps.size() - kLargestCardCount, kLargestCardCount);
  }
  leftOutOf_ = apps.size() > kLargestCardCount ? apps.size() : 0;
  for (size_t i = 0; i < cardCount_; ++i) {
    const plat::Value& entry = apps[i];
    const bool standard = entry["standard"].boolValue();
    const std::string img = entry["image"].stringValue();
    const std::string product = entry["product"].stringValue();
    std::shared_ptr<KOVAboutAppCard> card;
    if (standard) {
      card = std::make_shared<KOVAboutAppCard>(plat::CGRect{x, y, g.side, g.side}, img, product, true);
      lastHeight = g.side;
      if (x == g.margin) {
        x = g.width - g.side - g.margin;
      } else {
        x = g.margin;
        y += g.side + g.gap;
      }
    } else {
      // From the picture's header: it is decoded off the main thread.
      const plat::CGSize size = KOVAboutAppCard::declaredPictureSize(img).value_or(plat::CGSize{});
      const double wc = g.width - 2 * g.margin;
      const double w = size.width > 0 ? size.width : wc;
      const double hc = size.height > 0 ? size.height * wc / w : g.side;
      if (x != g.margin) {
        x = g.margin;
        y += g.side + g.gap;
      }
      card = std::make_shared<KOVAboutAppCard>(plat::CGRect{g.margin, y, wc, hc}, img, product, false);
      lastHeight = hc;
      y = std::floor(y + hc + g.gap);
    }
    card->setAlpha(0);
    card->setTag(kCardTagBase + int64_t(i));
    addSubview(card);
  }

  // A lone square card still waits in the left column, else the last row
  // is closed and y sits one gap below it.
  const double bottom = x != g.margin ? y + lastHeight : y - g.gap;
  plat::CGRect f = frame();
  if (BaseUtils::isPad()) f.size.width = g.width;
  f.size.height = bottom + g.below;
  setFrame(f);

  if (BaseUtils::isPad() && imgTitle_) {
    // The title grows downward from its top edge.
    imgTitle_->setTransform({});
    const plat::CGRect titleFrame = imgTitle_->frame();
    imgTitle_->layer().setAnchorPoint({0.5, 0});
    imgTitle_->setFrame(titleFrame);
    imgTitle_->setTransform(plat::CGAffineTransform::makeScale(1.3, 1.3));
  }
}

void KOVAboutAppView::forceUpdateApps() {
  for (size_t i = 0; i < cardCount_; ++i) {
    if (plat::UIView* card = viewWithTag(kCardTagBase + int64_t(i))) card->setAlpha(0);
  }
  doAnimations();
}

void KOVAboutAppView::doAnimations() {
  std::vector<plat::UIView*> cards;
  for (size_t i = 0; i < cardCount_; ++i) {
    plat::UIView* card = viewWithTag(kCardTagBase + int64_t(i));
    if (card) card->setTransform(plat::CGAffineTransform::makeScale(1.5, 1.5));
    cards.push_back(card);
  }
  for (size_t i = 0; i < cards.size(); ++i) {
    if (!cards[i]) continue;
    plat::UIView* card = cards[i];
    plat::UIView::beginAnimations();
    plat::UIView::setAnimationDelay(0.3 + 0.1 * double(i));
    card->setAlpha(1);
    card->setTransform({});
    plat::UIView::commitAnimations();
  }
}
