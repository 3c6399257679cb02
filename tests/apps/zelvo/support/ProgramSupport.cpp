#include "ProgramSupport.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <fstream>
#include <memory>

#include "audio/ExtAudioFile.h"
#include "testsupport/ShellSignals.h"

extern char** environ;

namespace program {

std::string defaultRecording() { return std::string(ZELVO_RESOURCES_DIR) + "/recordings/open-strings.wav"; }

AudioStreamBasicDescription linearPCM(double rate, UInt32 channels, bool isFloat) {
  return makeLinearPCMFormat(rate, channels, isFloat ? 32 : 16,
                             (isFloat ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger) |
                                 kAudioFormatFlagIsPacked);
}

std::vector<float> readMono(const std::string& path) {
  std::unique_ptr<plat::ExtAudioFile> in;
  if (plat::ExtAudioFile::open(path, in) != noErr) return {};
  if (in->setClientDataFormat(linearPCM(kSampleRate, 1, true)) != noErr) return {};
  // Room beyond the length, which a rate conversion may round down.
  std::vector<float> samples(static_cast<size_t>(in->lengthInFrames()) + 16);
  AudioBufferList list{};
  list.mNumberBuffers = 1;
  list.mBuffers[0] = {1, static_cast<UInt32>(samples.size() * sizeof(float)), samples.data()};
  UInt32 frames = static_cast<UInt32>(samples.size());
  if (in->read(frames, list) != noErr) return {};
  samples.resize(frames);
  return samples;
}

UInt32 writeRecording(const std::string& path, AudioFileTypeID type, const AudioStreamBasicDescription& data,
                      const std::vector<float>& interleaved, UInt32 channels, double seconds) {
  const auto frames = static_cast<UInt32>(interleaved.size() / channels);
  std::unique_ptr<plat::ExtAudioFile> out;
  if (frames == 0 || plat::ExtAudioFile::create(path, type, data, out) != noErr) return 0;
  if (out->setClientDataFormat(linearPCM(kSampleRate, channels, true)) != noErr) return 0;
  UInt32 total = 0;
  do {
    // The list is made afresh each time: a write may take it as scratch.
    AudioBufferList list{};
    list.mNumberBuffers = 1;
    list.mBuffers[0] = {channels, static_cast<UInt32>(frames * channels * sizeof(float)),
                        const_cast<float*>(interleaved.data())};
    if (out->write(frames, list) != noErr) return 0;
    total += frames;
  } while (total < seconds * kSampleRate);
  return out->close() == noErr ? total : 0;
}

namespace {

// Forks and runs the program; its standard output goes to the file `out`,
// or to `outFd` when that is not -1 (closed here in the parent). Held to
// permissions, it runs without the capabilities that let root pass them by
// (gone from the bounding set, so the exec cannot give them back); a
// process without them loses nothing.
pid_t spawn(const std::vector<std::string>& args, const std::string& home, const std::string& out, int outFd,
            const std::string& err, bool heldToPermissions = false) {
  // Everything the child needs is made before the fork: between fork and
  // exec it may only make async-signal-safe calls.
  std::vector<std::string> words = {"zelvo"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = {"ZELVO_HOME=" + home};
  for (char** e = environ; *e; ++e) {
    if (std::string_view(*e).substr(0, 11) != "ZELVO_HOME=") environment.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t child = fork();
  if (child == 0) {
    const int toFd = outFd >= 0 ? outFd : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (toFd < 0 || errFd < 0 || dup2(toFd, STDOUT_FILENO) < 0 || dup2(errFd, STDERR_FILENO) < 0) _exit(127);
    testsupport::setShellSignalsInChild();
    // Root gives up the capabilities that pass over permissions; where it
    // may not, the run says so by its status rather than write anyway.
    if (heldToPermissions && geteuid() == 0) {
      for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        if (prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) _exit(kCannotHoldToPermissions);
      }
    }
    execve(ZELVO_PROGRAM, argv.data(), envp.data());
    _exit(127);
  }
  if (outFd >= 0) close(outFd);
  return child;
}

}  // namespace

namespace {

// Whether the child ended within `seconds` (it is not reaped); one that did
// not is killed.
bool endsWithin(pid_t child, double seconds) {
  const int descriptor = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
  if (descriptor < 0) return false;
  pollfd ended{descriptor, POLLIN, 0};
  int ready = 0;
  do {
    ready = poll(&ended, 1, static_cast<int>(seconds * 1000));
  } while (ready < 0 && errno == EINTR);
  close(descriptor);
  if (ready > 0) return true;
  kill(child, SIGKILL);
  return false;
}

Run waitFor(pid_t child, double bound = 0) {
  Run run;
  if (child < 0) return run;
  if (bound > 0 && !endsWithin(child, bound)) {
    waitpid(child, nullptr, 0);
    return run;
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) return run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  run.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  run.peakKilobytes = usage.ru_maxrss;
  return run;
}

}  // namespace

Run runZelvoHeldToPermissions(const std::vector<std::string>& args, const std::string& home, const std::string& out,
                              const std::string& err) {
  return waitFor(spawn(args, home, out, -1, err, true));
}

Run runZelvo(const std::vector<std::string>& args, const std::string& home, const std::string& out,
             const std::string& err, const std::function<void()>& meanwhile) {
  const pid_t child = spawn(args, home, out, -1, err);
  if (child >= 0 && meanwhile) meanwhile();
  return waitFor(child);
}

Run runZelvoWithin(double seconds, const std::vector<std::string>& args, const std::string& home,
                   const std::string& out, const std::string& err) {
  return waitFor(spawn(args, home, out, -1, err), seconds);
}

Run runZelvoEndingWithin(const std::vector<std::string>& args, const std::string& home, const std::string& out,
                         const std::string& err, const std::function<void()>& meanwhile, double bound) {
  const pid_t child = spawn(args, home, out, -1, err);
  if (child < 0) return {};
  if (meanwhile) meanwhile();
  if (!endsWithin(child, bound)) {
    waitpid(child, nullptr, 0);
    Run run;
    run.status = kStillRunning;
    return run;
  }
  return waitFor(child);
}

Started startZelvo(const std::vector<std::string>& args, const std::string& home, const std::string& err) {
  Started started;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return started;
  started.pid = spawn(args, home, {}, fds[1], err);
  if (started.pid < 0) {
    close(fds[0]);
    return started;
  }
  started.out = fds[0];
  return started;
}

int waitZelvo(int pid) {
  int status = 0;
  return waitpid(pid, &status, 0) == pid ? status : -1;
}

std::string threadsOf(int pid) {
  const char* const gdb = "/usr/bin/gdb";
  if (pid <= 0 || access(gdb, X_OK) != 0) return "(no stacks: gdb is not installed)\n";
  // A program that ended (a zombie until it is waited for) has none.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string fields;
  std::getline(stat, fields);
  const size_t name = fields.rfind(')');
  if (name == std::string::npos || fields.compare(name, 3, ") Z") == 0) return "(no stacks: the program has ended)\n";
  const std::string command = std::string("timeout 60 ") + gdb + " -p " + std::to_string(pid) +
                              " -batch -nx -ex 'thread apply all bt' 2>/dev/null";
  FILE* const look = popen(command.c_str(), "r");
  if (!look) return "(no stacks: gdb did not start)\n";
  // Only the threads and their frames, without the plumbing around them.
  std::string stacks = "the program's threads:\n";
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, look)) {
    const std::string_view line(buffer);
    if (!(line.starts_with("Thread ") || line.starts_with("#"))) continue;
    bool plumbing = false;
    for (const char* part : {"libasan", "__interceptor", "bits/invoke.h", "bits/std_function.h", "bits/std_thread.h",
                             "start_thread", "clone3"})
      plumbing = plumbing || line.find(part) != std::string_view::npos;
    if (!plumbing) stacks += std::string(line.substr(0, 200)) + (line.size() > 200 ? "\n" : "");
  }
  pclose(look);
  return stacks;
}

int waitZelvoWithin(int pid, double seconds) {
  if (!endsWithin(pid, seconds)) {
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return waitZelvo(pid);
}

KilledUnlessWaited::~KilledUnlessWaited() {
  if (child.out >= 0) close(child.out);
  if (child.pid < 0) return;
  kill(child.pid, SIGKILL);
  waitZelvo(child.pid);
}

int KilledUnlessWaited::wait() {
  const int status = waitZelvo(child.pid);
  child.pid = -1;
  return status;
}

}  // namespace program
