/*
 * Builds error records and turns them into a binary record, a line of text or an archive, and back
 * from the archive. A new record draws its number from the shared error counter and takes the
 * current time, while one read from an archive keeps both as stored. An absent text is written as
 * an empty string in the binary record, so the two look alike there; the archive leaves the key
 * out and so keeps them apart.
 */
#include "analytics/zephra/ZephraError.h"

#include "analytics/zephra/ZephraAutoIncrement.h"
#include "analytics/internal/zephra/ZephraClock.h"
#include "analytics/zephra/ZephraProtocolData.h"
#include "foundation/Format.h"

ZephraError::ZephraError()
    : errorID_(ZephraAutoIncrement::instance().nextCountFor(ZephraAutoIncrement::kErrors)), date_(ZephraClock::now()) {}

ZephraError ZephraError::errorWithString(std::optional<std::string> errorString, std::optional<std::string> errorMessage,
                                         std::optional<std::string> exceptionString, int32_t errorType, Data reportData) {
  // The default constructor draws the number and sets the date, so call this when the error
  // happens. Each call uses up a number, even if the record is then dropped.
  ZephraError error;
  error.errorString_ = std::move(errorString);
  error.errorMessage_ = std::move(errorMessage);
  error.exceptionString_ = std::move(exceptionString);
  error.errorType_ = errorType;
  error.reportData_ = std::move(reportData);
  return error;
}

// The fields are written without names, so their order and widths are the format; moving one
// changes the meaning of all that follow.
void ZephraError::appendToData(Data& data) const {
  ZephraProtocolData::appendUshort(errorID_, data);
  ZephraProtocolData::appendTimestamp(date_, data);
  ZephraProtocolData::appendString(errorString_.value_or(""), data);
  ZephraProtocolData::appendString(errorMessage_.value_or(""), data);
  ZephraProtocolData::appendString(exceptionString_.value_or(""), data);
  ZephraProtocolData::appendByte(errorType_, data);
  // A byte of 1 announces the report data that follows. With no data the record ends at a byte of
  // 0, with no length after it.
  const bool present = !reportData_.empty();
  ZephraProtocolData::appendByte(present ? 1 : 0, data);
  if (present) ZephraProtocolData::appendLargeData(reportData_, data);
}

// The report data is left out of the text.
std::string ZephraError::description() const {
  return "errorLogId[" + std::to_string(errorID_) + "] errorTime[" + plat::dateDescription(date_) + "] errorId[" +
         errorString_.value_or("(null)") + "] errorMessage[" + errorMessage_.value_or("(null)") + "] exception[" +
         exceptionString_.value_or("(null)") + "] type[" + std::to_string(errorType_) + "]";
}

plat::Value ZephraError::archive() const {
  plat::Value archive(plat::Value::Dictionary{});
  archive.set("errorID", plat::Value(errorID_));
  archive.set("date", plat::Value(date_));
  if (errorString_) archive.set("errorString", plat::Value(*errorString_));
  if (errorMessage_) archive.set("errorMessage", plat::Value(*errorMessage_));
  if (exceptionString_) archive.set("exceptionString", plat::Value(*exceptionString_));
  archive.set("errorType", plat::Value(errorType_));
  archive.set("reportData", plat::Value(reportData_));
  return archive;
}

ZephraError ZephraError::fromArchive(const plat::Value& archive) {
  // This private constructor takes the stored number. The default one would draw a new number, and
  // the record would no longer match the one that was archived.
  ZephraError error(static_cast<int32_t>(archive["errorID"].integerValue()));
  error.date_ = archive["date"].dateValue();
  // A key that is missing or holds no string stays nullopt, which mirrors how the archive leaves
  // absent texts out.
  auto text = [&](const char* key) -> std::optional<std::string> {
    if (!archive[key].isString()) return std::nullopt;
    return archive[key].stringValue();
  };
  error.errorString_ = text("errorString");
  error.errorMessage_ = text("errorMessage");
  error.exceptionString_ = text("exceptionString");
  error.errorType_ = static_cast<int32_t>(archive["errorType"].integerValue());
  error.reportData_ = archive["reportData"].dataValue();
  return error;
}
