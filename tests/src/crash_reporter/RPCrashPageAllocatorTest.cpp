/*
 * Creates a page allocator and checks its layout, its refusal of a request that does not fit and
 * its guard pages. The allocator's own header sits at the start of the usable pages, so blocks
 * come after it. The writes to the guards happen in child processes, whose exit status shows the
 * fault.
 */
#include "crash_reporter/RPCrashPageAllocator.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "crash_reporter/RPCrashAsyncResult.h"
#include "support/ChildProcess.h"

using namespace rpcrash;

TEST(RPCrashPageAllocatorTest, GuardPagesFaultOnEitherSide) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  PageAllocator* allocator = nullptr;
  ASSERT_EQ(pageAllocatorCreate(100, kGuardPageBelow | kGuardPageAbove, &allocator), kOK);
  EXPECT_EQ(allocator->usableSize, page);
  EXPECT_EQ(allocator->regionSize, 3 * page);
  EXPECT_EQ(allocator->usableStart, allocator->regionBase + page);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(allocator), allocator->usableStart);
  void* first = pageAllocatorAllocate(allocator, 1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 16, 0u);
  EXPECT_GE(reinterpret_cast<uintptr_t>(first), allocator->usableStart + sizeof(PageAllocator));
  // The header and the first block already take part of the single usable page, so a whole page no
  // longer fits.
  EXPECT_EQ(pageAllocatorAllocate(allocator, page), nullptr);

  for (const bool above : {false, true}) {
    SCOPED_TRACE(above ? "above" : "below");
    const int status = statusOfChild([&] {
      // With the default action back in place, the fault ends the child by signal, as WIFSIGNALED
      // expects.
      signal(SIGSEGV, SIG_DFL);
      auto* guard = reinterpret_cast<volatile char*>(above ? allocator->usableStart + allocator->usableSize
                                                           : allocator->regionBase);
      *guard = 1;
      return 0;
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  }
  pageAllocatorDestroy(allocator);

  ASSERT_EQ(pageAllocatorCreate(100, 0, &allocator), kOK);
  EXPECT_EQ(allocator->regionSize, page);
  pageAllocatorDestroy(allocator);
}
