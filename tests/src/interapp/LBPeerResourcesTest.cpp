// Pictures between apps: the request and segment messages, the host's
// answers, the loader on the virtual clock, the manager's caches and the
// compiled-in pictures.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <string>

#include "foundation/Bundle.h"
#include "foundation/Home.h"
#include "foundation/RunLoop.h"
#include "graphics/GraphicsContext.h"
#include "interapp/LBEmbeddedImages.h"
#include "interapp/LBPeer.h"
#include "interapp/LBPeerResourceHost.h"
#include "interapp/LBPeerResourceLoader.h"
#include "interapp/LBPeerResourceManager.h"
#include "interapp/LBResourceMessages.h"
#include "interapp/databus/DBRegistry.h"
#include "support/DBTestSupport.h"
#include "sys/HostTime.h"
#include "sys/Network.h"
#include "sys/Random.h"
#include "testsupport/RunLoopWait.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestImages.h"
#include "ui/UIScreen.h"

namespace {

using dbtest::Bytes;

// Builds by hand the segment message a host would send, taking count and index as given, so that
// tests can write messages that disagree or lie. The fixed part begins at byte 3 with its own
// length, 9, so the payload starts at 3 + 9 = 12. The payload length has two bytes, so a payload
// must stay below 65,536 bytes.
Bytes segment(uint32_t number, uint8_t count, uint8_t index, const Bytes& payload) {
  Bytes message{1,
                3,
                3,
                9,
                uint8_t(number),
                uint8_t(number >> 8),
                uint8_t(number >> 16),
                uint8_t(number >> 24),
                count,
                index,
                uint8_t(payload.size()),
                uint8_t(payload.size() >> 8)};
  message.insert(message.end(), payload.begin(), payload.end());
  return message;
}

TEST(LBResourceMessages, RequestsAndNotFoundAreTheFixedBytes) {
  // The number travels low byte first: 0x01020304 becomes 4, 3, 2, 1 after the four leading bytes.
  EXPECT_EQ(LBResourceRequestMessage(0x01020304), (Bytes{1, 3, 2, 5, 4, 3, 2, 1}));
  EXPECT_EQ(LBReadResourceRequest(LBResourceRequestMessage(0xA1B2C3D4)), 0xA1B2C3D4u);
  // Seven bytes lack the top byte of the number; in the next line the third byte says segment, not
  // request. Both are refused instead of being read as some number.
  EXPECT_FALSE(LBReadResourceRequest(Bytes{1, 3, 2, 5, 4, 3, 2}));
  EXPECT_FALSE(LBReadResourceRequest(Bytes{1, 3, 3, 5, 4, 3, 2, 1}));
  // "Not found" has no type of its own: it is a segment message with a count, an index and a
  // payload length of zero, so readers must look at the count before they store anything.
  EXPECT_EQ(LBResourceNotFoundMessage(7), (Bytes{1, 3, 3, 9, 7, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(LBResourceMessages, DataIsCutToThePeersPacketSize) {
  const Bytes data = dbtest::pattern(3000, 9);
  // The packet size covers the 12 header bytes too: 1492 - 12 leaves 1480 of payload, and 3000
  // bytes become 1480 + 1480 + 40.
  const auto messages = LBResourceSegmentMessages(5, data, 1492);
  ASSERT_TRUE(messages);
  ASSERT_EQ(messages->size(), 3u);
  Bytes joined;
  const size_t lengths[] = {1480, 1480, 40};
  for (uint8_t i = 0; i < 3; ++i) {
    LBResourceSegment read;
    ASSERT_EQ(LBReadResourceSegment((*messages)[i], &read), LBSegmentRead::Segment);
    EXPECT_EQ((*messages)[i].size(), 12 + lengths[i]);
    EXPECT_EQ(read.resourceID, 5u);
    EXPECT_EQ(read.count, 3);
    EXPECT_EQ(read.index, i);
    EXPECT_EQ(read.payload.size(), lengths[i]);
    joined.insert(joined.end(), read.payload.begin(), read.payload.end());
  }
  EXPECT_EQ(joined, data);
  // Empty data gives an empty list, which is not the same as the missing list given for data that
  // cannot be cut.
  EXPECT_EQ(LBResourceSegmentMessages(5, {}, 1492)->size(), 0u);
  // 255 segments fit the count byte, 256 do not.
  EXPECT_EQ(LBResourceSegmentMessages(5, Bytes(255 * 1480), 1492)->size(), 255u);
  // One byte more than 255 x 1480 = 377,400 would need a 256th segment.
  EXPECT_FALSE(LBResourceSegmentMessages(5, Bytes(255 * 1480 + 1), 1492));
  // A packet of 12 bytes is used up by the header, so no payload could travel in it.
  EXPECT_FALSE(LBResourceSegmentMessages(5, data, 12));
}

TEST(LBResourceMessages, SegmentsAreReadWithinTheirBytes) {
  struct Case {
    const char* what;
    Bytes message;
    LBSegmentRead expected;
  };
  // The reader has to find the payload by the fixed part's stated length. With 10 in byte 3 it
  // starts at 3 + 10 = 13, which skips the payload byte 1, and the appended 4 keeps three bytes
  // behind that point.
  Bytes longer = segment(1, 1, 0, {1, 2, 3});
  longer[3] = 10;  // a longer fixed part from a newer writer: the payload starts one later
  longer.push_back(4);
  // NotASegment is for messages that are too short or of another type; Invalid is for segments
  // whose own lengths contradict the bytes present. For example, a stated payload of 4 with 3
  // bytes left is Invalid, and so is a fixed part of 2, which would put the payload at byte 5,
  // inside the number.
  const Case cases[] = {
      {"whole", segment(1, 2, 1, {1, 2, 3}), LBSegmentRead::Segment},
      {"not found", LBResourceNotFoundMessage(1), LBSegmentRead::Segment},
      {"short", Bytes{1, 3, 3, 9, 1, 0, 0, 0, 1, 0, 0}, LBSegmentRead::NotASegment},
      {"another type", Bytes{1, 3, 0, 9, 1, 0, 0, 0, 1, 0, 0, 0}, LBSegmentRead::NotASegment},
      {"payload past the end", Bytes{1, 3, 3, 9, 1, 0, 0, 0, 1, 0, 4, 0, 1, 2, 3}, LBSegmentRead::Invalid},
      {"fixed part over the fields", Bytes{1, 3, 3, 2, 1, 0, 0, 0, 1, 0, 0, 0}, LBSegmentRead::Invalid},
      {"body offset past the end", Bytes{1, 250, 3, 9, 1, 0, 0, 0, 1, 0, 0, 0}, LBSegmentRead::Invalid},
      {"newer header", longer, LBSegmentRead::Segment},
  };
  for (const auto& c : cases) {
    LBResourceSegment read;
    EXPECT_EQ(LBReadResourceSegment(c.message, &read), c.expected) << c.what;
  }
  LBResourceSegment read;
  ASSERT_EQ(LBReadResourceSegment(longer, &read), LBSegmentRead::Segment);
  // The length field still says three, so the payload is bytes 13 to 15: 2, 3 and 4.
  EXPECT_EQ(Bytes(read.payload.begin(), read.payload.end()), (Bytes{2, 3, 4}));
}

// Two endpoints in this process: the loader's ("here") and the app it asks
// ("there"), which collects the requests.
class LBPeerResourceTest : public ::testing::Test {
 protected:
  // One side of the exchange: an endpoint, the registry of the peers it knows, and a collector of
  // the messages that reach it.
  struct Station {
    explicit Station(const std::string& name) : endpoint(DBLocalEndpoint::create(name)) {
      registry = std::make_shared<DBRegistry>(endpoint.get());
      endpoint->setRegistry(registry);
      endpoint->addDelegate(&collector);
    }
    // The collector is the member destroyed first, so the endpoint has to drop it here, before it
    // could deliver to a dead object.
    ~Station() {
      endpoint->removeDelegate(&collector);
      endpoint->setRegistry(nullptr);
    }
    // The order of these members matters: the registry was given a bare pointer to the endpoint,
    // and members go in reverse order, so the station lets go of its registry before the endpoint
    // dies.
    std::unique_ptr<DBLocalEndpoint> endpoint;
    std::shared_ptr<DBRegistry> registry;
    dbtest::Collector collector;
  };

  void SetUp() override {
    here = std::make_unique<Station>(dbtest::uniqueName("here"));
    there = std::make_unique<Station>(dbtest::uniqueName("there"));
    // Each side enters the other in its registry. The peer made on the next line is the one
    // loaders ask; the record made here is the way back, which a later test looks up to send
    // segments from "there".
    ASSERT_TRUE(there->registry->addResolvedService(dbtest::service(here->endpoint->name(), "127.0.0.1", 1)));
    dbPeer = here->registry->addResolvedService(dbtest::service(there->endpoint->name(), "127.0.0.1", 1));
    ASSERT_TRUE(dbPeer);
    peer = LBPeer::peerWithDBPeer(dbPeer);
    // With virtual time, runFor carries the loader's timers forward, so a test can go through
    // eleven seconds at once and check the end time to a microsecond.
    plat::Clock::useVirtualTime();
  }
  void TearDown() override {
    // A running load keeps itself alive and its block writes to this fixture, so it must be
    // cancelled before the fixture goes. Tests that start no load, or have let go of it, leave the
    // pointer null.
    if (loader) loader->cancel();
    plat::Clock::useRealTime();
  }

  // Starts the load under test and records how it ends. Neither the call count nor the result is
  // cleared here, so a test that starts several loads in turn has to reset them itself.
  void startLoader(uint32_t number) {
    loader = LBPeerResourceLoader::create(peer, number, here->endpoint.get(),
                                          [this](std::optional<Bytes> data, std::optional<plat::Error> error) {
                                            ++calls;
                                            result = data;
                                            failure = error;
                                            endedAt = plat::hostTimeSeconds();
                                          });
    // Taken before the start, so that the time to the end includes the whole load.
    startedAt = plat::hostTimeSeconds();
    loader->start();
  }
  // Hands a message straight to the loader on the test's thread, as if it had come from the peer
  // asked. Order and repeats are thus exactly those of the test; the outcome still goes through
  // the main run loop, so settle() has to follow before the results are checked.
  void deliver(const Bytes& message) { loader->endpoint(*here->endpoint, message, *dbPeer); }
  // Runs what the receive path handed to the main run loop.
  void settle() {
    // Each turn does its work in the condition; the loop stops at the first turn that found
    // nothing to do.
    while (plat::RunLoop::main().runOnce(0)) {
    }
  }
  // Counts the requests that reached "there" since SetUp, not since the last call. It waits for
  // atLeast messages but returns all it finds, so comparing the result with the same number
  // catches too few requests as well as extra ones already there.
  size_t requestsSeen(size_t atLeast) {
    there->collector.waitFor(atLeast);
    size_t requests = 0;
    for (const auto& message : there->collector.messages())
      if (LBReadResourceRequest(message.data)) ++requests;
    return requests;
  }

  // Members go in reverse order: the fixture lets go of its loader before the stations whose
  // endpoint that loader was given, and the home directory goes last.
  dbtest::HomeFixture home;
  std::unique_ptr<Station> here, there;
  std::shared_ptr<DBPeer> dbPeer;
  std::shared_ptr<LBPeer> peer;
  std::shared_ptr<LBPeerResourceLoader> loader;
  int calls = 0;
  std::optional<Bytes> result;
  std::optional<plat::Error> failure;
  double startedAt = 0, endedAt = 0;
};

TEST_F(LBPeerResourceTest, SilenceBringsARequestEachSecondAndTimesOutAfterEleven) {
  dbtest::LogCapture log;
  startLoader(1);
  // The first request goes out at the start, without waiting for the timer.
  EXPECT_EQ(requestsSeen(1), 1u);
  // Seconds 1 to 10 each add one request, eleven with the first. The eleventh tick ends the load
  // instead of asking again, which is why the count stays at 11 below.
  for (size_t second = 1; second <= 10; ++second) {
    plat::RunLoop::main().runFor(1.0);
    EXPECT_EQ(requestsSeen(second + 1), second + 1) << second << " s";
  }
  EXPECT_EQ(calls, 0);
  plat::RunLoop::main().runFor(1.0);
  ASSERT_EQ(calls, 1);
  EXPECT_NEAR(endedAt - startedAt, 11.0, 1e-6);
  EXPECT_FALSE(result);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->domain(), LBPeerResourceLoaderErrorDomain);
  EXPECT_EQ(failure->code(), 0);
  EXPECT_EQ(failure->localizedDescription(), "Timed out");
  EXPECT_EQ(log.countContaining("Timed out getting resource <1> from"), 1u);
  // Five more seconds show that the timer stopped with the load: no further request and no second
  // call of the block.
  plat::RunLoop::main().runFor(5.0);
  EXPECT_EQ(requestsSeen(11), 11u);
  EXPECT_EQ(calls, 1);
}

TEST_F(LBPeerResourceTest, AGapIsAskedForOnceAndTheSegmentsJoinInOrder) {
  startLoader(9);
  const Bytes a = dbtest::pattern(5, 1), b = dbtest::pattern(6, 2), c = dbtest::pattern(7, 3);
  deliver(segment(9, 3, 0, a));
  // Segment 2 arriving while 1 is missing shows the gap, so the loader asks again without waiting
  // for the next second.
  deliver(segment(9, 3, 2, c));
  EXPECT_EQ(requestsSeen(2), 2u);  // the gap at 1 is asked for at once
  deliver(segment(9, 3, 2, c));    // a repeat changes nothing
  deliver(segment(9, 3, 1, b));
  settle();
  ASSERT_EQ(calls, 1);
  EXPECT_FALSE(failure);
  Bytes joined = a;
  joined.insert(joined.end(), b.begin(), b.end());
  joined.insert(joined.end(), c.begin(), c.end());
  EXPECT_EQ(result, joined);
  // The fixture still holds the ended loader, so a late copy does reach it; it must not complete
  // the load a second time.
  deliver(segment(9, 3, 1, b));
  settle();
  // Three seconds would bring three timed requests if the timer were still running.
  plat::RunLoop::main().runFor(3.0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(requestsSeen(2), 2u);
}

// The last segment is lost: the timed request brings both again, and the
// load ends as soon as the missing one is stored, not at the time-out.
TEST_F(LBPeerResourceTest, ALostLastSegmentArrivesOnTheTimedRequestAndEndsTheLoad) {
  startLoader(1);
  const Bytes a = dbtest::pattern(1400, 1), b = dbtest::pattern(113, 2);
  // Segment 0 of 2 leaves no gap before it, so the loader cannot tell a lost segment from one
  // still on its way. Only the request at one second recovers it.
  deliver(segment(1, 2, 0, a));
  EXPECT_EQ(requestsSeen(1), 1u);
  plat::RunLoop::main().runFor(1.0);
  EXPECT_EQ(requestsSeen(2), 2u);
  deliver(segment(1, 2, 0, a));  // the host answers the whole picture again
  deliver(segment(1, 2, 1, b));
  settle();
  ASSERT_EQ(calls, 1);
  EXPECT_FALSE(failure);
  Bytes joined = a;
  joined.insert(joined.end(), b.begin(), b.end());
  EXPECT_EQ(result, joined);
  // The clock stood still after the timed request, so an end at 1.0 s means that storing the
  // missing segment finished the load.
  EXPECT_NEAR(endedAt - startedAt, 1.0, 1e-6);
  plat::RunLoop::main().runFor(3.0);
  EXPECT_EQ(requestsSeen(2), 2u);  // nothing asked once every segment is there
}

TEST_F(LBPeerResourceTest, NotFoundEndsOnlyTheLoadOfThatNumber) {
  dbtest::LogCapture log;
  startLoader(9);
  // The message is well formed and from the right peer; only its number differs from the load's.
  deliver(LBResourceNotFoundMessage(8));
  settle();
  EXPECT_EQ(calls, 0);
  deliver(LBResourceNotFoundMessage(9));
  settle();
  ASSERT_EQ(calls, 1);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code(), 1);
  EXPECT_EQ(failure->localizedDescription(), "Resource not found");
  EXPECT_EQ(log.countContaining("Resource <9> not found for"), 1u);
  // Twelve seconds go past the time-out at eleven, which must not report a second end.
  plat::RunLoop::main().runFor(12.0);
  EXPECT_EQ(calls, 1);
}

TEST_F(LBPeerResourceTest, SegmentsThatDisagreeOnTheCountAreDropped) {
  dbtest::LogCapture log;
  startLoader(9);
  const Bytes a = dbtest::pattern(4, 1), b = dbtest::pattern(4, 2), c = dbtest::pattern(4, 3);
  // The first segment taken in sets the count to three; later ones are measured against it.
  deliver(segment(9, 3, 0, a));
  // A segment saying two would make two of three look complete.
  deliver(segment(9, 2, 1, b));
  deliver(segment(9, 3, 7, c));  // an index beyond the count
  Bytes broken = segment(9, 3, 1, b);
  // Byte 10 is the low byte of the payload length, so the message now claims 200 bytes where 4
  // follow.
  broken[10] = 200;  // more payload than the message holds
  deliver(broken);
  // Only the segment with impossible lengths is logged. The wrong count and the index past the
  // count are dropped without this message.
  EXPECT_EQ(log.countContaining("Invalid info reply packet from"), 1u);
  settle();
  EXPECT_EQ(calls, 0);
  // This copy of segment 1 is the first to count. If one of the dropped messages had been stored
  // as a third segment, the load would end here, too early.
  deliver(segment(9, 3, 1, b));
  settle();
  EXPECT_EQ(calls, 0);
  deliver(segment(9, 3, 2, c));
  settle();
  ASSERT_EQ(calls, 1);
  Bytes joined = a;
  joined.insert(joined.end(), b.begin(), b.end());
  joined.insert(joined.end(), c.begin(), c.end());
  EXPECT_EQ(result, joined);
}

// A load holds the payloads it was sent, never more than a picture may be:
// one that passes the bound ends as soon as it does, however many segments
// it said it has; the count alone refuses nothing.
TEST_F(LBPeerResourceTest, ALoadHoldsOnlyPayloadsAndEndsAsSoonAsTheyPassThePictureBound) {
  using L = LBPeerResourceLoader;
  constexpr size_t kFull = 16243;  // a full segment's payload between apps of this machine
  // One load sent segment by segment in order. Where endsAfter is below count, the remaining
  // segments are still delivered and must change nothing.
  struct Case {
    const char* what;
    int count;
    size_t payload, last;  // each segment's payload, the last one's
    size_t pastPayload;    // bytes each message carries past its payload
    int endsAfter;         // segments delivered when the load ends
    bool tooLarge;
  };
  // What is left of the bound after 64 full segments, 64 x 16,243 = 1,039,552 bytes. The
  // subtraction is unsigned, so it holds only while the bound is at least that large.
  const size_t atTheBound = L::kLargestDataBytes - 64 * kFull;
  // In the third case 65 segments make 1,040,000 bytes, still within the bound, and the 66th makes
  // 1,056,000. In the last case the messages add up to about 4 MB, but the payloads to 2,550
  // bytes, and only those count.
  const Case cases[] = {
      {"a picture at the bound in 65 full segments", 65, kFull, atTheBound, 0, 65, false},
      {"a byte over the bound in its last segment", 65, kFull, atTheBound + 1, 0, 65, true},
      {"255 segments of 16,000 bytes", 255, 16000, 16000, 0, 66, true},
      {"255 small segments", 255, 100, 100, 0, 255, false},
      {"255 long messages of small payloads", 255, 10, 10, 16000, 255, false},
  };
  // The count of held bytes is shared by all loads of the process, so the test compares with where
  // it stood.
  const size_t before = L::heldBytes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    calls = 0;
    result.reset();
    failure.reset();
    startLoader(7);
    size_t sent = 0;
    for (int i = 0; i < c.count; ++i) {
      const size_t length = i == c.count - 1 ? c.last : c.payload;
      Bytes message = segment(7, uint8_t(c.count), uint8_t(i), dbtest::pattern(length, uint8_t(i)));
      // Adds bytes behind the payload without changing the stated length. A loader that kept whole
      // messages would show them in heldBytes().
      message.resize(message.size() + c.pastPayload, 0xEE);
      deliver(message);
      sent += length;
      // Checked only before the ending segment, since a load that ends gives its bytes back at
      // once, whether it finished or failed.
      if (i + 1 < c.endsAfter) {
        EXPECT_EQ(L::heldBytes() - before, sent) << "after segment " << i;
      }
    }
    settle();
    ASSERT_EQ(calls, 1);
    if (c.tooLarge) {
      ASSERT_TRUE(failure);
      EXPECT_EQ(failure->domain(), LBPeerResourceLoaderErrorDomain);
      EXPECT_EQ(failure->code(), 2);
      EXPECT_EQ(failure->localizedDescription(), "Too large");
      EXPECT_FALSE(result);
    } else {
      EXPECT_FALSE(failure);
      ASSERT_TRUE(result);
      EXPECT_EQ(result->size(), (c.count - 1) * c.payload + c.last);
    }
    // Holds for both outcomes: data handed to the block is no longer counted as held.
    EXPECT_EQ(L::heldBytes(), before);
    loader.reset();
  }
}

// Loads of many apps, each stopping a segment short of a picture under the
// bound, hold 32 MiB at most together: a segment that would pass that ends
// its load, and what a load lets go of may be held by the next.
TEST_F(LBPeerResourceTest, AllLoadsTogetherHoldAtMost32MiB) {
  using L = LBPeerResourceLoader;
  // Each load says 65 segments and gets 64, so none can finish: it either waits with 1,024,000
  // bytes or is ended by the common bound.
  constexpr size_t kPayload = 16000, kSegments = 64;  // 1,024,000 bytes a load, 65 segments said
  const size_t before = L::heldBytes();
  // The expectations below use absolute sums, so a load left over from an earlier test would shift
  // how many fit.
  ASSERT_EQ(before, 0u) << "a load of an earlier test still holds its payloads";
  std::map<uint32_t, std::shared_ptr<L>> loads;
  std::map<uint32_t, std::optional<plat::Error>> ended;
  // Starts one load and feeds it its 64 segments at once. Once a load has been ended by the bound,
  // the rest of its segments must not be held.
  const auto load = [&](uint32_t number) {
    auto started =
        L::create(peer, number, here->endpoint.get(),
                  [&ended, number](std::optional<Bytes>, std::optional<plat::Error> error) { ended[number] = error; });
    started->start();
    for (uint8_t i = 0; i < kSegments; ++i) {
      started->endpoint(*here->endpoint, segment(number, kSegments + 1, i, Bytes(kPayload, i)), *dbPeer);
      // Checked after each segment because the bound must hold at all times, not just once the
      // loads settle. A failed assertion leaves only this lambda, not the test.
      ASSERT_LE(L::heldBytes(), L::kLargestHeldBytes) << "load " << number << ", segment " << int(i);
    }
    loads[number] = started;
  };
  const uint32_t kLoads = 40;
  for (uint32_t number = 2; number < 2 + kLoads; ++number) load(number);
  settle();
  // 33,554,432 / 1,024,000 gives 32 whole loads and leaves 786,432 bytes. The 33rd load gets 49
  // segments into that rest and is ended by its 50th; its bytes are free again for the next load,
  // which ends the same way.
  const size_t fit = L::kLargestHeldBytes / (kPayload * kSegments);  // 32
  // Of the 40 loads, 8 are ended.
  EXPECT_EQ(ended.size(), kLoads - fit);
  for (const auto& [number, error] : ended) {
    // Numbers 2 to 33 are the 32 that fit. The load whose segment passes the bound is the one to
    // end, not an older one.
    EXPECT_GT(number, 1 + fit) << "the loads that came first hold on";
    ASSERT_TRUE(error) << number;
    EXPECT_EQ(error->code(), 2) << number;
  }
  EXPECT_EQ(L::heldBytes(), fit * kPayload * kSegments);

  // A load that ends lets go of its payloads, and a new one may hold them.
  loads[2]->cancel();
  // Leaves only an end of load 100 to be seen below.
  ended.clear();
  load(100);
  settle();
  EXPECT_TRUE(ended.empty());
  EXPECT_EQ(L::heldBytes(), fit * kPayload * kSegments);
  // Dropping the pointers would not be enough: running loads keep themselves, and their blocks
  // refer to the local map of ended loads.
  for (auto& [number, running] : loads) running->cancel();
  loads.clear();
  EXPECT_EQ(L::heldBytes(), 0u);
}

TEST_F(LBPeerResourceTest, MessagesFromAnotherAppAreIgnored) {
  startLoader(9);
  const auto stranger = here->registry->addResolvedService(dbtest::service("stranger", "127.0.0.2", 1));
  ASSERT_TRUE(stranger);
  // The number is right and the single segment would complete the picture, so only the sender can
  // be the reason that nothing happens.
  loader->endpoint(*here->endpoint, segment(9, 1, 0, {1}), *stranger);
  settle();
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(loader->running());
}

// The host answers what it keeps, and "not found" for the rest.
TEST_F(LBPeerResourceTest, TheHostAnswersKeptPicturesAndNotFound) {
  dbtest::LogCapture log;
  LBPeerResourceHost host;
  std::vector<Bytes> sent;
  // Takes the place of the real sending, so that the host's answers can be examined one by one.
  host.setSendFunction([&](LBPeer*, const Bytes& message) { sent.push_back(message); });
  plat::Image picture(3, 2);
  {
    plat::GraphicsContext context(picture);
    context.setFillColor(plat::Color(1, 0, 0, 1));
    // Colours two of the three columns, so the comparison after the decode would also notice
    // pixels in the wrong place.
    context.fillRect({0, 0, 2, 2});
  }
  const uint32_t number = host.cacheImage(picture);
  host.sendResource(number, peer.get());
  ASSERT_EQ(sent.size(), 1u);
  LBResourceSegment read;
  ASSERT_EQ(LBReadResourceSegment(sent[0], &read), LBSegmentRead::Segment);
  EXPECT_EQ(read.count, 1);
  const auto decoded = plat::Image::fromPNGData(Bytes(read.payload.begin(), read.payload.end()));
  EXPECT_EQ(plat::largestDifference(decoded, picture), 0);

  sent.clear();
  host.sendResource(number + 1, peer.get());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], LBResourceNotFoundMessage(number + 1));
  // The log prints the number as signed, so one with its top bit set appears negative; the
  // expected text is built the same way.
  EXPECT_EQ(
      log.countContaining(
          std::string("Resource <").append(std::to_string(int32_t(number + 1))).append("> not found (requested by")),
      1u);

  // A picture of more than 255 segments cannot travel: "not found", logged.
  // (over 255 x 1480 bytes to an app on another machine).
  plat::setInterfaceAddressesOverride(std::vector<plat::SocketAddress>{});
  const auto far = LBPeer::peerWithDBPeer(here->registry->addResolvedService(dbtest::service("far", "127.0.0.3", 1)));
  plat::setInterfaceAddressesOverride(std::nullopt);
  ASSERT_EQ(far->peer()->maxPacketSize(), 1492);
  // Random bytes hardly compress: 400 x 400 pixels have 480,000 random colour bytes besides alpha,
  // well over the 377,400 that 255 segments can carry.
  std::vector<uint8_t> noise(size_t(400) * 400 * 4);
  ASSERT_TRUE(plat::randomBytes(noise.data(), noise.size()));
  for (size_t i = 3; i < noise.size(); i += 4) noise[i] = 255;
  const uint32_t big = host.cacheImage(plat::Image::fromBytes(400, 400, 400 * 4, noise.data()));
  sent.clear();
  host.sendResource(big, far.get());
  // A single message: the host finds out that the picture does not fit before it sends a first
  // segment.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], LBResourceNotFoundMessage(big));
  EXPECT_EQ(log.countContaining("needs more than 255 segments"), 1u);
}

TEST(LBPeerResourceHost, EqualPixelsGetEqualNumbersAndTheSameObjectIsNotHashedAgain) {
  LBPeerResourceHost host;
  // The first two are separate objects of equal size and content; the third differs in its height
  // alone.
  plat::Image one(4, 4), other(4, 4), different(4, 5);
  const uint32_t number = host.cacheImage(one);
  EXPECT_EQ(host.cacheImage(other), number);
  EXPECT_NE(host.cacheImage(different), number);
  EXPECT_GE(host.cacheImage(different), 2u);
  // The reserved numbers 0 and 1 become 2.
  std::array<uint8_t, 20> digest{};
  EXPECT_EQ(LBPeerResourceHost::numberFromDigest(digest), 2u);
  digest[0] = 1;
  EXPECT_EQ(LBPeerResourceHost::numberFromDigest(digest), 2u);
  digest[0] = 2;
  EXPECT_EQ(LBPeerResourceHost::numberFromDigest(digest), 2u);
  // The number is the first four bytes of the digest, low byte first. The 0xFF behind them must
  // have no influence.
  digest = {0x78, 0x56, 0x34, 0x12, 0xFF};
  EXPECT_EQ(LBPeerResourceHost::numberFromDigest(digest), 0x12345678u);
}

TEST(LBPeerResourceHost, TheIconIsTheLargestFileOfTheFirstNamesFound) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, size_t>> files;  // name, size
    const char* info;                                   // Info.plist body, or null
    const char* expected;                               // file name, or "" for none
  };
  // The sources are tried in turn and size decides only within one of them: in the first case
  // Icon.png is the largest at 99 bytes, yet AppIcon76.png wins with 30.
  const Case cases[] = {
      {"AppIcon files win, largest first",
       {{"AppIcon60.png", 10}, {"AppIcon76.png", 30}, {"Icon.png", 99}},
       "<key>CFBundleIconFiles</key><array><string>Icon.png</string></array>",
       "AppIcon76.png"},
      {"primary icon list, with @2x for a missing name",
       {{"a.png", 10}, {"b@2x.png", 20}},
       "<key>CFBundleIcons</key><dict><key>CFBundlePrimaryIcon</key><dict><key>CFBundleIconFiles</key>"
       "<array><string>a</string><string>b.png</string></array></dict></dict>",
       "b@2x.png"},
      {"Default names and empty files are never taken",
       {{"Default.png", 50}, {"c.png", 0}, {"d.png", 5}},
       "<key>CFBundleIconFiles</key><array><string>Default.png</string><string>c.png</string>"
       "<string>d.png</string></array>",
       "d.png"},
      {"equal sizes: the first",
       {{"e.png", 5}, {"f.png", 5}},
       "<key>CFBundleIconFile</key><string>f.png</string>",
       "f.png"},
      {"the last resort", {{"Icon.png", 5}}, nullptr, "Icon.png"},
      {"the last resort at double size", {{"Icon.png", 5}, {"Icon@2x.png", 7}}, nullptr, "Icon@2x.png"},
      {"nothing", {}, nullptr, ""},
  };
  for (const auto& c : cases) {
    testsupport::TempDir bundle;
    // The files hold only the letter x, so the choice must rest on names and sizes without
    // decoding anything.
    for (const auto& [name, size] : c.files) testsupport::writeFile(bundle / name, std::string(size, 'x'));
    // Without this file the bundle has no Info.plist at all, and the search has to go on to its
    // last resort.
    if (c.info)
      testsupport::writeFile(bundle / "Info.plist",
                             std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>") +
                                 c.info + "</dict></plist>\n");
    const std::string path = LBPeerResourceHost::appIconPath(plat::Bundle(bundle.path()));
    EXPECT_EQ(path.empty() ? "" : std::filesystem::path(path).filename().string(), c.expected) << c.what;
  }
}

// The manager's caches, with files written the way a load writes them.
class LBPeerResourceManagerTest : public LBPeerResourceTest {
 protected:
  // The PNG data of an opaque square. It compresses to little, yet decodes to side x side x 4
  // bytes, which is what the memory cache counts.
  static Bytes png(int side) {
    plat::Image image(side, side);
    plat::GraphicsContext context(image);
    context.setFillColor(plat::Color(0, 0, 1, 1));
    context.fillRect({0, 0, double(side), double(side)});
    return image.pngData();
  }
  // Sets both times of the file back by so many seconds, cut to whole seconds; comparisons with
  // modified() need a tolerance for that.
  static void age(const std::string& path, double seconds) {
    const double when = plat::calendarTimeSeconds() - seconds;
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = time_t(std::floor(when));
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  static double modified(const std::string& path) {
    // Starts at zero, so a missing file reads as very old instead of giving a random time.
    struct stat info {};
    ::stat(path.c_str(), &info);
    return double(info.st_mtim.tv_sec);
  }
  // The picture once a decode of its file, if the look-up started one, has
  // come back to the main thread.
  static plat::Image lookUpAndWait(LBPeerResourceManager& manager, uint32_t id, const LBPeer& peer) {
    // Null here means either that a decode has just started or that there is nothing to show. In
    // the second case no decode is pending, so the wait ends at once and the second look-up is
    // null as well.
    const plat::Image image = manager.imageResourceWithID(id, &peer);
    if (!image.isNull()) return image;
    // Waits in real time because the decode runs on another thread, which virtual time would not
    // wait for.
    EXPECT_TRUE(testsupport::runMainLoopUntilInRealTime([&] { return !manager.isDecodingFromFile(id, peer); }))
        << "decode of picture " << id << " from its file";
    return manager.imageResourceWithID(id, &peer);
  }
  static void writePicture(const std::string& path, const Bytes& data) {
    testsupport::writeFile(path, std::string(reinterpret_cast<const char*>(data.data()), data.size()));
  }
};

TEST_F(LBPeerResourceManagerTest, FileNamesStayInTheCacheDirectory) {
  LBPeerResourceManager manager;
  EXPECT_EQ(manager.cachePath(), plat::cachesDirectory() + "/Zelvo/Peer Resources");
  struct Case {
    std::string name, file;
  };
  // The percent sign is itself encoded, so a name that already contains %2F cannot meet the file
  // of "a/b". An empty name becomes a lone percent sign, which no encoded name yields, as there
  // two hex digits follow it.
  const Case cases[] = {
      {"My App", "My App"}, {"../../x", "%2E%2E%2F%2E%2E%2Fx"},
      {"a/b", "a%2Fb"},     {"..", "%2E%2E"},
      {"100%", "100%25"},   {"", "%"},
  };
  for (const auto& c : cases) EXPECT_EQ(LBPeerResourceManager::fileNameForPeerName(c.name), c.file) << c.name;
  const std::string longName(300, 'n');
  const std::string longFile = LBPeerResourceManager::fileNameForPeerName(longName);
  EXPECT_LE(longFile.size(), 200u);
  // Long names are shortened, but one more letter at the end must still change the file name, or
  // two apps would share their pictures.
  EXPECT_NE(longFile, LBPeerResourceManager::fileNameForPeerName(longName + "m"));

  const auto escaping = LBPeer::localStandInPeerWithName("../../escape", "");
  // The number is written as signed, so 0xFFFFFFFE becomes -2 in the file name.
  const auto path = std::filesystem::path(manager.pathForResourceWithID(uint32_t(-2), *escaping));
  EXPECT_EQ(path.parent_path().string(), manager.cachePath());
  EXPECT_EQ(path.filename().string(), "%2E%2E%2F%2E%2E%2Fescape.-2.png");
}

TEST_F(LBPeerResourceManagerTest, FilesAreUsedUntilFiveDaysOldAndTouchedWhenRead) {
  LBPeerResourceManager manager;
  std::filesystem::create_directories(manager.cachePath());
  const std::string path = manager.pathForResourceWithID(1, *peer);
  testsupport::writeFile(path, std::string(reinterpret_cast<const char*>(png(4).data()), png(4).size()));
  age(path, 6 * 86400.0);
  // The look-up ignores an old file but leaves it where it is: the next line ages the same path
  // again, which would fail if the file were gone.
  EXPECT_TRUE(manager.imageResourceWithID(1, peer.get()).isNull());
  age(path, 4 * 86400.0);
  const plat::Image image = lookUpAndWait(manager, 1, *peer);
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.pixelWidth(), 4);
  // Reading renews the file's time, so the five days count from the last use. The two seconds
  // allow for times cut to whole seconds.
  EXPECT_NEAR(modified(path), plat::calendarTimeSeconds(), 2.0);
  // From memory now, even without the file; a memory warning forgets it.
  std::filesystem::remove(path);
  EXPECT_FALSE(manager.imageResourceWithID(1, peer.get()).isNull());
  manager.memoryWarning();
  // Memory is empty and the file was removed above, so nothing can answer.
  EXPECT_TRUE(manager.imageResourceWithID(1, peer.get()).isNull());
}

// Another app that takes a name an app had before is not shown that app's
// picture from memory.
TEST_F(LBPeerResourceManagerTest, MemoryKeepsPicturesByThePeersIdentityNotItsName) {
  // Makes an app called "Same" whose identity comes from its metadata. Each goes into its own
  // station's registry, so the two records stand apart although name and address are equal.
  const auto appWithID = [](Station& station, const std::string& id) {
    const DBMetadata metadata{{"deviceID", Bytes(id.begin(), id.end())}};
    return LBPeer::peerWithDBPeer(station.registry->addResolvedService(dbtest::service("Same", "127.0.0.2", 1, metadata)));
  };
  const auto first = appWithID(*here, "first-app"), second = appWithID(*there, "second-app");
  ASSERT_EQ(first->name(), second->name());
  LBPeerResourceManager manager;
  std::filesystem::create_directories(manager.cachePath());
  const std::string path = manager.pathForResourceWithID(1, *first);
  testsupport::writeFile(path, std::string(reinterpret_cast<const char*>(png(4).data()), png(4).size()));
  ASSERT_FALSE(lookUpAndWait(manager, 1, *first).isNull());
  // Files are named after the peer's name, which both apps share, so the file would answer for the
  // second app too. Without it only the memory cache is tested.
  std::filesystem::remove(path);
  EXPECT_TRUE(manager.imageResourceWithID(1, second.get()).isNull());
  // Still there for the first app, so the miss before it came from the identity and not from an
  // emptied cache.
  EXPECT_FALSE(manager.imageResourceWithID(1, first.get()).isNull());
}

TEST_F(LBPeerResourceManagerTest, TheOldestEntriesBeyondFortyAreDeletedAtStart) {
  // This temporary manager only supplies the path. The files are deleted when a manager is made,
  // so the one under test has to come after they are written.
  const std::string directory = LBPeerResourceManager().cachePath();
  std::filesystem::create_directories(directory);
  for (int i = 0; i < 41; ++i) {
    const std::string path = directory + "/p." + std::to_string(i) + ".png";
    testsupport::writeFile(path, "x");
    // Ages run from 1000 s for file 0 to 960 s for file 40. Steps of whole seconds keep the order
    // clear after the times are cut to seconds.
    age(path, 1000.0 - i);  // file 0 is the oldest
  }
  LBPeerResourceManager manager;
  EXPECT_FALSE(std::filesystem::exists(directory + "/p.0.png"));
  EXPECT_TRUE(std::filesystem::exists(directory + "/p.1.png"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory), std::filesystem::directory_iterator()), 40);
}

TEST_F(LBPeerResourceManagerTest, LoadsAreMergedAndWrittenToBothCaches) {
  // The picture comes through the endpoints in real time.
  plat::Clock::useRealTime();
  LBPeerResourceManager manager;
  dbtest::LogCapture log;
  int refused = 0;
  // With no endpoint the load is refused without calling the block; the count is checked again at
  // the end of the first load, in case a call comes late.
  manager.startLoadOfResourceWithID(1, peer, [&](plat::Image, std::optional<plat::Error>) { ++refused; });
  EXPECT_EQ(log.countContaining("Warning: Tried to start resource load without a local endpoint"), 1u);
  EXPECT_FALSE(manager.isLoading(1, *peer));

  // A six-day-old file counts as absent and is replaced by the load.
  std::filesystem::create_directories(manager.cachePath());
  const Bytes stale = png(3);
  testsupport::writeFile(manager.pathForResourceWithID(1, *peer),
                         std::string(reinterpret_cast<const char*>(stale.data()), stale.size()));
  age(manager.pathForResourceWithID(1, *peer), 6 * 86400.0);
  EXPECT_TRUE(manager.imageResourceWithID(1, peer.get()).isNull());

  manager.setLocalEndpoint(here->endpoint.get());
  int first = 0, second = 0;
  plat::Image loaded;
  manager.startLoadOfResourceWithID(1, peer, [&](plat::Image image, std::optional<plat::Error> error) {
    ++first;
    loaded = image;
    EXPECT_FALSE(error);
  });
  // A load of the same picture is already running, so this call joins it: no second loader starts,
  // and its block is not called, as the check of second shows below.
  manager.startLoadOfResourceWithID(1, peer, [&](plat::Image, std::optional<plat::Error>) { ++second; });
  EXPECT_TRUE(manager.isLoading(1, *peer));
  EXPECT_EQ(requestsSeen(1), 1u);  // one loader asks
  const Bytes data = png(6);
  // The loader listens through the endpoint: the picture comes from "there".
  const auto back = there->registry->peerMatchingAddress(here->endpoint->name());
  ASSERT_TRUE(back);
  // 100 bytes a message leave 88 for payload, so the picture travels in small pieces and the
  // loader has to join them.
  const auto messages = LBResourceSegmentMessages(1, data, 100);
  for (const auto& message : *messages) DBPeerSendMessage(back.get(), message.data(), message.size());
  ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return first == 1; }, 10));
  EXPECT_EQ(second, 0);
  EXPECT_EQ(refused, 0);
  EXPECT_FALSE(manager.isLoading(1, *peer));
  EXPECT_EQ(loaded.pixelWidth(), 6);
  // The file holds the bytes as received, not a new encoding of the picture, and they have
  // replaced the stale ones.
  EXPECT_EQ(testsupport::readFile(manager.pathForResourceWithID(1, *peer)),
            std::string(reinterpret_cast<const char*>(data.data()), data.size()));
  // A new manager has nothing in memory, so a picture from it proves that the file can be used.
  LBPeerResourceManager fresh;
  EXPECT_FALSE(lookUpAndWait(fresh, 1, *peer).isNull());  // from the file

  // Data that is no picture.
  std::optional<plat::Error> failure;
  manager.startLoadOfResourceWithID(2, peer, [&](plat::Image, std::optional<plat::Error> error) { failure = error; });
  const Bytes junk = dbtest::pattern(10, 4);
  const auto junkMessages = LBResourceSegmentMessages(2, junk, 100);
  DBPeerSendMessage(back.get(), (*junkMessages)[0].data(), (*junkMessages)[0].size());
  ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return failure.has_value(); }, 10));
  EXPECT_EQ(failure->domain(), LBPeerResourceManagerErrorDomain);
  EXPECT_EQ(failure->code(), 0);

  // A load whose segments pass the picture bound is refused as a finished
  // picture over it is, without its last segments.
  failure.reset();
  manager.startLoadOfResourceWithID(3, peer, [&](plat::Image, std::optional<plat::Error> error) { failure = error; });
  // The smallest number of 16,000-byte payloads that passes the bound. The messages say 255
  // segments, so the load cannot end by being complete.
  const size_t segments = LBPeerResourceManager::kLargestPictureBytes / 16000 + 1;
  for (size_t i = 0; i < segments; ++i) {
    const Bytes message = segment(3, 255, uint8_t(i), Bytes(16000, uint8_t(i)));
    DBPeerSendMessage(back.get(), message.data(), message.size());
  }
  ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return failure.has_value(); }, 10))
      << "the end of a load past the picture bound";
  // The loader's own "Too large" has code 2 in its domain; callers of the manager see the
  // manager's domain and code 1, as for a finished picture over the bounds.
  EXPECT_EQ(failure->domain(), LBPeerResourceManagerErrorDomain);
  EXPECT_EQ(failure->code(), 1);
  EXPECT_EQ(log.countContaining("Refused resource <3> from"), 1u);
  EXPECT_FALSE(manager.isLoading(3, *peer));
  manager.setLocalEndpoint(nullptr);
}

TEST_F(LBPeerResourceManagerTest, PicturesOverTheBoundsAreRefusedBeforeTheyAreDecoded) {
  using M = LBPeerResourceManager;
  const std::string huge = testsupport::readFile(std::string(ZELVO_FIXTURES_DIR) + "/interapp/huge-icon.png");
  ASSERT_FALSE(huge.empty());
  const Bytes small = png(4);
  Bytes padded = small;
  // The added zeros leave the picture's header readable and its sides small, so only the byte
  // length can cause the refusal.
  padded.resize(M::kLargestPictureBytes + 1);
  struct Case {
    const char* what;
    Bytes data;
    std::optional<int64_t> code;  // none: may be decoded
  };
  // Code 1 means too large in bytes or in sides, code 0 that no size could be read. The cut PNG
  // ends after 20 bytes, behind the width and before the height.
  const Case cases[] = {
      {"512 a side", png(int(M::kLargestPictureSide)), std::nullopt},
      {"513 wide", plat::Image(int(M::kLargestPictureSide) + 1, 1).pngData(), 1},
      {"513 high", plat::Image(1, int(M::kLargestPictureSide) + 1).pngData(), 1},
      {"7999 a side in 17 KB", Bytes(huge.begin(), huge.end()), 1},
      {"over the byte bound", padded, 1},
      {"a small JPEG", plat::Image(16, 16).jpegData(0.5), std::nullopt},
      {"a JPEG 600 wide", plat::Image(600, 10).jpegData(0.5), 1},
      {"a GIF (no size is read)", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}, 0},
      {"a cut PNG header", Bytes(small.begin(), small.begin() + 20), 0},
  };
  for (const auto& c : cases) {
    const auto refusal = M::refusalOfPictureData(c.data);
    EXPECT_EQ(refusal ? std::optional(refusal->code()) : std::nullopt, c.code) << c.what;
    if (refusal) {
      EXPECT_EQ(refusal->domain(), LBPeerResourceManagerErrorDomain) << c.what;
    }
  }

  // From the file cache: the look-up neither decodes it (that would take
  // 256 MB) nor keeps the file.
  M manager;
  std::filesystem::create_directories(manager.cachePath());
  const std::string path = manager.pathForResourceWithID(1, *peer);
  testsupport::writeFile(path, huge);
  // The peak is measured from here because the decoded pixels might be gone again by the time the
  // look-up returns: 7999 x 7999 x 4 is about 256 MB, far above the 50 MiB allowed.
  const long before = dbtest::residentKilobytes();
  dbtest::forgetPeakResident();
  // Null would also be the answer while a decode is under way. The checks below tell the two
  // apart: no memory was used, and the file is gone before the main loop has turned.
  EXPECT_TRUE(manager.imageResourceWithID(1, peer.get()).isNull());
  EXPECT_LT(dbtest::peakResidentKilobytes() - before, 50 * 1024);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(manager.memoryCacheCount(), 0u);
}

// Pictures of apps that went leave memory as others come: the cache holds
// the most recently used within its count and its pixel bytes.
TEST_F(LBPeerResourceManagerTest, TheMemoryCacheKeepsTheMostRecentPicturesWithinItsBounds) {
  using M = LBPeerResourceManager;
  M manager;
  std::filesystem::create_directories(manager.cachePath());
  // Brings a run of pictures through the file cache into memory, one at a time, so that the order
  // of use is the order of their numbers.
  const auto through = [&](const Bytes& data, uint32_t first, uint32_t count) {
    for (uint32_t id = first; id < first + count; ++id) {
      const std::string path = manager.pathForResourceWithID(id, *peer);
      testsupport::writeFile(path, std::string(reinterpret_cast<const char*>(data.data()), data.size()));
      ASSERT_FALSE(lookUpAndWait(manager, id, *peer).isNull()) << id;
      std::filesystem::remove(path);  // from here on only memory has it
    }
  };
  // 100 pictures of 256 KiB of pixels: 25 MiB in all.
  through(png(256), 2, 100);
  EXPECT_LE(manager.memoryCacheBytes(), M::kMemoryCacheBytes);
  EXPECT_GE(manager.memoryCacheBytes(), M::kMemoryCacheBytes - (size_t{256} << 10));
  EXPECT_TRUE(manager.imageResourceWithID(2, peer.get()).isNull());     // the oldest went
  EXPECT_FALSE(manager.imageResourceWithID(101, peer.get()).isNull());  // the newest stays
  // Reading one makes it the most recent: it outlives those read before.
  EXPECT_FALSE(manager.imageResourceWithID(60, peer.get()).isNull());
  // Another 10 MiB push out the older pictures. Number 61 was stored after 60, but 60 was read
  // just before, so 61 goes and 60 stays.
  through(png(256), 200, 40);
  EXPECT_FALSE(manager.imageResourceWithID(60, peer.get()).isNull());
  EXPECT_TRUE(manager.imageResourceWithID(61, peer.get()).isNull());
  // Many small pictures: the count bounds them.
  through(png(2), 1000, uint32_t(M::kMemoryCacheEntries) + 50);
  EXPECT_EQ(manager.memoryCacheCount(), M::kMemoryCacheEntries);
}

TEST(LBEmbeddedImageNamed, NamesGiveTheirPicturesAtTheirSizes) {
  struct Case {
    const char* name;
    int width, height;              // single resolution
    int doubleWidth, doubleHeight;  // 0: one variant only
  };
  // The double sizes are listed, not computed, because some are not exactly twice the single ones:
  // 52 goes with 103, 33 x 32 with 66 x 65.
  const Case cases[] = {
      {"Linkbus-Icon.png", 57, 57, 114, 114},
      {"Bypass.png", 60, 65, 0, 0},
      {"Pause.png", 25, 35, 0, 0},
      {"Play.png", 33, 43, 0, 0},
      {"Popover-Background.png", 74, 79, 148, 158},
      {"Popover-Down-Arrow.png", 52, 24, 103, 48},
      {"Popover-Left-Arrow.png", 26, 52, 52, 103},
      {"Popover-Right-Arrow.png", 25, 52, 50, 103},
      {"Port.png", 33, 32, 66, 65},
      {"Record.png", 65, 65, 0, 0},
      {"Rewind.png", 32, 43, 0, 0},
      {"Switch-To-App.png", 39, 27, 77, 53},
  };
  auto& screen = plat::UIScreen::mainScreen();
  // The screen is shared by the whole process, so its size and scale are kept here and put back
  // after the loop.
  const plat::CGSize points = screen.bounds().size;
  const double scale = screen.scale();
  for (const double screenScale : {1.0, 2.0, 3.0}) {
    screen.configure(points, screenScale);
    for (const auto& c : cases) {
      const plat::Image image = LBEmbeddedImageNamed(c.name);
      ASSERT_FALSE(image.isNull()) << c.name;
      // The double variant is used at a scale of exactly 2. At 3 the single one is given, with an
      // image scale of 1, as for pictures that have no double.
      const bool twice = screenScale == 2.0 && c.doubleWidth;
      EXPECT_EQ(image.pixelWidth(), twice ? c.doubleWidth : c.width) << c.name << " at " << screenScale;
      EXPECT_EQ(image.pixelHeight(), twice ? c.doubleHeight : c.height) << c.name << " at " << screenScale;
      EXPECT_EQ(image.scale(), twice ? 2.0 : 1.0) << c.name;
      EXPECT_EQ(LBEmbeddedImageNamed(c.name).bytes(), image.bytes()) << "made once: " << c.name;
    }
  }
  screen.configure(points, scale);
  // A name must match in full: the variant's file name, a missing extension or a path in front all
  // give a null image.
  for (const char* other : {"Icon.png", "Linkbus-Icon@2x.png", "Linkbus-Icon", "", "../Play.png"})
    EXPECT_TRUE(LBEmbeddedImageNamed(other).isNull()) << other;
}

}  // namespace

namespace {

// The main thread never decodes a picture from the file cache: the look-up
// answers "not yet", the manager's queue decodes it, and observers hear of
// it. Each file is decoded at most once per record read of its peer, so
// twenty pictures of 1 MiB of pixels, more than the memory cache holds, do
// not go round decode, notice, draw and miss; a file that fails to decode
// is removed.
TEST_F(LBPeerResourceManagerTest, FilesAreDecodedOffTheMainThreadOncePerRecord) {
  LBPeerResourceManager manager;
  std::filesystem::create_directories(manager.cachePath());
  std::vector<uint32_t> told;
  // The observer hears of finished decodes on the main thread and writes to the local list, so it
  // has to be removed before the list goes.
  const uint64_t token =
      manager.observeFileDecodes([&](const LBPeer* decodedFor, uint32_t id) {
        EXPECT_EQ(decodedFor, peer.get());
        told.push_back(id);
      });
  const Bytes picture = png(int(LBPeerResourceManager::kLargestPictureSide));
  constexpr uint32_t kPictures = 20;
  for (uint32_t id = 1; id <= kPictures; ++id) writePicture(manager.pathForResourceWithID(id, *peer), picture);
  const std::string broken = manager.pathForResourceWithID(99, *peer);
  // Half of the file keeps its beginning, where a JPEG states its size, so the size check can pass
  // and the decode itself has to fail.
  const Bytes progressive = testsupport::makeJPEG(64, 64, false, 0, true);
  writePicture(broken, Bytes(progressive.begin(), progressive.begin() + progressive.size() / 2));

  // A picture that has only its file counts as present, whether or not memory holds it; that is
  // why hasResourceWithID() must stay true while the look-up may give null.
  const auto lookUpAll = [&] {
    for (uint32_t id = 1; id <= kPictures; ++id) {
      EXPECT_TRUE(manager.hasResourceWithID(id, *peer)) << id;
      (void)manager.imageResourceWithID(id, peer.get());
    }
    EXPECT_TRUE(manager.imageResourceWithID(99, peer.get()).isNull());
  };
  // Hides the fixture's settle() inside this test: it waits for the decoding queue as well, not
  // just for what is ready on the main loop.
  const auto settle = [&] {
    EXPECT_TRUE(testsupport::runMainLoopUntilInRealTime([&] {
      for (uint32_t id = 1; id <= kPictures; ++id)
        if (manager.isDecodingFromFile(id, *peer)) return false;
      return !manager.isDecodingFromFile(99, *peer);
    })) << "the file decodes";
  };
  EXPECT_TRUE(manager.imageResourceWithID(1, peer.get()).isNull());  // not yet
  EXPECT_TRUE(manager.isDecodingFromFile(1, *peer));
  // Picture 1 is looked up a second time here, while its decode is pending; that must not start
  // another one.
  lookUpAll();
  settle();
  // Sorted because the test asks only that each number came once, in whatever order. The broken
  // picture is absent from the list: a failed decode is not announced.
  std::sort(told.begin(), told.end());
  std::vector<uint32_t> each(kPictures);
  std::iota(each.begin(), each.end(), 1u);
  EXPECT_EQ(told, each);
  EXPECT_FALSE(manager.imageResourceWithID(kPictures, peer.get()).isNull());
  EXPECT_FALSE(std::filesystem::exists(broken));
  // With the broken file gone the picture counts as missing, so a new load can replace it.
  EXPECT_FALSE(manager.hasResourceWithID(99, *peer));  // a load may bring it

  // The same record: what memory dropped stays a placeholder.
  told.clear();
  // Several rounds, because a look-up that started a decode again would drop other pictures and
  // make the next round miss those.
  for (int round = 0; round < 3; ++round) lookUpAll();
  settle();
  EXPECT_TRUE(told.empty());
  EXPECT_TRUE(manager.imageResourceWithID(1, peer.get()).isNull());  // evicted, not decoded again

  // A new record: each missing picture once more.
  peer->updateValuesFromPeerMetadata();
  lookUpAll();
  settle();
  // Pictures still in memory need no decode. If memory has room for n pictures of 1 MiB, at least
  // 20 - n are decoded again, and at most all twenty, once each.
  EXPECT_GE(told.size(), size_t(kPictures) - LBPeerResourceManager::kMemoryCacheBytes / (size_t{1} << 20));
  EXPECT_LE(told.size(), size_t(kPictures));
  manager.removeFileDecodeObserver(token);
}

}  // namespace
