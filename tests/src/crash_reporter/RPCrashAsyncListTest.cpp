/*
 * Checks the order of a linked list after insertions and removals at its head, middle and tail,
 * and what becomes of a node removed while a read mark is held. Both tests run on a single thread,
 * so the second plays the reader itself by marking and unmarking by hand around the removal. Each
 * test ends by destroying its list.
 */
#include "crash_reporter/RPCrashAsyncList.h"

#include <gtest/gtest.h>

#include <vector>

using rpcrash::AsyncList;

namespace {

struct Pair {
  int a;
  long b;
};

template <typename T>
std::vector<int> firstsOf(AsyncList<T>& list) {
  std::vector<int> values;
  // The mark is held for the whole walk, until the values are returned.
  rpcrash::AsyncReadGuard guard(list);
  for (auto* node = list.first(); node != nullptr; node = AsyncList<T>::next(node)) values.push_back(node->value().a);
  return values;
}

}  // namespace

TEST(RPCrashAsyncListTest, AppendsPrependsAndRemovesAnywhere) {
  AsyncList<Pair> list;
  list.append({2, 20});
  list.append({3, 30});
  list.prepend({1, 10});
  list.append({4, 40});
  EXPECT_EQ(firstsOf(list), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(list.first()->value().b, 10);

  auto* second = AsyncList<Pair>::next(list.first());
  list.remove(second);
  EXPECT_EQ(firstsOf(list), (std::vector<int>{1, 3, 4}));
  list.remove(list.first());
  EXPECT_EQ(firstsOf(list), (std::vector<int>{3, 4}));
  // The tail: the next append must link after the new tail.
  list.remove(AsyncList<Pair>::next(list.first()));
  list.append({5, 50});
  EXPECT_EQ(firstsOf(list), (std::vector<int>{3, 5}));
  // Empties the list, so that the prepend and append below start again from no nodes and must
  // still give 6, 7.
  list.remove(list.first());
  list.remove(list.first());
  EXPECT_EQ(list.first(), nullptr);
  list.prepend({6, 60});
  list.append({7, 70});
  EXPECT_EQ(firstsOf(list), (std::vector<int>{6, 7}));
  list.destroy();
}

TEST(RPCrashAsyncListTest, ANodeRemovedUnderAReaderStaysValidAndIsReusedByTheNextAppend) {
  AsyncList<Pair> list;
  list.append({1, 10});
  list.append({2, 20});
  list.markReading();
  auto* held = list.first();
  list.remove(held);
  // The reader still standing on the removed node reads it and walks on.
  EXPECT_EQ(held->value().a, 1);
  ASSERT_NE(AsyncList<Pair>::next(held), nullptr);
  EXPECT_EQ(AsyncList<Pair>::next(held)->value().a, 2);
  list.unmarkReading();

  list.append({3, 30});
  // The list is now 2, 3, so the node after the first is the one just appended.
  auto* reused = AsyncList<Pair>::next(list.first());
  EXPECT_EQ(reused, held);
  EXPECT_EQ(reused->value().a, 3);
  EXPECT_EQ(firstsOf(list), (std::vector<int>{2, 3}));
  list.destroy();
}
