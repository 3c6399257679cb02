#include <gtest/gtest.h>

#include <vector>

#include "interapp/LBInputPort.h"
#include "interapp/LBOutputPort.h"

namespace {

// The engine calls ports through these functions, on the audio thread, and
// relies on a null port being harmless.
TEST(LBPortFunctions, ANullPortAnswersNothingConnected) {
  AudioBufferList list;
  AudioTimeStamp time;
  LBInputPortReceiveLive(nullptr, &list, 16, &time);
  EXPECT_FALSE(LBInputPortIsConnected(nullptr));
  EXPECT_FALSE(LBOutputPortIsConnected(nullptr));
  EXPECT_EQ(LBOutputPortGetConnectedPortAttributes(nullptr), 0u);
  EXPECT_EQ(LBOutputPortGetAverageLatency(nullptr), 0.0);
  EXPECT_FALSE(LBOutputPortSendAudio(nullptr, &list, 16, &time, nullptr));
}

class FixedOutputPort : public LBOutputPort {
 public:
  bool isConnected() const override { return true; }
  uint32_t connectedPortAttributes() const override { return 1; }
  double averageLatency() const override { return 0.005; }
  bool sendAudio(const AudioBufferList*, UInt32 frames, const AudioTimeStamp*, const void*) override {
    sent += frames;
    return true;
  }
  void setClientFormat(const AudioStreamBasicDescription&) override {}
  // A change of the destinations, told before and after.
  void change() {
    connectionsChange(true);
    connectionsChange(false);
  }
  UInt32 sent = 0;
};

TEST(LBPortFunctions, APortAnswersForItself) {
  FixedOutputPort port;
  EXPECT_TRUE(LBOutputPortIsConnected(&port));
  EXPECT_EQ(LBOutputPortGetConnectedPortAttributes(&port), 1u);
  EXPECT_EQ(LBOutputPortGetAverageLatency(&port), 0.005);
}

TEST(LBOutputPort, ObserversHearBeforeAndAfterEachChangeUntilRemoved) {
  FixedOutputPort port;
  std::vector<bool> heard;
  uint64_t self = 0;
  const uint64_t token = port.addConnectionObserver([&](bool prior) { heard.push_back(prior); });
  // One that leaves while told before the change hears nothing after it.
  self = port.addConnectionObserver([&](bool prior) {
    heard.push_back(prior);
    port.removeConnectionObserver(self);
  });
  EXPECT_NE(token, 0u);
  EXPECT_NE(self, token);
  port.change();
  EXPECT_EQ(heard, (std::vector<bool>{true, true, false}));
  port.removeConnectionObserver(token);
  port.change();
  EXPECT_EQ(heard.size(), 3u);
}

}  // namespace
