/*
 * Remembers missed chord names under a lock and writes the log line after releasing it, so slow
 * logging does not hold up other threads.
 */
#include "music_tools/KOVUnknownChordLog.h"

#include "foundation/SystemLog.h"

void KOVUnknownChordLog::missed(std::string_view chordName, std::string_view instead) {
  {
    std::lock_guard lock(mutex_);
    if (logged_.size() >= kMostNames || logged_.contains(chordName)) return;
    logged_.emplace(chordName);
  }
  plat::systemLogf("Cannot find Chord: %s . %s", plat::logExcerpt(chordName).c_str(),
                   plat::logExcerpt(instead).c_str());
}

void KOVUnknownChordLog::clear() {
  std::lock_guard lock(mutex_);
  logged_.clear();
}
