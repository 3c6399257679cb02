#pragma once
// Plays the metronome through the audio engine: a controller of its own
// (16-bit stereo, no input) on the selected back end, with a
// KOVMetronomeUtils on the given records as its one channel, playing from
// the first render cycle on.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class KOVMetronomeData;
class KOVMetronomeSettings;

// Writes `bars` whole bars (counted in frames: bars x the bar's length,
// truncated) of sound set `tone` to `path` on the file back end, as fast as
// the machine allows. Answers the frames written, or nullopt with `error`
// saying why (a clip of the set that does not load, a file that cannot be
// written). The back end is the default again afterwards.
std::optional<uint64_t> KOVRenderMetronome(KOVMetronomeData& data, KOVMetronomeSettings& settings, uint64_t bars,
                                           int32_t tone, const std::string& path, std::string& error);

// Plays sound set `tone` on the live device until the calling thread's run
// loop is stopped; `started` runs once the device plays. False, with the
// back end's message in `error`, when the device cannot be found or started.
bool KOVPlayMetronome(KOVMetronomeData& data, KOVMetronomeSettings& settings, int32_t tone,
                      const std::function<void()>& started, std::string& error);
