#pragma once
// A program a test starts as a process of its own (a crashing child, a
// second client), with this process's environment changed by a few
// entries and pipes for its standard input and output.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

struct SpawnedProgram {
  pid_t pid = 0;  // 0 when it could not be started
  int in = -1;    // write end of its standard input
  int out = -1;   // read end of its standard output
};

// Starts `program` with `arguments`, as a shell does (ShellSignals.h). Each "NAME=value" of `environment`
// replaces this process's NAME (or is added).
SpawnedProgram spawnProgram(const std::string& program, const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment);
// Reads up to and including the next newline (less at the end of output, or
// when nothing more came within `timeoutSeconds`: a guard against a child
// that stopped answering, not a pace).
std::string readLine(int fd, double timeoutSeconds = 120);
// Reads until the end of output.
std::string readAll(int fd);
// Closes the pipes and waits for the program's end, killing it first with
// SIGKILL when `kill` is set; answers its wait status.
int finishProgram(SpawnedProgram& program, bool kill);

// How a program ended whose standard output was a pipe nobody reads any
// more, as `program | head -1` leaves it once head has its line and is
// gone: every write there fails. SIGPIPE has its default action, as a
// shell leaves it.
struct ClosedOutputRun {
  int status = -1;  // the wait status; -1 when it could not be started
  std::string err;  // all it wrote to standard error
};
ClosedOutputRun runWithClosedOutput(const std::string& program, const std::vector<std::string>& arguments,
                                    const std::vector<std::string>& environment = {});
// Whether such a run ended as a lost output should: status 1 (not killed
// by SIGPIPE), after one line on standard error from `name` giving the
// reason, "Broken pipe".
::testing::AssertionResult endedWithOneLineForTheClosedOutput(const ClosedOutputRun& run, const std::string& name);

}  // namespace testsupport
