/*
 * Checks how a notification center matches, delivers and removes observers on a single thread. The
 * fixture gives each test its own center and a shared list of what was heard, and most handlers
 * come from a helper that appends to that list. Since post runs the handlers before it returns, a
 * test can compare the list right after posting. The later tests change registrations or post
 * again from inside a handler.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/NotificationCenter.h"

namespace {

using plat::Notification;
using plat::NotificationCenter;

// A fresh centre per test; the default one is the same class.
struct Centre : ::testing::Test {
  NotificationCenter center;
  std::vector<std::string> heard;
  // Builds a handler that notes who heard what, so "a1" hearing "one" adds "a1:one". It captures
  // the fixture by pointer and the label by copy.
  NotificationCenter::Handler record(std::string who) {
    return [this, who](const Notification& n) { heard.push_back(who + ":" + n.name); };
  }
};

TEST_F(Centre, DeliversByNameAndObjectFilterInRegistrationOrder) {
  // Only the addresses of these variables matter; they serve as identities for observers and
  // senders.
  int observer = 0, sender = 0, otherSender = 0;
  center.addObserver(&observer, record("any-object"), "kEvTunerListening");
  center.addObserver(&observer, record("from-sender"), "kEvTunerListening", &sender);
  center.addObserver(&observer, record("all-names"), "");
  auto token = center.addObserverForName("kEvTunerUseMic", &otherSender, record("block"));
  EXPECT_TRUE(token);

  struct Case {
    const char* name;
    const void* object;
    std::vector<std::string> expected;
  };
  // An object filter needs the same address, so a null or different object skips "from-sender".
  // The name ending in X shows that names match whole and not by prefix.
  const Case cases[] = {
      {"kEvTunerListening",
       &sender,
       {"any-object:kEvTunerListening", "from-sender:kEvTunerListening", "all-names:kEvTunerListening"}},
      {"kEvTunerListening", nullptr, {"any-object:kEvTunerListening", "all-names:kEvTunerListening"}},
      {"kEvTunerListening", &otherSender, {"any-object:kEvTunerListening", "all-names:kEvTunerListening"}},
      {"kEvTunerUseMic", &otherSender, {"all-names:kEvTunerUseMic", "block:kEvTunerUseMic"}},
      {"kEvTunerUseMic", &sender, {"all-names:kEvTunerUseMic"}},
      {"kEvTunerListeningX", nullptr, {"all-names:kEvTunerListeningX"}},
  };
  for (const auto& c : cases) {
    heard.clear();
    center.post(c.name, c.object);
    EXPECT_EQ(heard, c.expected) << c.name;
  }
}

TEST_F(Centre, CarriesNameObjectAndUserInfo) {
  int sender = 0;
  Notification got;
  // The handler copies the notification, so it can be examined after post has returned.
  center.addObserverForName("kEvA4Detecting", nullptr, [&](const Notification& n) { got = n; });
  plat::Value info;
  info.set("freq", 440.5);
  info.set("count", 3);
  center.post("kEvA4Detecting", &sender, info);
  EXPECT_EQ(got.name, "kEvA4Detecting");
  EXPECT_EQ(got.object, &sender);
  EXPECT_EQ(got.userInfo["freq"].realValue(), 440.5);
  EXPECT_EQ(got.userInfo["count"].integerValue(), 3);
}

TEST_F(Centre, RemovalByObserverByNameAndByToken) {
  int a = 0, b = 0, sender = 0;
  center.addObserver(&a, record("a1"), "one");
  center.addObserver(&a, record("a2"), "two");
  center.addObserver(&a, record("a3"), "two", &sender);
  center.addObserver(&b, record("b"), "one");
  auto token = center.addObserverForName("one", nullptr, record("t"));

  center.removeObserver(&a, "two", &sender);  // only the filtered registration
  center.post("two", &sender);
  // "a2" has the same observer and name but no object filter, so the narrower removal leaves it in
  // place.
  EXPECT_EQ(heard, (std::vector<std::string>{"a2:two"}));

  heard.clear();
  center.removeObserver(token);
  center.removeObserver(&b, "one");
  center.removeObserver(nullptr);  // no observer: touches no block registration
  center.post("one");
  // Removing "b" by observer and name leaves "a1", which shares the name under another observer.
  EXPECT_EQ(heard, (std::vector<std::string>{"a1:one"}));

  heard.clear();
  center.removeObserver(&a);  // all that remain
  center.post("one");
  center.post("two", &sender);
  EXPECT_TRUE(heard.empty());
}

TEST_F(Centre, RemovalDuringDeliveryTakesEffectAtOnce) {
  int first = 0, second = 0, third = 0;
  // Declared ahead of the handler that captures it by reference; it is assigned before the first
  // post, so the handler finds a valid token.
  NotificationCenter::Token selfToken;
  // The first handler removes the third; a handler removes itself; a handler
  // added during delivery waits for the next post.
  center.addObserver(
      &first,
      [&](const Notification& n) {
        heard.push_back("first");
        center.removeObserver(&third);
        center.addObserver(&second, record("late"), n.name);
      },
      "ev");
  selfToken = center.addObserverForName("ev", nullptr, [&](const Notification&) {
    heard.push_back("self");
    center.removeObserver(selfToken);
  });
  center.addObserver(&third, record("third"), "ev");

  center.post("ev");
  // "third" was registered when the post began, yet is skipped because "first" removed it before
  // its turn.
  EXPECT_EQ(heard, (std::vector<std::string>{"first", "self"}));
  heard.clear();
  center.post("ev");
  // "first" adds a second "late" during this post as well, but just the one from the earlier post
  // is heard. "self" is gone for good.
  EXPECT_EQ(heard, (std::vector<std::string>{"first", "late:ev"}));
}

TEST_F(Centre, HandlersMayPostFurtherNotifications) {
  int observer = 0;
  center.addObserver(
      &observer,
      [&](const Notification&) {
        heard.push_back("outer");
        // The nested post completes before this handler returns, so the center must allow being
        // entered again during delivery.
        center.post("inner");
      },
      "outer");
  center.addObserver(&observer, record("h"), "inner");
  center.post("outer");
  EXPECT_EQ(heard, (std::vector<std::string>{"outer", "h:inner"}));
  // The default center is one shared instance, so repeated calls give the same address.
  EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
}

}  // namespace
