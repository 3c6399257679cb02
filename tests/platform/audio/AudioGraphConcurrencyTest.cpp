/*
 * Stresses a running graph from two threads: one renders 256-frame cycles on the manual device
 * until told to stop, while the test thread changes the mixer and the wiring for 200 rounds. The
 * threads meet in the graph, a stop flag and a cycle counter. The statuses of the rewiring calls
 * are not checked; what counts is that both threads finish and the graph then stops with noErr.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "audio/AudioGraph.h"
#include "audio/AudioUnit.h"
#include "support/AudioTestSupport.h"
#include "support/GraphTestSupport.h"

namespace plat::test {
namespace {

using AudioGraphConcurrencyTest = ManualBackendTest;

// One thread pumps cycles as the audio thread while this one rewires the
// graph, changes formats and element counts, and adds and removes nodes.
TEST_F(AudioGraphConcurrencyTest, RewiringWhileRenderingIsSafe) {
  AudioGraph graph;
  AUNode io, mixer;
  AudioUnit *ioUnit, *mixerUnit;
  ASSERT_EQ(graph.addNode(ioDescription(), &io), noErr);
  ASSERT_EQ(graph.addNode(mixerDescription(), &mixer), noErr);
  ASSERT_EQ(graph.open(), noErr);
  graph.nodeInfo(io, nullptr, &ioUnit);
  graph.nodeInfo(mixer, nullptr, &mixerUnit);
  SineSource sine;
  sine.format = pcmFormat(Sample::Float32, 2, false);
  ASSERT_EQ(graph.setNodeInputCallback(mixer, 0, &SineSource::render, &sine), noErr);
  ASSERT_EQ(graph.connectNodeInput(mixer, 0, io, 0), noErr);
  ASSERT_EQ(graph.initialize(), noErr);
  ASSERT_EQ(graph.start(), noErr);

  std::atomic<bool> done{false};
  std::atomic<int> cycles{0};
  // A std::thread destroyed while still joinable ends the process, so nothing before the join may
  // leave the test early, as a failing ASSERT in the loop would.
  std::thread audio([&] {
    std::vector<std::vector<float>> out;
    out.reserve(2);
    while (!done.load(std::memory_order_acquire)) {
      device_->renderCycle(256, {}, &out);
      cycles.fetch_add(1, std::memory_order_relaxed);
    }
  });

  for (int round = 0; round < 200; ++round) {
    mixerUnit->setElementCount(Scope::Input, 1 + round % 5);
    mixerUnit->setParameter(MixerParam::Volume, Scope::Input, 0, float(round % 3) / 2);
    mixerUnit->setStreamFormat(Scope::Output, 0, pcmFormat(round % 2 ? Sample::Int16 : Sample::Float32, 2, false));
    graph.disconnectNodeInput(io, 0);
    AUNode extra;
    graph.addNode(mixerDescription(), &extra);
    graph.connectNodeInput(round % 2 ? mixer : extra, 0, io, 0);
    graph.update();
    graph.removeNode(extra);
    graph.update();
    // Waits until at least as many cycles as rounds have run, for example 150 cycles at round 150,
    // so the rewiring cannot finish before rendering has overlapped it.
    if (round % 50 == 0)
      while (cycles.load(std::memory_order_relaxed) < round) std::this_thread::yield();
  }
  done.store(true, std::memory_order_release);
  audio.join();
  EXPECT_GT(cycles.load(), 0);
  EXPECT_EQ(graph.stop(), noErr);
}

}  // namespace
}  // namespace plat::test
