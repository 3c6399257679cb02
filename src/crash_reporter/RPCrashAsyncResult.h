#pragma once
// The result codes of every function that may run while the process is
// crashing (signal handler, stopped threads). These functions return plain
// integers, take no lock but spin locks and reader counts, and never use
// the heap. The crash reporter's object interface has its own error domain
// (RPCrashReporterError.h).

namespace rpcrash {

enum Result : int {
  kOK = 0,
  kUnknown = 1,
  kOutputError = 2,
  kNoMemory = 3,
  kNotSupported = 4,
  kInvalidArgument = 5,
  kInternal = 6,
  kAccessDenied = 7,
  kNotFound = 8,
  kInvalidData = 9,
};

// The log text of a result code; "Unhandled error code" for any other
// value. The texts are static, so this may run inside a signal handler.
const char* resultText(int code) noexcept;

}  // namespace rpcrash
