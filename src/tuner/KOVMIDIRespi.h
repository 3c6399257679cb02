#pragma once
// Pattern libraries: bundle MIDI files whose marker events (on track 1) cut
// one file into named patterns. Main thread.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Value.h"

namespace plat {
class MusicSequence;
}  // namespace plat

// The bundle's `name`.mid as a sequence (with trackPerChannel, one track per
// MIDI channel); null when it is missing, unreadable or not a Standard MIDI
// File, with the reason in *reason when given (else it is logged). A name
// is a file name of the bundle: one holding a NUL or a '/' (which would
// lead elsewhere) is refused unread, and only a regular file of at most
// 8 MB is read.
std::unique_ptr<plat::MusicSequence> KOVLoadBundleMIDIFile(const std::string& name, bool trackPerChannel,
                                                           std::string* reason = nullptr);
// Why `name`, from a file from elsewhere, cannot name a file of the bundle
// (a pattern, a sound bank), or "" when it can: a name that is empty,
// holds a NUL or a '/', or is "." or "..".
std::string KOVResourceNameRefusal(const std::string& name);

class KOVMIDIRespi {
 public:
  static KOVMIDIRespi& sharedKOVMIDIRespi();
  // Loads the library "drumset".
  void loadAllRespi();
  // The patterns of library `name`, read on the first request: dictionaries
  // of "name" (marker text), "pattern" (the library), "pstart" and "plen"
  // (whole beats). The last marker ends the last pattern; with fewer than
  // two markers there are none.
  const std::vector<plat::Value>& getRespi(const std::string& name);
  void findRespiMarker(const std::string& name);

 private:
  std::map<std::string, std::vector<plat::Value>> respis_;
};
