#pragma once
// A program a test starts as a process of its own (a crashing child, a
// second client), with this process's environment changed by a few
// entries and pipes for its standard input and output.

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

struct SpawnedProgram {
  pid_t pid = 0;  // 0 when it could not be started
  int in = -1;    // write end of its standard input
  int out = -1;   // read end of its standard output
};

// Starts `program` with `arguments`. Each "NAME=value" of `environment`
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

}  // namespace testsupport
