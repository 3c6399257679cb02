#pragma once
// The cross-promotion table: the shared list's rows over a pattern of the
// bundle's "ad_bg.png". A table built from a layout is configured at once;
// one made in code has no rows, delegate or background until initConfig.
// Choosing a row opens its "url" when something can open it, else posts
// its "ename" (object none, userInfo its "edata"). It reloads whenever
// "kEventADUpdated" is posted. Main thread only.

#include <memory>

#include "graphics/Image.h"
#include "ui/UITableView.h"

class KOVADExchangerTabelView : public plat::UITableView, public plat::UITableViewDelegate {
 public:
  static constexpr const char* kBackgroundImage = "ad_bg.png";
  // The row height the layout gives the table.
  static constexpr double kLayoutRowHeight = 72;

  // As made in code: nothing configured.
  explicit KOVADExchangerTabelView(const plat::CGRect& frame = {});
  // As built from a layout: the layout's row height, then initConfig.
  static std::shared_ptr<KOVADExchangerTabelView> fromLayout(const plat::CGRect& frame);
  ~KOVADExchangerTabelView() override;

  void initConfig();
  const plat::Image& backgroundPattern() const { return pattern_; }

  void didSelectRowAtIndexPath(plat::UITableView& table, const plat::IndexPath& path) override;
  void drawRect(plat::GraphicsContext& ctx, const plat::CGRect& rect) override;

 private:
  plat::Image pattern_;
};
