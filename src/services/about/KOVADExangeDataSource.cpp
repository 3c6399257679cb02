/*
 * Feeds the cross-promotion table from a property list held in the shared instance. The list is
 * read on first use, and again by reload, which hasNotifUpdated calls before it posts
 * kEventADUpdated. The table's row count and cells both come from that held list, so a table must
 * reload once the list is replaced.
 */
#include "services/about/KOVADExangeDataSource.h"

#include <filesystem>

#include "foundation/Bundle.h"
#include "foundation/Home.h"
#include "foundation/NotificationCenter.h"
#include "foundation/PropertyList.h"
#include "graphics/Image.h"
#include "services/DUDIzi.h"
#include "services/S3Downloader.h"
#include "services/about/KOVADExchangerTabelViewCell.h"

KOVADExangeDataSource& KOVADExangeDataSource::currentADExangeDataSource() {
  static KOVADExangeDataSource* shared = new KOVADExangeDataSource;  // lives until the process ends
  return *shared;
}

std::string KOVADExangeDataSource::downloadedPath() { return plat::documentsDirectory() + "/.ad.plist"; }

plat::Value KOVADExangeDataSource::getData(const std::string& path) {
  std::error_code ec;
  // With the error code, a path that cannot be examined counts as no file instead of throwing.
  if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return {};
  std::string reason;  // a damaged copy is simply not used
  return plat::readPropertyList(path, &reason);
}

plat::Value KOVADExangeDataSource::getData() {
  // A copy that is no list of items (not a dictionary) is not used either.
  plat::Value downloaded = getData(downloadedPath());
  if (downloaded.isDictionary()) return downloaded;
  return getData(plat::Bundle::mainBundle().pathForResource(kDefaultName, "plist"));
}

void KOVADExangeDataSource::reload() { currentADExangeDataSource().data_ = getData(); }

const plat::Value& KOVADExangeDataSource::data() {
  // Null marks a list not yet read. When neither file gives one, it stays null and the next call
  // goes to the disk again.
  if (data_.isNull()) reload();
  return data_;
}

const plat::Value& KOVADExangeDataSource::item(size_t row) { return data()["items"][row]; }

int64_t KOVADExangeDataSource::numberOfRowsInSection(plat::UITableView&, int64_t) {
  const plat::Value& items = data()["items"];
  return items.isArray() ? int64_t(items.size()) : 0;
}

std::shared_ptr<plat::UITableViewCell> KOVADExangeDataSource::cellForRowAtIndexPath(plat::UITableView& table,
                                                                                    const plat::IndexPath& path) {
  std::shared_ptr<plat::UITableViewCell> cell = table.dequeueReusableCell(kCellIdentifier);
  if (!cell) {
    cell = std::make_shared<KOVADExchangerTabelViewCell>(plat::TableViewCellStyle::Subtitle, kCellIdentifier);
  }
  const plat::Value& entry = item(size_t(path.row));
  cell->setSelectionStyle(plat::TableViewCellSelectionStyle::None);
  cell->textLabel().setText(entry["title"].stringValue());
  cell->detailTextLabel().setText(entry["desc"].stringValue());
  plat::Image icon;
  // The icon counts as two pixels per point: 96 pixels take 48 points.
  if (entry["icon"].isData()) icon = plat::Image::fromData(entry["icon"].dataValue(), 2.0);
  // Set even without a picture, or a reused cell would keep the icon of its earlier row.
  cell->imageView().setImage(icon);
  cell->setNeedsLayout();
  return cell;
}

void KOVADExangeDataSource::checkNewAD() {
  const std::string address = DUDIzi::sharedDUDIzi().ADPkg().value_or("");
  // The callbacks hold the token weakly: a strong copy would keep it alive after its owner and
  // make the check in them useless.
  std::weak_ptr<KOVADExangeDataSource*> target = alive_;
  // The address is also the key of the entity tag, so another address gets a tag of its own.
  // Without an ADPkg address both are empty.
  downloader_ = S3Downloader::s3DownloaderWithURL(
      address, downloadedPath(), address, true, target,
      [target](S3Downloader&) {
        if (auto self = target.lock()) (*self)->hasNotifUpdated();
      },
      [target](S3Downloader&) {
        if (auto self = target.lock()) (*self)->hasNotifFailUpdated();
      });
  downloader_->start();
}

void KOVADExangeDataSource::hasNotifUpdated() {
  // The new list must be in place before the post, as tables answer it by reading their rows
  // again.
  reload();
  plat::NotificationCenter::defaultCenter().post(kEventADUpdated);
}
