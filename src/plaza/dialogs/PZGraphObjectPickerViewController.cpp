/*
 * Shared base for pickers that show a Graph list, and for prefetching such a list without a view.
 * The picker joins one data source to a selection manager and a paging loader, and acts as
 * delegate of all three. It also observes its session, and empties the list when that closes. The
 * view can come and go: the data and any pending next link stay in the helpers, and viewDidLoad
 * connects them to a table again.
 */
#include "plaza/dialogs/PZGraphObjectPickerViewController.h"

#include <utility>

#include "plaza/core/PZLogger.h"
#include "plaza/core/PZSettings.h"
#include "plaza/core/PZUtility.h"
#include "ui/UIActivityIndicatorView.h"
#include "ui/UITableView.h"

PZGraphObjectListPrefetcher::~PZGraphObjectListPrefetcher() {
  if (loader_) loader_->delegate = nullptr;
}

// Starting again replaces the loader; the old one is silenced first, so its late messages cannot
// be taken for the new fetch's. The false passed below asks for the server's list even when one is
// cached.
void PZGraphObjectListPrefetcher::startPrefetch(const std::shared_ptr<PZRequest>& request,
                                                std::shared_ptr<PZGraphObjectTableDataSource> dataSource,
                                                int32_t pagingMode, const std::shared_ptr<PZSession>& session,
                                                const char* cacheIdentity) {
  if (loader_) loader_->delegate = nullptr;
  loader_ = std::make_shared<PZGraphObjectPagingLoader>(std::move(dataSource), pagingMode);
  loader_->setSession(session);
  loader_->delegate = this;
  // Keeps the object alive while the fetch runs, and is set before the start because the fetch may
  // finish inside it. finishPrefetch releases it; until then this is a deliberate cycle.
  self_ = shared_from_this();
  loader_->startLoadingWithRequest(request, std::string(cacheIdentity), false);
}

void PZGraphObjectListPrefetcher::finishPrefetch() {
  if (loader_) loader_->delegate = nullptr;
  loader_.reset();
  hasCompletedFetch = true;
  // Moved to a local so that the object can only be destroyed as this method returns, after its
  // last use of a member.
  std::shared_ptr<PZGraphObjectListPrefetcher> done = std::move(self_);  // may be the last hold
}

PZGraphObjectPickerViewController::PZGraphObjectPickerViewController(const plat::Image& defaultPicture,
                                                                     int32_t pagingMode) {
  // Built first, since the selection manager and the loader both take it and must work on the same
  // one.
  dataSource_ = std::make_shared<PZGraphObjectTableDataSource>();
  dataSource_->defaultPicture = defaultPicture;
  dataSource_->controllerDelegate = this;
  selectionManager_ = std::make_shared<PZGraphObjectTableSelection>(dataSource_);
  selectionManager_->delegate = this;
  loader_ = std::make_shared<PZGraphObjectPagingLoader>(dataSource_, pagingMode);
  loader_->delegate = this;
  dataSource_->itemPicturesEnabled = true;
}

// The helpers are shared objects that may outlive the picker, and they and the session point back
// to it without owning it, so each of those pointers is withdrawn here.
PZGraphObjectPickerViewController::~PZGraphObjectPickerViewController() {
  loader_->cancel();
  loader_->delegate = nullptr;
  dataSource_->controllerDelegate = nullptr;
  selectionManager_->delegate = nullptr;
  if (session_) session_->removeObserver(this);
}

void PZGraphObjectPickerViewController::setSession(std::shared_ptr<PZSession> session) {
  if (session == session_) return;
  if (session_) session_->removeObserver(this);
  session_ = std::move(session);
  if (session_) session_->addObserver(this);
  loader_->setSession(session_);
  // A session given explicitly is kept from now on; giving none returns the picker to following
  // the active one.
  trackActiveSession = !session_;
}

void PZGraphObjectPickerViewController::settleSession() {
  PZSession::Ptr active = PZSession::activeSessionIfOpen();
  if (!session_ || (trackActiveSession && session_ != active)) {
    setSession(active);
    // setSession has just turned tracking off for the session it was given. Turning it back on
    // lets a later load move from session A to B when B has become the active one.
    trackActiveSession = true;
  }
}

// Only a state change that leaves the session not open clears the list; other keys are ignored.
void PZGraphObjectPickerViewController::sessionDidChange(PZSession& session, std::string_view key) {
  if (key == "state" && !session.isOpen()) clearData();
}

void PZGraphObjectPickerViewController::clearData() {
  dataSource_->clearGraphObjects();
  if (tableView_) {
    selectionManager_->clearSelectionInTableView(*tableView_);
    tableView_->reloadData();
  } else if (!selectionManager_->selection().empty()) {
    // Iterates over a copy, because deselectItem changes the selection being walked. The change is
    // announced once, after the loop.
    for (const auto& item : PZGraphObjectTableSelection::Items(selectionManager_->selection())) {
      selectionManager_->deselectItem(item, nullptr, false);
    }
    selectionManager_->selectionChanged();
  }
  // Stops the rest of the old list from arriving in the emptied data source.
  loader_->reset();
}

void PZGraphObjectPickerViewController::updateView() {
  dataSource_->update();
  if (tableView_) tableView_->reloadData();
}

void PZGraphObjectPickerViewController::clearSelection() {
  if (tableView_) selectionManager_->clearSelectionInTableView(*tableView_);
}

// A table or spinner that already exists is kept, so only missing views are created.
void PZGraphObjectPickerViewController::viewDidLoad() {
  PZViewController::viewDidLoad();
  PZLogger::registerCurrentTime(PZLoggingBehaviorPerformanceCharacteristics, this);
  plat::UIView& canvas = *canvasView();
  if (!tableView_) {
    tableView_ = std::make_shared<plat::UITableView>(canvas.bounds());
    canvas.addSubview(tableView_);
  }
  if (!spinner_) {
    spinner_ = std::make_shared<plat::UIActivityIndicatorView>(plat::UIActivityIndicatorView::Style::Gray);
    spinner_->setHidesWhenStopped(true);
    // The spinner lies above the table, so touches have to pass through it.
    spinner_->setUserInteractionEnabled(false);
    canvas.addSubview(spinner_);
  }
  tableView_->setDelegate(selectionManager_.get());
  dataSource_->bindTableView(*tableView_);
  // Last, because attaching the table can follow a pending link at once, and a page arriving then
  // needs the delegate and data source in place.
  loader_->setTableView(tableView_);
}

// A table placed in some other view keeps its own frame.
void PZGraphObjectPickerViewController::canvasViewDidChangeFrame() {
  // The table fills the canvas, whatever room the bar leaves.
  if (tableView_ && tableView_->superview() == canvasView().get()) tableView_->setFrame(canvasView()->bounds());
}

void PZGraphObjectPickerViewController::viewDidUnload() {
  // The loader holds the table too, so it must let go for the table to be freed. In the with-view
  // mode this also pauses paging until the next viewDidLoad.
  loader_->setTableView(nullptr);
  spinner_.reset();
  tableView_.reset();
}

// Accepts both shapes of the field: "picture" as the address itself, or as an object with the
// address under "data" and then "url". Any other shape gives none.
std::optional<std::string> PZGraphObjectPickerViewController::pictureURLOfItem(const PZGraphObject::Ptr& item) {
  PZGraphValue picture = item->objectForKey("picture");
  if (picture.value().isString()) return picture.value().stringValue();
  if (!picture.isGraphObject()) return std::nullopt;
  PZGraphValue data = picture.graphObject()->objectForKey("data");
  if (!data.isGraphObject()) return std::nullopt;
  PZGraphValue url = data.graphObject()->objectForKey("url");
  if (!url.value().isString()) return std::nullopt;
  return url.value().stringValue();
}

// Called before the view has loaded, this does nothing. The spinner is centred again at each
// start, in case the table has changed size.
void PZGraphObjectPickerViewController::startSpinner() {
  if (!spinner_) return;
  if (tableView_) PZUtility::centerView(*spinner_, *tableView_);
  spinner_->startAnimating();
}

void PZGraphObjectPickerViewController::stopSpinner() {
  if (spinner_) spinner_->stopAnimating();
}

void PZGraphObjectPickerViewController::logFirstRender(const char* message) {
  // The message goes through "%s", so a percent sign in it is not read as a format. The object
  // passed is the one viewDidLoad registered the starting time with.
  PZLogger::singleShotLogEntryTimestampTag(PZLoggingBehaviorPerformanceCharacteristics, this, "%s", message);
}
