#include "interapp/LBLinkbusController.h"

#include <cstring>

#include "interapp/LBInputPort.h"
#include "interapp/LBOutputPort.h"
#include "interapp/LBRealTimeLog.h"

namespace {

// Ports with no peers yet.
class UnconnectedOutputPort final : public LBOutputPort {
 public:
  bool isConnected() const override { return false; }
  uint32_t connectedPortAttributes() const override { return 0; }
  double averageLatency() const override { return 0.0; }
  bool sendAudio(const AudioBufferList*, UInt32, const AudioTimeStamp*, const void*) override { return true; }
  void setClientFormat(const AudioStreamBasicDescription&) override {}
};

class UnconnectedInputPort final : public LBInputPort {
 public:
  void receiveLive(AudioBufferList* audio, UInt32, AudioTimeStamp*) override {
    for (UInt32 b = 0; b < audio->mNumberBuffers; ++b) {
      if (audio->mBuffers[b].mData) std::memset(audio->mBuffers[b].mData, 0, audio->mBuffers[b].mDataByteSize);
    }
  }
  bool isConnected() const override { return false; }
  void setAudioInputBlock(AudioInputBlock block) override { block_ = std::move(block); }
  void setMuteLiveAudioInputWhenConnectedToSelf(bool) override {}
  bool connectedToSelf() const override { return false; }
  AudioStreamBasicDescription clientFormat() const override { return format_; }
  void setClientFormat(const AudioStreamBasicDescription& format) override { format_ = format; }

 private:
  AudioInputBlock block_;
  AudioStreamBasicDescription format_{};
};

}  // namespace

LBLinkbusController::LBLinkbusController(std::string appLaunchURL, std::string apiKey)
    : appLaunchURL_(std::move(appLaunchURL)), apiKey_(std::move(apiKey)) {
  // What the inter-app real-time threads log reaches the system log from
  // the main run loop.
  LBRealTimeLogStartDraining();
}

LBLinkbusController::~LBLinkbusController() = default;

std::shared_ptr<LBOutputPort> LBLinkbusController::addOutputPortNamed(const std::string& name,
                                                                      const std::string& title) {
  outputs_.push_back(std::make_shared<UnconnectedOutputPort>());
  outputNames_.push_back({name, title});
  return outputs_.back();
}

std::shared_ptr<LBInputPort> LBLinkbusController::addInputPortNamed(const std::string& name, const std::string& title) {
  inputs_.push_back(std::make_shared<UnconnectedInputPort>());
  inputNames_.push_back({name, title});
  return inputs_.back();
}
