/*
 * Maps each result code to a string literal through a switch, so a caller gets a pointer it must
 * not free.
 */
#include "crash_reporter/RPCrashAsyncResult.h"

namespace rpcrash {

const char* resultText(int code) noexcept {
  switch (code) {
    case kOK: return "No error";
    case kUnknown: return "Unknown error";
    case kOutputError: return "Output file can not be opened (or written to)";
    case kNoMemory: return "No memory available";
    case kNotSupported: return "Operation not supported";
    case kInvalidArgument: return "Invalid argument";
    case kInternal: return "Internal error";
    case kAccessDenied: return "Access denied";
    case kNotFound: return "Not found";
    case kInvalidData: return "The input data is in an unknown or invalid format.";
    // The parameter is a plain int, so values outside the enum can reach this branch.
    default: return "Unhandled error code";
  }
}

}  // namespace rpcrash
