// The crash reporter tests' crash program: enables a reporter for the
// application "crash.program" in $ZELVO_HOME, starts three threads that wait
// in known functions, prints one line ("<fault address> <build id>") and
// dies the way its argument says:
//   segv       a store to an unmapped page (SIGSEGV, SEGV_MAPERR)
//   bus        a read past the end of a truncated mapped file (SIGBUS)
//   fpe        an integer division by zero (SIGFPE)
//   exception  an uncaught std::runtime_error("the program gave up")
//   abort      abort() called from crashtest_abort
//   thread     the segv store, on a fourth thread (crashtest_worker)
//   deep       the segv store on a fourth thread, three calls deep:
//              crashtest::Deep::outer, crashtest::Deep::middle,
//              crashtest::Deep::inner
//   plugin P   loads the library P after enabling, lets the main run loop
//              run past the reporter's image-list refresh and makes the
//              store inside P (zelvo_crash_test_plugin_store)
// With "chained" an earlier SA_SIGINFO handler and an earlier terminate
// handler are installed first; they write "earlier <signal>" and "earlier
// terminate" when the reporter hands the signal or the exception on. Every
// run sets a post-crash callback that writes "post-crash".
// Linked as the real programs are: its own functions are not exported, so
// the reporter names them from the file's symbol table.
//
// Run it with ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0 in
// the sanitized build, so that the signal reaches the reporter.

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

#include "crash_reporter/ZephraRPCrashReporter.h"
#include "foundation/RunLoop.h"
#include "sys/HostTime.h"
#include "sys/LoadedImages.h"

namespace {

std::atomic<int> gParked{0};
std::atomic<bool> gForever{false};

void say(const std::string& line) {
  const std::string text = line + "\n";
  (void)!write(STDOUT_FILENO, text.data(), text.size());
}

void postCrash(siginfo_t*, void*, void*) {
  static const char text[] = "post-crash\n";
  (void)!write(STDOUT_FILENO, text, sizeof text - 1);
}

[[noreturn]] void earlierTerminate() {
  say("earlier terminate");
  abort();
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

// A page that was mapped a moment ago: storing to it faults.
volatile int* unmappedPage() {
  const long page = sysconf(_SC_PAGESIZE);
  void* where = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  munmap(where, page);
  return static_cast<volatile int*>(where);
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
  crashtest_fault_segv(unmappedPage());
  asm volatile("");
}

__attribute__((noinline)) void crashtest_throw() {
  throw std::runtime_error("the program gave up");
}

__attribute__((noinline)) void crashtest_abort() {
  abort();
}

}  // extern "C"

namespace crashtest {

// C++ names, so that a report shows them mangled and a reader demangles.
struct Deep {
  __attribute__((noinline, no_sanitize("address", "undefined"))) static void inner(volatile int* where) {
    *where = 42;
    asm volatile("");
  }
  __attribute__((noinline)) static void middle(volatile int* where) {
    inner(where);
    asm volatile("");
  }
  // Unmaps a page of its own just before the store, as crashtest_worker.
  __attribute__((noinline)) static void outer() {
    middle(unmappedPage());
    asm volatile("");
  }
};

}  // namespace crashtest

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  if (argc > 2 && std::string(argv[2]) == "chained") {
    struct sigaction earlier = {};
    earlier.sa_sigaction = earlierHandler;
    earlier.sa_flags = SA_SIGINFO;
    sigemptyset(&earlier.sa_mask);
    for (int signo : {SIGSEGV, SIGBUS, SIGFPE, SIGABRT}) sigaction(signo, &earlier, nullptr);
    std::set_terminate(earlierTerminate);
  }

  // The image-list refresh runs on the main run loop's timer: on the
  // virtual clock the program runs past it without waiting.
  if (mode == "plugin") plat::Clock::useVirtualTime();
  ZephraRPCrashReporter reporter("crash.program", "3.1", ZephraRPCrashReporterConfig(0, 3));
  ZephraRPCrashCallbacks callbacks;
  callbacks.handleSignal = postCrash;
  reporter.setCrashCallbacks(callbacks);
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
  if (mode == "abort") crashtest_abort();
  if (mode == "deep") {
    std::thread worker(crashtest::Deep::outer);
    worker.join();
  }
  if (mode == "plugin" && argc > 2) {
    void* plugin = dlopen(argv[2], RTLD_NOW);
    if (plugin == nullptr) return 6;
    auto* store = reinterpret_cast<void (*)(volatile int*)>(dlsym(plugin, "zelvo_crash_test_plugin_store"));
    if (store == nullptr) return 6;
    plat::RunLoop::main().runFor(1.5);
    store(unmappedPage());
  }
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
