#pragma once
// How a download reads a reply against the part of the file it has stored:
// where the body goes, how far it may go, and whether it ended the file.
// Pure arithmetic on what the server said, so that no field it sends (a
// range ending at the largest 64-bit number, a total past any ceiling) can
// overflow or place a byte outside the file.

#include <cstdint>
#include <optional>
#include <string_view>

// "bytes first-last/total", the total "*" when unknown.
struct NKContentRange {
  int64_t first = 0;
  int64_t last = 0;
  int64_t total = -1;  // -1 for "*"
};

// Nothing when malformed or inconsistent (last before first, last at or past
// the total), or when the range ends at the largest offset (its end, last + 1,
// would not be a file offset).
std::optional<NKContentRange> NKParseContentRange(std::string_view field);

struct NKReplyPlacement {
  enum class Verdict {
    Store,            // the body goes at `offset`
    UnreadableRange,  // a 206 without a readable Content-Range
    Gap,              // a 206 starting past the stored bytes
    TooLarge,         // the file (or the range) would pass the ceiling
  };
  Verdict verdict = Verdict::Store;
  int64_t offset = 0;  // file offset of the body's first byte
  int64_t end = -1;    // file offset a partial body must end at exactly; -1 for a whole reply
  int64_t total = -1;  // the whole file's size when the reply names it
  int64_t limit = 0;   // file offset no byte may pass: the smaller of the file's end and the ceiling
};

// A reply with `status` (206 reads `contentRange`), the length it announced
// (-1 when none), the bytes stored, and the most bytes the file may have.
NKReplyPlacement NKPlaceReply(int status, std::optional<std::string_view> contentRange, int64_t contentLength,
                              int64_t stored, int64_t ceiling);

enum class NKReplyEnding {
  Whole,      // the file is complete
  Short,      // a partial body ended before its range's end: keep it, resume later
  Long,       // a partial body ran past its range's end: the part is not to be trusted
  PartOfFile  // the range arrived whole but ends before the file's total: resume from its end
};

// What a body of `received` bytes, stored as `placement` said, leaves.
NKReplyEnding NKJudgeReplyEnd(const NKReplyPlacement& placement, int64_t received);
