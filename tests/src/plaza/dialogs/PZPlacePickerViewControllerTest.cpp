/*
 * Drives a place picker and its cache descriptor against a fake Graph server, then checks both
 * ends: the "/search" requests that went out and the rows, subtitles, spinner, delegate calls and
 * usage events that came of them. A test first registers an answer for "/search", then sets the
 * search on a picker, starts a load and waits until the server's call log and the picker's loader
 * agree that it is over. The call log and the delegate's counters run on through a whole test, so
 * expected numbers are totals unless a count was taken beforehand. Tests that go through the
 * throttled load move time on at the end until its timer stops, because the running timer keeps
 * the picker alive.
 */
#include "plaza/dialogs/PZPlacePickerViewController.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/Exception.h"
#include "foundation/Json.h"
#include "foundation/Timer.h"
#include "plaza/core/PZAppEvents.h"
#include "plaza/core/PZRequest.h"
#include "plaza/dialogs/PZFriendPickerViewController.h"
#include "plaza/dialogs/PZGraphObjectTableCell.h"
#include "support/PickerFixture.h"
#include "ui/UIActivityIndicatorView.h"
#include "ui/ViewRenderer.h"

namespace {

using testsupport::GraphFixture;
using testsupport::Reply;

// A null category and a negative count leave their keys out altogether, which is how a place
// without them looks to the picker. A count of 0 is still written.
plat::Value place(const std::string& id, const std::string& name, const char* category, int64_t wereHere) {
  plat::Value::Dictionary d{{"id", plat::Value(id)}, {"name", plat::Value(name)}};
  if (category) d["category"] = plat::Value(category);
  if (wereHere >= 0) d["were_here_count"] = plat::Value(wereHere);
  return plat::Value(std::move(d));
}

// Stands in for the app's delegate. Errors are kept as codes in order of arrival, so one
// comparison shows both which came and that no others did.
struct PlacePickerEvents : PZPlacePickerDelegate {
  int selectionChanges = 0, dataChanges = 0;
  void placePickerViewControllerSelectionDidChange(PZPlacePickerViewController&) override { ++selectionChanges; }
  void placePickerViewControllerDataDidChange(PZPlacePickerViewController&) override { ++dataChanges; }
  void placePickerViewControllerHandleError(PZPlacePickerViewController&, const plat::Error& e) override {
    errors.push_back(e.code());
  }
  std::vector<int64_t> errors;
};

class PlacePickerTest : public plazatest::PickerFixture {
 protected:
  // Every search answers with one place named after its "q".
  void answerByText() {
    // The text comes back inside the id, so a test can tell which search filled the table: "cafe"
    // gives "p-cafe", and a request without "q" gives "p-all".
    server.handleGraph("/search", [](const testsupport::GraphCall& call) {
      auto q = call.query.find("q");
      plat::Value::Array page{place("p-" + (q == call.query.end() ? std::string("all") : q->second), "Somewhere",
                                    "bar", 3)};
      return Reply(200, plat::toJson(plat::Value(plat::Value::Dictionary{{"data", plat::Value(std::move(page))}})),
                   "application/json");
    });
  }
  // The view sits at the window's origin, which lets a test use a row's rectangle directly as
  // window coordinates for touches. Every picker made here reports to the same `heard`.
  std::shared_ptr<PZPlacePickerViewController> picker() {
    auto p = std::make_shared<PZPlacePickerViewController>();
    p->delegate = &heard;
    p->setSession(session);
    p->view()->setFrame({0, 0, 320, 480});
    window->addSubview(p->view());
    return p;
  }
  // A request with no "q" is listed as "(none)", which keeps it apart from one that sent an empty
  // "q".
  std::vector<std::string> searchedTexts() const {
    std::vector<std::string> out;
    for (auto& call : callsTo("/search")) out.push_back(call.query.count("q") ? call.query.at("q") : "(none)");
    return out;
  }
  // Waits until the server saw `n` searches and the picker handled the last.
  void settleSearches(PZPlacePickerViewController& p, size_t n) {
    // Both halves are needed: the server logs a call before the picker has handled the reply, and
    // an idle loader alone could mean that the search has not begun. `n` is the total for the test
    // and must match exactly, so one search too many fails as well. A failed assertion leaves only
    // this helper; the calling test goes on.
    ASSERT_TRUE(settle([&] { return callsTo("/search").size() == n && !p.loader()->connection(); }))
        << callsTo("/search").size();
  }

  PlacePickerEvents heard;
};

// The throttle acts at both ends of its 2 second period: the first call searches at once, later
// calls only mark the text as changed, and the tick sends one search for whatever the text is by
// then. So "ca" is never sent, as "caf" has replaced it before t = 2.
TEST_F(PlacePickerTest, ThreeCallsHalfASecondApartMakeTwoSearches) {
  answerByText();
  auto p = picker();
  p->searchText = "c";
  p->loadData();  // t = 0: at once, and the throttle starts
  ASSERT_TRUE(p->searchTextChangedTimer());
  EXPECT_EQ(p->searchTextChangedTimer()->timeInterval(), 2.0);
  EXPECT_TRUE(p->searchTextChangedTimer()->repeats());
  settleSearches(*p, 1);
  advance(0.5);
  p->searchText = "ca";
  p->loadData();  // t = 0.5: waits for the tick
  advance(0.5);
  p->searchText = "caf";
  p->loadData();  // t = 1.0
  EXPECT_TRUE(p->hasSearchTextChangedSinceLastQuery());
  settle([] { return true; });
  EXPECT_EQ(searchedTexts(), (std::vector<std::string>{"c"}));
  advance(1.0);  // t = 2: the first tick searches for the latest text
  settleSearches(*p, 2);
  EXPECT_EQ(searchedTexts(), (std::vector<std::string>{"c", "caf"}));
  EXPECT_FALSE(p->hasSearchTextChangedSinceLastQuery());
  // The first tick had a search to make, so the timer runs for another period; it stops only at a
  // tick that finds nothing new.
  ASSERT_TRUE(p->searchTextChangedTimer());
  advance(2.0);  // t = 4: nothing asked since, so the throttle stops
  EXPECT_FALSE(p->searchTextChangedTimer());
  EXPECT_EQ(callsTo("/search").size(), 2u);
  // Idle again: the next call searches at once.
  p->searchText = "cafe";
  p->loadData();
  settleSearches(*p, 3);
  EXPECT_EQ(searchedTexts().back(), "cafe");
  EXPECT_EQ(p->dataSource()->data()->at(0)->objectID().value().stringValue(), "p-cafe");
  advance(2.0);  // let the timer stop, which lets the picker go
  EXPECT_FALSE(p->searchTextChangedTimer());
}

TEST_F(PlacePickerTest, TheSearchRequestAndTheDescriptorsDefaults) {
  struct Case {
    const char* name;
    // No text and an empty text must give the same request, one without "q".
    std::optional<std::string> text;
    PZLocationCoordinate2D at;
    int64_t radius, limit;
    // Need not be the whole query: only the listed keys are compared, plus whether "q" is there.
    std::map<std::string, std::string> expected;  // "q" absent when not listed
  };
  answerByText();
  const std::string fields = "category,id,location,name,picture.width(100).height(100),were_here_count";
  // The centre is sent with six decimals, first coordinate first, so 52.52 becomes "52.520000". A
  // coordinate of {0, 0} is sent like any other and does not count as unset.
  const Case cases[] = {
      {"no text", std::nullopt, {52.52, 13.405}, 500, 20,
       {{"type", "place"}, {"center", "52.520000,13.405000"}, {"distance", "500"}, {"limit", "20"}}},
      {"empty text", std::string(), {-33.8688, 151.2093}, 1000, 100,
       {{"center", "-33.868800,151.209300"}, {"distance", "1000"}, {"limit", "100"}}},
      {"text", std::string("coffee & cake"), {0, 0}, 1, 1,
       {{"q", "coffee & cake"}, {"center", "0.000000,0.000000"}, {"distance", "1"}, {"limit", "1"}}},
  };
  for (const Case& c : cases) {
    auto p = picker();
    p->searchText = c.text;
    p->locationCoordinate = c.at;
    p->radiusInMeters = c.radius;
    p->resultsLimit = c.limit;
    // The log still holds the searches of earlier cases, so the wait is for one more than there
    // were.
    const size_t before = callsTo("/search").size();
    // Goes round the throttle of loadData(), so each case searches straight away whatever came
    // before it.
    p->loadDataPostThrottleSkippingRoundTripIfCached(false);
    settleSearches(*p, before + 1);
    // A copy that can be changed, because operator[] below adds a missing key as an empty string.
    // For a case that lists no "q" the loop never touches that key, so the count after it still
    // shows whether it was sent.
    testsupport::GraphCall call = callsTo("/search").back();
    for (const auto& [key, value] : c.expected) EXPECT_EQ(call.query[key], value) << c.name << " " << key;
    EXPECT_EQ(call.query.count("q"), c.expected.count("q")) << c.name;
    EXPECT_EQ(call.query["fields"], fields) << c.name;
  }

  // A descriptor made with radius 0 and limit 0 searches with 1000 and 100,
  // and a picker configured from it searches the same.
  auto descriptor = PZPlacePickerViewController::cacheDescriptor({1.5, 2.5}, 0, std::string("tea"), 0, {"phone"});
  EXPECT_EQ(descriptor->radiusInMeters(), 1000);
  EXPECT_EQ(descriptor->resultsLimit(), 100);
  descriptor->prefetchAndCacheForSession(session);
  ASSERT_TRUE(settle([&] { return descriptor->hasCompletedFetch; }));
  testsupport::GraphCall prefetched = callsTo("/search").back();
  EXPECT_EQ(prefetched.query["distance"], "1000");
  EXPECT_EQ(prefetched.query["limit"], "100");
  EXPECT_EQ(prefetched.query["center"], "1.500000,2.500000");
  // The extra field joins the six standard ones in sorted order, which puts "phone" between "name"
  // and "picture".
  EXPECT_EQ(prefetched.query["fields"], "category,id,location,name,phone,picture.width(100).height(100),were_here_count");

  auto p = picker();
  p->configureUsingCachedDescriptor(*descriptor);
  EXPECT_EQ(p->radiusInMeters, 1000);
  EXPECT_EQ(p->searchText, "tea");
  // Only the extra field is carried over; the standard ones are added when the request is built.
  EXPECT_EQ(p->fieldsForRequest, (std::set<std::string>{"phone"}));
  // A descriptor of another picker's kind is refused with an exception.
  EXPECT_THROW(p->configureUsingCachedDescriptor(*PZFriendPickerViewController::cacheDescriptor()), plat::Exception);
}

// The prefetch ends with its first page (places in it or not), lets go of
// its loader and of itself, and the picker then starts from that page.
TEST_F(PlacePickerTest, TheDescriptorFinishesAfterItsFirstPageAndThePickerPagesOnDemand) {
  GraphFixture fixture;
  fixture.path = "/search";
  fixture.params = {{"q", "pizza"}};
  fixture.pages = std::vector<plat::Value>{};
  // Page 0 gets ids 0 to 11 and page 1 ids 100 to 111, 12 places each, so no id occurs twice.
  for (int page = 0; page < 2; ++page) {
    plat::Value::Array items;
    for (int i = 0; i < 12; ++i) {
      items.push_back(place(std::to_string(page * 100 + i), "Pizza " + std::to_string(page * 100 + i), "pizza place", i));
    }
    fixture.pages->push_back(plat::Value(std::move(items)));
  }
  server.addGraphFixture(std::move(fixture));

  auto descriptor = PZPlacePickerViewController::cacheDescriptor({}, 0, std::string("pizza"), 0, {});
  std::weak_ptr<PZPlacePickerCacheDescriptor> weak = descriptor;
  descriptor->prefetchAndCacheForSession(session);
  ASSERT_TRUE(descriptor->loader());
  // Read only in the failure message, which is built when the wait ran out with the descriptor
  // still alive; once it has expired, this pointer must not be followed.
  PZPlacePickerCacheDescriptor* fetching = descriptor.get();
  // Gives up the test's only owning reference in mid-fetch. The descriptor has to stay alive by
  // itself until its page is in, and then go.
  descriptor.reset();
  ASSERT_FALSE(weak.expired());
  ASSERT_TRUE(settle([&] { return weak.expired(); })) << "hasCompletedFetch " << fetching->hasCompletedFetch;
  EXPECT_EQ(callsTo("/search").size(), 1u);  // no second page without a table asking
  plazatest::drain(cache());

  // The picker: the cached first page at once, without a round trip.
  auto p = picker();
  // This is a new descriptor that never fetched anything. The cached page is found because the
  // same arguments make the same request, not through the descriptor that did the prefetch.
  p->configureUsingCachedDescriptor(*PZPlacePickerViewController::cacheDescriptor({}, 0, std::string("pizza"), 0, {}));
  p->loadData();
  ASSERT_TRUE(settle([&] { return p->dataSource()->hasGraphObjects() && !p->loader()->connection(); }));
  EXPECT_EQ(callsTo("/search").size(), 1u);
  EXPECT_EQ(p->dataSource()->data()->size(), 12u);
  EXPECT_TRUE(p->dataSource()->expectingMoreGraphObjects());
  // Scrolling to the spinning row asks for the next page; the list then
  // completes, and came partly from the cache: searched again at once.
  auto& t = *p->tableView();
  t.setContentOffset({0, t.contentSize().height - t.bounds().height()});
  t.layoutIfNeeded();
  // The three calls are the prefetch, the second page, and the fresh search for the first page
  // that replaces the cached list. That is why 12 rows remain and not 24.
  ASSERT_TRUE(settle([&] { return callsTo("/search").size() == 3 && !p->loader()->connection(); }));
  EXPECT_FALSE(p->loader()->isResultFromCache());
  EXPECT_EQ(p->dataSource()->data()->size(), 12u);  // the refreshed first page
  advance(2.0);
}

TEST_F(PlacePickerTest, SubtitlesInEnglish) {
  auto p = std::make_shared<PZPlacePickerViewController>();
  struct Case {
    const char* category;
    int64_t wereHere;  // -1: none
    const char* subtitle;
  };
  // Each word of the category gets one capital and the rest in lower case, so "BAKERY" becomes
  // "Bakery", and the count is grouped in thousands. The bullet appears only between two parts;
  // with neither part the subtitle is empty.
  const Case cases[] = {
      {"coffee shop", 12345, "Coffee Shop \u2022 12,345 were here"},
      {"BAKERY", -1, "Bakery"},
      {nullptr, 1234567, "1,234,567 were here"},
      {nullptr, -1, ""},
  };
  for (const Case& c : cases) {
    auto item = std::make_shared<PZGraphObject>(place("1", "x", c.category, c.wereHere).dictionaryValue());
    EXPECT_EQ(p->graphObjectTableDataSourceSubtitleOfItem(*p->dataSource(), item), c.subtitle);
  }
}

TEST_F(PlacePickerTest, OneChoiceTheUsageEventAndTheSpinnerOnlyOverAnEmptyTable) {
  answerByText();
  auto p = picker();
  p->searchText = "a";
  p->loadDataPostThrottleSkippingRoundTripIfCached(false);
  EXPECT_TRUE(p->spinner()->isAnimating());  // nothing shown yet
  settleSearches(*p, 1);
  EXPECT_FALSE(p->spinner()->isAnimating());
  p->searchText = "b";
  p->loadDataPostThrottleSkippingRoundTripIfCached(false);
  EXPECT_FALSE(p->spinner()->isAnimating());  // results show meanwhile
  settleSearches(*p, 2);

  // Passing true reports "Cancelled" and false "Completed". This call comes before any row is
  // touched, so it counts 0 places; the later one counts 1.
  p->logAppEvents(true);
  auto item = p->dataSource()->data()->at(0);
  auto other = std::make_shared<PZGraphObject>(place("p-x", "Elsewhere", nullptr, -1).dictionaryValue());
  // Adds a second row without a search, so that there is another place to choose. The table has to
  // be updated before the row's rectangle is asked for.
  p->dataSource()->appendGraphObjects(PZGraphObjectTableDataSource::Items{other});
  p->updateView();
  for (const auto& chosen : {item, other}) {
    const plat::CGRect row = p->tableView()->rectForRowAtIndexPath(*p->dataSource()->indexPathForItem(chosen));
    window->touchDown({100, row.midY()});
    window->touchUp({100, row.midY()});
  }
  EXPECT_EQ(p->selection(), other);  // the second replaced the first
  EXPECT_EQ(p->selectionManager()->selection().size(), 1u);
  advance(0.1);
  // Asks for at least one notice; how many the two touches cause is left open.
  EXPECT_GE(heard.selectionChanges, 1);
  p->logAppEvents(false);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].eventName, "pz_place_picker_usage");
  EXPECT_EQ(events[0].parameters.find("pz_dialog_outcome")->stringValue(), "Cancelled");
  EXPECT_EQ(events[0].parameters.find("num_places_picked")->integerValue(), 0);
  EXPECT_EQ(events[1].parameters.find("pz_dialog_outcome")->stringValue(), "Completed");
  EXPECT_EQ(events[1].parameters.find("num_places_picked")->integerValue(), 1);

  // A failed search: the delegate hears the error, then the list ends.
  server.setTrouble("/search", testsupport::Trouble{.status = 500});
  // The table must be empty again, as the spinner shows only when there are no results to look at.
  p->clearSelection();
  p->dataSource()->clearGraphObjects();
  p->updateView();
  // Taken after the clearing, so that only a change reported from here on ends the wait.
  const int before = heard.dataChanges;
  p->loadDataPostThrottleSkippingRoundTripIfCached(false);
  EXPECT_TRUE(p->spinner()->isAnimating());
  ASSERT_TRUE(settle([&] { return heard.dataChanges > before; }));
  // The list covers the whole test, so this also shows that the two earlier searches reported no
  // error.
  EXPECT_EQ(heard.errors, (std::vector<int64_t>{5}));
  EXPECT_FALSE(p->spinner()->isAnimating());
  EXPECT_FALSE(p->dataSource()->expectingMoreGraphObjects());
}

TEST_F(PlacePickerTest, PictureWithSubtitles) {
  const std::pair<const char*, int64_t> shown[] = {
      {"coffee shop", 12345}, {"bakery", 87}, {"public park", 240310}, {"book store", 1999}, {"museum", 5},
  };
  const char* names[] = {"Corner Coffee", "Crumb & Co.", "Riverside Park", "Dog-Eared Books", "City Museum"};
  // The handler refers to `shown` and `names` in this test's frame, so its searches have to be
  // answered before the test returns.
  server.handleGraph("/search", [&](const testsupport::GraphCall&) {
    plat::Value::Array page;
    for (size_t i = 0; i < std::size(shown); ++i) page.push_back(place(std::to_string(i), names[i], shown[i].first, shown[i].second));
    return Reply(200, plat::toJson(plat::Value(plat::Value::Dictionary{{"data", plat::Value(std::move(page))}})),
                 "application/json");
  });
  auto root = std::make_shared<plat::UIViewController>();
  window->setRootViewController(root);
  auto p = std::make_shared<PZPlacePickerViewController>();
  p->setSession(session);
  p->setTitle("Nearby");
  p->view()->setFrame({0, 0, 320, 480});
  p->presentModallyFromViewController(*root, false, nullptr);
  p->loadData();
  ASSERT_TRUE(settle([&] { return !p->dataSource()->expectingMoreGraphObjects(); }));
  p->view()->layoutIfNeeded();
  auto cell = std::static_pointer_cast<PZGraphObjectTableCell>(p->tableView()->cellForRowAtIndexPath({0, 0}));
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->subtitle(), "Coffee Shop \u2022 12,345 were here");
  // Written to the build directory to be looked at; nothing here compares it with a reference.
  plat::snapshotView(*p->view(), 2).writePNG(std::string(ZELVO_BINARY_DIR) + "/place_picker.png");
  root->dismissViewController(false);
  advance(2.0);  // the throttle stops
}

}  // namespace
