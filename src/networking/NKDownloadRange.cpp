/*
 * Works out where a reply's body belongs in a partly stored file and, once the body has ended,
 * what state the file is in. NKPlaceReply must come first, since NKJudgeReplyEnd measures the
 * received bytes against its placement.
 */
#include "networking/NKDownloadRange.h"

#include <algorithm>
#include <charconv>
#include <limits>

std::optional<NKContentRange> NKParseContentRange(std::string_view field) {
  while (!field.empty() && (field.back() == ' ' || field.back() == '\t')) field.remove_suffix(1);
  auto number = [&field](int64_t& out) {
    // The digit check refuses a minus sign, which from_chars would accept. A number too large for
    // 64 bits fails below.
    if (field.empty() || field.front() < '0' || field.front() > '9') return false;
    auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), out);
    if (error != std::errc()) return false;
    field.remove_prefix(static_cast<size_t>(end - field.data()));
    return true;
  };
  auto skip = [&field](std::string_view expected) {
    if (!field.starts_with(expected)) return false;
    field.remove_prefix(expected.size());
    return true;
  };
  int64_t first = 0, last = 0, total = -1;
  if (!skip("bytes ") || !number(first) || !skip("-") || !number(last) || !skip("/")) return std::nullopt;
  if (!skip("*") && !number(total)) return std::nullopt;
  if (!field.empty() || last < first || (total >= 0 && last >= total)) return std::nullopt;
  if (last == std::numeric_limits<int64_t>::max()) return std::nullopt;
  return NKContentRange{first, last, total};
}

NKReplyPlacement NKPlaceReply(int status, std::optional<std::string_view> contentRange, int64_t contentLength,
                              int64_t stored, int64_t ceiling) {
  NKReplyPlacement placement;
  // A negative ceiling counts as 0.
  ceiling = std::max<int64_t>(ceiling, 0);
  if (status == 206) {
    const std::optional<NKContentRange> range = contentRange ? NKParseContentRange(*contentRange) : std::nullopt;
    if (!range) {
      placement.verdict = NKReplyPlacement::Verdict::UnreadableRange;
      return placement;
    }
    placement.offset = range->first;
    placement.end = range->last + 1;  // the parser keeps last below the largest offset
    placement.total = range->total;
    // Starting exactly at the stored size appends; starting earlier overlaps stored bytes and is
    // allowed.
    if (placement.offset > stored) {
      placement.verdict = NKReplyPlacement::Verdict::Gap;
      return placement;
    }
  } else {
    placement.total = contentLength >= 0 ? contentLength : -1;
  }
  // The range's end is at most the total, so both stay within the ceiling.
  if (placement.total > ceiling || placement.end > ceiling) {
    placement.verdict = NKReplyPlacement::Verdict::TooLarge;
    return placement;
  }
  // With 100 bytes stored and a ceiling of 1000, "bytes 100-199/500" gives offset 100, end 200,
  // total 500 and limit 200. A whole reply of unknown length is limited by the ceiling alone.
  placement.limit = placement.end >= 0 ? placement.end : placement.total >= 0 ? placement.total : ceiling;
  return placement;
}

NKReplyEnding NKJudgeReplyEnd(const NKReplyPlacement& placement, int64_t received) {
  // A whole reply has no range to compare with, so its byte count is not examined here.
  if (placement.end < 0) return NKReplyEnding::Whole;
  const int64_t expected = placement.end - placement.offset;
  if (received < expected) return NKReplyEnding::Short;
  if (received > expected) return NKReplyEnding::Long;
  // Continuing that example, 40 bytes received is Short, and 100 is PartOfFile because 200 is
  // below 500.
  if (placement.total >= 0 && placement.end < placement.total) return NKReplyEnding::PartOfFile;
  return NKReplyEnding::Whole;
}
