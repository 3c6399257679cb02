#pragma once
// The cross-promotion list: a dictionary whose "items" are the rows (each
// "title", "desc", "icon" PNG or JPEG bytes, "url", and "ename"/"edata" for
// a notification posted when the address cannot be opened). The copy in
// the home's "Documents/.ad.plist" wins over the bundle's "defaultAD.plist".
// One shared instance serves every table. Main thread only.

#include <memory>
#include <string>

#include "foundation/Value.h"
#include "ui/UITableView.h"

class S3Downloader;

class KOVADExangeDataSource : public plat::UITableViewDataSource {
 public:
  static constexpr const char* kEventADUpdated = "kEventADUpdated";
  static constexpr const char* kCellIdentifier = "ADCell";
  static constexpr const char* kDefaultName = "defaultAD";

  static KOVADExangeDataSource& currentADExangeDataSource();

  // The downloaded copy when it exists and parses, else the bundle's list.
  static plat::Value getData();
  // The property list in the file; null when it is missing or damaged.
  static plat::Value getData(const std::string& path);
  // Where the downloaded copy lives.
  static std::string downloadedPath();

  // Reads the list again into the shared instance, whichever receives it.
  void reload();
  // The list; read first when none is held.
  const plat::Value& data();
  // The item of a row; null outside the list.
  const plat::Value& item(size_t row);

  // Asks for a newer list through an entity-tag download record from the
  // hub's ADPkg address; the record fetches nothing here.
  void checkNewAD();
  // The record's callbacks.
  void hasNotifUpdated();
  void hasNotifFailUpdated() {}
  const std::shared_ptr<S3Downloader>& downloader() const { return downloader_; }

  int64_t numberOfRowsInSection(plat::UITableView& table, int64_t section) override;
  std::shared_ptr<plat::UITableViewCell> cellForRowAtIndexPath(plat::UITableView& table,
                                                               const plat::IndexPath& path) override;

 private:
  KOVADExangeDataSource() = default;
  plat::Value data_;
  std::shared_ptr<S3Downloader> downloader_;
  // The download record calls back only while this token lives.
  std::shared_ptr<KOVADExangeDataSource*> alive_ = std::make_shared<KOVADExangeDataSource*>(this);
};
