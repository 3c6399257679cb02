#include <gtest/gtest.h>

#include <thread>

#include "audio/AudioBackend.h"
#include "audio/AudioGraph.h"
#include "audio/AudioSession.h"
#include "audio/AudioUnit.h"
#include "support/AudioTestSupport.h"
#include "support/GraphTestSupport.h"

namespace plat::test {
namespace {

TEST(LiveBackendTest, PlaysTheDefaultDeviceWhenThereIsOne) {
  AudioSession::shared().reset();
  AudioBackend backend;
  backend.kind = AudioBackend::Kind::Live;
  if (AudioBackend::select(backend) != noErr)
    GTEST_SKIP() << "no audio device on this machine: " << AudioBackend::lastError();

  AudioGraph graph;
  AUNode io;
  AudioUnit* unit;
  ASSERT_EQ(graph.addNode(ioDescription(), &io), noErr);
  ASSERT_EQ(graph.open(), noErr);
  graph.nodeInfo(io, nullptr, &unit);
  SineSource sine;
  sine.amplitude = 0.05;
  sine.format = pcmFormat(Sample::Int16, 2, false, AudioSession::shared().currentSampleRate());
  ASSERT_EQ(unit->setStreamFormat(Scope::Input, 0, sine.format), noErr);
  ASSERT_EQ(graph.setNodeInputCallback(io, 0, &SineSource::render, &sine), noErr);
  ASSERT_EQ(graph.initialize(), noErr);
  const OSStatus started = graph.start();
  if (started != noErr) GTEST_SKIP() << "the audio device cannot be opened: " << AudioBackend::lastError();
  for (int i = 0; i < 100 && sine.position == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(graph.isRunning());
  EXPECT_EQ(graph.stop(), noErr);
  AudioBackend::select({});
  AudioSession::shared().reset();
}

TEST(LiveBackendTest, AMissingNamedDeviceSaysSo) {
  AudioSession::shared().reset();
  AudioBackend backend;
  backend.kind = AudioBackend::Kind::Live;
  backend.outputDevice = "no such device 1234";
  backend.inputDevice = "no such device 1234";
  EXPECT_NE(AudioBackend::select(backend), noErr);
  EXPECT_NE(AudioBackend::lastError().find("no such device 1234"), std::string::npos) << AudioBackend::lastError();
  AudioBackend::select({});
  AudioSession::shared().reset();
}

}  // namespace
}  // namespace plat::test
