#pragma once
// The pull-to-refresh control of a list: a strip 60 points high holding a
// grey spinner that turns while the control refreshes. Beginning and ending
// a refresh are the program's calls; a pull by the user sends
// ValueChanged (sendActionsForControlEvents). Main thread only.

#include <memory>

#include "ui/UIActivityIndicatorView.h"
#include "ui/UIControl.h"

namespace plat {

class UIRefreshControl : public UIControl {
 public:
  static constexpr double kHeight = 60;
  UIRefreshControl();

  bool isRefreshing() const { return refreshing_; }
  void beginRefreshing();
  void endRefreshing();

  const UIActivityIndicatorView& spinner() const { return *spinner_; }
  void layoutSubviews() override;

 private:
  std::shared_ptr<UIActivityIndicatorView> spinner_;
  bool refreshing_ = false;
};

}  // namespace plat
