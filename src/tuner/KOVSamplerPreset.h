#pragma once
// Loading the bundle's sampler presets (".aupreset" sound banks) into
// sampler units and sending them notes, shared by the sound engines and the
// instrument channels.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/Types.h"
#include "foundation/Value.h"

namespace plat {
class AudioUnit;
}  // namespace plat

// Called with a zone's "max key"; false drops the zone's sample.
using KOVPresetZoneFilter = std::function<bool(int64_t maxKey)>;

// Reads the bundle resource `resource` (full file name) and hands it to the
// sampler `unit` as its class information, first removing the
// "Sample:<waveform>" entries of the zones `keep` refuses (when given),
// but not one that a kept zone plays too; when `keep` refuses every zone,
// the whole preset is handed over.
// 0 when the resource is missing or unreadable (nothing changes); otherwise
// the unit's status (kAudioUnitErr_InvalidProperty when it is no sampler).
// With `failure`, why the bank did not load, or empty when it did: a
// missing or unreadable resource is said there too.
OSStatus KOVLoadSamplerPreset(std::string_view resource, plat::AudioUnit* unit, const KOVPresetZoneFilter& keep = {},
                              std::string* failure = nullptr);

// Hands `preset`, read from the file at `path`, to the sampler `unit` as its
// class information (its samples are found beside that file), first
// removing the zones `keep` refuses as above: the unit's status, or
// kAudioUnitErr_InvalidProperty (nothing asked of `keep`) when it is no sampler.
OSStatus KOVSetSamplerPreset(plat::AudioUnit* unit, plat::Value preset, const std::string& path,
                             const KOVPresetZoneFilter& keep = {});

// The names (without ".aupreset") of the main bundle's sampler presets,
// the sound banks pathForResource(name, "aupreset") finds, sorted.
std::vector<std::string> KOVSamplerPresetNames();

// The sampler component: registered with the audio layer on first call.
AudioComponentDescription KOVSamplerDescription();

// Applies the sound engine's tuning for `a440` to a sampler (901/902).
void KOVTuneSampler(plat::AudioUnit* unit, float a440);

// Sends one MIDI message to a sampler now: the unit's status, or
// kAudioUnitErr_Uninitialized when `unit` is null or no music device.
OSStatus KOVSendMIDI(plat::AudioUnit* unit, UInt32 status, UInt32 d1, UInt32 d2);
