#pragma once
// Plays a chord through the shared chord player into a WAV file: the audio
// runs on the paced file back end while this thread drives the clock, cycle
// by cycle, running its run loop to each cycle's end so that the player's
// timers and the audio keep step. The file holds the playing time and the
// last notes' sustain and release.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Sets the shared chord defaults' player type, plays `notes` (−1 for a
// muted string) on that type's shared player, strummed or as an arpeggio,
// and writes what sounds to `path`. Answers the player's playing time, or
// nullopt with `error` saying why. `stop`, when given, is asked at every
// cycle: true stops the writing there, and the file is closed holding what
// was written until then (nullopt, `error` empty).
std::optional<double> KOVRenderChord(const std::vector<int>& notes, int64_t playerType, bool arpeggio,
                                     const std::string& path, std::string& error,
                                     const std::function<bool()>& stop = {});
