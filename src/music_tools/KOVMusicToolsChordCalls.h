#pragma once
// Binds the music tools' chord knowledge (chord helper, default arguments,
// guitar chord provider, transposition) to the tuner library's chord calls,
// which the chord chart and the accompaniment use. The start-up root calls
// it once, on the main thread.

void KOVBindMusicToolsChordCalls();
