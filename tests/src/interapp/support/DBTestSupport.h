#pragma once
// Helpers of the Data Bus tests: a delegate that collects messages, a log
// collector, endpoint names no other test run uses, service records and the
// second program the exchange tests talk to.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "interapp/databus/DBLocalEndpoint.h"
#include "interapp/databus/DBPeer.h"
#include "testsupport/TempDir.h"

namespace dbtest {

// Long enough for a loaded machine; only a failing test waits this long.
inline constexpr std::chrono::seconds kPatience{10};

using Bytes = std::vector<uint8_t>;

// The bytes of a text.
inline Bytes bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

// Runs the main run loop until `done` holds; false on running out of
// patience (a failing test only).
bool runUntil(const std::function<bool()>& done, std::chrono::seconds patience = kPatience);

// Bytes of a given length whose content depends on `seed`.
Bytes pattern(size_t length, uint8_t seed);

// How much of this process's memory is resident now and at most since the
// last forgetPeakResident(), in kilobytes (the kernel's own counts).
long residentKilobytes();
long peakResidentKilobytes();
void forgetPeakResident();

// Collects every message delivered to it, with its sender's name.
class Collector : public DBLocalEndpointDelegate {
 public:
  struct Message {
    Bytes data;
    std::string sender;
  };
  void endpoint(DBLocalEndpoint& endpoint, std::span<const uint8_t> data, DBPeer& peer) override;
  // Waits until `count` messages have come; false on running out of patience.
  bool waitFor(size_t count, std::chrono::milliseconds patience = kPatience);
  std::vector<Message> messages() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Message> messages_;
};

// Collects the Data Bus's log lines while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> lines() const;
  size_t countContaining(const std::string& text) const;
  bool waitForLineContaining(const std::string& text);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// An endpoint name unique to this process and label.
std::string uniqueName(const std::string& label);

// A resolved-service record "name (device)" at host:port.
DBResolvedService service(const std::string& name, const std::string& host, uint16_t port,
                          const DBMetadata& metadata = {});

// Points the application home at a fresh directory for the test's life.
class HomeFixture {
 public:
  HomeFixture();
  ~HomeFixture();
  const testsupport::TempDir& home() const { return home_; }

 private:
  testsupport::TempDir home_;
};

// The test peer program, started with its own application home.
class ChildPeer {
 public:
  // Starts the program; `network` makes loopback peers count as remote;
  // `discover` makes it publish and browse through the local discovery
  // back end (the directory in ZELVO_DISCOVERY_DIR); `linkbus` makes it run
  // the inter-app audio controller with its two ports instead.
  ChildPeer(const std::string& name, bool network, bool discover = false, bool linkbus = false);
  // Starts `program` with these arguments.
  ChildPeer(std::string program, std::vector<std::string> arguments);
  // The inter-app test app (peer/LBTestApp.cpp; its one argument is its
  // endpoint name).
  static std::string testAppProgram();
  ~ChildPeer();
  bool started() const { return port_ != 0; }
  pid_t pid() const { return pid_; }
  uint16_t port() const { return port_; }
  // Ends the program at once, as a crash would.
  void kill();
  // Sends one command and returns the answer line (empty on no answer).
  std::string command(const std::string& line);

 private:
  std::optional<std::string> readLine();
  testsupport::TempDir home_;
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  std::string pending_;
  bool closed_ = false;
  uint16_t port_ = 0;
};

}  // namespace dbtest
