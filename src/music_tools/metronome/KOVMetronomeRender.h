#pragma once
// Plays the metronome through the audio engine: a controller of its own
// (16-bit stereo, no input) on the selected back end, with a
// KOVMetronomeUtils on the given records as its one channel, playing from
// the first render cycle on.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class KOVMetronomeData;
class KOVMetronomeSettings;

// Taps the metronome on these records at the times `taps` (seconds,
// ascending, from any start), as a user taps it before it plays: the
// controller's tap tempo, at once on the virtual clock (a real clock is
// switched to virtual for the taps and back after). Five taps give a
// tempo, of the last four intervals (in hundredths of a second), when it
// lies within the settings' limits; three seconds without a tap begin the
// taps anew. Answers the tempo the taps last set, now the data's, or
// nullopt when they set none (the data's tempo unchanged).
std::optional<int64_t> KOVTapMetronome(KOVMetronomeData& data, KOVMetronomeSettings& settings,
                                       const std::vector<double>& taps);

// Writes `bars` whole bars (counted in frames: bars x the bar's length,
// truncated) of sound set `tone` to `path` on the file back end, as fast as
// the machine allows. Answers the frames written, or nullopt with `error`
// saying why (a clip of the set that does not load, a file that cannot be
// written). `stop`, when given, is asked as the file is written: true stops
// the writing there, and the file is closed holding what was written until
// then (nullopt, `error` empty). The back end is the default again afterwards.
std::optional<uint64_t> KOVRenderMetronome(KOVMetronomeData& data, KOVMetronomeSettings& settings, uint64_t bars,
                                           int32_t tone, const std::string& path, std::string& error,
                                           const std::function<bool()>& stop = {});

// Why `bars` bars of these records cannot be written to `path`, in one
// sentence naming the bound and the formats without it, or "" when they
// can: a WAV or AIFF file holds at most 4 GiB (6 h 45 min of the 16-bit
// stereo written at 44.1 kHz).
std::string KOVMetronomeOutputRefusal(KOVMetronomeData& data, KOVMetronomeSettings& settings, uint64_t bars,
                                      const std::string& path);

// Plays sound set `tone` on the live device until the calling thread's run
// loop is stopped; `started` runs once the device plays. False, with the
// back end's message in `error`, when the device cannot be found or started.
// The play is the process's last: its end leaves the device to the exit
// (plat::AudioBackend::leaveDevicesToExit), which then goes through
// AudioBackend::exitStatus.
bool KOVPlayMetronome(KOVMetronomeData& data, KOVMetronomeSettings& settings, int32_t tone,
                      const std::function<void()>& started, std::string& error);
