// Produce/consume throughput of the ring: raw bytes, and audio blocks
// queued whole and dequeued by frame counts that split them.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "audio_engine/RBCircularBuffer.h"

namespace {

// One thread: produce a record, consume it. The cost of the operations alone.
void BM_RawProduceConsume(benchmark::State& state) {
  RBCircularBuffer ring;
  RBCircularBufferInit(&ring, 8192);
  const auto size = int32_t(state.range(0));
  std::vector<char> record(size_t(size), 'x');
  for (auto _ : state) {
    int32_t available = 0;
    void* head = RBCircularBufferHead(&ring, &available);
    std::memcpy(head, record.data(), record.size());
    RBCircularBufferProduce(&ring, size);
    void* tail = RBCircularBufferTail(&ring, &available);
    std::memcpy(record.data(), tail, record.size());
    RBCircularBufferConsume(&ring, size);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * size);
  RBCircularBufferCleanup(&ring);
}
BENCHMARK(BM_RawProduceConsume)->Arg(48)->Arg(512)->Arg(4096);

struct StereoBlock {
  std::vector<float> left, right;
  std::vector<char> storage = std::vector<char>(audioBufferListSize(2));
  AudioBufferList* list = reinterpret_cast<AudioBufferList*>(storage.data());
  explicit StereoBlock(UInt32 frames) : left(frames, 0.25f), right(frames, -0.25f) {
    list->mNumberBuffers = 2;
    list->mBuffers[0] = {1, frames * 4, left.data()};
    list->mBuffers[1] = {1, frames * 4, right.data()};
  }
};

AudioStreamBasicDescription floatFormat() {
  AudioStreamBasicDescription format;
  format.mSampleRate = 44100;
  format.mBytesPerFrame = 4;
  return format;
}

// One thread: queue a 512-frame stereo block, dequeue it in reads of 200
// frames, as a mixer pulling at a different buffer size does.
void BM_BufferListQueueDequeue(benchmark::State& state) {
  RBCircularBuffer ring;
  RBCircularBufferInit(&ring, 64 * 1024);
  const AudioStreamBasicDescription format = floatFormat();
  StereoBlock in(512), out(200);
  AudioTimeStamp t;
  t.mFlags = kAudioTimeStampSampleHostTimeValid;
  for (auto _ : state) {
    RBCircularBufferCopyAudioBufferList(&ring, in.list, &t, UINT32_MAX, nullptr);
    t.mSampleTime += 512;
    while (RBCircularBufferPeek(&ring, nullptr, &format) >= 200) {
      UInt32 frames = 200;
      RBCircularBufferDequeueBufferListFrames(&ring, &frames, out.list, nullptr, &format);
    }
  }
  state.SetBytesProcessed(state.iterations() * 512 * 8);
  RBCircularBufferCleanup(&ring);
}
BENCHMARK(BM_BufferListQueueDequeue);

// Two threads: a producer queues blocks while the consumer dequeues them;
// throughput of the hand-over through the shared count.
void BM_TwoThreadBlockStream(benchmark::State& state) {
  RBCircularBuffer ring;
  RBCircularBufferInit(&ring, 16 * 1024);
  const AudioStreamBasicDescription format = floatFormat();
  const auto frames = UInt32(state.range(0));
  constexpr int kBlocksPerIteration = 1000;
  for (auto _ : state) {
    std::thread producer([&] {
      StereoBlock in(frames);
      for (int b = 0; b < kBlocksPerIteration; ++b) {
        while (!RBCircularBufferCopyAudioBufferList(&ring, in.list, nullptr, UINT32_MAX, nullptr)) {
          std::this_thread::yield();
        }
      }
    });
    StereoBlock out(frames);
    uint64_t received = 0;
    while (received < uint64_t(frames) * kBlocksPerIteration) {
      UInt32 n = frames;
      RBCircularBufferDequeueBufferListFrames(&ring, &n, out.list, nullptr, &format);
      if (n == 0) std::this_thread::yield();
      received += n;
    }
    producer.join();
  }
  state.SetBytesProcessed(state.iterations() * kBlocksPerIteration * int64_t(frames) * 8);
  RBCircularBufferCleanup(&ring);
}
BENCHMARK(BM_TwoThreadBlockStream)->Arg(64)->Arg(512)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
