#pragma once
// One binary image loaded in the reported process.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crash_reporter/ZephraRPCrashReportProcessorInfo.h"

class ZephraRPCrashReportBinaryImageInfo {
 public:
  // `uuid` holds the image's UUID bytes; none or empty means the image has
  // no UUID.
  ZephraRPCrashReportBinaryImageInfo(std::optional<ZephraRPCrashReportProcessorInfo> codeType, uint64_t baseAddress,
                                     uint64_t size, std::string name, std::optional<std::string_view> uuid);

  const std::optional<ZephraRPCrashReportProcessorInfo>& codeType() const { return codeType_; }
  uint64_t imageBaseAddress() const { return imageBaseAddress_; }
  uint64_t imageSize() const { return imageSize_; }
  // The image's path.
  const std::string& imageName() const { return imageName_; }
  bool hasImageUUID() const { return imageUUID_.has_value(); }
  // The UUID bytes in lower-case hexadecimal, in byte order, without
  // separators.
  const std::optional<std::string>& imageUUID() const { return imageUUID_; }

 private:
  std::optional<ZephraRPCrashReportProcessorInfo> codeType_;
  uint64_t imageBaseAddress_;
  uint64_t imageSize_;
  std::string imageName_;
  std::optional<std::string> imageUUID_;
};
