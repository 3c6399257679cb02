#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "analytics/orivo/OrivoAgentStickyUDID.h"
#include "support/StickyUDIDFixture.h"

namespace {

class StickyUDIDConcurrency : public oriotest::StickyUDIDFixture {};

// The main thread and the client's queues all read the value; opting out
// clears it while they do. Every read sees the identifier or the zeros.
TEST_F(StickyUDIDConcurrency, ReadersAndAnOptOutShareTheCachedValue) {
  const std::string zeros(40, '0');
  std::vector<std::string> first(6);
  std::vector<char> consistent(6, true);  // not vector<bool>: each thread writes its own byte
  std::vector<std::thread> readers;
  for (size_t t = 0; t < first.size(); ++t) {
    readers.emplace_back([&, t] {
      first[t] = OrivoAgentStickyUDID::value();
      for (int i = 0; i < 200; ++i) {
        const std::string value = OrivoAgentStickyUDID::value();
        if (value != first[t] && value != zeros) consistent[t] = false;
      }
    });
  }
  OrivoAgentStickyUDID::setOptOut(true);
  for (std::thread& reader : readers) reader.join();
  // Before the opt-out a reader saw the one stored identifier, after it the zeros.
  const std::string stored = localRecord()["StickyUDID"].stringValue();
  ASSERT_EQ(stored.size(), 40u);
  for (size_t t = 0; t < first.size(); ++t) {
    EXPECT_TRUE(consistent[t]) << t;
    EXPECT_TRUE(first[t] == stored || first[t] == zeros) << t << ": " << first[t];
  }
  EXPECT_EQ(OrivoAgentStickyUDID::value(), zeros);
}

}  // namespace
