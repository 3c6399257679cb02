/*
 * Turns a paged Graph reply into rows of a data source, one request at a time. Each request ends
 * in the completion closure, which passes to requestCompleted; that adds the page, reports a
 * cancellation, or reports an error and then closes the list. Adding a page stores its next link,
 * and followNextLink uses it up at once, when a table is attached, or when the data source asks,
 * depending on the paging mode. A connection can complete while it is being started, so the state
 * a completion touches must be settled before each start.
 */
#include "plaza/dialogs/PZGraphObjectPagingLoader.h"

#include <utility>
#include <vector>

#include "foundation/RunLoop.h"
#include "plaza/core/PZConstants.h"
#include "plaza/core/PZErrorUtility.h"
#include "plaza/core/PZGraphObjectArray.h"
#include "plaza/core/PZRequest.h"
#include "plaza/core/PZRequestConnection.h"
#include "plaza/core/PZSession.h"
#include "ui/UITableView.h"

namespace {

constexpr int64_t kUnexpectedReplyCode = 4;

// The page's "data" list; none when the reply has none.
std::optional<PZGraphObjectTableDataSource::Items> pageItems(const PZGraphObject::Ptr& results) {
  if (!results) return std::nullopt;
  PZGraphValue data = results->objectForKey("data");
  if (!data.isGraphObjectArray()) return std::nullopt;
  PZGraphObjectTableDataSource::Items items;
  for (const PZGraphValue& value : data.graphObjectArray()->objectEnumerator()) {
    if (value.isGraphObject()) items.push_back(value.graphObject());
  }
  return items;
}

// Dereferences results unchecked, so call it only after pageItems has found a list in them.
// Anything but a string under "next" counts as no link.
std::optional<std::string> nextLinkOf(const PZGraphObject::Ptr& results) {
  PZGraphValue paging = results->objectForKey("paging");
  if (!paging.isGraphObject()) return std::nullopt;
  PZGraphValue next = paging.graphObject()->objectForKey("next");
  if (next.isGraphObject() || next.isGraphObjectArray() || !next.value().isString()) return std::nullopt;
  return next.value().stringValue();
}

}  // namespace

PZGraphObjectPagingLoader::PZGraphObjectPagingLoader(std::shared_ptr<PZGraphObjectTableDataSource> dataSource,
                                                     int32_t pagingMode)
    : pagingMode_(pagingMode) {
  // Reads pagingMode_, which the initializer list has already set.
  setDataSource(std::move(dataSource));
}

PZGraphObjectPagingLoader::~PZGraphObjectPagingLoader() {
  // The data source is shared and may outlive the loader, so its raw pointer back is cleared, but
  // only if it still points here.
  if (dataSource_ && dataSource_->dataNeededDelegate == this) dataSource_->dataNeededDelegate = nullptr;
  if (connection_) connection_->cancel();
}

void PZGraphObjectPagingLoader::setTableView(std::shared_ptr<plat::UITableView> tableView) {
  tableView_ = std::move(tableView);
  // Resumes a list that paused for want of a table: in this mode addResultsAndUpdateView leaves
  // the link unfollowed until one arrives.
  if (pagingMode_ == PZPagingModeWithView && nextLink_ && tableView_) followNextLink();
}

void PZGraphObjectPagingLoader::setDataSource(std::shared_ptr<PZGraphObjectTableDataSource> dataSource) {
  if (dataSource_ && dataSource_->dataNeededDelegate == this) dataSource_->dataNeededDelegate = nullptr;
  dataSource_ = std::move(dataSource);
  // The mode is consulted at this moment only; a later setPagingMode does not rewire the delegate.
  if (dataSource_) dataSource_->dataNeededDelegate = pagingMode_ == PZPagingModeOnDemand ? this : nullptr;
}

std::function<void(const std::shared_ptr<PZRequestConnection>&, const PZGraphObject::Ptr&,
                   const std::optional<plat::Error>&)>
PZGraphObjectPagingLoader::completion() {
  // The connection holds this closure and the loader holds the connection, so a strong pointer
  // here would form a cycle. A reply arriving after the loader has gone is dropped.
  std::weak_ptr<PZGraphObjectPagingLoader> weak = weak_from_this();
  return [weak](const std::shared_ptr<PZRequestConnection>& c, const PZGraphObject::Ptr& result,
                const std::optional<plat::Error>& error) {
    auto self = weak.lock();
    if (!self) return;
    // Sticky across pages: a cached first page and a second from the server give true || false, so
    // the list still counts as cached. Only startLoadingWithRequest clears it.
    self->isResultFromCache_ = self->isResultFromCache_ || c->isResultFromCache();
    self->requestCompleted(c, result, error);  // forgets the connection
  };
}

void PZGraphObjectPagingLoader::startLoadingWithRequest(const std::shared_ptr<PZRequest>& request,
                                                        const std::optional<std::string>& cacheIdentity,
                                                        bool skipRoundtripIfCached) {
  if (dataSource_) dataSource_->prepareForNewRequest();
  // The move empties connection_ before the cancel, so a completion run by the cancel does not
  // find the old connection there.
  if (std::shared_ptr<PZRequestConnection> old = std::move(connection_)) old->cancel();
  isResultFromCache_ = false;
  cacheIdentity_ = cacheIdentity;
  skipRoundtripIfCached_ = skipRoundtripIfCached;

  std::shared_ptr<PZRequestConnection> connection = PZRequestConnection::create();
  connection->addRequest(request, completion());
  // Stored before the start, because a cached reply can complete inside it. Assigned afterwards,
  // it would bring back a finished connection or overwrite the one already fetching the next page.
  connection_ = connection;
  connection->startWithCacheIdentity(cacheIdentity_, skipRoundtripIfCached_);
  if (delegate) delegate->pagingLoaderWillLoadURL(*this, connection->urlRequest().url());
}

// Does nothing without a link or a session, which is how clearing the session stops paging.
void PZGraphObjectPagingLoader::followNextLink() {
  if (!nextLink_ || !session_) return;
  if (std::shared_ptr<PZRequestConnection> old = std::move(connection_)) old->cancel();
  // A copy, so the address stays valid whatever the delegate call does to nextLink_.
  const std::string link = *nextLink_;
  if (delegate) delegate->pagingLoaderWillLoadURL(*this, link);

  auto request = std::make_shared<PZRequest>(session_, std::nullopt);
  std::shared_ptr<PZRequestConnection> connection = PZRequestConnection::create();
  connection->addRequest(request, completion());
  // The link is a complete address, so it replaces the one the connection would derive from the
  // blank request.
  connection->setUrlRequest(plat::URLRequest(link));
  // Cleared before the start: a page that completes inside it stores its own next link, which a
  // later reset would wipe out.
  nextLink_.reset();
  connection_ = connection;
  connection->startWithCacheIdentity(cacheIdentity_, skipRoundtripIfCached_);
}

void PZGraphObjectPagingLoader::requestCompleted(const std::shared_ptr<PZRequestConnection>& connection,
                                                 const PZGraphObject::Ptr& result,
                                                 const std::optional<plat::Error>& error) {
  // A connection replaced meanwhile is no longer ours to forget.
  if (connection_ == connection) connection_.reset();
  std::optional<plat::Error> failure = error;
  if (!failure) {
    if (pageItems(result)) {
      addResultsAndUpdateView(result);
      return;
    }
    plat::Value::Dictionary info;
    info[PZErrorParsedJSONResponseKey] = result ? result->toValue() : plat::Value();
    if (session_) info[PZErrorSessionKey] = plat::Value(session_->description());
    failure = plat::Error(PZSDKDomain, kUnexpectedReplyCode, plat::Value(std::move(info)));
  }
  // Cancellation leaves the rows as they are and does not finish the list.
  if (failure->domain() == PZSDKDomain && failure->code() == PZErrorOperationCancelled) {
    if (delegate) delegate->pagingLoaderWasCancelled(*this);
    return;
  }
  if (delegate) delegate->pagingLoaderHandleError(*this, *failure);
  // Even after an error a page that came along is shown. With no result, or one without items,
  // this reaches finishList, so a failed load also ends with pagingLoaderDidFinishLoading.
  addResultsAndUpdateView(result);
}

void PZGraphObjectPagingLoader::finishList() {
  nextLink_.reset();
  // None, unlike an empty list, tells the data source that no more objects are coming.
  if (dataSource_) dataSource_->appendGraphObjects(std::nullopt);
  updateView();
  if (delegate) delegate->pagingLoaderDidFinishLoading(*this);
}

void PZGraphObjectPagingLoader::addResultsAndUpdateView(const PZGraphObject::Ptr& results) {
  std::optional<PZGraphObjectTableDataSource::Items> items = pageItems(results);
  if (!items || items->empty()) {
    finishList();
    return;
  }
  nextLink_ = nextLinkOf(results);

  std::vector<plat::IndexPath> visible;
  if (tableView_) visible = tableView_->indexPathsForVisibleRows();
  if (dataSource_ && dataSource_->hasGraphObjects() && !visible.empty()) {
    // Hold the second row in sight (the first when only one shows) where
    // it is while rows are inserted above it.
    const plat::IndexPath anchorPath = visible.size() >= 2 ? visible[1] : visible[0];
    // The row's object and top are taken before the append, since the same index path may name
    // another row afterwards.
    PZGraphObject::Ptr anchor = dataSource_->itemAtIndexPath(anchorPath);
    const double oldTop = tableView_->rectForRowAtIndexPath(anchorPath).minY();
    const plat::CGPoint offset = tableView_->contentOffset();
    dataSource_->appendGraphObjects(items);
    updateView();
    // Without an anchor object, or when it has no place in the new list, the offset is left alone.
    std::optional<plat::IndexPath> newPath = anchor ? dataSource_->indexPathForItem(anchor) : std::nullopt;
    if (newPath) {
      const double newTop = tableView_->rectForRowAtIndexPath(*newPath).minY();
      // Scrolls by as much as the row moved. With an offset of 250 and a row going from 300 to
      // 420, the new offset is 250 + 420 - 300 = 370, and the row stays 50 below the top edge.
      tableView_->setContentOffset({offset.x, offset.y + newTop - oldTop});
    }
  } else {
    if (dataSource_) dataSource_->appendGraphObjects(items);
    updateView();
  }
  if (delegate) delegate->pagingLoaderDidLoadData(*this, results);

  // A page with objects and no next link is the last one.
  if (!nextLink_) {
    finishList();
    return;
  }
  // In on-demand mode the link waits for graphObjectTableDataSourceNeedsData.
  if (pagingMode_ == PZPagingModeNoView || (pagingMode_ == PZPagingModeWithView && tableView_)) followNextLink();
}

void PZGraphObjectPagingLoader::updateView() {
  if (dataSource_) dataSource_->update();
  if (tableView_) {
    tableView_->reloadData();
    // Lays the table out now, so the row positions read right after this call belong to the new
    // rows.
    tableView_->layoutIfNeeded();
  }
}

void PZGraphObjectPagingLoader::cancel() {
  if (connection_) connection_->cancel();
}

// Dropping the link as well keeps a table attached later from resuming the old list.
void PZGraphObjectPagingLoader::reset() {
  cancel();
  connection_.reset();
  nextLink_.reset();
}

void PZGraphObjectPagingLoader::graphObjectTableDataSourceNeedsData(PZGraphObjectTableDataSource&,
                                                                     const plat::IndexPath&) {
  if (pagingMode_ != PZPagingModeOnDemand) return;
  // Asked while the table lays its rows out: a page answered from the
  // cache must not reload the table in the middle of that.
  std::weak_ptr<PZGraphObjectPagingLoader> weak = weak_from_this();
  // Several asks may queue up; once one has used the link, the others do nothing unless a new page
  // has stored another.
  plat::RunLoop::main().post([weak] {
    if (auto self = weak.lock()) self->followNextLink();
  });
}
