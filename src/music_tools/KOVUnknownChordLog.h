#pragma once
// The log of chord names a chord table does not hold, each name once: every
// note of an accompaniment asks for its chord, so one unknown name in a
// chart would otherwise be logged once per note. Forgotten when the table
// changes (clear). At most kMostNames names are remembered; later ones are
// not logged. Safe from any thread.

#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

class KOVUnknownChordLog {
 public:
  static constexpr size_t kMostNames = 256;
  // Logs "Cannot find Chord: <name> . <instead>" unless `chordName` was
  // logged since the last clear.
  void missed(std::string_view chordName, std::string_view instead);
  void clear();

 private:
  std::mutex mutex_;
  std::set<std::string, std::less<>> logged_;
};
