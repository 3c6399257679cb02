#pragma once
// A fresh second analytics client for each test: a temporary home, bundle
// and slot directory, the virtual clock on a fixed calendar time, both log
// endpoints on a loopback server of the test's own, and helpers that wait
// for the client's queues and read what the server received.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/Value.h"
#include "testsupport/LoopbackServer.h"
#include "testsupport/ScopedPaths.h"
#include "testsupport/TempDir.h"

namespace oriotest {

// 2026-03-14 12:00:00 UTC.
inline constexpr double kCalendarStart = 1773489600.0;

class OrivoAgentFixture : public ::testing::Test {
 protected:
  OrivoAgentFixture();
  ~OrivoAgentFixture() override;

  // Waits until the creation and send queues are idle and every save asked
  // for is written.
  static void drain();
  // A launch mark (did-become-active) or a terminate mark (will-resign-
  // active), then drain().
  static void launch();
  static void terminate();
  // Replies the server gives to every upload from now on.
  void replyWith(std::string body);

  // The JSON of an upload's form body (inflated first when the server left
  // it compressed); null when it is not "content=" and encoded JSON.
  static plat::Value uploadedJSON(const testsupport::RecordedRequest& request);
  // Every upload the server received, bodies included, in order.
  std::vector<testsupport::RecordedRequest> uploads() const;
  // The "tag"s of the events in a job dictionary's body, in order.
  static std::vector<std::string> eventTags(const plat::Value& job);

  // Read by the server's handler; they outlive the server.
  std::string reply_;
  std::vector<testsupport::RecordedRequest> received_;
  testsupport::TempDir dir_;
  testsupport::ScopedHome home_{dir_ / "home"};
  testsupport::ScopedMainBundle bundle_;
  testsupport::LoopbackServer server_;

};

// "%XX" sequences decoded; "+" stays.
std::string percentDecoded(std::string_view text);

}  // namespace oriotest
