// A download's reading of a reply against its stored part: the input is the
// Content-Range field, a newline, then the Content-Length field, read as a
// 206 and as a 200 reply for several stored sizes and ceilings. Whatever the
// fields say, a body is placed inside the stored bytes, ends inside the
// file, and never past the ceiling.
#include <cstdint>
#include <limits>

#include "FuzzSupport.h"
#include "net/HTTPHeaders.h"
#include "net/URLResponse.h"
#include "networking/NKDownloadRange.h"

namespace {

constexpr int64_t kLargest = std::numeric_limits<int64_t>::max();

void check(bool holds) {
  if (!holds) __builtin_trap();
}

void place(const plat::URLResponse& response, int64_t stored, int64_t ceiling) {
  const NKReplyPlacement placement =
      NKPlaceReply(response.statusCode(), response.allHeaderFields().value("Content-Range"),
                   response.expectedContentLength(), stored, ceiling);
  if (placement.verdict != NKReplyPlacement::Verdict::Store) return;
  check(placement.offset >= 0 && placement.offset <= stored);
  check(placement.limit >= placement.offset && placement.limit <= ceiling);
  if (placement.total >= 0) check(placement.limit <= placement.total);
  if (placement.end >= 0) {
    check(placement.end == placement.limit && placement.end > placement.offset);
    const int64_t expected = placement.end - placement.offset;
    for (int64_t received : {int64_t{0}, expected - 1, expected, expected + 1, kLargest}) {
      (void)NKJudgeReplyEnd(placement, received);
    }
    check(NKJudgeReplyEnd(placement, expected) != NKReplyEnding::Short);
  } else {
    check(NKJudgeReplyEnd(placement, 0) == NKReplyEnding::Whole);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto [range, length] = fuzzsupport::splitAt(fuzzsupport::bytesOf(data, size), "\n");
  plat::HTTPHeaders headers;
  headers.set("Content-Range", std::string(range));
  headers.set("Content-Length", std::string(length));
  for (int status : {206, 200}) {
    const plat::URLResponse response("http://127.0.0.1/file", status, headers);
    for (int64_t stored : {int64_t{0}, int64_t{1}, int64_t{3099}, int64_t{8} << 20, kLargest}) {
      for (int64_t ceiling : {int64_t{0}, int64_t{4096}, int64_t{8} << 20, kLargest}) place(response, stored, ceiling);
    }
  }
  return 0;
}
