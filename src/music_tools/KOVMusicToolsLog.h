#pragma once
// Where the music tools' fixed log texts go. They never raise; a failure is
// a log line and a fallback value. Standard error unless a sink is set (the
// command line keeps them off its output; tests read them).

#include <functional>
#include <string_view>

// printf-style; the line is handed to the sink without a trailing newline
// of its own (texts that carry one keep it).
void KOVMusicToolsLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Replaces the sink; an empty function restores standard error. Answers the
// previous sink.
std::function<void(std::string_view)> KOVSetMusicToolsLogSink(std::function<void(std::string_view)> sink);
