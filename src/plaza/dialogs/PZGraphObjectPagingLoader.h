#pragma once
// PZGraphObjectPagingLoader: fills a picker's data source from a Graph list.
// The first request goes through a connection keyed by a disk-cache
// identity (with the skip flag a cached reply is added before
// startLoadingWithRequest returns); every page is appended to the data
// source, the table reloads with the rows in sight held still, and the
// page's "paging.next" link is followed at once (modes 0 and 1) or when the
// table shows its spinning row (mode 2). An empty page, or one without a
// next link, ends the list.
//
// Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/Error.h"
#include "plaza/core/PZGraphObject.h"
#include "plaza/dialogs/PZGraphObjectTableDataSource.h"

class PZGraphObjectPagingLoader;
class PZRequest;
class PZRequestConnection;
class PZSession;
namespace plat {
class UITableView;
}

enum PZGraphObjectPagingMode : int32_t {
  PZPagingModeWithView = 0,  // follow next links while a table view is attached
  PZPagingModeNoView = 1,    // follow them at once
  PZPagingModeOnDemand = 2,  // follow them when the spinning row shows
};

// Every message is optional.
class PZGraphObjectPagingLoaderDelegate {
 public:
  virtual ~PZGraphObjectPagingLoaderDelegate() = default;
  virtual void pagingLoaderWillLoadURL(PZGraphObjectPagingLoader&, const std::string& /*url*/) {}
  // A page with at least one object was added.
  virtual void pagingLoaderDidLoadData(PZGraphObjectPagingLoader&, const PZGraphObject::Ptr& /*results*/) {}
  // The list is complete.
  virtual void pagingLoaderDidFinishLoading(PZGraphObjectPagingLoader&) {}
  virtual void pagingLoaderHandleError(PZGraphObjectPagingLoader&, const plat::Error&) {}
  virtual void pagingLoaderWasCancelled(PZGraphObjectPagingLoader&) {}
};

class PZGraphObjectPagingLoader : public PZGraphObjectDataSourceDataNeededDelegate,
                                  public std::enable_shared_from_this<PZGraphObjectPagingLoader> {
 public:
  PZGraphObjectPagingLoader(std::shared_ptr<PZGraphObjectTableDataSource> dataSource, int32_t pagingMode);
  ~PZGraphObjectPagingLoader() override;
  PZGraphObjectPagingLoader(const PZGraphObjectPagingLoader&) = delete;
  PZGraphObjectPagingLoader& operator=(const PZGraphObjectPagingLoader&) = delete;

  bool isResultFromCache() const { return isResultFromCache_; }
  bool skipRoundtripIfCached() const { return skipRoundtripIfCached_; }
  void setSkipRoundtripIfCached(bool skip) { skipRoundtripIfCached_ = skip; }
  int32_t pagingMode() const { return pagingMode_; }
  void setPagingMode(int32_t mode) { pagingMode_ = mode; }
  const std::shared_ptr<plat::UITableView>& tableView() const { return tableView_; }
  // In mode 0 a pending next link is followed once a table is set.
  void setTableView(std::shared_ptr<plat::UITableView> tableView);
  const std::shared_ptr<PZGraphObjectTableDataSource>& dataSource() const { return dataSource_; }
  // Becomes its data-needed delegate in mode 2 (else clears that).
  void setDataSource(std::shared_ptr<PZGraphObjectTableDataSource> dataSource);
  const std::shared_ptr<PZSession>& session() const { return session_; }
  // None stops paging.
  void setSession(std::shared_ptr<PZSession> session) { session_ = std::move(session); }
  // Not owned.
  PZGraphObjectPagingLoaderDelegate* delegate = nullptr;
  const std::optional<std::string>& nextLink() const { return nextLink_; }
  const std::shared_ptr<PZRequestConnection>& connection() const { return connection_; }
  const std::optional<std::string>& cacheIdentity() const { return cacheIdentity_; }

  void startLoadingWithRequest(const std::shared_ptr<PZRequest>& request, const std::optional<std::string>& cacheIdentity,
                               bool skipRoundtripIfCached);
  void followNextLink();
  void addResultsAndUpdateView(const PZGraphObject::Ptr& results);
  void requestCompleted(const std::shared_ptr<PZRequestConnection>& connection, const PZGraphObject::Ptr& result,
                        const std::optional<plat::Error>& error);
  void updateView();
  // The request under way reports its cancellation.
  void cancel();
  // cancel(), then forget the connection and the next link.
  void reset();

  void graphObjectTableDataSourceNeedsData(PZGraphObjectTableDataSource&, const plat::IndexPath&) override;

 private:
  // The end of the list: nothing more expected, the view updated, the
  // delegate told.
  void finishList();
  // Every request's completion: notes a cached answer, then
  // requestCompleted.
  std::function<void(const std::shared_ptr<PZRequestConnection>&, const PZGraphObject::Ptr&,
                     const std::optional<plat::Error>&)>
  completion();

  bool isResultFromCache_ = false;
  bool skipRoundtripIfCached_ = false;
  int32_t pagingMode_;
  std::shared_ptr<plat::UITableView> tableView_;
  std::shared_ptr<PZGraphObjectTableDataSource> dataSource_;
  std::shared_ptr<PZSession> session_;
  std::optional<std::string> nextLink_;
  std::shared_ptr<PZRequestConnection> connection_;
  std::optional<std::string> cacheIdentity_;
};
