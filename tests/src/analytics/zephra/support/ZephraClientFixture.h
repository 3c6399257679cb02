#pragma once
// A test that starts the whole client: its own home and clock (as
// ZephraFixture), an uploads side that records every report it is handed,
// and the client shut down again at the end.

#include <memory>
#include <mutex>
#include <vector>

#include "ZephraFixture.h"
#include "analytics/zephra/ZephraUploads.h"

namespace zephratest {

class RecordingUploads : public ZephraUploads {
 public:
  bool sendSessionsData(const Data& report) override {
    std::lock_guard lock(mutex_);
    reports_.push_back(report);
    return true;
  }
  std::vector<Data> reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Data> reports_;
};

class ZephraClientFixture : public ZephraFixture {
 protected:
  static constexpr const char* kKey = "ABCDEFGHIJ0123456789";

  ZephraClientFixture();
  ~ZephraClientFixture() override;

  // Waits until the client's queue has run everything queued so far.
  static void drain();

  std::shared_ptr<RecordingUploads> uploads_ = std::make_shared<RecordingUploads>();
};

}  // namespace zephratest
