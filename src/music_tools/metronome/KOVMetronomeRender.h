#pragma once
// Renders bars of clicks through the looper, offline, into a 16-bit stereo
// WAV file, in uneven buffer sizes as a device would hand them over.

#include <cstdint>
#include <optional>
#include <string>

class KOVMetronomeData;
class KOVMetronomeSettings;

// Clicks are click-accent.wav, click-beat.wav and click-sub.wav from
// `soundsDirectory`, or from the bundle when it is empty; a click of the
// directory that does not load fails the render. Answers the frames
// written, or nullopt with `error` saying why.
std::optional<uint64_t> KOVRenderMetronomeClicks(KOVMetronomeData& data, KOVMetronomeSettings& settings, uint64_t bars,
                                                 const std::string& soundsDirectory, const std::string& path,
                                                 std::string& error);
