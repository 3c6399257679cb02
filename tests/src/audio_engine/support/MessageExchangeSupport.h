#pragma once
// A stand-in for the audio controller around a message exchange, and an
// audio thread that drains the exchange once per simulated render cycle.

#include <atomic>
#include <functional>
#include <thread>

#include "audio_engine/AGAudioControllerMessageHost.h"
#include "audio_engine/internal/AGAudioControllerMessageExchange.h"

namespace test {

class TestMessageHost : public AGAudioControllerMessageHost {
 public:
  std::atomic<bool> isRunning{false};
  std::atomic<double> bufferDuration{0};

  bool running() const override { return isRunning.load(); }
  double preferredBufferDuration() const override { return bufferDuration.load(); }
  // Handlers only compare it; it is never dereferenced.
  AGAudioController* audioController() override { return reinterpret_cast<AGAudioController*>(this); }
};

// A real thread that, every `period` seconds of real time, runs `render`
// (the render cycle's own work) and then drains the real-time ring, as the
// output render notification does. Stalling it stops both.
class TestAudioThread {
 public:
  TestAudioThread(AGAudioControllerMessageExchange& exchange, double period = 0.001, std::function<void()> render = {});
  ~TestAudioThread();

  void setStalled(bool stalled) { stalled_.store(stalled); }
  unsigned long cycles() const { return cycles_.load(); }
  std::thread::id id() const { return thread_.get_id(); }

 private:
  AGAudioControllerMessageExchange& exchange_;
  std::function<void()> render_;
  std::atomic<bool> stalled_{false};
  std::atomic<bool> stop_{false};
  std::atomic<unsigned long> cycles_{0};
  std::thread thread_;
};

}  // namespace test
