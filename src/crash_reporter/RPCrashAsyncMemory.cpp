/*
 * Reads memory that may be unmapped without faulting: the kernel copies it through
 * process_vm_readv on the process itself, so a bad address comes back as a result code. Callers
 * either fetch single values with the read functions or take a snapshot with mapMemory, then read
 * from that copy by original address through translate and the objectRead functions until
 * releaseMemory unmaps it. Both routes compute addresses with applyOffset, which refuses to wrap,
 * and swap multi-byte values through a ByteOrder. The byte loops stand in for library calls.
 */
#include "crash_reporter/RPCrashAsyncMemory.h"

#include <errno.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>

#include "crash_reporter/RPCrashAsyncResult.h"

namespace rpcrash {

namespace {

uint16_t direct16(uint16_t v) { return v; }
uint32_t direct32(uint32_t v) { return v; }
uint64_t direct64(uint64_t v) { return v; }
uint16_t swapped16(uint16_t v) { return __builtin_bswap16(v); }
uint32_t swapped32(uint32_t v) { return __builtin_bswap32(v); }
uint64_t swapped64(uint64_t v) { return __builtin_bswap64(v); }

// Pages per kernel call when copying; the iovec array lives on the (maybe
// alternate) stack.
constexpr size_t kPagesPerCall = 64;

// Reads whole pages of [source, source + length) into `destination`, one
// iovec per page so that the kernel stops at the first unreadable page.
// Answers the bytes copied (a multiple of the page size).
size_t copyPages(uintptr_t destination, uint64_t source, size_t length, size_t page) noexcept {
  const pid_t self = getpid();
  size_t done = 0;
  // Needs `source` and `length` to be multiples of `page`: each entry covers a whole page, so an
  // uneven length would write past the destination's end.
  while (done < length) {
    iovec remote[kPagesPerCall];
    size_t count = 0;
    size_t batch = 0;
    while (count < kPagesPerCall && done + batch < length) {
      remote[count].iov_base = reinterpret_cast<void*>(source + done + batch);
      remote[count].iov_len = page;
      batch += page;
      ++count;
    }
    iovec local = {reinterpret_cast<void*>(destination + done), batch};
    const ssize_t copied = process_vm_readv(self, &local, 1, remote, count, 0);
    // Zero or an error means that not even the first page of this batch could be read; earlier
    // batches still count.
    if (copied <= 0) break;
    done += static_cast<size_t>(copied);
    // A short batch ended at an unreadable page, so going on would leave a gap in the copy.
    if (static_cast<size_t>(copied) < batch) break;
  }
  return done - done % page;
}

}  // namespace

// Callers pick a table once for the data they parse; the readers then call through it without
// asking about byte order.
const ByteOrder kByteOrderDirect = {direct16, direct32, direct64};
const ByteOrder kByteOrderSwapped = {swapped16, swapped32, swapped64};

size_t pageSize() noexcept {
  // sysconf is not async-signal-safe: the first call happens at start-up
  // (the image list and the signal handler ask before any crash).
  static std::atomic<size_t> cached{0};
  // Relaxed is enough: the value stands alone, and threads racing on the first call store the same
  // number.
  size_t page = cached.load(std::memory_order_relaxed);
  if (page == 0) {
    const long value = sysconf(_SC_PAGESIZE);
    page = value > 0 ? static_cast<size_t>(value) : 4096;
    cached.store(page, std::memory_order_relaxed);
  }
  return page;
}

namespace {
// Learns the page size while the process starts, before any signal.
[[maybe_unused]] const size_t gPageSizeAtStart = pageSize();
}  // namespace

// Adds a signed offset to an unsigned address. False means the sum would leave the 64-bit range,
// and `out` is then untouched.
bool applyOffset(uint64_t base, int64_t offset, uint64_t* out) noexcept {
  if (offset >= 0) {
    const uint64_t add = static_cast<uint64_t>(offset);
    if (base > UINT64_MAX - add) return false;
    *out = base + add;
  } else {
    // Negating INT64_MIN directly would overflow, so one is added before the negation and again
    // after it: -8 becomes 7, then 8.
    const uint64_t sub = static_cast<uint64_t>(-(offset + 1)) + 1;
    if (base < sub) return false;
    *out = base - sub;
  }
  return true;
}

int readMemory(uint64_t address, int64_t offset, void* destination, size_t length) noexcept {
  uint64_t start = 0;
  // The range check precedes the length check, so an empty read succeeds without touching memory,
  // but only if its address can be formed.
  if (!applyOffset(address, offset, &start)) return kNoMemory;
  if (length == 0) return kOK;
  iovec local = {destination, length};
  iovec remote = {reinterpret_cast<void*>(start), length};
  const ssize_t copied = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
  if (copied == static_cast<ssize_t>(length)) return kOK;
  // A partial copy counts as not found, though the destination may already hold some bytes. errno
  // is looked at only after a failed call.
  if (copied >= 0 || errno == EFAULT) return kNotFound;
  return kUnknown;
}

int readU8(uint64_t address, int64_t offset, uint8_t* out) noexcept {
  return readMemory(address, offset, out, 1);
}

int readU16(const ByteOrder& order, uint64_t address, int64_t offset, uint16_t* out) noexcept {
  uint16_t raw = 0;
  const int result = readMemory(address, offset, &raw, sizeof raw);
  // `out` is written only on success, so a caller's default survives a failed read.
  if (result == kOK) *out = order.swap16(raw);
  return result;
}

int readU32(const ByteOrder& order, uint64_t address, int64_t offset, uint32_t* out) noexcept {
  uint32_t raw = 0;
  const int result = readMemory(address, offset, &raw, sizeof raw);
  if (result == kOK) *out = order.swap32(raw);
  return result;
}

int readU64(const ByteOrder& order, uint64_t address, int64_t offset, uint64_t* out) noexcept {
  uint64_t raw = 0;
  const int result = readMemory(address, offset, &raw, sizeof raw);
  if (result == kOK) *out = order.swap64(raw);
  return result;
}

int byteCompare(const void* a, const void* b, size_t length) noexcept {
  const auto* x = static_cast<const volatile uint8_t*>(a);
  const auto* y = static_cast<const volatile uint8_t*>(b);
  for (size_t i = 0; i < length; ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}

// Compares as unsigned bytes, so 0x80 sorts after 0x7F whatever the sign of char, and stops at a
// shared terminator or after `length` bytes.
int stringCompareN(const char* a, const char* b, size_t length) noexcept {
  for (size_t i = 0; i < length; ++i) {
    const auto x = static_cast<uint8_t>(a[i]);
    const auto y = static_cast<uint8_t>(b[i]);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
  return 0;
}

// volatile keeps the compiler from turning the loops into library calls.
void byteCopy(void* destination, const void* source, size_t length) noexcept {
  auto* to = static_cast<volatile uint8_t*>(destination);
  const auto* from = static_cast<const volatile uint8_t*>(source);
  for (size_t i = 0; i < length; ++i) to[i] = from[i];
}

void byteFill(void* destination, uint8_t value, size_t length) noexcept {
  auto* to = static_cast<volatile uint8_t*>(destination);
  for (size_t i = 0; i < length; ++i) to[i] = value;
}

int mapMemory(MemoryObject* object, uint64_t taskAddress, uint64_t length, bool requireFull) noexcept {
  *object = MemoryObject{};
  const uint64_t page = pageSize();
  // Refusing a range that wraps here keeps the page rounding below meaningful.
  if (length == 0 || length > kMemoryObjectLimit || taskAddress > UINT64_MAX - length) return kNoMemory;
  const uint64_t pageStart = taskAddress - taskAddress % page;
  const uint64_t inPage = taskAddress - pageStart;
  uint64_t total = inPage + length;
  // Rounds up to whole pages. With 4096-byte pages, address 0x1234 and length 0x2000 give
  // pageStart 0x1000, inPage 0x234 and a total of 0x2234, rounded to 0x3000.
  total = (total + page - 1) / page * page;
  if (pageStart > UINT64_MAX - total + 1) return kNoMemory;

  void* region = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (region == MAP_FAILED) return kInternal;
  const auto base = reinterpret_cast<uintptr_t>(region);
  const size_t copied = copyPages(base, pageStart, total, page);
  // Without `requireFull` a readable prefix will do, as long as it reaches past inPage and so
  // holds at least the first requested byte.
  if ((requireFull && copied < total) || copied <= inPage) {
    munmap(region, total);
    return kNoMemory;
  }
  // Gives back the tail that was never filled, so its zeros can't pass for copied data.
  if (copied < total) munmap(reinterpret_cast<void*>(base + copied), total - copied);
  mprotect(region, copied, PROT_READ);

  object->mappingBase = region;
  object->mappingLength = copied;
  object->address = base + inPage;
  object->taskAddress = taskAddress;
  // Shortened when the copy stopped early: in the example above, two pages copied leave 0x2000 -
  // 0x234 = 0x1DCC bytes.
  object->length = copied - inPage < length ? copied - inPage : length;
  // May wrap below zero when the copy lies higher than the original; translate subtracts it with
  // the same wrapping arithmetic, which restores the local address.
  object->slide = taskAddress - object->address;
  return kOK;
}

void releaseMemory(MemoryObject* object) noexcept {
  // An empty object has no mapping, so releasing twice, or after a failed mapMemory, does nothing.
  if (object->mappingBase != nullptr) munmap(object->mappingBase, object->mappingLength);
  *object = MemoryObject{};
}

bool checkLocal(const MemoryObject& object, uintptr_t local, int64_t offset, uint64_t length) noexcept {
  uint64_t start = 0;
  if (!applyOffset(local, offset, &start)) return false;
  if (start < object.address) return false;
  // Must come before the sum below, which could otherwise wrap and pass as a small address.
  if (start > UINT64_MAX - length) return false;
  return start + length <= object.address + object.length;
}

const void* translate(const MemoryObject& object, uint64_t taskAddress, int64_t offset, uint64_t length) noexcept {
  if (object.mappingBase == nullptr) return nullptr;
  // For an original at 0x5000 copied to 0x9000, task address 0x5010 becomes 0x9010. Addresses
  // outside the snapshot are caught by checkLocal.
  const uint64_t local = taskAddress - object.slide;
  if (!checkLocal(object, local, offset, length)) return nullptr;
  uint64_t start = 0;
  // Cannot fail here, since checkLocal has already formed the same sum.
  applyOffset(local, offset, &start);
  return reinterpret_cast<const void*>(start);
}

namespace {
template <typename T>
int objectRead(const MemoryObject& object, uint64_t taskAddress, int64_t offset, T* out) noexcept {
  const void* local = translate(object, taskAddress, offset, sizeof(T));
  if (local == nullptr) return kInvalidArgument;
  T value;
  // Copied bytewise because the address need not be aligned for T.
  byteCopy(&value, local, sizeof(T));
  *out = value;
  return kOK;
}
}  // namespace

int objectReadU8(const MemoryObject& object, uint64_t taskAddress, int64_t offset, uint8_t* out) noexcept {
  return objectRead(object, taskAddress, offset, out);
}

int objectReadU16(const MemoryObject& object, const ByteOrder& order, uint64_t taskAddress, int64_t offset,
                  uint16_t* out) noexcept {
  uint16_t raw = 0;
  const int result = objectRead(object, taskAddress, offset, &raw);
  if (result == kOK) *out = order.swap16(raw);
  return result;
}

int objectReadU32(const MemoryObject& object, const ByteOrder& order, uint64_t taskAddress, int64_t offset,
                  uint32_t* out) noexcept {
  uint32_t raw = 0;
  const int result = objectRead(object, taskAddress, offset, &raw);
  if (result == kOK) *out = order.swap32(raw);
  return result;
}

int objectReadU64(const MemoryObject& object, const ByteOrder& order, uint64_t taskAddress, int64_t offset,
                  uint64_t* out) noexcept {
  uint64_t raw = 0;
  const int result = objectRead(object, taskAddress, offset, &raw);
  if (result == kOK) *out = order.swap64(raw);
  return result;
}

}  // namespace rpcrash
