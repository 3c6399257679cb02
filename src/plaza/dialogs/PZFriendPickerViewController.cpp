/*
 * Loads a user's friends and presents them as a list to pick from. A load first sets the data
 * source's sorting and grouping, then builds the "/friends" request from it and gives that to the
 * paging loader, whose messages come back here to drive the spinner, the delegate and the delayed
 * refresh. The data source asks back for the name parts, picture and weight of a row. The cache
 * descriptor builds its request with the same function and stores under the same identity, so a
 * picker can start from what it fetched.
 */
#include "plaza/dialogs/PZFriendPickerViewController.h"

#include <utility>

#include "foundation/Exception.h"
#include "foundation/RunLoop.h"
#include "plaza/core/PZAppEvents.h"
#include "plaza/core/PZRequest.h"
#include "plaza/core/PZUtility.h"
#include "plaza/dialogs/PZFriendPickerViewDefaultPNG.h"
#include "plaza/dialogs/PZGraphObjectTableCell.h"
#include "ui/UITableView.h"

namespace {

constexpr double kRefreshDelay = 2.0;
// Only labels the delayed call; the closure passed beside it does the work.
constexpr const char* kRefreshAction = "loadDataSkippingRoundTripIfCached:";
constexpr const char* kForeignDescriptorReason =
    "PZFriendPickerViewController: An attempt was made to configure an instance with a cache descriptor object "
    "that was not created by the PZFriendPickerViewController class";

// A missing or non-string field reads as an empty string, so callers test for empty rather than
// for none.
std::string text(const PZGraphObject::Ptr& item, std::string_view key) {
  PZGraphValue value = item->objectForKey(key);
  return value.value().isString() ? value.value().stringValue() : std::string();
}

// The first name, then " " and the middle name when there is one.
std::string givenNames(const PZGraphObject::Ptr& item) {
  std::string names = text(item, "first_name");
  std::string middle = text(item, "middle_name");
  if (!middle.empty()) {
    names.push_back(' ');
    names.append(middle);
  }
  return names;
}

}  // namespace

// The descriptor.

PZFriendPickerCacheDescriptor::PZFriendPickerCacheDescriptor(std::optional<std::string> userID,
                                                             std::set<std::string> fields)
    : fieldsForRequest_(std::move(fields)), userID_(std::move(userID)) {}

std::shared_ptr<PZFriendPickerCacheDescriptor> PZFriendPickerCacheDescriptor::create(
    std::optional<std::string> userID, std::set<std::string> fieldsForRequest) {
  return std::shared_ptr<PZFriendPickerCacheDescriptor>(
      new PZFriendPickerCacheDescriptor(std::move(userID), std::move(fieldsForRequest)));
}

// Without a session nothing is started. The data source here has no table and serves to build the
// request and collect pages, hence the paging mode that follows next links at once.
void PZFriendPickerCacheDescriptor::prefetchAndCacheForSession(const std::shared_ptr<PZSession>& session) {
  if (!session) return;
  auto dataSource = std::make_shared<PZGraphObjectTableDataSource>();
  // The group field joins the requested fields; "name" is already in requestWithUserID's own list,
  // as are the "first_name" and "last_name" that the picker groups by.
  dataSource->groupByField = "name";
  std::shared_ptr<PZRequest> request = PZFriendPickerViewController::requestWithUserID(
      userID_.value_or("me"), fieldsForRequest_, *dataSource, session);
  if (usePageLimitOfOne) request->parameters()["limit"] = plat::Value("1");
  startPrefetch(request, std::move(dataSource), PZPagingModeNoView, session,
                PZFriendPickerViewController::kCacheIdentity);
}

// The picker.

PZFriendPickerViewController::PZFriendPickerViewController()
    : PZGraphObjectPickerViewController(PZFriendPickerViewDefaultPNG::image(), PZPagingModeWithView) {
  // Names are split into a title and a suffix so that graphObjectTableDataSourceCustomizeTableCell
  // can give each part its own weight.
  dataSource()->itemTitleSuffixEnabled = true;
  setAllowsMultipleSelection(true);
}

// The delayed refresh is queued with this object as its target, so it is withdrawn by the same
// pointer before that address goes away.
PZFriendPickerViewController::~PZFriendPickerViewController() {
  plat::RunLoop::main().cancelPreviousPerformRequests(this);
}

// The flag is held twice, here and in the selection manager; change it through this method to keep
// the two equal.
void PZFriendPickerViewController::setAllowsMultipleSelection(bool allows) {
  allowsMultipleSelection_ = allows;
  selectionManager()->allowsMultipleSelection = allows;
}

std::shared_ptr<PZFriendPickerCacheDescriptor> PZFriendPickerViewController::cacheDescriptor() {
  return PZFriendPickerCacheDescriptor::create();
}

std::shared_ptr<PZFriendPickerCacheDescriptor> PZFriendPickerViewController::cacheDescriptor(
    std::optional<std::string> userID, std::set<std::string> fieldsForRequest) {
  return PZFriendPickerCacheDescriptor::create(std::move(userID), std::move(fieldsForRequest));
}

// Only builds the request; the caller starts it. The data source must already have its group
// field, because fieldsForRequestIncluding reads it here. A userID of "me" gives the path
// "me/friends".
std::shared_ptr<PZRequest> PZFriendPickerViewController::requestWithUserID(const std::string& userID,
                                                                           const std::set<std::string>& fields,
                                                                           const PZGraphObjectTableDataSource& dataSource,
                                                                           const std::shared_ptr<PZSession>& session) {
  std::shared_ptr<PZRequest> request = PZRequest::requestForGraphPath(userID + "/friends");
  request->setSession(session);
  // Retina screens ask for a 100 by 100 picture, others for the default size. Whichever form the
  // reply takes, a plain string or a nested object, pictureURLOfItem reads it.
  const char* picture = PZUtility::isRetinaDisplay() ? "picture.width(100).height(100)" : "picture";
  request->parameters()["fields"] = plat::Value(dataSource.fieldsForRequestIncluding(
      fields, {"id", "name", "first_name", "middle_name", "last_name", picture}));
  return request;
}

// Runs on every load, so a changed sortOrdering regroups the list at the next load and not before.
// Sorting by last name settles ties by first and then middle name; any value other than
// PZFriendSortLastName sorts by first name.
std::shared_ptr<PZRequest> PZFriendPickerViewController::requestForLoadData() {
  const bool byLastName = sortOrdering == PZFriendSortLastName;
  dataSource()->setSortingByFields(byLastName ? std::vector<std::string>{"last_name", "first_name", "middle_name"}
                                              : std::vector<std::string>{"first_name", "middle_name", "last_name"},
                                   true);
  dataSource()->groupByField = byLastName ? "last_name" : "first_name";
  dataSource()->setUseCollation(true);
  return requestWithUserID(userID.value_or("me"), fieldsForRequest, *dataSource(), session());
}

void PZFriendPickerViewController::loadData() {
  // Must come first: the load below returns silently when there is no session, and this is what
  // adopts the active one.
  settleSession();
  loadDataSkippingRoundTripIfCached(true);
}

// Does not settle the session itself. With none set it leaves the present list alone and sends the
// delegate nothing; otherwise the loader drops any request under way and starts the list over.
void PZFriendPickerViewController::loadDataSkippingRoundTripIfCached(bool skipRoundTripIfCached) {
  if (!session()) return;
  loader()->startLoadingWithRequest(requestForLoadData(), kCacheIdentity, skipRoundTripIfCached);
}

void PZFriendPickerViewController::configureUsingCachedDescriptor(const PZCacheDescriptor& descriptor) {
  const auto* own = dynamic_cast<const PZFriendPickerCacheDescriptor*>(&descriptor);
  // Thrown before either field is written, so a refused descriptor leaves the picker as it was.
  if (!own) throw plat::Exception(PZInvalidOperationException, kForeignDescriptorReason);
  // May be none, which requestForLoadData turns into "me". Nothing loads here; the new values
  // count from the next load.
  userID = own->userID();
  fieldsForRequest = own->fieldsForRequest();
}

// Keeps only items that have an index path in the data source now. The others stay in the
// selection manager, so a friend picked earlier can reappear here once the list holds that friend
// again.
std::vector<PZGraphObject::Ptr> PZFriendPickerViewController::selection() const {
  std::vector<PZGraphObject::Ptr> placed;
  for (const PZGraphObject::Ptr& item : selectionManager()->selection()) {
    if (dataSource()->indexPathForItem(item)) placed.push_back(item);
  }
  return placed;
}

// Works before the view exists: without a table the items go into the selection manager one by
// one, and viewDidLoad later makes that manager the table's delegate.
void PZFriendPickerViewController::setSelection(const std::vector<PZGraphObject::Ptr>& selection) {
  if (tableView()) {
    selectionManager()->selectItems(selection, *tableView());
  } else {
    for (const auto& item : selection) selectionManager()->selectItem(item, nullptr, false);
  }
}

void PZFriendPickerViewController::viewDidLoad() {
  PZGraphObjectPickerViewController::viewDidLoad();
  // Applied after the base class has built and bound the table, from the picker's own copy of the
  // flag.
  selectionManager()->allowsMultipleSelection = allowsMultipleSelection_;
}

// The count comes from selection(), so picked friends the table does not hold at this moment are
// not counted.
void PZFriendPickerViewController::logAppEvents(bool cancelled) {
  plat::Value::Dictionary parameters{
      {"pz_dialog_outcome", plat::Value(cancelled ? "Cancelled" : "Completed")},
      {"num_friends_picked", plat::Value(int64_t(selection().size()))}};
  PZAppEvents::logImplicitEvent("pz_friend_picker_usage", std::nullopt, plat::Value(std::move(parameters)), session());
}

void PZFriendPickerViewController::graphObjectTableSelectionDidChange(PZGraphObjectTableSelection&) {
  if (auto* d = delegateAs<PZFriendPickerDelegate>()) d->friendPickerViewControllerSelectionDidChange(*this);
}

// Without a friend picker delegate every friend is kept.
bool PZFriendPickerViewController::graphObjectTableDataSourceFilterIncludesItem(PZGraphObjectTableDataSource&,
                                                                                const PZGraphObject::Ptr& item) {
  auto* d = delegateAs<PZFriendPickerDelegate>();
  return !d || d->friendPickerViewControllerShouldIncludeUser(*this, item);
}

// Title and suffix are complementary halves of one name and must switch together. For Ann Lee
// Smith, first name first gives "Ann Lee" and "Smith"; last name first gives "Smith" and "Ann
// Lee".
std::string PZFriendPickerViewController::graphObjectTableDataSourceTitleOfItem(PZGraphObjectTableDataSource&,
                                                                                const PZGraphObject::Ptr& item) {
  return displayOrdering == PZFriendDisplayLastNameFirst ? text(item, "last_name") : givenNames(item);
}

std::string PZFriendPickerViewController::graphObjectTableDataSourceTitleSuffixOfItem(PZGraphObjectTableDataSource&,
                                                                                      const PZGraphObject::Ptr& item) {
  return displayOrdering == PZFriendDisplayLastNameFirst ? givenNames(item) : text(item, "last_name");
}

std::optional<std::string> PZFriendPickerViewController::graphObjectTableDataSourcePictureUrlOfItem(
    PZGraphObjectTableDataSource&, const PZGraphObject::Ptr& item) {
  return pictureURLOfItem(item);
}

void PZFriendPickerViewController::graphObjectTableDataSourceCustomizeTableCell(PZGraphObjectTableDataSource&,
                                                                                PZGraphObjectTableCell& cell) {
  // The name part the list is sorted by is bold.
  const bool sortedByTitle = (sortOrdering == PZFriendSortFirstName) == (displayOrdering == PZFriendDisplayFirstNameFirst);
  cell.setBoldTitle(sortedByTitle);
  cell.setBoldTitleSuffix(!sortedByTitle);
}

void PZFriendPickerViewController::pagingLoaderWillLoadURL(PZGraphObjectPagingLoader&, const std::string&) {
  startSpinner();
}

// Sent for each page that has objects. The last page is followed by pagingLoaderDidFinishLoading,
// so the delegate hears of a data change twice for it.
void PZFriendPickerViewController::pagingLoaderDidLoadData(PZGraphObjectPagingLoader&, const PZGraphObject::Ptr&) {
  logFirstRender("Friend Picker: first render ");
  if (auto* d = delegateAs<PZFriendPickerDelegate>()) d->friendPickerViewControllerDataDidChange(*this);
}

void PZFriendPickerViewController::pagingLoaderDidFinishLoading(PZGraphObjectPagingLoader& loader) {
  stopSpinner();
  if (auto* d = delegateAs<PZFriendPickerDelegate>()) d->friendPickerViewControllerDataDidChange(*this);
  // One cached page is enough to make the whole result count as cached. The refresh below passes
  // false, so its own completion stops here instead of queueing another.
  if (!loader.isResultFromCache()) return;
  // The cached list shows; the server's replaces it (and the cache) soon.
  std::weak_ptr<plat::UIViewController> weak = weak_from_this();
  plat::RunLoop::main().performAfterDelay(
      kRefreshDelay, this,
      [weak] {
        if (auto self = std::static_pointer_cast<PZFriendPickerViewController>(weak.lock())) {
          self->loadDataSkippingRoundTripIfCached(false);
        }
      },
      kRefreshAction);
}

// The spinner is not stopped here: the loader goes on to process whatever came with the error, and
// with no items that ends the list and calls pagingLoaderDidFinishLoading, which stops it.
void PZFriendPickerViewController::pagingLoaderHandleError(PZGraphObjectPagingLoader&, const plat::Error& error) {
  if (auto* d = delegateAs<PZFriendPickerDelegate>()) d->friendPickerViewControllerHandleError(*this, error);
}

// A cancelled request does not end the list, so no finishing message follows and the spinner has
// to stop here.
void PZFriendPickerViewController::pagingLoaderWasCancelled(PZGraphObjectPagingLoader&) { stopSpinner(); }
