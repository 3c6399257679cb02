#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "discovery/AvahiServiceDiscovery.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Records travel through the client library's entry lists: entries keep
// their order and bytes, and what is no TXT record is refused.
TEST(AvahiServiceDiscovery, TXTRecordsCrossTheClientLibraryUnchanged) {
  const Bytes record = {3, 'a', '=', '1', 4, 'b', '=', 0xFF, 0, 1, 'c'};
  EXPECT_EQ(plat::AvahiServiceDiscovery::roundTripTXT(record), record);
  EXPECT_EQ(plat::AvahiServiceDiscovery::roundTripTXT({}), Bytes{});
  EXPECT_FALSE(plat::AvahiServiceDiscovery::roundTripTXT({5, 'a'}));
  EXPECT_EQ(plat::AvahiServiceDiscovery::wireType("linkbus"), "_linkbus._udp");
}

}  // namespace
