/*
 * Drives the friend picker against a local server: the fields it asks for, sorting and grouping,
 * the disk cache and its later refresh, selection, usage events and the session it follows. The
 * fixture publishes friends as pages, builds a picker that reports to a recording delegate, and
 * waits until its list has loaded completely. Tests set the picker's options before loading, then
 * read the data source, the table and the server's hit counts. The hit counts are what tells a
 * list from the cache apart from one that was fetched. Time is advanced by hand where the picker
 * delays its work.
 */
#include "plaza/dialogs/PZFriendPickerViewController.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/Exception.h"
#include "graphics/GraphicsContext.h"
#include "plaza/core/PZAppEvents.h"
#include "plaza/core/PZRequest.h"
#include "plaza/dialogs/PZGraphObjectTableCell.h"
#include "plaza/dialogs/PZPlacePickerViewController.h"
#include "support/PickerFixture.h"
#include "ui/UIActivityIndicatorView.h"
#include "ui/ViewRenderer.h"

namespace {

using testsupport::GraphFixture;
using testsupport::Trouble;

struct Friend {
  const char* id;
  const char* first;
  const char* middle;  // "" for none
  const char* last;
};

// The order by first name differs from the order by last name, so a wrong sort key shows: Zoe
// Adams comes last by the first and first by the second.
const Friend kDozen[] = {
    {"1", "Zoe", "", "Adams"},      {"2", "Ann", "Marie", "Young"}, {"3", "Bob", "", "Clark"},
    {"4", "Carla", "", "Baker"},    {"5", "Dan", "", "Evans"},      {"6", "Eve", "Lou", "Davis"},
    {"7", "Finn", "", "Gray"},      {"8", "Gus", "", "Hill"},       {"9", "Hana", "", "Ito"},
    {"10", "Ivan", "", "Jones"},    {"11", "Jade", "", "Kim"},      {"12", "Kai", "", "Lopez"},
};

// Builds one friend as the graph would return it. The full name leaves out the middle name, and
// the picture URL sits two levels down, under picture and data.
plat::Value friendValue(const Friend& f, const std::string& pictureURL) {
  plat::Value::Dictionary d{{"id", plat::Value(f.id)},
                            {"first_name", plat::Value(f.first)},
                            {"last_name", plat::Value(f.last)},
                            {"name", plat::Value(std::string(f.first) + " " + f.last)}};
  // Without a middle name the key is absent, not an empty string.
  if (*f.middle) d["middle_name"] = plat::Value(f.middle);
  if (!pictureURL.empty()) {
    d["picture"] = plat::Value(plat::Value::Dictionary{
        {"data", plat::Value(plat::Value::Dictionary{{"url", plat::Value(pictureURL)}})}});
  }
  return plat::Value(std::move(d));
}

// Encodes a 50 by 50 square of one colour and returns the PNG bytes in a string, the form in which
// the image is handed to the server.
std::string pngOf(plat::Color color) {
  plat::Image image(50, 50);
  plat::GraphicsContext ctx(image);
  ctx.setFillColor(color);
  ctx.fillRect({0, 0, 50, 50});
  std::vector<uint8_t> bytes = image.pngData();
  return std::string(bytes.begin(), bytes.end());
}

// What the picker told its delegate.
struct FriendPickerEvents : PZFriendPickerDelegate {
  int selectionChanges = 0, dataChanges = 0;
  std::vector<int64_t> errors;
  // Friends with these ids are refused by the filter below; empty at first, so all are included.
  std::set<std::string> hiddenIDs;
  void friendPickerViewControllerSelectionDidChange(PZFriendPickerViewController&) override { ++selectionChanges; }
  // Reads hiddenIDs afresh on each call, so a test can change the filter after loading and apply
  // it with updateView.
  bool friendPickerViewControllerShouldIncludeUser(PZFriendPickerViewController&, const PZGraphObject::Ptr& u) override {
    return !hiddenIDs.count(u->objectID().value().stringValue());
  }
  void friendPickerViewControllerDataDidChange(PZFriendPickerViewController&) override { ++dataChanges; }
  void friendPickerViewControllerHandleError(PZFriendPickerViewController&, const plat::Error& e) override {
    errors.push_back(e.code());
  }
};

class FriendPickerTest : public plazatest::PickerFixture {
 protected:
  // The friends of "me", in pages of `perPage`.
  void serveFriends(const std::vector<Friend>& friends, size_t perPage, bool pictures = false) {
    GraphFixture fixture;
    fixture.path = "/me/friends";
    // The optional has to hold an array before pages can be added to it.
    fixture.pages.emplace();
    // Cuts the list into runs of perPage, the last one shorter where needed: twelve friends by
    // five give pages of 5, 5 and 2. perPage must not be zero, or the loop would never advance.
    for (size_t i = 0; i < friends.size(); i += perPage) {
      plat::Value::Array page;
      for (size_t j = i; j < std::min(friends.size(), i + perPage); ++j) {
        page.push_back(friendValue(friends[j], pictures ? server.imageURL("/pic/" + std::string(friends[j].id)) : ""));
      }
      fixture.pages->push_back(plat::Value(std::move(page)));
    }
    server.addGraphFixture(std::move(fixture));
  }
  // Makes a picker with its own session, so it doesn't follow the active one, and puts its view in
  // the window at the origin. Orderings and userID are left for the test to set before it loads.
  std::shared_ptr<PZFriendPickerViewController> picker() {
    auto p = std::make_shared<PZFriendPickerViewController>();
    p->delegate = &heard;
    p->setSession(session);
    p->view()->setFrame({0, 0, 320, 480});
    window->addSubview(p->view());
    return p;
  }
  // Loads and waits for the end of the list.
  void load(PZFriendPickerViewController& p, bool skipRoundTripIfCached = true) {
    // A picker that hasn't begun loading may expect no more objects either, so the wait also asks
    // for a data change newer than this count.
    const int before = heard.dataChanges;
    p.loadDataSkippingRoundTripIfCached(skipRoundTripIfCached);
    ASSERT_TRUE(settle([&] { return !p.dataSource()->expectingMoreGraphObjects() && heard.dataChanges > before; }));
  }
  std::vector<std::string> ids(const std::vector<PZGraphObject::Ptr>& items) {
    std::vector<std::string> out;
    for (auto& item : items) out.push_back(item->objectID().value().stringValue());
    return out;
  }
  // The cast is unchecked and relies on the picker's table using this cell class; a row without a
  // cell gives null.
  std::shared_ptr<PZGraphObjectTableCell> cellAt(PZFriendPickerViewController& p, plat::IndexPath path) {
    return std::static_pointer_cast<PZGraphObjectTableCell>(p.tableView()->cellForRowAtIndexPath(path));
  }

  FriendPickerEvents heard;
};

// First checks the request built directly, then the one a picker really sends for another user.
TEST_F(FriendPickerTest, TheFieldsTextAtEitherScale) {
  struct Case {
    double scale;
    std::set<std::string> extra;
    const char* fields;
  };
  // The fields are joined in byte order without duplicates: the capital in "Birthday" puts it
  // ahead of "first_name", and the extra "id" appears once. Scale 2 asks for a sized picture,
  // scale 1 for the plain field.
  const Case cases[] = {
      {2, {}, "first_name,id,last_name,middle_name,name,picture.width(100).height(100)"},
      {1, {}, "first_name,id,last_name,middle_name,name,picture"},
      {1, {"Birthday", "id"}, "Birthday,first_name,id,last_name,middle_name,name,picture"},
  };
  for (const Case& c : cases) {
    plat::UIScreen::mainScreen().configure({320, 480}, c.scale);
    PZUtility::resetForTesting();  // the scale is read once
    PZGraphObjectTableDataSource source;
    // The grouping field is one of the standard fields already, so it must not turn up twice in
    // the text.
    source.groupByField = "last_name";
    auto request = PZFriendPickerViewController::requestWithUserID("me", c.extra, source, session);
    EXPECT_EQ(request->graphPath(), "me/friends");
    EXPECT_EQ(request->session(), session);
    EXPECT_EQ(std::get<plat::Value>(request->parameters().at("fields")).stringValue(), c.fields) << c.scale;
  }

  // What the picker sends, for another user.
  plat::UIScreen::mainScreen().configure({320, 480}, 2);
  PZUtility::resetForTesting();
  useGraphApp();  // the reset forgot the server
  GraphFixture fixture;
  fixture.path = "/42/friends";
  fixture.pages = std::vector<plat::Value>{plat::Value(plat::Value::Array{friendValue(kDozen[0], "")})};
  server.addGraphFixture(std::move(fixture));
  auto p = picker();
  p->userID = "42";
  load(*p);
  auto calls = callsTo("/42/friends");
  ASSERT_EQ(calls.size(), 1u);
  // Expects the text of the first case, which has the same scale and no extra fields.
  EXPECT_EQ(calls[0].query["fields"], cases[0].fields);
}

// In the cases, 0 stands for first name first and 1 for last name first, both for sorting and for
// display.
TEST_F(FriendPickerTest, OrderingsSortGroupAndBoldTheSortedPart) {
  serveFriends({kDozen[0], kDozen[1], kDozen[2], kDozen[3], kDozen[4], kDozen[5]}, 6);
  struct Case {
    uint64_t sort, display;
    std::vector<std::string> order;  // ids down the table
    const char* firstSection;
    const char* title;  // of row (0, 0)
    const char* suffix;
    bool boldTitle;
  };
  // Sorting by first name runs from Ann (2) to Zoe (1), sorting by last name from Adams (1) to
  // Young (2). The title holds the part displayed first, and the bold part is the one sorted by,
  // so the title is bold just when both values agree.
  const Case cases[] = {
      {0, 0, {"2", "3", "4", "5", "6", "1"}, "A", "Ann Marie", "Young", true},
      {0, 1, {"2", "3", "4", "5", "6", "1"}, "A", "Young", "Ann Marie", false},
      {1, 0, {"1", "4", "3", "6", "5", "2"}, "A", "Zoe", "Adams", false},  // last name bold, grouped by it
      {1, 1, {"1", "4", "3", "6", "5", "2"}, "A", "Adams", "Zoe", true},
  };
  for (const Case& c : cases) {
    // A new picker for each case, with both orderings set before the load that uses them.
    auto p = picker();
    p->sortOrdering = c.sort;
    p->displayOrdering = c.display;
    load(*p);
    std::vector<std::string> order;
    // Reads the table from top to bottom across its sections, so the ids come out in the order a
    // user would see.
    for (int64_t s = 0; s < p->tableView()->numberOfSections(); ++s) {
      for (int64_t r = 0; r < p->tableView()->numberOfRowsInSection(s); ++r) {
        if (auto item = p->dataSource()->itemAtIndexPath({s, r})) order.push_back(item->objectID().value().stringValue());
      }
    }
    EXPECT_EQ(order, c.order) << c.sort << c.display;
    // Sections can be empty, so the first one with a row is looked up; the loop relies on the
    // table having at least one.
    int64_t section = 0;
    while (p->tableView()->numberOfRowsInSection(section) == 0) ++section;
    EXPECT_EQ(p->dataSource()->titleForSection(section), c.firstSection);
    auto cell = cellAt(*p, {section, 0});
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->title(), c.title);
    EXPECT_EQ(cell->titleSuffix(), c.suffix);
    EXPECT_EQ(cell->boldTitle(), c.boldTitle);
    // Exactly one of the two parts is bold.
    EXPECT_EQ(cell->boldTitleSuffix(), !c.boldTitle);
  }
  // A friend without a middle name is titled with the first name alone.
  auto p = picker();
  load(*p);
  // The data keeps the order the server sent, so item 0 is Zoe although the table sorts her last;
  // the index path finds her row.
  auto zoe = p->dataSource()->indexPathForItem(p->dataSource()->data()->at(0));
  ASSERT_TRUE(zoe);
  EXPECT_EQ(cellAt(*p, *zoe)->title(), "Zoe");
}

// The disk cache answers a configured picker at once; the server is asked
// two seconds after the cached list completes, and only then.
TEST_F(FriendPickerTest, ACachedListIsRefreshedTwoSecondsLaterAndOnlyThat) {
  // Three friends in pages of two make two requests, which is the base for the hit counts below.
  serveFriends({kDozen[0], kDozen[1], kDozen[2]}, 2);
  auto descriptor = PZFriendPickerViewController::cacheDescriptor();
  // A weak pointer lets the test see the descriptor's life without prolonging it.
  std::weak_ptr<PZFriendPickerCacheDescriptor> weakDescriptor = descriptor;
  descriptor->prefetchAndCacheForSession(nullptr);  // no session: nothing
  EXPECT_FALSE(descriptor->loader());
  descriptor->prefetchAndCacheForSession(session);
  descriptor.reset();  // it holds itself while it fetches
  ASSERT_FALSE(weakDescriptor.expired());
  // The descriptor goes away by itself once the fetch is over, so its expiry marks the end of the
  // prefetch.
  ASSERT_TRUE(settle([&] { return weakDescriptor.expired(); }));
  EXPECT_EQ(server.graphHits("/me/friends"), 2);  // both pages, from the server
  // The cache is drained before the server's list changes, as the picker below has to find both
  // pages there.
  plazatest::drain(cache());

  // The server's list changes; the picker shows the cached one first.
  serveFriends({kDozen[3]}, 1);
  auto p = picker();
  // This is a new descriptor, not the one that fetched; the cached list is found all the same
  // because both ask for the same thing.
  p->configureUsingCachedDescriptor(*PZFriendPickerViewController::cacheDescriptor());
  p->loadData();  // the session is its own, not the active one: kept
  EXPECT_EQ(p->session(), session);
  ASSERT_TRUE(settle([&] { return !p->dataSource()->expectingMoreGraphObjects(); }));
  EXPECT_TRUE(p->loader()->isResultFromCache());
  EXPECT_EQ(p->dataSource()->data()->size(), 3u);
  // Still the two hits of the prefetch: three friends were shown without asking the server.
  EXPECT_EQ(server.graphHits("/me/friends"), 2);
  EXPECT_FALSE(p->spinner()->isAnimating());

  // Stops just short of the delay; the 0.1 that follows brings it to two seconds and sets off the
  // refresh.
  advance(1.9);
  settle([] { return true; });
  EXPECT_EQ(server.graphHits("/me/friends"), 2);
  advance(0.1);
  // The third hit is the refresh, a single request since the new list has one page. Waiting for
  // the hit alone would be too early, as the answer must have arrived too.
  ASSERT_TRUE(settle([&] { return server.graphHits("/me/friends") == 3 && !p->dataSource()->expectingMoreGraphObjects(); }));
  EXPECT_FALSE(p->loader()->isResultFromCache());
  EXPECT_EQ(ids(*p->dataSource()->data()), (std::vector<std::string>{"4"}));  // the server's list replaced it

  // Not from the cache: no refresh follows.
  advance(5);
  settle([] { return true; });
  EXPECT_EQ(server.graphHits("/me/friends"), 3);

  // Nor after a list that failed.
  server.setTrouble("/me/friends", Trouble{.status = 500});
  // Passing false goes past the cache, so the load meets the server's error.
  load(*p, false);
  EXPECT_EQ(heard.errors.size(), 1u);
  EXPECT_FALSE(p->spinner()->isAnimating());
  advance(5);
  settle([] { return true; });
  // The fourth hit is the failed load itself; no fifth one follows, so an error doesn't start a
  // refresh.
  EXPECT_EQ(server.graphHits("/me/friends"), 4);
}

TEST_F(FriendPickerTest, PrefetchWithAPageLimitOfOneAndAForeignDescriptor) {
  serveFriends({kDozen[0], kDozen[1]}, 2);
  auto descriptor = PZFriendPickerCacheDescriptor::create("me", {"birthday"});
  // Set before the prefetch, since the limit is part of the request it sends.
  descriptor->setUsePageLimitOfOne();
  descriptor->prefetchAndCacheForSession(session);
  ASSERT_TRUE(settle([&] { return descriptor->hasCompletedFetch; }));
  // Once the fetch has completed, the descriptor no longer holds its loader.
  EXPECT_FALSE(descriptor->loader());
  auto calls = callsTo("/me/friends");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].query["limit"], "1");
  // The extra field is merged into the standard ones and sorted, which puts "birthday" first.
  EXPECT_EQ(calls[0].query["fields"], "birthday,first_name,id,last_name,middle_name,name,picture.width(100).height(100)");

  auto p = std::make_shared<PZFriendPickerViewController>();
  // A descriptor made by the place picker asks for other objects, so the friend picker must refuse
  // it with an exception and not load from it.
  auto place = PZPlacePickerViewController::cacheDescriptor({}, 0, std::nullopt, 0, {});
  try {
    p->configureUsingCachedDescriptor(*place);
    FAIL() << "a place descriptor was taken";
  } catch (const plat::Exception& e) {
    EXPECT_EQ(e.name(), "invalid.plaza.sdk:InvalidOperationException");
    EXPECT_STREQ(e.what(),
                 "PZFriendPickerViewController: An attempt was made to configure an instance with a cache descriptor "
                 "object that was not created by the PZFriendPickerViewController class");
  }
}

// One picker goes through all the stages, so each builds on the selection and filter left by the
// one before.
TEST_F(FriendPickerTest, SelectionFilterUsageEventAndAClosingSession) {
  serveFriends({kDozen[0], kDozen[1], kDozen[2], kDozen[3]}, 4);
  auto p = picker();
  load(*p);
  // A reference, not a copy: closing the session drops the data, so items is used only before that
  // point.
  const auto& items = *p->dataSource()->data();
  p->setSelection({items[0]});
  p->setSelection({items[2], items[1]});  // adds
  // The selection keeps the order of picking, not that of the table: 1 from the first call, then 3
  // and 2 from the second.
  EXPECT_EQ(ids(p->selection()), (std::vector<std::string>{"1", "3", "2"}));
  EXPECT_EQ(cellAt(*p, *p->dataSource()->indexPathForItem(items[2]))->accessoryType(),
            plat::TableViewCellAccessory::Checkmark);

  // A friend the filter now hides stays selected but is not reported.
  heard.hiddenIDs = {"3"};
  // The changed filter takes effect only when the view is updated.
  p->updateView();
  EXPECT_EQ(ids(p->selection()), (std::vector<std::string>{"1", "2"}));

  // Single selection: a tap moves it.
  p->clearSelection();
  // Cleared first, so that single selection starts from nothing. The filter still hides "3", which
  // is why the taps go to 1 and 4.
  p->setAllowsMultipleSelection(false);
  EXPECT_FALSE(p->selectionManager()->allowsMultipleSelection);
  for (const char* id : {"1", "4"}) {
    PZGraphObject::Ptr item;
    for (auto& i : items) {
      if (i->objectID().value().stringValue() == id) item = i;
    }
    const plat::CGRect row = p->tableView()->rectForRowAtIndexPath(*p->dataSource()->indexPathForItem(item));
    // The row is given in the table's content coordinates, so the scroll offset is taken off to
    // get the point in the window, whose origin the view shares.
    const double y = row.midY() - p->tableView()->contentOffset().y;
    window->touchDown({100, y});
    window->touchUp({100, y});
  }
  // The second tap replaces the first pick, leaving just 4.
  EXPECT_EQ(ids(p->selection()), (std::vector<std::string>{"4"}));
  EXPECT_EQ(heard.selectionChanges, 0);  // told a tenth of a second later
  advance(0.1);
  // The exact number of reports is left open, because several changes came before the delay ran
  // out.
  EXPECT_GE(heard.selectionChanges, 1);

  // The flag says whether the picker was cancelled. The first event is logged with one friend
  // picked, the second after clearing, hence the counts 1 and 0.
  p->logAppEvents(false);
  p->clearSelection();
  p->logAppEvents(true);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].eventName, "pz_friend_picker_usage");
  EXPECT_FALSE(events[0].valueToSum);
  EXPECT_EQ(events[0].parameters.find("pz_dialog_outcome")->stringValue(), "Completed");
  EXPECT_EQ(events[0].parameters.find("num_friends_picked")->integerValue(), 1);
  EXPECT_EQ(events[1].parameters.find("pz_dialog_outcome")->stringValue(), "Cancelled");
  EXPECT_EQ(events[1].parameters.find("num_friends_picked")->integerValue(), 0);
  EXPECT_EQ(events[0].session.lock(), session);

  // The session closes: the table empties and nothing stays selected.
  p->setSelection({items[0]});
  session->close();
  EXPECT_FALSE(p->dataSource()->data());
  EXPECT_TRUE(p->selectionManager()->selection().empty());
  // The table is laid out again before its rows are counted, so the counts reflect the emptied
  // data.
  p->tableView()->layoutIfNeeded();
  for (int64_t s = 0; s < p->tableView()->numberOfSections(); ++s) {
    EXPECT_EQ(p->tableView()->numberOfRowsInSection(s), 0) << s;
  }
  // No link to a further page is left that could continue the old list.
  EXPECT_FALSE(p->loader()->nextLink());
}

// Follows trackActiveSession through its changes: on by default, off once a session is given, on
// again after null.
TEST_F(FriendPickerTest, WithoutAnyOpenSessionNothingLoads) {
  serveFriends({kDozen[0]}, 1);
  // Built directly, since the fixture's picker() would give it a session.
  auto p = std::make_shared<PZFriendPickerViewController>();
  EXPECT_TRUE(p->trackActiveSession);
  p->loadData();
  EXPECT_FALSE(p->session());
  // Without an open session the load stops before a connection is made.
  EXPECT_FALSE(p->loader()->connection());
  // Given a session it stops following the active one; nil follows again.
  p->setSession(session);
  EXPECT_FALSE(p->trackActiveSession);
  EXPECT_EQ(p->loader()->session(), session);
  p->setSession(nullptr);
  EXPECT_TRUE(p->trackActiveSession);
  // The open active session is taken.
  PZSession::setActiveSession(session);
  p->loadData();
  EXPECT_EQ(p->session(), session);
  // Taking over the active session while loading doesn't count as being given one, so the picker
  // goes on following it.
  EXPECT_TRUE(p->trackActiveSession);
  ASSERT_TRUE(settle([&] { return !p->dataSource()->expectingMoreGraphObjects(); }));
  EXPECT_EQ(server.graphHits("/me/friends"), 1);
  // The active session is shared by the whole process and would otherwise carry over into later
  // tests.
  PZSession::resetActiveSessionForTesting();
}

// Loads all twelve friends with pictures into a presented picker, checks paging and the
// first-render log line, then writes an image of the view.
TEST_F(FriendPickerTest, PictureOfADozenFriends) {
  std::vector<Friend> dozen(std::begin(kDozen), std::end(kDozen));
  const plat::Color colors[] = {plat::Color::rgb255(214, 96, 77), plat::Color::rgb255(244, 165, 130),
                                plat::Color::rgb255(146, 197, 222), plat::Color::rgb255(67, 147, 195),
                                plat::Color::rgb255(90, 174, 97), plat::Color::rgb255(153, 112, 171)};
  for (size_t i = 0; i < dozen.size(); ++i) {
    // Every fourth friend (4, 8 and 12) has a picture URL but no image behind it, so the view also
    // shows rows whose picture can't be loaded. The six colours repeat after Hana's row is reached
    // in the list's order.
    if (i % 4 != 3) server.serveImage("/pic/" + std::string(dozen[i].id), pngOf(colors[i % 6]));
  }
  serveFriends(dozen, 5, true);
  auto root = std::make_shared<plat::UIViewController>();
  window->setRootViewController(root);
  // The first-render line is logged under this behaviour, so it has to be switched on before the
  // load.
  PZSettings::setLoggingBehavior(std::set<std::string>{PZLoggingBehaviorPerformanceCharacteristics});
  auto p = std::make_shared<PZFriendPickerViewController>();
  p->delegate = &heard;
  p->setSession(session);
  p->setTitle("Pick Friends");
  p->view()->setFrame({0, 0, 320, 480});
  p->presentModallyFromViewController(*root, false, nullptr);
  // Still takes effect after presenting, as nothing has been loaded yet.
  p->sortOrdering = PZFriendSortLastName;
  load(*p);
  // Twelve friends in pages of five make three requests.
  EXPECT_EQ(server.graphHits("/me/friends"), 3);  // mode 0: every page with the table there
  std::vector<std::string> renders;  // the first page only
  for (const std::string& line : log.lines()) {
    if (line.find("first render") != std::string::npos) renders.push_back(line);
  }
  // Three pages arrive but only one line is logged.
  ASSERT_EQ(renders.size(), 1u);
  // Finding the text at position 0 makes this a prefix check; the measured time in between varies
  // and isn't compared.
  EXPECT_EQ(renders[0].rfind("PZSDKLog: Friend Picker: first render ", 0), 0u) << renders[0];
  EXPECT_TRUE(renders[0].ends_with(" msec")) << renders[0];
  EXPECT_EQ(p->dataSource()->data()->size(), 12u);
  EXPECT_FALSE(p->tableView()->sectionIndexTitles().empty());
  EXPECT_EQ(p->tableView()->frame(), p->canvasView()->bounds());
  // Item 3 in the server's order is Carla, one of the friends without an image, so her row shows
  // the selection as well.
  p->setSelection({p->dataSource()->data()->at(3)});
  // The picture downloads must have ended first, or the snapshot would depend on how many were
  // done in time.
  ASSERT_TRUE(settle([&] { return p->dataSource()->pendingConnectionCount() == 0; }));
  p->tableView()->setContentOffset({0, 0});  // pages sorted in above kept the rows in sight still
  // Lays the rows out at the new offset before the snapshot is taken.
  p->view()->layoutIfNeeded();
  // The image is written for viewing and not compared with a stored one.
  plat::snapshotView(*p->view(), 2).writePNG(std::string(ZELVO_BINARY_DIR) + "/friend_picker.png");
  root->dismissViewController(false);
}

}  // namespace
