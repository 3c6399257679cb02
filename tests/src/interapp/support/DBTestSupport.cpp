/*
 * Lets the Data Bus tests watch what happens and drive a second program. Messages and log lines
 * arrive through callbacks in lists guarded by a mutex, and the waits sleep on a condition
 * variable until a list satisfies them. The child process is driven over two pipes: the
 * constructor reads its port from the first line, each command writes one line and reads one back,
 * and the destructor asks it to quit before using force.
 */
#include "DBTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

#include "foundation/SystemLog.h"
#include "foundation/Home.h"
#include "foundation/UserDefaults.h"
#include "testsupport/RunLoopWait.h"

extern char** environ;

#ifndef DB_TEST_PEER
#define DB_TEST_PEER ""  // programs without the exchange tests start no peer
#endif
#ifndef LB_TEST_APP
#define LB_TEST_APP ""
#endif

namespace dbtest {

Bytes pattern(size_t length, uint8_t seed) {
  Bytes bytes(length);
  // The last term keeps the bytes from repeating every 256: with seed 1, byte 0 is 31 and byte 256
  // is 32.
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(seed * 31 + i * 7 + (i >> 8));
  return bytes;
}

void Collector::endpoint(DBLocalEndpoint&, std::span<const uint8_t> data, DBPeer& peer) {
  std::lock_guard lock(mutex_);
  messages_.push_back({Bytes(data.begin(), data.end()), peer.name()});
  changed_.notify_all();
}

bool Collector::waitFor(size_t count, std::chrono::milliseconds patience) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, patience, [&] { return messages_.size() >= count; });
}

std::vector<Collector::Message> Collector::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

struct LogCapture::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;
};

LogCapture::LogCapture() : shared_(std::make_shared<Shared>()) {
  // The handler holds its own reference to the shared state, so the mutex and the lines outlive
  // this object if a call is still running.
  plat::setSystemLogHandler([shared = shared_](std::string_view line) {
    std::lock_guard lock(shared->mutex);
    shared->lines.emplace_back(line);
    shared->changed.notify_all();
  });
}

// Leaves no handler set instead of putting an earlier one back, so the lifetimes of two captures
// must not overlap.
LogCapture::~LogCapture() { plat::setSystemLogHandler({}); }

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->lines;
}

size_t LogCapture::countContaining(const std::string& text) const {
  size_t count = 0;
  for (const auto& line : lines()) count += line.find(text) != std::string::npos;
  return count;
}

bool LogCapture::waitForLineContaining(const std::string& text) {
  std::unique_lock lock(shared_->mutex);
  // Searches all the lines collected so far, so one logged before this call counts too.
  return shared_->changed.wait_for(lock, kPatience, [&] {
    for (const auto& line : shared_->lines)
      if (line.find(text) != std::string::npos) return true;
    return false;
  });
}

std::string uniqueName(const std::string& label) {
  // The process number separates concurrent runs and the counter separates calls: process 4711
  // asking first for "a" gets "zelvo-test-4711-0-a".
  static std::atomic<int> counter{0};
  return "zelvo-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" + label;
}

DBResolvedService service(const std::string& name, const std::string& host, uint16_t port, const DBMetadata& metadata) {
  DBResolvedService record;
  record.name = name + " (test device)";
  // Without an address from the host text, the record is still returned, with an empty address
  // list.
  if (auto address = plat::SocketAddress::fromNumericHost(host, port)) record.addresses.push_back(*address);
  record.txtRecord = DBTXTRecordFromMetadata(metadata).value_or(std::vector<uint8_t>{});
  return record;
}

HomeFixture::HomeFixture() {
  plat::setHomeDirectory(home_.path());
  plat::UserDefaults::resetStandardUserDefaults();
}

HomeFixture::~HomeFixture() {
  // The home is switched away here, before the member home_ is destroyed after this body.
  plat::setHomeDirectory({});
  plat::UserDefaults::resetStandardUserDefaults();
}

ChildPeer::ChildPeer(const std::string& name, bool network, bool discover, bool linkbus)
    : ChildPeer(DB_TEST_PEER, [&] {
        std::vector<std::string> arguments{name};
        if (network) arguments.emplace_back("--network");
        if (discover) arguments.emplace_back("--discover");
        if (linkbus) arguments.emplace_back("--linkbus");
        return arguments;
      }()) {}

std::string ChildPeer::testAppProgram() { return LB_TEST_APP; }

ChildPeer::ChildPeer(std::string program, std::vector<std::string> arguments) {
  int in[2], out[2];
  // Close-on-exec keeps these descriptors out of other children, which could otherwise hold a pipe
  // open; the copies made by dup2 as 0 and 1 stay open in this child.
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // The inherited entry is dropped so that the child finds just the one added below.
    if (std::string_view(*entry).starts_with("ZELVO_HOME=")) continue;
    environment.emplace_back(*entry);
  }
  environment.push_back("ZELVO_HOME=" + home_.path());
  std::vector<char*> envp;
  // Pointers are taken only once the list is complete, since growing it could move the strings.
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<char*> argv{program.data()};
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  // While the parent held this write end, reading would never meet the end of the child's output.
  close(out[1]);
  toChild_ = in[1];
  fromChild_ = out[0];
  if (spawned != 0) {
    // Keeps the destructor from signalling or waiting for a process that was never started.
    pid_ = -1;
    return;
  }
  const auto ready = readLine();
  // "ready 40123" gives port 40123; without such a line the port stays 0 and started() is false.
  if (ready && ready->starts_with("ready ")) port_ = static_cast<uint16_t>(std::stoi(ready->substr(6)));
}

ChildPeer::~ChildPeer() {
  if (pid_ > 0) {
    // The program ends on "quit", closing its output; one that does not is
    // ended by force.
    const std::string quit = "quit\n";
    const bool asked = write(toChild_, quit.data(), quit.size()) == static_cast<ssize_t>(quit.size());
    while (asked && readLine()) {
    }
    // readLine() also returns nothing when time runs out, so closed_ tells whether the output
    // really ended.
    if (!asked || !closed_) ::kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (toChild_ >= 0) close(toChild_);
  if (fromChild_ >= 0) close(fromChild_);
}

void ChildPeer::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  // Once reaped, the number may go to another process, so the destructor must not use it again.
  pid_ = -1;
}

std::string ChildPeer::command(const std::string& line) {
  const std::string text = line + "\n";
  if (write(toChild_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return {};
  // Takes the next output line as the answer, so a command has to print exactly one line to keep
  // the two in step.
  return readLine().value_or(std::string());
}

bool runUntil(const std::function<bool()>& done, std::chrono::seconds patience) {
  return testsupport::runMainLoopUntil(done, double(patience.count()));
}

std::optional<std::string> ChildPeer::readLine() {
  // One deadline covers the whole line, however many pieces it arrives in.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  for (;;) {
    if (const auto newline = pending_.find('\n'); newline != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      // Bytes after the newline stay in pending_ for the next call.
      pending_.erase(0, newline + 1);
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd poll{fromChild_, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, where the deadline decides.
    if (::poll(&poll, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[256];
    const ssize_t count = read(fromChild_, buffer, sizeof buffer);
    if (count <= 0) {
      closed_ = true;
      return std::nullopt;
    }
    pending_.append(buffer, static_cast<size_t>(count));
  }
}

namespace {

// For "VmRSS:   5120 kB" the number parser skips the blanks and stops before the unit, giving
// 5120; a field not found gives -1.
long statusKilobytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  return -1;
}

}  // namespace

long residentKilobytes() { return statusKilobytes("VmRSS"); }
long peakResidentKilobytes() { return statusKilobytes("VmHWM"); }
// Writing 5 here makes the kernel set VmHWM back to the present resident size; the temporary
// stream flushes it as the statement ends.
void forgetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace dbtest
