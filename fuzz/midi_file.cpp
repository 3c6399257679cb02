// Standard MIDI Files: read with and without a track per channel, the
// tempo map asked about every event, and the sequence written and read
// again.
#include <cstdlib>

#include "FuzzSupport.h"
#include "midi/MusicSequence.h"
#include "midi/TempoMap.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUpProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  for (bool trackPerChannel : {false, true}) {
    OSStatus status = 0;
    auto sequence = plat::MusicSequence::fromSMF(bytes, trackPerChannel, &status);
    if (!sequence) continue;
    const plat::TempoMap tempo(sequence->tempoTrack());
    for (UInt32 i = 0; i < sequence->trackCount(); ++i) {
      for (plat::MusicEventIterator it(*sequence->track(i)); it.hasCurrentEvent(); it.nextEvent()) {
        (void)tempo.beatsFor(tempo.secondsFor(it.currentEvent().time));
      }
    }
    (void)sequence->beatsForSeconds(sequence->secondsForBeats(sequence->tempoTrack().length()));
    const std::vector<uint8_t> written = sequence->toSMF();
    OSStatus again = 0;
    // What this program writes, it must read.
    if (!plat::MusicSequence::fromSMF(written, false, &again)) std::abort();
  }
  return 0;
}
