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
// MIDI channel); null, reported, when it is missing or unreadable.
std::unique_ptr<plat::MusicSequence> KOVLoadBundleMIDIFile(const std::string& name, bool trackPerChannel);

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
