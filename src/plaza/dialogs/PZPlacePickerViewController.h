#pragma once
// PZPlacePickerViewController: a full-screen list of places near a point,
// found by the Graph place search, to pick one from. Each row shows the
// place's picture, name and "Category • N were here". Searches are
// throttled: the first runs at once, and while a repeating 2-second timer
// runs, further requests merge into one search per tick; the timer stops
// at a tick with nothing asked. More results load when the user scrolls to
// the end. A cached result shows at once and is searched again from the
// server when its list completes.
//
// PZPlacePickerCacheDescriptor: one search fetched ahead of time into the
// disk cache (its first page).
//
// Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "plaza/dialogs/PZGraphObjectPickerViewController.h"

namespace plat {
class Timer;
}
class PZPlacePickerViewController;
class PZRequest;

// Degrees.
struct PZLocationCoordinate2D {
  double latitude = 0;
  double longitude = 0;
};

// Set as the picker's delegate; every message is optional.
class PZPlacePickerDelegate : public PZViewControllerDelegate {
 public:
  // 0.1 s after the selection changed.
  virtual void placePickerViewControllerSelectionDidChange(PZPlacePickerViewController&) {}
  // False hides the place.
  virtual bool placePickerViewControllerShouldIncludePlace(PZPlacePickerViewController&, const PZGraphObject::Ptr&) {
    return true;
  }
  // A page was shown, and again when the list is complete.
  virtual void placePickerViewControllerDataDidChange(PZPlacePickerViewController&) {}
  virtual void placePickerViewControllerHandleError(PZPlacePickerViewController&, const plat::Error&) {}
};

class PZPlacePickerCacheDescriptor : public PZGraphObjectListPrefetcher {
 public:
  // A radius below 1 becomes 1000 metres, a limit below 1 becomes 100.
  static std::shared_ptr<PZPlacePickerCacheDescriptor> create(PZLocationCoordinate2D locationCoordinate,
                                                              int64_t radiusInMeters,
                                                              std::optional<std::string> searchText,
                                                              int64_t resultsLimit,
                                                              std::set<std::string> fieldsForRequest);

  int64_t radiusInMeters() const { return radiusInMeters_; }
  int64_t resultsLimit() const { return resultsLimit_; }
  const std::optional<std::string>& searchText() const { return searchText_; }
  const std::set<std::string>& fieldsForRequest() const { return fieldsForRequest_; }
  PZLocationCoordinate2D locationCoordinate() const { return locationCoordinate_; }

  // Runs the search from the server into the cache under the picker's
  // identity; the descriptor keeps itself alive until its first page is in.
  void prefetchAndCacheForSession(const std::shared_ptr<PZSession>& session) override;
  // No table ever asks for a second page: the first one, with places or
  // without, ends the prefetch.
  void pagingLoaderDidLoadData(PZGraphObjectPagingLoader&, const PZGraphObject::Ptr&) override { finishPrefetch(); }

 private:
  PZPlacePickerCacheDescriptor() = default;

  int64_t radiusInMeters_ = 1000;
  int64_t resultsLimit_ = 100;
  std::optional<std::string> searchText_;
  std::set<std::string> fieldsForRequest_;
  PZLocationCoordinate2D locationCoordinate_;
};

class PZPlacePickerViewController : public PZGraphObjectPickerViewController {
 public:
  static constexpr const char* kCacheIdentity = "PZPlacePicker";
  static constexpr double kSearchThrottleInterval = 2.0;

  PZPlacePickerViewController();
  ~PZPlacePickerViewController() override;

  int64_t radiusInMeters = 1000;
  int64_t resultsLimit = 100;
  // None or empty searches every place around the point.
  std::optional<std::string> searchText;
  PZLocationCoordinate2D locationCoordinate;
  // The throttle's timer; none while idle.
  const std::shared_ptr<plat::Timer>& searchTextChangedTimer() const { return searchTextChangedTimer_; }
  bool hasSearchTextChangedSinceLastQuery() const { return hasSearchTextChangedSinceLastQuery_; }

  static std::shared_ptr<PZPlacePickerCacheDescriptor> cacheDescriptor(PZLocationCoordinate2D locationCoordinate,
                                                                       int64_t radiusInMeters,
                                                                       std::optional<std::string> searchText,
                                                                       int64_t resultsLimit,
                                                                       std::set<std::string> fieldsForRequest);
  // The place search with the "fields" of every row.
  static std::shared_ptr<PZRequest> requestForPlacesSearch(PZLocationCoordinate2D coordinate, int64_t radiusInMeters,
                                                           int64_t resultsLimit,
                                                           const std::optional<std::string>& searchText,
                                                           const std::set<std::string>& fields,
                                                           const PZGraphObjectTableDataSource& dataSource,
                                                           const std::shared_ptr<PZSession>& session);

  // Settles the session and searches through the throttle.
  void loadData();
  // Searches now.
  void loadDataPostThrottleSkippingRoundTripIfCached(bool skipRoundTripIfCached);
  // Takes a place picker descriptor's search; any other kind raises
  // "invalid.plaza.sdk:InvalidOperationException".
  void configureUsingCachedDescriptor(const PZCacheDescriptor& descriptor);
  // The chosen place, if any.
  PZGraphObject::Ptr selection() const;
  // The throttle's timer: every 2 s on the current run loop, holding the
  // picker until it stops.
  std::shared_ptr<plat::Timer> createSearchTextChangedTimer();
  void searchTextChangedTimerFired(plat::Timer& timer);

  void logAppEvents(bool cancelled) override;

  void graphObjectTableSelectionDidChange(PZGraphObjectTableSelection&) override;
  bool graphObjectTableDataSourceFilterIncludesItem(PZGraphObjectTableDataSource&,
                                                    const PZGraphObject::Ptr& item) override;
  std::string graphObjectTableDataSourceTitleOfItem(PZGraphObjectTableDataSource&,
                                                    const PZGraphObject::Ptr& item) override;
  // "Category • N were here", each part only when the place has it.
  std::string graphObjectTableDataSourceSubtitleOfItem(PZGraphObjectTableDataSource&,
                                                       const PZGraphObject::Ptr& item) override;
  std::optional<std::string> graphObjectTableDataSourcePictureUrlOfItem(PZGraphObjectTableDataSource&,
                                                                        const PZGraphObject::Ptr& item) override;
  void pagingLoaderWillLoadURL(PZGraphObjectPagingLoader&, const std::string& url) override;
  void pagingLoaderDidLoadData(PZGraphObjectPagingLoader&, const PZGraphObject::Ptr& results) override;
  void pagingLoaderDidFinishLoading(PZGraphObjectPagingLoader& loader) override;
  void pagingLoaderHandleError(PZGraphObjectPagingLoader&, const plat::Error& error) override;
  void pagingLoaderWasCancelled(PZGraphObjectPagingLoader&) override;

 private:
  bool hasSearchTextChangedSinceLastQuery_ = false;
  std::shared_ptr<plat::Timer> searchTextChangedTimer_;
};
