/*
 * Shows the shared list as a table over a tiled picture and acts on the chosen row. initConfig
 * ties the table to the shared data source, makes it its own delegate and has it reload on each
 * update notification. A chosen row goes to the URL opener or, failing that, out as a notification
 * the item names.
 */
#include "services/about/KOVADExchangerTabelView.h"

#include <cmath>

#include "foundation/NotificationCenter.h"
#include "foundation/URLOpener.h"
#include "graphics/GraphicsContext.h"
#include "net/URLResolution.h"
#include "services/BaseUtils.h"
#include "services/about/KOVADExangeDataSource.h"

KOVADExchangerTabelView::KOVADExchangerTabelView(const plat::CGRect& frame) : UITableView(frame) {}

std::shared_ptr<KOVADExchangerTabelView> KOVADExchangerTabelView::fromLayout(const plat::CGRect& frame) {
  auto table = std::make_shared<KOVADExchangerTabelView>(frame);
  table->setRowHeight(kLayoutRowHeight);
  table->initConfig();
  return table;
}

// The observer's block holds a bare this, so it must not outlast the table.
KOVADExchangerTabelView::~KOVADExchangerTabelView() { plat::NotificationCenter::defaultCenter().removeObserver(this); }

void KOVADExchangerTabelView::initConfig() {
  pattern_ = BaseUtils::imageNamed(kBackgroundImage);
  // The picture is taken at two pixels per point: a 100-pixel tile covers 50 points.
  if (pattern_) pattern_ = pattern_.withScale(2.0, pattern_.orientation());
  setBackgroundColor(plat::Color::clear());
  setDataSource(&KOVADExangeDataSource::currentADExangeDataSource());
  setDelegate(this);
  plat::NotificationCenter& center = plat::NotificationCenter::defaultCenter();
  // Removing first lets initConfig run again without a second observer, which would reload the
  // table twice per post.
  center.removeObserver(this, KOVADExangeDataSource::kEventADUpdated);
  center.addObserver(
      this, [this](const plat::Notification&) { reloadData(); }, KOVADExangeDataSource::kEventADUpdated);
  setNeedsDisplay();
}

void KOVADExchangerTabelView::didSelectRowAtIndexPath(plat::UITableView&, const plat::IndexPath& path) {
  const plat::Value& item = KOVADExangeDataSource::currentADExangeDataSource().item(size_t(path.row));
  const std::string& url = item["url"].stringValue();
  plat::URLOpener& opener = plat::URLOpener::shared();
  if (!plat::urlParts(url).scheme.empty() && opener.canOpenURL(url)) {
    opener.openURL(url);
    return;
  }
  const std::string& name = item["ename"].stringValue();
  if (!name.empty()) plat::NotificationCenter::defaultCenter().post(name, nullptr, item["edata"]);
}

void KOVADExchangerTabelView::drawRect(plat::GraphicsContext& ctx, const plat::CGRect&) {
  if (!pattern_) return;
  // The pattern is tiled from the view's origin, as a pattern colour is.
  const plat::CGSize tile = pattern_.size();
  // A zero side would divide by zero below and the loops would not end.
  if (tile.width < 1 || tile.height < 1) return;
  const plat::CGRect b = bounds();
  // Starts at the tile edge at or before the top of the bounds, so the pattern stays aligned
  // wherever they begin: with 50-point tiles and a top of 120, floor(2.4) * 50 gives 100.
  for (double y = std::floor(b.minY() / tile.height) * tile.height; y < b.maxY(); y += tile.height) {
    for (double x = std::floor(b.minX() / tile.width) * tile.width; x < b.maxX(); x += tile.width) {
      ctx.drawImage(pattern_, {x, y, tile.width, tile.height});
    }
  }
}
