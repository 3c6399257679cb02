#pragma once
// The unit types a graph can instantiate, by component description. The
// built-in I/O unit, multichannel mixer and format converter are always
// present; further units (a sampler, a reverb) register a factory once at
// start-up, before graphs add nodes of their type.

#include <functional>
#include <memory>

#include "audio/Types.h"

namespace plat {

class AudioUnit;

using AudioUnitFactory = std::function<std::unique_ptr<AudioUnit>(const AudioComponentDescription&)>;

// A later registration for the same type, sub-type and maker replaces the
// earlier one. Thread-safe.
void registerAudioUnitType(UInt32 type, UInt32 subType, UInt32 manufacturer, AudioUnitFactory factory);

bool isAudioUnitTypeRegistered(const AudioComponentDescription& description);

// Null when no factory matches.
std::unique_ptr<AudioUnit> makeAudioUnit(const AudioComponentDescription& description);

}  // namespace plat
