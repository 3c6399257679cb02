// One live receive of 512 frames through an input port, converted to the
// engine's 16-bit non-interleaved stereo at 44.1 and 48 kHz, from 1 and 10
// sources; each iteration first hands every source's receiver the two
// packets that make up its 512 frames (as the Data Bus listener would).
// Counted in frames delivered per CPU second (items).

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "DBBenchLink.h"
#include "audio/PcmSamples.h"
#include "interapp/LBAudioPacket.h"
#include "interapp/LBAudioReceiver.h"
#include "interapp/LBInputPort.h"
#include "interapp/LBPeer.h"
#include "interapp/LBPort.h"
#include "interapp/databus/DBPeer.h"
#include "sys/HostTime.h"

namespace {

constexpr UInt32 kFrames = 512;
constexpr UInt32 kPacketFrames = 256;

std::vector<uint8_t> packet(uint32_t source, uint32_t destination, uint16_t sequence, uint64_t sampleTime) {
  std::vector<uint8_t> bytes(kLBAudioPacketHeaderLength + kPacketFrames * 4);
  bytes[0] = 1, bytes[1] = 3, bytes[2] = 0, bytes[3] = 31;
  LBPutLE(&bytes[kLBAudioSourceOffset], source, 4);
  LBPutLE(&bytes[kLBAudioDestinationOffset], destination, 4);
  LBPutLE(&bytes[kLBAudioSequenceOffset], sequence, 2);
  LBPutLE(&bytes[kLBAudioHostTimeOffset], uint64_t(double(sampleTime) / 44100 * 1e9) + 1'000'000'000ULL, 8);
  LBPutLE(&bytes[kLBAudioSampleTimeOffset], sampleTime, 8);
  LBPutLE(&bytes[kLBAudioLengthOffset], kPacketFrames * 4, 2);
  for (size_t i = kLBAudioPacketHeaderLength; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 13);
  return bytes;
}

void receiveLive(benchmark::State& state) {
  const int sources = int(state.range(0));
  const double rate = double(state.range(1));
  // The sources are the sending endpoint's ports, as the receiving one knows it.
  dbbench::Link link(false);
  std::shared_ptr<DBPeer> dbPeer = link.senderAtReceiver;
  std::shared_ptr<LBPeer> peer = LBPeer::peerWithDBPeer(dbPeer);
  LBInputPort input(link.receiver.get());
  input.setName("Zelvo Input");
  const AudioStreamBasicDescription format = makeLinearPCMFormat(
      rate, 2, 16, kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved);
  input.setClientFormat(format);
  std::vector<std::shared_ptr<LBPort>> ports;
  for (int i = 0; i < sources; ++i)
    ports.push_back(std::make_shared<LBPort>(peer.get(), "Source " + std::to_string(i), "S", LBPortTypeOutput));
  input.setSources(ports);
  plat::PcmBuffer out(format, kFrames);
  uint16_t sequence = 0;
  uint64_t sampleTime = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    for (UInt32 p = 0; p < kFrames / kPacketFrames; ++p) {
      for (const auto& port : ports) {
        const auto bytes = packet(port->numericIdentifier(), input.numericIdentifier(), sequence, sampleTime);
        input.receiverForSource(*port)->endpoint(*link.receiver, bytes, *dbPeer);
      }
      ++sequence;
      sampleTime += kPacketFrames;
    }
    out.prepare(kFrames);
    LBInputPortReceiveLive(&input, out.list(), kFrames, nullptr);
    frames += out.list()->mBuffers[0].mDataByteSize / format.mBytesPerFrame;
  }
  state.SetItemsProcessed(frames);
  input.setSources({});
}

BENCHMARK(receiveLive)->ArgNames({"sources", "rate"})->Args({1, 44100})->Args({10, 44100})->Args({1, 48000})->Args({10, 48000});

}  // namespace

BENCHMARK_MAIN();
