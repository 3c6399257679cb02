/*
 * Runs a paging loader and its table data source against a test server, checking the order of the
 * loader's messages, the items the source ends up with and the number of requests served. A
 * recorder is the delegate of both the loader and the source, and a test waits by running the main
 * loop until the recorder's finished flag or the loader's connection shows that a load is over.
 * Because that flag stays set, a test replaces the recorder before it waits for another list. The
 * last test uses no loader: it taps table rows to check the selection object attached to the same
 * source.
 */
#include "plaza/dialogs/PZGraphObjectPagingLoader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/Locale.h"
#include "plaza/core/PZConstants.h"
#include "plaza/core/PZGraphObjectArray.h"
#include "plaza/core/PZRequest.h"
#include "plaza/core/PZRequestConnection.h"
#include "plaza/core/PZSession.h"
#include "plaza/dialogs/PZGraphObjectTableSelection.h"
#include "support/PickerFixture.h"
#include "testsupport/PlazaServer.h"
#include "testsupport/RunLoopWait.h"
#include "ui/UIWindow.h"

namespace {

using testsupport::GraphFixture;
using testsupport::Reply;
using testsupport::Trouble;
using testsupport::runMainLoopUntil;

// Builds one page of a friends list, with each id derived from the name: "ann" gets the id
// "id-ann". Two entries with the same name would therefore also share an id.
plat::Value friends(const std::vector<std::string>& names) {
  plat::Value::Array page;
  for (const std::string& n : names) {
    page.push_back(plat::Value(plat::Value::Dictionary{{"id", plat::Value("id-" + n)}, {"name", plat::Value(n)}}));
  }
  return plat::Value(std::move(page));
}

// Reads the name without checking its type, so it suits items that carry a string name, as those
// from friends() do.
std::string nameOf(const PZGraphObject::Ptr& item) { return item->objectForKey("name").value().stringValue(); }

// What the loader said, in order.
struct PagingEventsRecorder : PZGraphObjectPagingLoaderDelegate, PZGraphObjectViewControllerDelegate {
  // One short text per message, so a test can compare a whole load with a single list, counts and
  // codes included.
  std::vector<std::string> events;
  std::optional<plat::Error> error;
  bool finished = false;
  void pagingLoaderWillLoadURL(PZGraphObjectPagingLoader&, const std::string&) override { events.push_back("will"); }
  // The number is the size of the page just received, not the running total: pages of 2, 2 and 1
  // give "data 2", "data 2", "data 1".
  void pagingLoaderDidLoadData(PZGraphObjectPagingLoader&, const PZGraphObject::Ptr& r) override {
    events.push_back("data " + std::to_string(r->objectForKey("data").graphObjectArray()->count()));
  }
  // This is the one place that sets the flag. An error alone does not end a wait, so a test that
  // waits after a failure also proves that the finish message follows it.
  void pagingLoaderDidFinishLoading(PZGraphObjectPagingLoader&) override {
    events.push_back("finish");
    finished = true;
  }
  void pagingLoaderHandleError(PZGraphObjectPagingLoader&, const plat::Error& e) override {
    events.push_back("error " + std::to_string(e.code()));
    error = e;
  }
  void pagingLoaderWasCancelled(PZGraphObjectPagingLoader&) override { events.push_back("cancelled"); }
  std::string graphObjectTableDataSourceTitleOfItem(PZGraphObjectTableDataSource&,
                                                    const PZGraphObject::Ptr& item) override {
    return nameOf(item);
  }
};

// Each test gets one source, one session and one window. Loaders made in the same test share that
// source and the recorder.
class PagingLoaderTest : public plazatest::PlazaLoadFixture {
 protected:
  void SetUp() override {
    PlazaLoadFixture::SetUp();
    useGraphApp();
    // Section letters and sorting can depend on the language, so it is fixed here. The override
    // outlives the test object, which is why TearDown lifts it again.
    plat::setPreferredLanguagesOverride(std::vector<std::string>{"en-US"});
    source->controllerDelegate = &recorder;
    // Grouping by the same field as the sorting gives one section per first letter, with names in
    // ascending order inside it. Friends with different initials thus land in sections of one row
    // each.
    source->groupByField = "name";
    source->setSortingBySingleField("name", true);
  }
  void TearDown() override {
    plat::setPreferredLanguagesOverride(std::nullopt);
    PlazaLoadFixture::TearDown();
  }
  // The delegate is set before the loader is handed out, because the first "will" message arrives
  // during the call that starts the load.
  std::shared_ptr<PZGraphObjectPagingLoader> makeLoader(int32_t mode) {
    auto loader = std::make_shared<PZGraphObjectPagingLoader>(source, mode);
    loader->delegate = &recorder;
    loader->setSession(session);
    return loader;
  }
  std::shared_ptr<PZRequest> friendsRequest() {
    return std::make_shared<PZRequest>(session, "me/friends");
  }
  // Each inner value is one page. The server's replies link a page to the following one, and the
  // last page has no next link.
  void serveFriends(std::vector<plat::Value> pages) {
    GraphFixture f;
    f.path = "/me/friends";
    f.pages = std::move(pages);
    server.addGraphFixture(std::move(f));
  }
  // Lists the items in the order the source holds them, which is the order of arrival rather than
  // the order on screen. A source without data gives an empty list.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    if (source->data()) {
      for (auto& item : *source->data()) out.push_back(nameOf(item));
    }
    return out;
  }
  // The height decides which rows are in sight, and so which cells the layout asks the source for.
  // The table is bound to the source here but not given to a loader; tests do that themselves to
  // choose the moment when paging may go on.
  std::shared_ptr<plat::UITableView> table(double height) {
    auto t = std::make_shared<plat::UITableView>(plat::CGRect{0, 0, 320, height});
    window->addSubview(t);
    source->bindTableView(*t);
    t->layoutIfNeeded();
    return t;
  }

  // Declared before the source, which keeps a pointer to it as its controller delegate: members
  // are destroyed in reverse order, so the recorder outlives the source.
  PagingEventsRecorder recorder;
  PZSession::Ptr session = plazatest::openTestSession();
  std::shared_ptr<PZGraphObjectTableDataSource> source = std::make_shared<PZGraphObjectTableDataSource>();
  std::shared_ptr<plat::UIWindow> window = std::make_shared<plat::UIWindow>(plat::CGRect{0, 0, 320, 480});
};

TEST_F(PagingLoaderTest, ModesFollowNextLinksAtOnceOnlyWithAViewOrOnDemand) {
  serveFriends({friends({"ann", "bob"}), friends({"cy", "dee"}), friends({"eve"})});

  // Mode 1: every page at once; the last page, without a next link, ends
  // the list (the spinning row goes away).
  auto noView = makeLoader(PZPagingModeNoView);
  // In this mode the loader follows links by itself and does not register to be asked for data by
  // the spinning row.
  EXPECT_EQ(source->dataNeededDelegate, nullptr);
  noView->startLoadingWithRequest(friendsRequest(), "PZFriendPicker", false);
  ASSERT_TRUE(runMainLoopUntil([&] { return recorder.finished; }));
  EXPECT_EQ(names(), (std::vector<std::string>{"ann", "bob", "cy", "dee", "eve"}));
  // Three pages of 2, 2 and 1 friends give three pairs of "will" and "data", then a single
  // "finish" after the last page.
  EXPECT_EQ(recorder.events,
            (std::vector<std::string>{"will", "data 2", "will", "data 2", "will", "data 1", "finish"}));
  EXPECT_FALSE(source->expectingMoreGraphObjects());
  EXPECT_FALSE(noView->nextLink());
  EXPECT_EQ(server.graphHits("/me/friends"), 3);

  // Mode 0: the link waits for a table view, then is followed at once.
  recorder = PagingEventsRecorder{};
  auto withView = makeLoader(PZPagingModeWithView);
  withView->startLoadingWithRequest(friendsRequest(), "PZFriendPicker", false);
  // Finish cannot be the signal here, as a next link is still pending. The first request being
  // over is what shows that the loader has stopped to wait.
  ASSERT_TRUE(runMainLoopUntil([&] { return !withView->connection(); }));
  // The source held five names from the first load, so seeing just two proves that the new list
  // replaced them instead of being added.
  EXPECT_EQ(names(), (std::vector<std::string>{"ann", "bob"}));
  ASSERT_TRUE(withView->nextLink());
  EXPECT_TRUE(source->expectingMoreGraphObjects());
  withView->setTableView(table(480));
  ASSERT_TRUE(runMainLoopUntil([&] { return recorder.finished; }));
  EXPECT_EQ(names().size(), 5u);
  // Section 0 holds "ann" alone. The five names have five different initials, so each has a
  // section of its own.
  EXPECT_EQ(withView->tableView()->numberOfRowsInSection(0), 1);
}

TEST_F(PagingLoaderTest, OnDemandPagingFollowsWhenTheSpinningRowShows) {
  serveFriends({friends({"ann", "bob"}), friends({"cy"})});
  auto loader = makeLoader(PZPagingModeOnDemand);
  EXPECT_EQ(source->dataNeededDelegate, loader.get());
  auto t = table(43);  // one row in sight: the spinning row stays out of sight
  loader->setTableView(t);
  loader->startLoadingWithRequest(friendsRequest(), std::nullopt, false);
  // The connection alone would not prove that a page arrived, so the number of names is checked
  // too.
  ASSERT_TRUE(runMainLoopUntil([&] { return !loader->connection() && names().size() == 2; }));
  EXPECT_TRUE(loader->nextLink());
  EXPECT_EQ(server.graphHits("/me/friends"), 1);
  // Scrolling to the end shows the spinning row, which asks for the page.
  t->setContentOffset({0, t->contentSize().height - 43});
  // The layout creates the cell of the row that came into sight, and creating that cell is what
  // asks the loader for the next page.
  t->layoutIfNeeded();
  ASSERT_TRUE(runMainLoopUntil([&] { return recorder.finished; }));
  EXPECT_EQ(names(), (std::vector<std::string>{"ann", "bob", "cy"}));
  EXPECT_EQ(server.graphHits("/me/friends"), 2);
  // The expectation follows both calls, so it covers changing the mode and setting the source
  // again taken together: the loader is then no longer registered with the source.
  loader->setPagingMode(PZPagingModeNoView);
  loader->setDataSource(source);
  EXPECT_EQ(source->dataNeededDelegate, nullptr);
}

// The request connection hands even a cached reply over on the main
// queue's next turn, so the page comes after the announcement, but without
// a round trip.
TEST_F(PagingLoaderTest, ACachedFirstPageComesWithoutARoundTrip) {
  serveFriends({friends({"ann", "bob"})});
  auto loader = makeLoader(PZPagingModeNoView);
  loader->startLoadingWithRequest(friendsRequest(), "PZFriendPicker", true);
  // Checked before the main loop runs: the announcement is made inside the start call, while data
  // has to wait.
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"will"}));  // nothing cached yet
  ASSERT_TRUE(runMainLoopUntil([&] { return recorder.finished; }));
  EXPECT_FALSE(loader->isResultFromCache());
  // The second load counts on the first page being in the disk cache, so the cache's work has to
  // be done before that load starts.
  plazatest::drain(PZDataDiskCache::sharedCache());

  recorder = PagingEventsRecorder{};
  loader->startLoadingWithRequest(friendsRequest(), "PZFriendPicker", true);
  ASSERT_TRUE(runMainLoopUntil([&] { return recorder.finished; }));
  // The messages are the same as for a load from the server. Only isResultFromCache and the hit
  // count below tell the two apart.
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"will", "data 2", "finish"}));
  EXPECT_TRUE(loader->isResultFromCache());
  EXPECT_EQ(names(), (std::vector<std::string>{"ann", "bob"}));
  // Still the one hit from the first load, so the second one did not reach the server.
  EXPECT_EQ(server.graphHits("/me/friends"), 1);
}

TEST_F(PagingLoaderTest, ErrorsEndTheListAndACancellationIsOnlyThat) {
  // A new list while one is under way cancels the old request (the
  // cancellation arrives on the main queue's next turn).
  serveFriends({friends({"zed"})});
  recorder = PagingEventsRecorder{};
  auto restarted = makeLoader(PZPagingModeNoView);
  // Both starts run before the main loop gets a turn, so the first request is still under way when
  // the second call replaces it.
  restarted->startLoadingWithRequest(friendsRequest(), std::nullopt, false);
  restarted->startLoadingWithRequest(friendsRequest(), std::nullopt, false);
  ASSERT_TRUE(runMainLoopUntil([&] { return recorder.finished; }));
  // The cancellation is reported after both announcements, and without an error or a finish of its
  // own. The one "data 1" belongs to the second request.
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"will", "will", "cancelled", "data 1", "finish"}));
  EXPECT_EQ(names(), (std::vector<std::string>{"zed"}));

  // Each failure against a server of its own (made after the one above).
  struct Case {
    const char* name;
    std::function<void(testsupport::PlazaServer&)> arrange;
    std::vector<std::string> events;
    // The expected error code, with 0 for a case without an error. The loop uses it to pick the
    // case whose user info is checked.
    int64_t code;
  };
  const Case cases[] = {
      {"server error", [](auto& s) { s.setTrouble("/me/friends", Trouble{.status = 500}); },
       {"will", "error 5", "finish"}, 5},
      {"no data", [](auto& s) {
         // The reply is valid JSON with status 200 but has no "data" key, so it counts as an error
         // rather than as an empty list.
         s.handleGraph("/me/friends", [](const auto&) { return Reply(200, R"({"friends":[]})", "application/json"); });
       },
       {"will", "error 4", "finish"}, 4},
      {"empty page", [](auto& s) {
         // An empty page ends the list quietly: no "data" message and no error, just the finish.
         s.handleGraph("/me/friends", [](const auto&) { return Reply(200, R"({"data":[]})", "application/json"); });
       },
       {"will", "finish"}, 0},
  };
  for (const Case& c : cases) {
    testsupport::PlazaServer fresh;
    // The base domain has to point at the new server before the request starts, or the request
    // would go to the previous one and miss this case's arrangement.
    PZUtility::setBaseDomain(fresh.baseDomain());
    c.arrange(fresh);
    recorder = PagingEventsRecorder{};
    auto loader = makeLoader(PZPagingModeNoView);
    loader->startLoadingWithRequest(friendsRequest(), std::nullopt, false);
    ASSERT_TRUE(runMainLoopUntil([&] { return recorder.finished; }, 10)) << c.name << " " << recorder.events.size();
    EXPECT_EQ(recorder.events, c.events) << c.name;
    // Holds after errors as well as after an empty page, so the spinning row does not stay behind
    // when a load fails.
    EXPECT_FALSE(source->expectingMoreGraphObjects()) << c.name;
    if (c.code == 4) {
      EXPECT_EQ(recorder.error->domain(), PZSDKDomain);
      EXPECT_TRUE(recorder.error->userInfo().find("invalid.plaza.sdk:ParsedJSONResponseKey")) << c.name;
      EXPECT_TRUE(recorder.error->userInfo().find("invalid.plaza.sdk:ErrorSessionKey")) << c.name;
    }
  }
}

TEST_F(PagingLoaderTest, RowsInSightStayPutAsAPageInsertsAboveThem) {
  // The second page sorts before the first: its "a" names form a section above the "b" rows
  // already on screen, which is what could make them jump.
  serveFriends({friends({"b1", "b2", "b3", "b4", "b5", "b6"}), friends({"a1", "a2", "a3"})});
  auto loader = makeLoader(PZPagingModeWithView);
  auto t = table(3 * 43);
  loader->startLoadingWithRequest(friendsRequest(), std::nullopt, false);
  ASSERT_TRUE(runMainLoopUntil([&] { return !loader->connection() && loader->nextLink(); }));
  // Without a table view this mode leaves the next link pending, which gives time to scroll before
  // the second page is loaded.
  loader->setTableView(nullptr);
  loader->updateView();
  // The loader has no table view at this point, so the table must be told directly to read the
  // rows of the first page.
  t->reloadData();
  t->setContentOffset({0, 43});  // b2, b3, b4 in sight; b3 is the anchor
  t->layoutIfNeeded();
  loader->setTableView(t);  // follows the pending link
  // The distance of b3 from the top edge of the table, which is its place on screen. It is taken
  // before the main loop runs again, so the second page cannot have come in yet.
  const double before = t->rectForRowAtIndexPath(*source->indexPathForItem(source->data()->at(2))).minY() -
                        t->contentOffset().y;
  ASSERT_TRUE(runMainLoopUntil([&] { return recorder.finished; }));
  ASSERT_EQ(names().size(), 9u);
  // Index 2 is still b3 although three rows now stand above the "b" section, because the source
  // keeps its items in order of arrival and sorts just the sections.
  PZGraphObject::Ptr b3 = source->data()->at(2);
  ASSERT_EQ(nameOf(b3), "b3");
  auto path = source->indexPathForItem(b3);
  ASSERT_TRUE(path);
  // A and B sections now: b3 moved down by the A rows and header but not on screen.
  EXPECT_EQ(t->rectForRowAtIndexPath(*path).minY() - t->contentOffset().y, before);
  // The row kept its place because the table scrolled further down, making up for the height
  // inserted above it.
  EXPECT_GT(t->contentOffset().y, 43);
}

// Taps on the table: toggling in multiple selection, moving in single.
struct Changes : PZGraphObjectSelectionChangedDelegate {
  // One entry per message, holding the ids of the whole selection at that moment and not just the
  // item that changed.
  std::vector<std::vector<std::string>> seen;
  void graphObjectTableSelectionDidChange(PZGraphObjectTableSelection& s) override {
    std::vector<std::string> ids;
    for (auto& item : s.selection()) ids.push_back(item->objectID().value().stringValue());
    seen.push_back(ids);
  }
};

TEST_F(PagingLoaderTest, SelectionByTapsAndBySameID) {
  // Three different initials give three sections of one row, so section 0 holds id "1", section 1
  // holds "2" and section 2 holds "3".
  source->appendGraphObjects(PZGraphObjectTableDataSource::Items{
      std::make_shared<PZGraphObject>(plat::Value::Dictionary{{"id", plat::Value("1")}, {"name", plat::Value("ann")}}),
      std::make_shared<PZGraphObject>(plat::Value::Dictionary{{"id", plat::Value("2")}, {"name", plat::Value("bob")}}),
      std::make_shared<PZGraphObject>(plat::Value::Dictionary{{"id", plat::Value("3")}, {"name", plat::Value("cy")}})});
  source->update();
  auto t = table(480);
  auto selection = std::make_shared<PZGraphObjectTableSelection>(source);
  // The selection registers itself with the source when it is made. The source asks it which rows
  // get a checkmark.
  EXPECT_EQ(source->selectionDelegate, selection.get());
  Changes changes;
  selection->delegate = &changes;
  t->setDelegate(selection.get());
  // Sends real touches through the window. The table sits at the window's origin and is not
  // scrolled, so a row's position in the table is also its position in the window.
  auto tapRow = [&](int64_t section) {
    window->touchDown({100, t->rectForRowAtIndexPath({section, 0}).midY()});
    window->touchUp({100, t->rectForRowAtIndexPath({section, 0}).midY()});
  };
  // The selection carries over from step to step. The first single step starts with "3" selected,
  // and tapping section 1 replaces it with "2".
  struct Step {
    bool multiple;
    int64_t tap;
    std::vector<std::string> selected;
  };
  const Step steps[] = {
      {true, 0, {"1"}}, {true, 2, {"1", "3"}}, {true, 0, {"3"}},  // multiple: toggles
      {false, 1, {"2"}}, {false, 2, {"3"}}, {false, 2, {}},       // single: moves, then clears
  };
  size_t messages = 0;
  for (const Step& s : steps) {
    selection->allowsMultipleSelection = s.multiple;
    tapRow(s.tap);
    EXPECT_TRUE(changes.seen.size() == messages) << "told 0.1 s later, not at once";
    // Waiting for one more message than before keeps the next tap from being mixed up with this
    // one.
    ASSERT_TRUE(runMainLoopUntil([&] { return changes.seen.size() > messages; }));
    messages = changes.seen.size();
    EXPECT_EQ(changes.seen.back(), s.selected) << s.tap;
    auto cell = t->cellForRowAtIndexPath({s.tap, 0});
    // A section's id is its number plus one, so a tap on section 2 looks for "3" among the
    // selected ids. After the last step nothing is selected and the checkmark must be gone.
    bool checked = std::find(s.selected.begin(), s.selected.end(), std::to_string(s.tap + 1)) != s.selected.end();
    EXPECT_EQ(cell->accessoryType(),
              checked ? plat::TableViewCellAccessory::Checkmark : plat::TableViewCellAccessory::None);
  }

  // Another dictionary with a selected id changes nothing; items not in the
  // table are still selected.
  auto other2 = std::make_shared<PZGraphObject>(plat::Value::Dictionary{{"id", plat::Value("2")}});
  auto stranger = std::make_shared<PZGraphObject>(plat::Value::Dictionary{{"id", plat::Value("99")}});
  auto noID = std::make_shared<PZGraphObject>(plat::Value::Dictionary{{"name", plat::Value("x")}});
  selection->selectItems({source->data()->at(1), other2, stranger, noID}, *t);
  // Four items were passed but two share the id "2", so three remain. The steps above ended with
  // an empty selection, so nothing else is counted.
  ASSERT_EQ(selection->selection().size(), 3u);
  EXPECT_TRUE(selection->selectionIncludesItem(other2));
  EXPECT_EQ(t->cellForRowAtIndexPath({1, 0})->accessoryType(), plat::TableViewCellAccessory::Checkmark);
  std::string text = selection->description();
  // The last step left multiple selection off, yet three items are selected: the limit applies to
  // taps, not to selectItems.
  EXPECT_NE(text.find("allowsMultipleSelection: NO"), std::string::npos);
  // An item without an id is shown by its class name instead.
  EXPECT_NE(text.find("selection: [2, 99, <PZGraphObject>]>"), std::string::npos) << text;
  selection->clearSelectionInTableView(*t);
  EXPECT_TRUE(selection->selection().empty());
  EXPECT_EQ(t->cellForRowAtIndexPath({1, 0})->accessoryType(), plat::TableViewCellAccessory::None);
  // Drops the last owner. The selection must take itself out of the source as it goes, or the
  // source would keep a dangling pointer.
  selection.reset();
  EXPECT_EQ(source->selectionDelegate, nullptr);
}

}  // namespace
