// The crash reporter tests' crash program: enables a reporter for the
// application "crash.program" in $ZELVO_HOME, starts three threads that wait
// in known functions, prints one line ("<fault address> <build id>") and
// dies on the main thread the way its argument says:
//   segv       a store to an unmapped page (SIGSEGV, SEGV_MAPERR)
//   bus        a read past the end of a truncated mapped file (SIGBUS)
//   fpe        an integer division by zero (SIGFPE)
//   exception  an uncaught std::runtime_error("the program gave up")
//   thread     the segv store, on a fourth thread (crashtest_worker)
// With "chained" an earlier SA_SIGINFO handler is installed first; it
// writes "earlier <signal>" when the reporter hands the signal on.
// Built with -rdynamic, so the reporter names these functions.
//
// Run it with ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0 in
// the sanitized build, so that the signal reaches the reporter.

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "crash_reporter/ZephraRPCrashReporter.h"
#include "sys/LoadedImages.h"

namespace {

std::atomic<int> gParked{0};
std::atomic<bool> gForever{false};

void say(const std::string& line) {
  const std::string text = line + "\n";
  (void)!write(STDOUT_FILENO, text.data(), text.size());
}

void earlierHandler(int signo, siginfo_t*, void*) {
  char text[] = "earlier 00\n";
  text[8] = static_cast<char>('0' + signo / 10);
  text[9] = static_cast<char>('0' + signo % 10);
  (void)!write(STDOUT_FILENO, text, sizeof text - 1);
}

std::string ownBuildID() {
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return "none";
  self[length] = '\0';
  for (const plat::LoadedImage& image : plat::loadedImages()) {
    if (image.path != self) continue;
    std::string hex;
    char byte[3];
    for (uint8_t b : image.buildID) {
      snprintf(byte, sizeof byte, "%02x", b);
      hex += byte;
    }
    return hex.empty() ? "none" : hex;
  }
  return "none";
}

}  // namespace

extern "C" {

__attribute__((noinline)) void crashtest_parked_one() {
  gParked.fetch_add(1);
  while (!gForever.load()) gForever.wait(false);
  asm volatile("");
}

__attribute__((noinline)) void crashtest_parked_two() {
  gParked.fetch_add(1);
  while (!gForever.load()) gForever.wait(false);
  asm volatile("");
}

__attribute__((noinline)) void crashtest_parked_three() {
  gParked.fetch_add(1);
  while (!gForever.load()) gForever.wait(false);
  asm volatile("");
}

__attribute__((noinline, no_sanitize("address", "undefined"))) void crashtest_fault_segv(volatile int* where) {
  *where = 42;
  asm volatile("");
}

__attribute__((noinline, no_sanitize("address", "undefined"))) int crashtest_fault_bus(volatile const int* where) {
  const int value = *where;
  asm volatile("");
  return value;
}

__attribute__((noinline, no_sanitize("address", "undefined"))) int crashtest_fault_fpe(int divisor) {
  volatile int held = divisor;
  const int value = 1000 / held;
  asm volatile("");
  return value;
}

// Unmaps a page of its own just before the store, so that no other
// thread's mapping can take its place in between.
__attribute__((noinline)) void crashtest_worker() {
  const long page = sysconf(_SC_PAGESIZE);
  void* where = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  munmap(where, page);
  crashtest_fault_segv(static_cast<volatile int*>(where));
  asm volatile("");
}

__attribute__((noinline)) void crashtest_throw() {
  throw std::runtime_error("the program gave up");
}

}  // extern "C"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  if (argc > 2 && std::string(argv[2]) == "chained") {
    struct sigaction earlier = {};
    earlier.sa_sigaction = earlierHandler;
    earlier.sa_flags = SA_SIGINFO;
    sigemptyset(&earlier.sa_mask);
    for (int signo : {SIGSEGV, SIGBUS, SIGFPE, SIGABRT}) sigaction(signo, &earlier, nullptr);
  }

  ZephraRPCrashReporter reporter("crash.program", "3.1", ZephraRPCrashReporterConfig(0, 3));
  plat::Error error;
  if (!reporter.enableCrashReporter(&error)) {
    say("enable failed: " + error.localizedDescription());
    return 3;
  }
  std::thread one(crashtest_parked_one);
  std::thread two(crashtest_parked_two);
  std::thread three(crashtest_parked_three);
  while (gParked.load() < 3) {
  }

  const long page = sysconf(_SC_PAGESIZE);
  void* address = nullptr;
  // Nothing may allocate between the unmapping and the fault: the page
  // could come back.
  const std::string buildID = ownBuildID();
  if (mode == "segv") {
    address = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    munmap(address, page);
  } else if (mode == "bus") {
    char path[] = "/tmp/crash_program_bus.XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0 || ftruncate(fd, page) != 0) return 4;
    address = mmap(nullptr, page, PROT_READ, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED || ftruncate(fd, 0) != 0) return 4;
    unlink(path);
  }
  char line[160];
  const int length = snprintf(line, sizeof line, "%lu %s\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(address)),
                              buildID.c_str());
  (void)!write(STDOUT_FILENO, line, static_cast<size_t>(length));

  if (mode == "segv") crashtest_fault_segv(static_cast<volatile int*>(address));
  if (mode == "bus") crashtest_fault_bus(static_cast<volatile const int*>(address));
  if (mode == "fpe") crashtest_fault_fpe(0);
  if (mode == "exception") crashtest_throw();
  if (mode == "thread") {
    std::thread worker(crashtest_worker);
    worker.join();
  }
  say("still alive");
  gForever.store(true);
  gForever.notify_all();
  one.join();
  two.join();
  three.join();
  return 5;
}
