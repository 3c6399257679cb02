#pragma once
// One picture of the tile chooser: a button covering the element under the
// picture of a tile kind. A tap stores the element's tile (its tag - 100)
// as the settings' tile index, highlights it and, 0.4 s later, posts
// kTileSwitchChoosed. The highlighted element is drawn larger, with a small
// bounce. Main thread only.

#include <cstdint>
#include <memory>

#include "ui/UIView.h"

namespace plat {
class UIImageView;
}

// Posted (object nil) 0.4 s after a tile was chosen.
inline constexpr const char* kTileSwitchChoosed = "kTileSwitchChoosed";

class KOVTileSwitchElements : public plat::UIView {
 public:
  static constexpr int64_t kFirstTag = 100;
  static constexpr double kChooseDelay = 0.4;

  explicit KOVTileSwitchElements(const plat::CGRect& frame);

  // Shows the picture of tile kind `number` (0 to 5).
  void setImage(int32_t number);
  bool selected() const { return selected_; }
  void setSelected(bool on);
  void selectTile();
  static void tileChoosed();

  const std::shared_ptr<plat::UIImageView>& imgView() const { return imgView_; }
  // The chooser that made it; not owned, only kept.
  plat::UIView* delegate() const { return delegate_; }
  void setDelegate(plat::UIView* d) { delegate_ = d; }

 private:
  std::shared_ptr<plat::UIImageView> imgView_;
  bool selected_ = false;
  plat::UIView* delegate_ = nullptr;
};
