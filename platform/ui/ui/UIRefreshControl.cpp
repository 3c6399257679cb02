/*
 * Keeps a spinner centred in the strip and turns it between the begin and end calls; a flag makes
 * a repeated call in either direction do nothing.
 */
#include "ui/UIRefreshControl.h"

namespace plat {

UIRefreshControl::UIRefreshControl()
    : UIControl({0, 0, 320, kHeight}),
      spinner_(std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorView::Style::Gray)) {
  addSubview(spinner_);
}

void UIRefreshControl::beginRefreshing() {
  if (refreshing_) return;
  refreshing_ = true;
  spinner_->startAnimating();
}

void UIRefreshControl::endRefreshing() {
  if (!refreshing_) return;
  refreshing_ = false;
  spinner_->stopAnimating();
}

void UIRefreshControl::layoutSubviews() { spinner_->setCenter({bounds().midX(), bounds().midY()}); }

}  // namespace plat
