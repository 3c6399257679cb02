#pragma once
// The engine's log, status check and error values.
//
// Every call into the audio layer is checked with AGStatusCheck (through
// AG_CHECK, which adds the source file and line). A failure is logged as
// "file:line: call result status hex chars"; when failures come less than
// 2 s apart the check quietens down: after the 10th it says "Suppressing
// some messages" and from then on logs only every 500th. None of this may
// run on the audio thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "audio/Types.h"
#include "foundation/Error.h"

// Writes one line (printf format, no newline) to the system log. Any thread
// but the audio thread.
void AGLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// True when `status` is noErr; otherwise logs the failure within the rate
// limit. The counter and the time of the last failure are process-wide.
bool AGStatusCheck(OSStatus status, const char* operation, const char* file, int line);
// Logs one failure line, "file:line: operation result status hex chars",
// without the rate limit.
void AGLogStatusFailure(OSStatus status, const char* operation, const char* file, int line);

#define AG_CHECK(status, operation) AGStatusCheck((status), (operation), __FILE_NAME__, __LINE__)

// The error domain of platform status codes.
inline constexpr const char* AGOSStatusErrorDomain = "NSOSStatusErrorDomain";

// An error of `domain` with `code` whose user info holds only `text` as its
// description.
plat::Error AGErrorWithDescription(std::string_view domain, int64_t code, std::string_view text);

// An error carrying the status as its code and the description
// "<message> (error <status>/<four characters>)".
plat::Error AGAudioControllerErrorWithMessage(std::string_view message, OSStatus status);
