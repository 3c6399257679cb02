#pragma once
// Checked reads of this process's memory for crash-time code: a bad address
// answers a result code instead of faulting again. Reads go through the
// kernel (process_vm_readv on the own process), which reports an unmapped
// or unreadable page as an error.
//
// A memory object copies a range once into a private anonymous mapping and
// checks every pointer handed out against the copied range, so many small
// field reads cost no system call each. Linux gives this process no way to
// map another process's memory, and there is only the one process here: the
// copy stands in for a mapping.

#include <cstddef>
#include <cstdint>

namespace rpcrash {

// The byte order of an image's fields: direct (unchanged) or swapped.
struct ByteOrder {
  uint16_t (*swap16)(uint16_t);
  uint32_t (*swap32)(uint32_t);
  uint64_t (*swap64)(uint64_t);
};
extern const ByteOrder kByteOrderDirect;
extern const ByteOrder kByteOrderSwapped;

// The system's page size, read once.
size_t pageSize() noexcept;

// `base + offset` in `out`; false when the sum leaves [0, 2^64 − 1].
bool applyOffset(uint64_t base, int64_t offset, uint64_t* out) noexcept;

// Copies `length` bytes at `address + offset` into `destination`: kOK,
// kNotFound when any byte is unreadable, kNoMemory when the offset
// overflows, kUnknown when the kernel refuses for another reason.
int readMemory(uint64_t address, int64_t offset, void* destination, size_t length) noexcept;
int readU8(uint64_t address, int64_t offset, uint8_t* out) noexcept;
int readU16(const ByteOrder& order, uint64_t address, int64_t offset, uint16_t* out) noexcept;
int readU32(const ByteOrder& order, uint64_t address, int64_t offset, uint32_t* out) noexcept;
int readU64(const ByteOrder& order, uint64_t address, int64_t offset, uint64_t* out) noexcept;

// Byte helpers that call no library function.
int byteCompare(const void* a, const void* b, size_t length) noexcept;
// Compares like strncmp.
int stringCompareN(const char* a, const char* b, size_t length) noexcept;
void byteCopy(void* destination, const void* source, size_t length) noexcept;
void byteFill(void* destination, uint8_t value, size_t length) noexcept;

// A checked copy of a range of this process's memory. Every pointer handed
// out lies in [address, address + length).
struct MemoryObject {
  // Where the range's first byte lies in the copy.
  uintptr_t address = 0;
  // The range's address in the process.
  uint64_t taskAddress = 0;
  // Usable bytes from `address`.
  uint64_t length = 0;
  // taskAddress − address, modulo 2^64.
  uint64_t slide = 0;
  void* mappingBase = nullptr;
  size_t mappingLength = 0;
  // Kept by a segment mapping: the segment's file offset and file size.
  uint64_t fileOffset = 0;
  uint64_t fileSize = 0;
};

// The largest range a memory object copies: input that claims more is
// refused rather than copied.
inline constexpr uint64_t kMemoryObjectLimit = 256ull << 20;

// Copies [taskAddress, taskAddress + length) page by page. With
// `requireFull` every page must be readable (else kNoMemory); without it the
// object covers the readable prefix (none readable: kNoMemory). The private
// region cannot be made: kInternal. A range past kMemoryObjectLimit or
// wrapping around: kNoMemory.
int mapMemory(MemoryObject* object, uint64_t taskAddress, uint64_t length, bool requireFull) noexcept;
void releaseMemory(MemoryObject* object) noexcept;

// True when [local + offset, local + offset + length) lies inside the object.
bool checkLocal(const MemoryObject& object, uintptr_t local, int64_t offset, uint64_t length) noexcept;
// The copy's pointer for `taskAddress + offset` when `length` bytes from
// there lie inside the object; null otherwise.
const void* translate(const MemoryObject& object, uint64_t taskAddress, int64_t offset, uint64_t length) noexcept;
// A value read through the copy: kInvalidArgument outside the object.
int objectReadU8(const MemoryObject& object, uint64_t taskAddress, int64_t offset, uint8_t* out) noexcept;
int objectReadU16(const MemoryObject& object, const ByteOrder& order, uint64_t taskAddress, int64_t offset,
                  uint16_t* out) noexcept;
int objectReadU32(const MemoryObject& object, const ByteOrder& order, uint64_t taskAddress, int64_t offset,
                  uint32_t* out) noexcept;
int objectReadU64(const MemoryObject& object, const ByteOrder& order, uint64_t taskAddress, int64_t offset,
                  uint64_t* out) noexcept;

}  // namespace rpcrash
