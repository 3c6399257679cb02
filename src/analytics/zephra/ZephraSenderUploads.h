#pragma once
// The upload side the client uses unless another is installed: reports go
// to ZephraDataSender, the network status comes from ZephraNetworkUtil, the
// beat from ZephraHeartBeater.

#include "analytics/zephra/ZephraUploads.h"

class ZephraSenderUploads final : public ZephraUploads {
 public:
  void setupInstanceWithQueue(const std::shared_ptr<plat::DispatchQueue>& queue) override;
  bool sendSessionsData(const Data& report) override;
  bool everSentReportSuccessfully() const override;
  uint8_t networkStatus() const override;
  void initNetworkReachability() override;
  void startHeartBeater(double seconds) override;
  void cleanup() override;
};
