/*
 * Runs an audio controller on a manual device and records what reaches its callbacks.
 * ControllerTest sets up the device, clock and log, and render cycles run either on the test's own
 * thread or on AudioPump's. The static callbacks cast the object they are given back to its class
 * and leave results in atomics, which the test may read from another thread. AudioPump and
 * ClockMover stop and join their threads on destruction.
 */
#include "ControllerSupport.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "audio/AudioSession.h"
#include "audio_engine/AGStatusCheck.h"
#include "foundation/SystemLog.h"
#include "sys/HostTime.h"

namespace test {

LogCapture::LogCapture() {
  // The handler captures this, so the capture must stay in place until its destructor puts the
  // previous handler back. Nested captures have to end in reverse order for the same reason.
  previous_ = plat::setSystemLogHandler([this](std::string_view line) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  });
}

LogCapture::~LogCapture() { plat::setSystemLogHandler(std::move(previous_)); }

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

int LogCapture::count(const std::string& line) const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const auto& l : lines_) n += l == line;
  return n;
}

void LogCapture::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

std::shared_ptr<AGBlockChannel> recordingChannel(const std::vector<int16_t>& recording, std::atomic<size_t>& played) {
  return std::make_shared<AGBlockChannel>(
      [&recording, &played](const AudioTimeStamp*, UInt32 frames, AudioBufferList* audio) {
        // fetch_add returns the position before this block. With 700 recorded frames and blocks of
        // 512, the second call starts at 512, copies 188 samples and writes 324 zeros. The count
        // keeps rising past the end of the recording.
        const size_t at = played.fetch_add(frames);
        for (UInt32 b = 0; b < audio->mNumberBuffers; ++b) {
          auto* out = static_cast<int16_t*>(audio->mBuffers[b].mData);
          for (UInt32 i = 0; i < frames; ++i) out[i] = at + i < recording.size() ? recording[at + i] : 0;
        }
      });
}

void ConstantChannel::setVolume(float v) {
  // The field is set before the notification, here and in the setters below, so an observer that
  // reads the getter sees the new value.
  volume_ = v;
  channelPropertyDidChange(Property::Volume);
}

void ConstantChannel::setPan(float p) {
  pan_ = p;
  channelPropertyDidChange(Property::Pan);
}

void ConstantChannel::setPlaying(bool p) {
  playing_ = p;
  channelPropertyDidChange(Property::ChannelIsPlaying);
}

void ConstantChannel::setMuted(bool m) {
  muted_ = m;
  channelPropertyDidChange(Property::ChannelIsMuted);
}

OSStatus ConstantChannel::render(AGAudioPlayable* channel, AGAudioController*, const AudioTimeStamp*, UInt32 frames,
                                 AudioBufferList* audio) {
  auto* self = static_cast<ConstantChannel*>(channel);
  self->renders.fetch_add(1);
  const int16_t value = self->value_.load();
  for (UInt32 b = 0; b < audio->mNumberBuffers; ++b) {
    auto* samples = static_cast<int16_t*>(audio->mBuffers[b].mData);
    // Counts samples rather than frames: 512 frames in a two-channel interleaved buffer are 1024
    // samples.
    const UInt32 count = frames * audio->mBuffers[b].mNumberChannels;
    for (UInt32 i = 0; i < count; ++i) samples[i] = value;
  }
  return noErr;
}

OSStatus StallingChannel::render(AGAudioPlayable* channel, AGAudioController*, const AudioTimeStamp*, UInt32,
                                 AudioBufferList*) {
  auto* self = static_cast<StallingChannel*>(channel);
  // Raised before the wait, so a test can tell that the audio thread is held here. The call
  // returns once hold is cleared, and leaves the buffers as it found them.
  self->inside = true;
  while (self->hold.load()) std::this_thread::yield();
  self->inside = false;
  return noErr;
}

ClockMover::ClockMover()
    : thread_([this] {
        while (!stop_.load()) {
          // Twenty passes move the clock on by 1.0 while sleeping for little more than 20 ms.
          plat::Clock::advanceBy(0.05);
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }) {}

ClockMover::~ClockMover() {
  stop_ = true;
  thread_.join();
}

void CallOrder::note(int id) {
  // Reserves a slot atomically. Once the array's 64 slots are taken the count still rises, but
  // further ids are dropped.
  const int at = count.fetch_add(1);
  if (at < int(ids.size())) ids[size_t(at)].store(id);
}

std::vector<int> CallOrder::take() {
  std::vector<int> out;
  // Empties the record and limits the count to the slots: after 70 notes, 64 ids come back. Call
  // it while no filter is running, because note() raises the count before it stores the id.
  const int n = std::min<int>(count.exchange(0), int(ids.size()));
  for (int i = 0; i < n; ++i) out.push_back(ids[size_t(i)].load());
  return out;
}

OSStatus ArithmeticFilter::filter(AGAudioFilter* filter, AGAudioController*, AGAudioFilterProducer producer,
                                  void* token, const AudioTimeStamp*, UInt32 frames, AudioBufferList* audio) {
  auto* self = static_cast<ArithmeticFilter*>(filter);
  // Noted before the input is pulled, so a filter that runs inside producer comes later in the
  // order.
  if (self->order_) self->order_->note(self->id_);
  // The producer gets the address of frames and may change it; the loop below uses the resulting
  // number.
  const OSStatus status = producer(token, audio, &frames);
  if (status != noErr) return status;
  for (UInt32 b = 0; b < audio->mNumberBuffers; ++b) {
    auto* samples = static_cast<int16_t*>(audio->mBuffers[b].mData);
    const UInt32 count = frames * audio->mBuffers[b].mNumberChannels;
    // Computed as int, then narrowed without clamping, so choose values that fit: 1000 with
    // multiply 2 and add 3 gives 2003.
    for (UInt32 i = 0; i < count; ++i) samples[i] = int16_t(samples[i] * self->multiply_ + self->add_);
  }
  return noErr;
}

void CountingReceiver::receive(AGAudioReceiver* receiver, AGAudioController*, void* source, const AudioTimeStamp*,
                               UInt32, AudioBufferList* audio) {
  auto* self = static_cast<CountingReceiver*>(receiver);
  self->calls.fetch_add(1);
  self->lastSource.store(source);
  self->lastFirstSample.store(static_cast<const int16_t*>(audio->mBuffers[0].mData)[0]);
}

void CountingTimingReceiver::timing(AGAudioTimingReceiver* receiver, AGAudioController*, const AudioTimeStamp*, UInt32,
                                    AGAudioTimingContext context) {
  auto* self = static_cast<CountingTimingReceiver*>(receiver);
  (context == AGAudioTimingContextOutput ? self->outputCalls : self->inputCalls).fetch_add(1);
}

bool RecordingOutputPort::sendAudio(const AudioBufferList* audio, UInt32 frames, const AudioTimeStamp*, const void*) {
  sends.fetch_add(1);
  // The separate load and store are enough for one sending thread; concurrent senders could lose a
  // maximum.
  if (frames > largestSend.load()) largestSend.store(frames);
  buffers.store(audio->mNumberBuffers);
  for (UInt32 b = 0; b < std::min<UInt32>(audio->mNumberBuffers, 2); ++b) {
    // Samples are read as float here, unlike the 16-bit helpers in this file. An empty send
    // records 0.
    firstSample[b].store(frames ? static_cast<const float*>(audio->mBuffers[b].mData)[0] : 0.0f);
  }
  return true;
}

void ConstantInputPort::receiveLive(AudioBufferList* audio, UInt32 frames, AudioTimeStamp*) {
  receives.fetch_add(1);
  const int16_t v = value.load();
  for (UInt32 b = 0; b < audio->mNumberBuffers; ++b) {
    auto* samples = static_cast<int16_t*>(audio->mBuffers[b].mData);
    for (UInt32 i = 0; i < frames * audio->mBuffers[b].mNumberChannels; ++i) samples[i] = v;
  }
}

void InputRecorder::receive(AGAudioReceiver* receiver, AGAudioController*, void* source, const AudioTimeStamp*,
                            UInt32 frames, AudioBufferList* audio) {
  auto* self = static_cast<InputRecorder*>(receiver);
  self->buffers.store(audio->mNumberBuffers);
  self->frames.store(frames);
  self->source.store(source);
  for (UInt32 b = 0; b < std::min<UInt32>(audio->mNumberBuffers, 4); ++b) {
    const auto* samples = static_cast<const int16_t*>(audio->mBuffers[b].mData);
    // Four slots per buffer: sample 3 of buffer 2 goes to slot 11. Slots that a smaller cycle
    // doesn't reach keep their earlier values.
    for (UInt32 i = 0; i < 4 && i < frames; ++i) self->samples[b * 4 + i].store(samples[i]);
  }
  if (audio->mNumberBuffers >= 2) {
    const auto* left = static_cast<const int16_t*>(audio->mBuffers[0].mData);
    const auto* right = static_cast<const int16_t*>(audio->mBuffers[1].mData);
    bool equal = true;
    for (UInt32 i = 0; i < frames; ++i) equal = equal && left[i] == right[i];
    // One unequal cycle leaves this false for good, unless the test sets it back to true.
    if (!equal) self->firstTwoEqual.store(false);
  }
  // Raised last, so a test that sees the new count finds this cycle's values already stored.
  self->calls.fetch_add(1);
}

void ControllerTest::SetUp() {
  plat::Clock::useVirtualTime();
  plat::AudioSession::shared().reset();
  device_ = std::make_shared<plat::ManualAudioDevice>(44100.0, 1, 2);
  plat::AudioBackend backend;
  backend.manual = device_;
  ASSERT_EQ(plat::AudioBackend::select(backend), noErr);
  // Created after the back end is selected, so lines logged during the selection are not captured.
  log_ = std::make_unique<LogCapture>();
}

void ControllerTest::TearDown() {
  // The controller goes first, while its log capture and the virtual clock are still in place.
  controller_.reset();
  log_.reset();
  plat::AudioSession::shared().reset();
  plat::Clock::useRealTime();
}

AGAudioController& ControllerTest::controller() {
  // Shared with inputController(): whichever is called first in a test decides whether input is
  // enabled, and the other then returns that same controller.
  if (!controller_) {
    controller_ = std::make_unique<AGAudioController>(AGAudioController::nonInterleaved16BitStereoAudioDescription());
  }
  return *controller_;
}

AGAudioController& ControllerTest::inputController() {
  if (!controller_) {
    controller_ =
        std::make_unique<AGAudioController>(AGAudioController::nonInterleaved16BitStereoAudioDescription(), true);
  }
  return *controller_;
}

void ControllerTest::useInputChannels(UInt32 channels) {
  // An AudioPump that is already running holds its own pointer and goes on with the old device.
  device_ = std::make_shared<plat::ManualAudioDevice>(44100.0, channels, 2);
  plat::AudioBackend backend;
  backend.manual = device_;
  ASSERT_EQ(plat::AudioBackend::select(backend), noErr);
}

void ControllerTest::inputCycle(const std::vector<std::vector<float>>& input) {
  // The first channel sets the frame count, so the others should have the same length; no channels
  // at all means 512 frames.
  EXPECT_EQ(device_->renderCycle(UInt32(input.empty() ? 512 : input[0].size()), input, &output_), noErr);
}

std::array<int, 2> ControllerTest::renderCycle(UInt32 frames) {
  EXPECT_EQ(device_->renderCycle(frames, {}, &output_), noErr);
  std::array<int, 2> first{};
  // Undoes the 16-bit scaling: 1000 / 32768 comes back as 1000, with rounding to absorb float
  // error. A missing output channel stays 0.
  for (size_t c = 0; c < 2 && c < output_.size(); ++c) first[c] = int(std::lround(output_[c][0] * 32768.0f));
  return first;
}

AudioPump::AudioPump(std::shared_ptr<plat::ManualAudioDevice> device, UInt32 frames) : device_(std::move(device)) {
  thread_ = std::thread([this, frames] {
    std::vector<std::vector<float>> output;
    while (!stop_.load()) {
      // Cycles that return an error are not counted, so waitCycles() doesn't take them for
      // progress.
      if (device_->renderCycle(frames, {}, &output) == noErr) cycles_.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
}

AudioPump::~AudioPump() {
  // The cycle in progress has to finish before the join returns, so release a StallingChannel's
  // hold first.
  stop_.store(true);
  thread_.join();
}

bool AudioPump::waitCycles(long count) const {
  // A cycle already under way counts too. Wait for 2 to be sure that one whole cycle began after
  // this call.
  const long target = cycles() + count;
  // Measured on the steady clock, so moving the virtual clock doesn't shorten the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (cycles() < target) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the audio thread ran " << target - cycles() << " cycles too few";
      return false;
    }
    std::this_thread::yield();
  }
  return true;
}

}  // namespace test
