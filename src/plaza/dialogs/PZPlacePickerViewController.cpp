/*
 * Runs a throttled place search and shows its pages in a single-selection table. loadData() starts
 * the throttle timer and searches through loadDataPostThrottleSkippingRoundTripIfCached(), which
 * builds a request from the public search fields and hands it to the paging loader. The loader
 * answers through the pagingLoader methods, which drive the spinner and the delegate. The
 * throttle's state is the timer, set while it runs, and a flag for searches asked for meanwhile.
 * The descriptor uses the same request builder and cache identity, so a prefetched page can serve
 * a later picker search.
 */
#include "plaza/dialogs/PZPlacePickerViewController.h"

#include <utility>
#include <vector>

#include "foundation/Collation.h"
#include "foundation/Exception.h"
#include "foundation/Timer.h"
#include "plaza/core/PZAppEvents.h"
#include "plaza/core/PZRequest.h"
#include "plaza/core/PZUtility.h"
#include "plaza/dialogs/PZPlacePickerViewGenericPlacePNG.h"

namespace {

constexpr const char* kForeignDescriptorReason =
    "PZPlacePickerViewController: An attempt was made to configure an instance with a cache descriptor object "
    "that was not created by the PZPlacePickerViewController class";

}  // namespace

// The descriptor.

std::shared_ptr<PZPlacePickerCacheDescriptor> PZPlacePickerCacheDescriptor::create(
    PZLocationCoordinate2D locationCoordinate, int64_t radiusInMeters, std::optional<std::string> searchText,
    int64_t resultsLimit, std::set<std::string> fieldsForRequest) {
  // Plain new, because make_shared cannot reach the private constructor.
  std::shared_ptr<PZPlacePickerCacheDescriptor> d(new PZPlacePickerCacheDescriptor);
  d->locationCoordinate_ = locationCoordinate;
  // Corrected only here: the picker's own public fields go into its request as they are set.
  d->radiusInMeters_ = radiusInMeters < 1 ? 1000 : radiusInMeters;
  d->resultsLimit_ = resultsLimit < 1 ? 100 : resultsLimit;
  d->searchText_ = std::move(searchText);
  d->fieldsForRequest_ = std::move(fieldsForRequest);
  return d;
}

void PZPlacePickerCacheDescriptor::prefetchAndCacheForSession(const std::shared_ptr<PZSession>& session) {
  // Without a session nothing is fetched and no error is reported.
  if (!session) return;
  auto dataSource = std::make_shared<PZGraphObjectTableDataSource>();
  // Needs the data source for its field list, so the request is built before the data source is
  // moved into startPrefetch().
  std::shared_ptr<PZRequest> request = PZPlacePickerViewController::requestForPlacesSearch(
      locationCoordinate_, radiusInMeters_, resultsLimit_, searchText_, fieldsForRequest_, *dataSource, session);
  startPrefetch(request, std::move(dataSource), PZPagingModeOnDemand, session,
                PZPlacePickerViewController::kCacheIdentity);
}

// The picker.

PZPlacePickerViewController::PZPlacePickerViewController()
    : PZGraphObjectPickerViewController(PZPlacePickerViewGenericPlacePNG::image(), PZPagingModeOnDemand) {
  dataSource()->itemSubtitleEnabled = true;
  // selection() returns just the front of the list and logAppEvents() counts 0 or 1; both rest on
  // this.
  selectionManager()->allowsMultipleSelection = false;
}

PZPlacePickerViewController::~PZPlacePickerViewController() {
  if (searchTextChangedTimer_) searchTextChangedTimer_->invalidate();
}

std::shared_ptr<PZPlacePickerCacheDescriptor> PZPlacePickerViewController::cacheDescriptor(
    PZLocationCoordinate2D locationCoordinate, int64_t radiusInMeters, std::optional<std::string> searchText,
    int64_t resultsLimit, std::set<std::string> fieldsForRequest) {
  return PZPlacePickerCacheDescriptor::create(locationCoordinate, radiusInMeters, std::move(searchText), resultsLimit,
                                              std::move(fieldsForRequest));
}

std::shared_ptr<PZRequest> PZPlacePickerViewController::requestForPlacesSearch(
    PZLocationCoordinate2D coordinate, int64_t radiusInMeters, int64_t resultsLimit,
    const std::optional<std::string>& searchText, const std::set<std::string>& fields,
    const PZGraphObjectTableDataSource& dataSource, const std::shared_ptr<PZSession>& session) {
  std::shared_ptr<PZRequest> request = PZRequest::requestForPlacesSearch(
      coordinate.latitude, coordinate.longitude, long(radiusInMeters), long(resultsLimit), searchText);
  request->setSession(session);
  // The picture size is written into the field list itself, so it differs between retina and other
  // screens.
  const char* picture = PZUtility::isRetinaDisplay() ? "picture.width(100).height(100)" : "picture";
  // The caller's fields are added to those the rows read: "name" for the title, "category" and
  // "were_here_count" for the subtitle.
  request->parameters()["fields"] = plat::Value(
      dataSource.fieldsForRequestIncluding(fields, {"id", "name", "location", "category", picture, "were_here_count"}));
  return request;
}

void PZPlacePickerViewController::loadData() {
  // Comes first because the search below returns silently when there is no session.
  settleSession();
  // A running timer means the request is only noted, and the next tick reads the fields as they
  // are by then. With "p" at 0 s, "pi" at 0.5 s and "piz" at 1.2 s, "p" is searched at once and
  // "piz" at 2 s, while "pi" never is. The tick at 4 s finds nothing new and stops the timer.
  if (searchTextChangedTimer_) {
    hasSearchTextChangedSinceLastQuery_ = true;
    return;
  }
  // Stored before the search starts, so a loadData() call reached while it starts is merged too.
  searchTextChangedTimer_ = createSearchTextChangedTimer();
  loadDataPostThrottleSkippingRoundTripIfCached(true);
}

std::shared_ptr<plat::Timer> PZPlacePickerViewController::createSearchTextChangedTimer() {
  // The picker must already be owned by a shared_ptr, so loadData() cannot be called from a
  // constructor. The captured pointer closes a cycle of picker, timer and callback, which ends
  // when the timer is invalidated on an idle tick.
  auto self = std::static_pointer_cast<PZPlacePickerViewController>(shared_from_this());
  return plat::Timer::schedule(kSearchThrottleInterval, true,
                               [self](plat::Timer& timer) { self->searchTextChangedTimerFired(timer); });
}

void PZPlacePickerViewController::searchTextChangedTimerFired(plat::Timer& timer) {
  // The load clears the flag itself, and the timer stays, so a merged search is followed by
  // another full interval of throttling.
  if (hasSearchTextChangedSinceLastQuery_) {
    loadDataPostThrottleSkippingRoundTripIfCached(true);
    return;
  }
  // Nothing asked since the last tick: the next request searches at once.
  std::shared_ptr<plat::Timer> keep = std::move(searchTextChangedTimer_);
  // The member is already empty here, which marks the throttle as idle; the local pointer keeps
  // the timer alive until this call returns.
  timer.invalidate();
}

void PZPlacePickerViewController::loadDataPostThrottleSkippingRoundTripIfCached(bool skipRoundTripIfCached) {
  if (!session()) return;
  std::shared_ptr<PZRequest> request = requestForPlacesSearch(locationCoordinate, radiusInMeters, resultsLimit,
                                                              searchText, fieldsForRequest, *dataSource(), session());
  // Cleared before the load starts, so a change noted during the start is kept for the next tick.
  hasSearchTextChangedSinceLastQuery_ = false;
  loader()->startLoadingWithRequest(request, kCacheIdentity, skipRoundTripIfCached);
}

void PZPlacePickerViewController::configureUsingCachedDescriptor(const PZCacheDescriptor& descriptor) {
  // The pointer form gives null for a foreign descriptor, which leaves room for the SDK's own
  // exception.
  const auto* own = dynamic_cast<const PZPlacePickerCacheDescriptor*>(&descriptor);
  // Thrown before the first field is set, so a refused descriptor leaves the picker's search as it
  // was.
  if (!own) throw plat::Exception(PZInvalidOperationException, kForeignDescriptorReason);
  // Copies the search only; nothing is loaded until loadData() is called.
  locationCoordinate = own->locationCoordinate();
  radiusInMeters = own->radiusInMeters();
  resultsLimit = own->resultsLimit();
  searchText = own->searchText();
  fieldsForRequest = own->fieldsForRequest();
}

PZGraphObject::Ptr PZPlacePickerViewController::selection() const {
  const auto& selected = selectionManager()->selection();
  return selected.empty() ? nullptr : selected.front();
}

void PZPlacePickerViewController::logAppEvents(bool cancelled) {
  // The selection is counted as it stands, also on cancel: picking a place and then cancelling
  // logs "Cancelled" with 1.
  plat::Value::Dictionary parameters{{"pz_dialog_outcome", plat::Value(cancelled ? "Cancelled" : "Completed")},
                                     {"num_places_picked", plat::Value(int64_t(selection() ? 1 : 0))}};
  PZAppEvents::logImplicitEvent("pz_place_picker_usage", std::nullopt, plat::Value(std::move(parameters)), session());
}

void PZPlacePickerViewController::graphObjectTableSelectionDidChange(PZGraphObjectTableSelection&) {
  if (auto* d = delegateAs<PZPlacePickerDelegate>()) d->placePickerViewControllerSelectionDidChange(*this);
}

bool PZPlacePickerViewController::graphObjectTableDataSourceFilterIncludesItem(PZGraphObjectTableDataSource&,
                                                                               const PZGraphObject::Ptr& item) {
  auto* d = delegateAs<PZPlacePickerDelegate>();
  // With no place picker delegate, every place is included.
  return !d || d->placePickerViewControllerShouldIncludePlace(*this, item);
}

std::string PZPlacePickerViewController::graphObjectTableDataSourceTitleOfItem(PZGraphObjectTableDataSource&,
                                                                               const PZGraphObject::Ptr& item) {
  PZGraphValue name = item->objectForKey("name");
  // A missing name, or one that is not text, gives an empty title.
  return name.value().isString() ? name.value().stringValue() : std::string();
}

std::string PZPlacePickerViewController::graphObjectTableDataSourceSubtitleOfItem(PZGraphObjectTableDataSource&,
                                                                                  const PZGraphObject::Ptr& item) {
  // With English formats, category "pizza place" and count 1234 give "Pizza Place • 1,234 were
  // here". A place with only the category gives "Pizza Place" without a bullet, as the separator
  // goes in only when text precedes it.
  std::vector<std::string> parts;
  PZGraphValue category = item->objectForKey("category");
  if (category.value().isString()) parts.push_back(plat::localizedTitleCase(category.value().stringValue()));
  PZGraphValue wereHere = item->objectForKey("were_here_count");
  if (wereHere.value().isNumber()) {
    std::string line = PZUtility::localizedStringForKey("PZPPVC:NumWereHere", "%@ were here");
    const std::string count = plat::localizedGroupedInteger(wereHere.value().integerValue());
    // Replacing the placeholder lets a translation put the number anywhere; a text without one is
    // used unchanged.
    if (size_t at = line.find("%@"); at != std::string::npos) line.replace(at, 2, count);
    parts.push_back(std::move(line));
  }
  std::string subtitle;
  for (const std::string& part : parts) {
    if (!subtitle.empty()) subtitle.append(" \u2022 ");
    subtitle.append(part);
  }
  return subtitle;
}

std::optional<std::string> PZPlacePickerViewController::graphObjectTableDataSourcePictureUrlOfItem(
    PZGraphObjectTableDataSource&, const PZGraphObject::Ptr& item) {
  return pictureURLOfItem(item);
}

void PZPlacePickerViewController::pagingLoaderWillLoadURL(PZGraphObjectPagingLoader&, const std::string&) {
  // Only over an empty table: a new search while results show keeps them.
  if (tableView() && dataSource()->numberOfSectionsInTableView(*tableView()) == 0) startSpinner();
}

void PZPlacePickerViewController::pagingLoaderDidLoadData(PZGraphObjectPagingLoader&, const PZGraphObject::Ptr&) {
  // The first page is enough to end the spinner; the list need not be complete.
  stopSpinner();
  logFirstRender("Places Picker: first render ");
  if (auto* d = delegateAs<PZPlacePickerDelegate>()) d->placePickerViewControllerDataDidChange(*this);
}

void PZPlacePickerViewController::pagingLoaderDidFinishLoading(PZGraphObjectPagingLoader& loader) {
  stopSpinner();
  if (auto* d = delegateAs<PZPlacePickerDelegate>()) d->placePickerViewControllerDataDidChange(*this);
  // Passing false goes to the server; true could find the same cached result again and repeat
  // without end. This search does not wait for the throttle, and it clears the flag because it
  // already reads the newest search fields.
  if (loader.isResultFromCache()) loadDataPostThrottleSkippingRoundTripIfCached(false);
}

void PZPlacePickerViewController::pagingLoaderHandleError(PZGraphObjectPagingLoader&, const plat::Error& error) {
  if (auto* d = delegateAs<PZPlacePickerDelegate>()) d->placePickerViewControllerHandleError(*this, error);
}

// Only the spinner reacts; the delegate is not told of a cancelled load.
void PZPlacePickerViewController::pagingLoaderWasCancelled(PZGraphObjectPagingLoader&) { stopSpinner(); }
