#pragma once
// Running the built zelvo program on recordings made for the purpose, for
// its end-to-end tests and its benchmark (which compiles this file too, so
// it uses no test framework).

#include <functional>
#include <string>
#include <vector>

#include "audio/Types.h"

namespace program {

// The recording the program reads by default.
std::string defaultRecording();

// Packed, interleaved linear PCM: signed 16-bit integers or 32-bit floats.
AudioStreamBasicDescription linearPCM(double rate, UInt32 channels, bool isFloat);

// Samples in memory are 32-bit floats at this rate.
inline constexpr double kSampleRate = 44100;

// A whole recording as mono samples; empty when it cannot be read.
std::vector<float> readMono(const std::string& path);

// Writes interleaved samples of `channels` channels to a new file of `type`
// holding `data` (converted to its rate), over and over until it lasts at
// least `seconds` (once when 0). Answers the frames written; 0 on failure.
UInt32 writeRecording(const std::string& path, AudioFileTypeID type, const AudioStreamBasicDescription& data,
                      const std::vector<float>& interleaved, UInt32 channels, double seconds = 0);

struct Run {
  int status = -1;        // the exit status; -1 when it did not exit
  double cpuSeconds = 0;  // user and system time, all its threads
  long peakKilobytes = 0;  // the largest resident size it reached
};

// Runs the program with `args` and ZELVO_HOME set to `home`, its standard
// output and error going to the named files, and waits for it; `meanwhile`
// runs once the program has started.
Run runZelvo(const std::vector<std::string>& args, const std::string& home, const std::string& out = "/dev/null",
             const std::string& err = "/dev/null", const std::function<void()>& meanwhile = {});

// As runZelvo, but a program that has not ended `seconds` after its start
// is killed (a guard that tells an end from a hang, not a pace): status -1.
Run runZelvoWithin(double seconds, const std::vector<std::string>& args, const std::string& home,
                   const std::string& out = "/dev/null", const std::string& err = "/dev/null");

// As runZelvo, but the program has `bound` seconds from the end of
// `meanwhile` to end: one still running then is killed, and the run's status
// is kStillRunning.
inline constexpr int kStillRunning = 124;
Run runZelvoEndingWithin(const std::vector<std::string>& args, const std::string& home, const std::string& out,
                         const std::string& err, const std::function<void()>& meanwhile, double bound);

// As runZelvo, the program held to file permissions even where the tests
// run as root: a folder without write permission is one to it too. Where
// root may not give up its overrides (no CAP_SETPCAP), the program is not
// run and the status is kCannotHoldToPermissions.
inline constexpr int kCannotHoldToPermissions = 125;
Run runZelvoHeldToPermissions(const std::vector<std::string>& args, const std::string& home, const std::string& out,
                              const std::string& err);

// A program started without waiting: its standard output goes into a pipe.
struct Started {
  int pid = -1;
  int out = -1;  // the pipe's read end; the caller closes it
};
Started startZelvo(const std::vector<std::string>& args, const std::string& home, const std::string& err);
// The raw wait status of a started program (as waitpid gives it); -1 on failure.
int waitZelvo(int pid);
// The same for a program that ends within `seconds`; one that has not is
// killed and -1 answered.
int waitZelvoWithin(int pid, double seconds);

// A started program that a failed test leaves behind is killed, and its
// pipe closed. `wait()` waits for it instead, and it is left alone then.
struct KilledUnlessWaited {
  Started& child;
  ~KilledUnlessWaited();
  int wait();
};
// Where each thread of the running program `pid` waits (its call stacks,
// as gdb shows them), for the message of a wait on it that ran out; a
// short note instead where gdb is missing or cannot look.
std::string threadsOf(int pid);

}  // namespace program
