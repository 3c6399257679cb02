#pragma once
// PZGraphObjectPickerViewController: what the friend and place pickers
// share. It owns the table's data source, the selection manager (the
// table's delegate) and the paging loader, makes the table and a grey
// spinner in the canvas when the view loads, follows the client's active
// session unless given one of its own, and empties the list when its
// session stops being open. The subclasses build the requests and answer
// the parts' questions about rows and pages.
//
// PZGraphObjectListPrefetcher: what the pickers' cache descriptors share: a
// paging loader without a table that fetches a picker's request from the
// server into the disk cache, while the descriptor holds itself alive.
//
// Main thread only.

#include <memory>
#include <set>
#include <string>

#include "plaza/core/PZSession.h"
#include "plaza/dialogs/PZGraphObjectPagingLoader.h"
#include "plaza/dialogs/PZGraphObjectTableDataSource.h"
#include "plaza/dialogs/PZGraphObjectTableSelection.h"
#include "plaza/dialogs/PZViewController.h"

namespace plat {
class UIActivityIndicatorView;
}
class PZRequest;

class PZGraphObjectListPrefetcher : public PZCacheDescriptor,
                                    public PZGraphObjectPagingLoaderDelegate,
                                    public std::enable_shared_from_this<PZGraphObjectListPrefetcher> {
 public:
  ~PZGraphObjectListPrefetcher() override;

  // Set once the fetch is over.
  bool hasCompletedFetch = false;
  // Only while prefetching.
  const std::shared_ptr<PZGraphObjectPagingLoader>& loader() const { return loader_; }

  // The end of the list ends the fetch.
  void pagingLoaderDidFinishLoading(PZGraphObjectPagingLoader&) override { finishPrefetch(); }

 protected:
  PZGraphObjectListPrefetcher() = default;
  // Replaces a fetch under way; the reply goes to the cache under the
  // identity, never read from it.
  void startPrefetch(const std::shared_ptr<PZRequest>& request,
                     std::shared_ptr<PZGraphObjectTableDataSource> dataSource, int32_t pagingMode,
                     const std::shared_ptr<PZSession>& session, const char* cacheIdentity);
  // Drops the loader and the self-hold (perhaps the last one).
  void finishPrefetch();

 private:
  std::shared_ptr<PZGraphObjectPagingLoader> loader_;
  std::shared_ptr<PZGraphObjectListPrefetcher> self_;
};

class PZGraphObjectPickerViewController : public PZViewController,
                                          public PZGraphObjectViewControllerDelegate,
                                          public PZGraphObjectSelectionChangedDelegate,
                                          public PZGraphObjectPagingLoaderDelegate,
                                          public PZSessionObserver {
 public:
  ~PZGraphObjectPickerViewController() override;

  bool trackActiveSession = true;
  const std::shared_ptr<plat::UIActivityIndicatorView>& spinner() const { return spinner_; }
  void setSpinner(std::shared_ptr<plat::UIActivityIndicatorView> spinner) { spinner_ = std::move(spinner); }
  const std::shared_ptr<plat::UITableView>& tableView() const { return tableView_; }
  // Set before the view loads, it is used instead of a new one.
  void setTableView(std::shared_ptr<plat::UITableView> tableView) { tableView_ = std::move(tableView); }
  // Extra Graph fields to fetch for each row's object.
  std::set<std::string> fieldsForRequest;
  const std::shared_ptr<PZSession>& session() const { return session_; }
  // Observes the session's state and hands it to the loader; none means
  // "follow the active session".
  void setSession(std::shared_ptr<PZSession> session);
  const std::shared_ptr<PZGraphObjectTableDataSource>& dataSource() const { return dataSource_; }
  const std::shared_ptr<PZGraphObjectTableSelection>& selectionManager() const { return selectionManager_; }
  const std::shared_ptr<PZGraphObjectPagingLoader>& loader() const { return loader_; }
  bool itemPicturesEnabled() const { return dataSource_->itemPicturesEnabled; }
  void setItemPicturesEnabled(bool enabled) { dataSource_->itemPicturesEnabled = enabled; }

  // The data source rebuilds its sections and the table reloads.
  void updateView();
  void clearSelection();
  // Drops the table view, the spinner and the loader's table.
  virtual void viewDidUnload();
  void viewDidLoad() override;

  // The item's "picture" when it is a text, else its picture.data.url.
  static std::optional<std::string> pictureURLOfItem(const PZGraphObject::Ptr& item);

  void sessionDidChange(PZSession& session, std::string_view key) override;

 protected:
  PZGraphObjectPickerViewController(const plat::Image& defaultPicture, int32_t pagingMode);

  // Takes the open active session when the picker has none, or follows the
  // active session and holds another.
  void settleSession();
  // Drops every object and the selection, reloads and resets the loader.
  void clearData();
  void startSpinner();
  void stopSpinner();
  // The first page after the view loaded: "<message>N msec" under the
  // performance behaviour.
  void logFirstRender(const char* message);
  // The picker's own delegate, when it speaks the picker's interface.
  template <class Delegate>
  Delegate* delegateAs() const {
    return dynamic_cast<Delegate*>(delegate);
  }
  void canvasViewDidChangeFrame() override;

 private:
  std::shared_ptr<plat::UIActivityIndicatorView> spinner_;
  std::shared_ptr<plat::UITableView> tableView_;
  std::shared_ptr<PZSession> session_;
  std::shared_ptr<PZGraphObjectTableDataSource> dataSource_;
  std::shared_ptr<PZGraphObjectTableSelection> selectionManager_;
  std::shared_ptr<PZGraphObjectPagingLoader> loader_;
};
