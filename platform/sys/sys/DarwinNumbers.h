#pragma once
// The numbers of the phone platform's kernel that crash reports carry: Mach
// CPU types and subtypes, and the operating-system and architecture values
// of a report's system section. Reports keep these values whatever machine
// writes or reads them, so that every reader of the format decodes them
// alike.

#include <cstdint>

namespace plat::darwin {

// Mach CPU types. A 64-bit type is its 32-bit family with the ABI bit set.
inline constexpr uint64_t kCpuArchABI64 = 0x01000000;
inline constexpr uint64_t kCpuTypeX86 = 7;
inline constexpr uint64_t kCpuTypeX86_64 = kCpuTypeX86 | kCpuArchABI64;
inline constexpr uint64_t kCpuTypeARM = 12;
inline constexpr uint64_t kCpuTypeARM64 = kCpuTypeARM | kCpuArchABI64;
inline constexpr uint64_t kCpuTypePowerPC = 18;
// The family of a CPU type: the type without its top 8 (ABI) bits.
inline constexpr uint64_t kCpuFamilyMask = 0x00FFFFFF;

// Mach CPU subtypes.
inline constexpr uint64_t kCpuSubtypeX86_64All = 3;
inline constexpr uint64_t kCpuSubtypeARMV6 = 6;
inline constexpr uint64_t kCpuSubtypeARMV7 = 9;
inline constexpr uint64_t kCpuSubtypeARMV7S = 11;
inline constexpr uint64_t kCpuSubtypeARM64All = 0;
inline constexpr uint64_t kCpuSubtypeARM64V8 = 13;

// The operating system of a report's system section.
inline constexpr int32_t kOSMacOSX = 0;
inline constexpr int32_t kOSiPhoneOS = 1;
inline constexpr int32_t kOSiPhoneSimulator = 2;
inline constexpr int32_t kOSUnknown = 3;

// The legacy architecture of a report's system section.
inline constexpr int32_t kArchitectureX86_32 = 0;
inline constexpr int32_t kArchitectureX86_64 = 1;
inline constexpr int32_t kArchitectureARMV6 = 2;
inline constexpr int32_t kArchitecturePPC = 3;
inline constexpr int32_t kArchitecturePPC64 = 4;
inline constexpr int32_t kArchitectureARMV7 = 5;
inline constexpr int32_t kArchitectureUnknown = 6;

// The processor type encoding of a report: 1 means Mach type and subtype.
inline constexpr int32_t kTypeEncodingUnknown = 0;
inline constexpr int32_t kTypeEncodingMach = 1;

}  // namespace plat::darwin
