#pragma once
// A unit that takes MIDI messages: what a sequence track plays into.

#include "audio/AudioUnit.h"

namespace plat {

class MusicDevice : public AudioUnit {
 public:
  // Status (0x80–0xFF), two data bytes (0–127), and the frame of the next
  // render cycle at which it takes effect. Any thread except the render
  // thread.
  virtual OSStatus midiEvent(UInt32 status, UInt32 data1, UInt32 data2, UInt32 offsetSampleFrame) = 0;
  // The same from the render thread of the unit's graph (a sequence player),
  // before the unit renders in that cycle; never locks or allocates.
  virtual OSStatus renderThreadMIDIEvent(UInt32 status, UInt32 data1, UInt32 data2, UInt32 offsetSampleFrame) = 0;

 protected:
  MusicDevice(const AudioComponentDescription& description, UInt32 inputElements, UInt32 outputElements)
      : AudioUnit(description, inputElements, outputElements) {}
};

}  // namespace plat
