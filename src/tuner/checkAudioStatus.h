#pragma once
// The status check of the tuner engine's audio calls.

#include <cstdint>

// True when status (an OSStatus) is 0. Otherwise writes
// "Error: <label> (<code>)\n" to stderr, where the code is the status's four
// bytes as 'abcd' when all are printable and the signed number otherwise,
// followed by the name of a known audio-unit, graph, toolbox or MIDI error,
// and answers false: the caller skips what depended on the call.
bool checkAudioStatus(int32_t status, const char* label);
