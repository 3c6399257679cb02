#pragma once
// Errors of URL loading: the domain, the user-info key naming the failing
// URL, and the codes the loader reports.

#include <cstdint>
#include <string>

#include "foundation/Error.h"

namespace plat {

inline constexpr const char* kURLErrorDomain = "NSURLErrorDomain";
inline constexpr const char* kURLErrorFailingURLErrorKey = "NSErrorFailingURLKey";

inline constexpr int64_t kURLErrorUnknown = -1;
inline constexpr int64_t kURLErrorCancelled = -999;
inline constexpr int64_t kURLErrorBadURL = -1000;
inline constexpr int64_t kURLErrorTimedOut = -1001;
inline constexpr int64_t kURLErrorUnsupportedURL = -1002;
inline constexpr int64_t kURLErrorCannotFindHost = -1003;
inline constexpr int64_t kURLErrorCannotConnectToHost = -1004;
inline constexpr int64_t kURLErrorNetworkConnectionLost = -1005;
inline constexpr int64_t kURLErrorHTTPTooManyRedirects = -1007;
inline constexpr int64_t kURLErrorUserCancelledAuthentication = -1012;
// A redirect from https to plain http that nobody allowed.
inline constexpr int64_t kURLErrorRequiresSecureConnection = -1022;
// A body past what the reader is prepared to hold.
inline constexpr int64_t kURLErrorDataLengthExceedsMaximum = -1103;
inline constexpr int64_t kURLErrorSecureConnectionFailed = -1200;
// A download's file could not be made, opened (resume data naming none of
// ours) or written.
inline constexpr int64_t kURLErrorCannotCreateFile = -3000;
inline constexpr int64_t kURLErrorCannotOpenFile = -3001;
inline constexpr int64_t kURLErrorCannotWriteToFile = -3003;

// An error of the domain with the failing URL (when not empty) and a description.
Error makeURLError(int64_t code, const std::string& url, const std::string& description);

}  // namespace plat
