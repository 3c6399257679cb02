#pragma once
// The about screen's grid of promoted apps: square cards two to a row and
// wide cards across the grid, laid out from the shared app list, and their
// entry animation. The about screen places the grid and lays it out again
// each time it is about to be shown. Main thread only.

#include <memory>

#include "ui/UIView.h"

namespace plat {
class UIImageView;
}

class KOVAboutAppView : public plat::UIView {
 public:
  explicit KOVAboutAppView(const plat::CGRect& frame = {});

  // Card i of "Apps" carries this tag plus i.
  static constexpr int kCardTagBase = 100;
  // Entries of "Apps" past this many are left out (one log line says so).
  static constexpr size_t kLargestCardCount = 64;

  // The grid's title picture (from the screen's layout); may be null.
  const std::shared_ptr<plat::UIImageView>& imgTitle() const { return imgTitle_; }
  void setImgTitle(std::shared_ptr<plat::UIImageView> title) { imgTitle_ = std::move(title); }

  // Replaces the cards with one per entry of the current list (the first
  // kLargestCardCount) and sets the grid's height; every card starts
  // transparent.
  void initConfig();
  // Hides every card, then plays the entry animation.
  void forceUpdateApps();
  // The cards shrink into place and fade in one after another.
  void doAnimations();
  void updateApps() { doAnimations(); }

 private:
  std::shared_ptr<plat::UIImageView> imgTitle_;
  size_t cardCount_ = 0;
  // The length of a list whose left-out cards were logged, so that laying
  // the same list out again says nothing; 0 after a list that fit.
  size_t leftOutOf_ = 0;
};
