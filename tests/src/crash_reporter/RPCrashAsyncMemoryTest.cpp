/*
 * Checks memory reads that report failure instead of crashing, copies of memory ranges held in an
 * object, and address arithmetic that refuses to wrap. The fixture maps a readable page directly
 * below an inaccessible one, so tests can place a range before, across or beyond the boundary.
 * Results are compared with the fixture's byte pattern or with worked sums.
 */
#include "crash_reporter/RPCrashAsyncMemory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "crash_reporter/RPCrashAsyncResult.h"

using namespace rpcrash;

namespace {

// Two pages: the first readable and filled with a pattern, the second
// inaccessible.
class ReadableThenNone : public ::testing::Test {
 protected:
  void SetUp() override {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    region_ = static_cast<uint8_t*>(mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(region_, MAP_FAILED);
    // The byte at offset i is i * 7 modulo 256, so neighbouring bytes differ and a read from a
    // wrong offset shows up.
    for (size_t i = 0; i < page_; ++i) region_[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(mprotect(region_ + page_, page_, PROT_NONE), 0);
  }
  void TearDown() override { munmap(region_, 2 * page_); }
  uint64_t at(size_t offset) const { return reinterpret_cast<uintptr_t>(region_ + offset); }

  size_t page_ = 0;
  uint8_t* region_ = nullptr;
};

}  // namespace

TEST_F(ReadableThenNone, ReadsAnswerNotFoundForAnInaccessiblePageInsteadOfFaulting) {
  uint8_t bytes[16] = {};
  EXPECT_EQ(readMemory(at(page_), 0, bytes, 1), kNotFound);
  // Straddling into the page is no better than starting in it.
  EXPECT_EQ(readMemory(at(page_ - 8), 0, bytes, 16), kNotFound);
  // These 16 bytes end exactly at the boundary, so the read must still succeed.
  EXPECT_EQ(readMemory(at(page_ - 16), 0, bytes, 16), kOK);
  EXPECT_EQ(std::memcmp(bytes, region_ + page_ - 16, 16), 0);

  uint32_t value = 0;
  std::memcpy(region_ + 4, "\x01\x02\x03\x04", 4);
  // Both reads cover offsets 4 to 7, first as 0 + 4 and then as 8 - 4. The host is little-endian,
  // so the direct order gives 0x04030201 and the swapped one 0x01020304.
  ASSERT_EQ(readU32(kByteOrderSwapped, at(0), 4, &value), kOK);
  EXPECT_EQ(value, 0x01020304u);
  ASSERT_EQ(readU32(kByteOrderDirect, at(8), -4, &value), kOK);
  EXPECT_EQ(value, 0x04030201u);
}

TEST_F(ReadableThenNone, AnObjectRunningIntoTheInaccessiblePageCoversTheReadablePartOnly) {
  const uint64_t start = at(page_ - 100);
  MemoryObject object;
  // With the last argument false a shorter object is accepted: 300 bytes are asked for, but only
  // 100 lie before the boundary.
  ASSERT_EQ(mapMemory(&object, start, 300, false), kOK);
  EXPECT_EQ(object.taskAddress, start);
  EXPECT_EQ(object.length, 100u);
  const void* last = translate(object, start, 99, 1);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(*static_cast<const uint8_t*>(last), region_[page_ - 1]);
  EXPECT_EQ(translate(object, start, 100, 1), nullptr);
  // Starts inside the object but would end at 110, past its length of 100.
  EXPECT_EQ(translate(object, start, 90, 20), nullptr);
  EXPECT_EQ(translate(object, start, -1, 1), nullptr);
  uint8_t byte = 0;
  EXPECT_EQ(objectReadU8(object, start + 100, 0, &byte), kInvalidArgument);
  releaseMemory(&object);

  // With true the whole range is required, so the same request fails.
  EXPECT_EQ(mapMemory(&object, start, 300, true), kNoMemory);
  EXPECT_EQ(mapMemory(&object, at(page_), 16, false), kNoMemory);
  EXPECT_EQ(object.mappingBase, nullptr);
}

TEST_F(ReadableThenNone, AnObjectIsACopyThatDoesNotFollowLaterWrites) {
  MemoryObject object;
  ASSERT_EQ(mapMemory(&object, at(10), 20, true), kOK);
  // Changes the source after the copy was made; the object must still give the old 70.
  region_[10] = 0xAB;
  uint8_t byte = 0;
  ASSERT_EQ(objectReadU8(object, at(10), 0, &byte), kOK);
  EXPECT_EQ(byte, static_cast<uint8_t>(10 * 7));
  uint16_t half = 0;
  ASSERT_EQ(objectReadU16(object, kByteOrderSwapped, at(12), 0, &half), kOK);
  // Offsets 12 and 13 hold 84 and 91, so the swapped value is 0x545B.
  EXPECT_EQ(half, static_cast<uint16_t>((12 * 7 % 256) << 8 | (13 * 7 % 256)));
  releaseMemory(&object);
}

TEST(RPCrashAsyncMemoryTest, OffsetsThatLeaveTheAddressSpaceAreRefused) {
  uint64_t out = 0;
  struct Case {
    uint64_t base;
    int64_t offset;
    bool ok;
    uint64_t sum;
  };
  // INT64_MIN has no positive int64_t counterpart. Its magnitude, 2^63, cannot be taken from 0,
  // but taken from UINT64_MAX it leaves 2^63 - 1.
  const Case cases[] = {
      {0, -1, false, 0},
      {UINT64_MAX, 1, false, 0},
      {0, INT64_MIN, false, 0},
      {UINT64_MAX, INT64_MIN, true, UINT64_MAX - (uint64_t{1} << 63)},
      {1, -1, true, 0},
      {UINT64_MAX - 1, 1, true, UINT64_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.base << " + " << c.offset);
    EXPECT_EQ(applyOffset(c.base, c.offset, &out), c.ok);
    if (c.ok) {
      EXPECT_EQ(out, c.sum);
    }
  }
  uint8_t byte = 0;
  // An address that cannot be formed gives kNoMemory, unlike the valid but unmapped address below,
  // which gives kNotFound.
  EXPECT_EQ(readMemory(0, -1, &byte, 1), kNoMemory);
  EXPECT_EQ(readMemory(UINT64_MAX, 1, &byte, 1), kNoMemory);
  // Address 0 is never mapped.
  EXPECT_EQ(readMemory(0, 0, &byte, 1), kNotFound);
}
