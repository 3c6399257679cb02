#pragma once
// A row of segments, one of them selected; a tap on another segment selects
// it and sends value-changed. Selection by code sends nothing.

#include <string>
#include <vector>

#include "ui/UIControl.h"

namespace plat {

class UISegmentedControl : public UIControl {
 public:
  static constexpr int64_t kNoSegment = -1;
  explicit UISegmentedControl(std::vector<std::string> titles, const CGRect& frame = {});

  int64_t numberOfSegments() const { return int64_t(titles_.size()); }
  const std::string& titleForSegment(int64_t index) const;
  // Any index is kept as given; one outside the segments selects none.
  int64_t selectedSegmentIndex() const { return selected_; }
  void setSelectedSegmentIndex(int64_t index);
  Color tintColor() const { return tint_; }
  void setTintColor(const Color& c);
  // The segment under a point of the control; kNoSegment outside it.
  int64_t segmentAtPoint(CGPoint p) const;

  void touchesEnded(const TouchSet& touches, const UIEvent& event) override;
  void drawRect(GraphicsContext& ctx, const CGRect& rect) override;

 private:
  std::vector<std::string> titles_;
  int64_t selected_ = kNoSegment;
  Color tint_;
};

}  // namespace plat
