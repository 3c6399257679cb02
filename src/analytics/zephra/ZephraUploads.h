#pragma once
// What the sessions need from the upload side: the data sender (reports
// handed over on the client's queue, whether one was ever accepted), the
// network monitor (its status is written into every session block) and the
// heart-beater. ZephraSenderUploads is the one used unless another is
// installed; this base does nothing (reports are logged and dropped, the
// status is 0), for tests that record what they are handed.
//
// Threads: install() and instance() are safe from any thread; the calls
// come as the Zephra facade and the client's queue make them.

#include <cstdint>
#include <memory>

#include "foundation/Value.h"

namespace plat {
class DispatchQueue;
}

class ZephraUploads {
 public:
  using Data = plat::Value::Data;

  virtual ~ZephraUploads() = default;

  // On the client's queue, once the queue exists.
  virtual void setupInstanceWithQueue(const std::shared_ptr<plat::DispatchQueue>& queue);
  // A finished report, on the client's queue. False when it was neither
  // stored nor sent, so that the sessions in it are kept for the next one.
  virtual bool sendSessionsData(const Data& report);
  virtual bool everSentReportSuccessfully() const { return false; }
  // 0 unknown or unreachable, 2 Wi-Fi, 3 cellular.
  virtual uint8_t networkStatus() const { return 0; }
  // At the first start, on the caller's thread.
  virtual void initNetworkReachability() {}
  virtual void startHeartBeater(double seconds);
  // At shutdown.
  virtual void cleanup() {}

  // Shared; null restores ZephraSenderUploads.
  static void install(std::shared_ptr<ZephraUploads> uploads);
  static std::shared_ptr<ZephraUploads> instance();
};
