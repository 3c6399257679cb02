#pragma once
// One recorded error: the caller's id and message, the exception's or error's
// text, and a live crash report when one was made.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "foundation/Value.h"

class ZephraError {
 public:
  using Data = plat::Value::Data;
  using Date = std::chrono::system_clock::time_point;

  static constexpr int32_t kTypeError = 1;
  static constexpr int32_t kTypeException = 2;
  static constexpr int32_t kTypeCrash = 3;

  // Numbered with the next error number, dated now.
  ZephraError();
  static ZephraError errorWithString(std::optional<std::string> errorString, std::optional<std::string> errorMessage,
                                     std::optional<std::string> exceptionString, int32_t errorType, Data reportData);

  int32_t errorID() const { return errorID_; }
  int32_t errorType() const { return errorType_; }
  Date date() const { return date_; }
  const std::optional<std::string>& errorString() const { return errorString_; }
  const std::optional<std::string>& errorMessage() const { return errorMessage_; }
  const std::optional<std::string>& exceptionString() const { return exceptionString_; }
  const Data& reportData() const { return reportData_; }

  // The binary error record.
  void appendToData(Data& data) const;
  std::string description() const;

  // Archive: "errorID", "date", "errorString", "errorMessage",
  // "exceptionString", "errorType", "reportData".
  plat::Value archive() const;
  static ZephraError fromArchive(const plat::Value& archive);

 private:
  explicit ZephraError(int32_t errorID) : errorID_(errorID) {}

  int32_t errorID_ = 0;
  int32_t errorType_ = 0;
  Date date_{};
  std::optional<std::string> errorString_;
  std::optional<std::string> errorMessage_;
  std::optional<std::string> exceptionString_;
  Data reportData_;
};

