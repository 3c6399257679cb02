/*
 * Builds the record of a loaded image and turns its raw UUID bytes into hexadecimal text once, at
 * construction.
 */
#include "crash_reporter/ZephraRPCrashReportBinaryImageInfo.h"

ZephraRPCrashReportBinaryImageInfo::ZephraRPCrashReportBinaryImageInfo(
    std::optional<ZephraRPCrashReportProcessorInfo> codeType, uint64_t baseAddress, uint64_t size, std::string name,
    std::optional<std::string_view> uuid)
    : codeType_(codeType), imageBaseAddress_(baseAddress), imageSize_(size), imageName_(std::move(name)) {
  if (!uuid || uuid->empty()) return;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(uuid->size() * 2);
  for (const char byte : *uuid) {
    // Keeps the shift non-negative where char is signed: 0xA7 gives indexes 10 and 7, so "a7".
    const auto value = static_cast<unsigned char>(byte);
    text += kDigits[value >> 4];
    text += kDigits[value & 0x0F];
  }
  imageUUID_ = std::move(text);
}
