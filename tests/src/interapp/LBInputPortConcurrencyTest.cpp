// An input port's sources change on the main thread while the engine's
// audio thread reads it live and mixed, and packets arrive on the listener.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "interapp/LBInputPort.h"
#include "interapp/LBOutputPort.h"
#include "interapp/LBPort.h"
#include "support/LBLinkTestSupport.h"
#include "sys/HostTime.h"

namespace {

// Nothing is compared with the audio that went out: the test passes by running to its end, so
// trouble between the threads shows as a crash, a hang or a race detector's report.
TEST(LBInputPortConcurrency, SourcesChangeWhileTheEngineReads) {
  lbtest::Link link(false);
  auto input = std::make_shared<LBInputPort>(link.b.get());
  input->setName("Zelvo Input");
  auto output = std::make_shared<LBOutputPort>(link.a.get());
  output->setName("Zelvo Output");
  output->setDestinations({std::make_shared<LBPort>(link.peerB.get(), "Zelvo Input", "In", LBPortTypeInput)});
  auto source = std::make_shared<LBPort>(link.peerA.get(), "Zelvo Output", "Out", LBPortTypeOutput);
  auto other = std::make_shared<LBPort>(link.peerA.get(), "Other Output", "Other", LBPortTypeOutput);

  // Both threads poll this flag while the main thread writes it, so it has to be atomic.
  std::atomic<bool> done{false};
  std::thread engine([&] {
    std::vector<uint8_t> bytes(4 * 512);
    while (!done) {
      AudioBufferList list;
      list.mNumberBuffers = 1;
      list.mBuffers[0] = {2, UInt32(bytes.size()), bytes.data()};
      AudioTimeStamp stamp;
      LBInputPortReceiveLive(input.get(), &list, 256, &stamp);
      // The live read may have rewritten the byte size, so the full room, 2048 bytes or 512 stereo
      // frames of 16 bits, is stated again before the mixed read.
      list.mBuffers[0].mDataByteSize = UInt32(bytes.size());
      UInt32 frames = 256;
      LBInputPortReceive(input.get(), nullptr, &list, &frames, &stamp, nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::thread sender([&] {
    std::vector<uint8_t> audio = lbtest::wireAudio(0, 256);
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0] = {2, UInt32(audio.size()), audio.data()};
    AudioTimeStamp stamp;
    stamp.mFlags = kAudioTimeStampSampleHostTimeValid;
    while (!done) {
      stamp.mHostTime = plat::hostTime();
      LBOutputPortSendAudio(output.get(), &list, 256, &stamp, nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  for (int round = 0; round < 60; ++round) {
    // The 60 rounds go through none, one and two sources, 20 times each, so sources are added to
    // an empty port, added beside a source that stays, and removed together.
    input->setSources(round % 3 == 0 ? std::vector<std::shared_ptr<LBPort>>{}
                                     : round % 3 == 1 ? std::vector<std::shared_ptr<LBPort>>{source}
                                                      : std::vector<std::shared_ptr<LBPort>>{source, other});
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Both lambdas hold references to locals of this test, so the threads are joined before the
  // ports are emptied and the locals go.
  done = true;
  engine.join();
  sender.join();
  output->setDestinations({});
  input->setSources({});
  SUCCEED();
}

}  // namespace
