#include <gtest/gtest.h>

#include "LBInputPort.h"
#include "LBOutputPort.h"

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
  UInt32 sent = 0;
};

TEST(LBPortFunctions, APortAnswersForItself) {
  FixedOutputPort port;
  AudioBufferList list;
  AudioTimeStamp time;
  EXPECT_TRUE(LBOutputPortIsConnected(&port));
  EXPECT_EQ(LBOutputPortGetConnectedPortAttributes(&port), 1u);
  EXPECT_EQ(LBOutputPortGetAverageLatency(&port), 0.005);
  EXPECT_TRUE(LBOutputPortSendAudio(&port, &list, 64, &time, nullptr));
  EXPECT_EQ(port.sent, 64u);
}

}  // namespace
