#pragma once
// The strip that shows the spectrogram's colour scale: black on the left
// through red and yellow to white on the right.

#include "ui/UIView.h"

class KOVDimensionView final : public plat::UIView {
 public:
  using plat::UIView::UIView;
  void drawRect(plat::GraphicsContext& ctx, const plat::CGRect& rect) override;
};
