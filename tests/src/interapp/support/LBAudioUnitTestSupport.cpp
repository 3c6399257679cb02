/*
 * The manual device drives the app half: a device cycle makes the unit ask render for a sine tone,
 * and the microphone's samples reach the test through record, called from the input callback or
 * from render itself. The port half turns a constant 16-bit value into stamped stereo blocks
 * through withWireBlock, which fill a filter's repairing buffer or leave by A's output port.
 * PlayingFilter and WrapperPorts each keep a frame counter and a host-time base, so successive
 * blocks form one timeline without gaps.
 */
#include "LBAudioUnitTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "audio/AudioSession.h"
#include "foundation/NotificationCenter.h"
#include "interapp/LBAudioPacket.h"
#include "interapp/LBLinkbus.h"
#include "interapp/LBPort.h"
#include "interapp/LBRepairingBuffer.h"
#include "sys/HostTime.h"

namespace lbtest {

AudioStreamBasicDescription appFormat() {
  return makeLinearPCMFormat(44100.0, 2, 32, kAudioFormatFlagsNativeFloatPacked | kAudioFormatFlagIsNonInterleaved);
}

void withWireBlock(UInt32 frames, int16_t value, uint64_t sampleTime, uint64_t& base,
                   const std::function<void(const AudioBufferList&, const AudioTimeStamp&)>& use) {
  // Two interleaved 16-bit samples per frame, so 512 frames make 1024 samples and 2048 bytes. They
  // live only until this function returns; `use` must not keep the pointer.
  std::vector<int16_t> samples(size_t(frames) * 2, value);
  AudioBufferList list;
  list.mNumberBuffers = 1;
  list.mBuffers[0] = {2, UInt32(samples.size() * 2), samples.data()};
  // Only the first block reads the clock. Later host times follow from the sample time alone:
  // frame 44100 is stamped exactly one second after base, however late the test sends it.
  if (base == 0) base = plat::hostTime();
  AudioTimeStamp stamp;
  stamp.mSampleTime = double(sampleTime);
  stamp.mHostTime = base + plat::secondsToHostTicks(double(sampleTime) / 44100);
  stamp.mFlags = kAudioTimeStampSampleHostTimeValid;
  use(list, stamp);
}

// `done` is tested before the deadline and before each step, so a condition that already holds
// runs no step. A step that blocks is not interrupted.
bool until(const std::function<bool()>& done, const std::function<void()>& step) {
  const auto deadline = std::chrono::steady_clock::now() + dbtest::kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    step();
  }
  return true;
}

ToneApp::ToneApp(bool recordsThroughCallback)
    : recordsThroughCallback_(recordsThroughCallback), recordBuffer_(appFormat(), 4096), channel_(4096) {
  // Room is taken up front so that push_back in the audio callbacks never reallocates; input and
  // record stop at these same limits.
  recorded.reserve(kMaxRecordedFrames);
  callbackFrames.reserve(kMaxCallbacks);
  callbackSampleTimes.reserve(kMaxCallbacks);
  callbackFlags.reserve(kMaxCallbacks);
  plat::AudioSession::shared().reset();
  device_ = std::make_shared<plat::ManualAudioDevice>(44100.0, 1, 2);
  plat::AudioBackend backend;
  backend.manual = device_;
  EXPECT_EQ(plat::AudioBackend::select(backend), noErr);
  const AudioComponentDescription io{kAudioUnitType_Output, kAudioUnitSubType_RemoteIO, kAudioUnitManufacturer_System,
                                     0, 0};
  AUNode node = 0;
  EXPECT_EQ(graph_.addNode(io, &node), noErr);
  EXPECT_EQ(graph_.open(), noErr);
  // The graph creates its units in open(), so the unit can be fetched only after it.
  EXPECT_EQ(graph_.nodeInfo(node, nullptr, &io_), noErr);
  // Element 1 is the microphone side, which an I/O unit leaves off by default. The app reads from
  // that element's output scope and feeds element 0's input scope, hence the two formats below.
  EXPECT_EQ(io_->setEnableIO(plat::Scope::Input, 1, true), noErr);
  EXPECT_EQ(io_->setStreamFormat(plat::Scope::Output, 1, appFormat()), noErr);
  EXPECT_EQ(io_->setStreamFormat(plat::Scope::Input, 0, appFormat()), noErr);
  if (recordsThroughCallback) {
    EXPECT_EQ(io_->setInputCallback(&ToneApp::input, this), noErr);
  }
  EXPECT_EQ(graph_.setNodeInputCallback(node, 0, &ToneApp::render, this), noErr);
  EXPECT_EQ(graph_.initialize(), noErr);
  EXPECT_EQ(graph_.start(), noErr);
}

// The callbacks hold a bare `this`, so the graph must stop before the members they use are
// destroyed.
ToneApp::~ToneApp() {
  graph_.stop();
  graph_.uninitialize();
  plat::AudioBackend::select({});
  plat::AudioSession::shared().reset();
}

std::vector<std::vector<float>> ToneApp::cycle(UInt32 frames, float microphone) {
  std::vector<std::vector<float>> out;
  device_->renderCycle(frames, {std::vector<float>(frames, microphone)}, &out);
  return out;
}

OSStatus ToneApp::render(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp, UInt32,
                         UInt32 frames, AudioBufferList* data) {
  auto* app = static_cast<ToneApp*>(refCon);
  const AudioStreamBasicDescription format = appFormat();
  // channel_ is scratch space shared with record, so the tone has to be copied into `data` before
  // record overwrites it.
  float* tone = app->channel_.data();
  for (UInt32 i = 0; i < frames && i < app->channel_.size(); ++i)
    tone[i] = kToneLevel * float(std::sin(2 * M_PI * 1000.0 * double(app->position_ + i) / 44100.0));
  // Carrying the position over keeps the sine's phase continuous between calls. It advances during
  // silence too, so the tone resumes where it would have been.
  app->position_ += frames;
  for (UInt32 c = 0; c < 2; ++c) plat::pcmWriteChannel(format, data, c, frames, tone);
  // The silence flag is only a hint to the caller, so the buffers are zeroed as well.
  if (app->rendersSilence.load()) {
    for (UInt32 b = 0; b < data->mNumberBuffers; ++b) std::fill_n(static_cast<float*>(data->mBuffers[b].mData), frames, 0.0f);
    *flags |= kAudioUnitRenderAction_OutputIsSilence;
  }
  // Without an input callback the app records here.
  if (!app->recordsThroughCallback_) app->record(timeStamp, frames);
  return noErr;
}

// An input callback is handed no samples; it only announces them, and record has to pull them from
// element 1.
OSStatus ToneApp::input(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp, UInt32,
                        UInt32 frames, AudioBufferList*) {
  auto* app = static_cast<ToneApp*>(refCon);
  // The three vectors grow together, so one index describes one call. Past the limit the calls go
  // unlogged but are still recorded.
  if (app->callbackFrames.size() < kMaxCallbacks) {
    app->callbackFrames.push_back(frames);
    app->callbackSampleTimes.push_back(timeStamp->mSampleTime);
    app->callbackFlags.push_back(*flags);
  }
  if (!app->fetchesNothing.load()) app->record(timeStamp, frames);
  return noErr;
}

void ToneApp::record(const AudioTimeStamp* timeStamp, UInt32 frames) {
  frames = std::min<UInt32>(frames, recordBuffer_.capacityFrames());
  recordBuffer_.prepare(frames);
  AudioUnitRenderActionFlags flags = 0;
  io_->render(&flags, timeStamp, 1, frames, recordBuffer_.list());
  plat::pcmReadChannel(appFormat(), recordBuffer_.list(), 0, frames, channel_.data());
  // Keeps 262144 frames, about 5.9 seconds at 44.1 kHz, and drops the rest.
  for (UInt32 i = 0; i < frames && recorded.size() < kMaxRecordedFrames; ++i) recorded.push_back(channel_[i]);
}

PlayingFilter::PlayingFilter(DBLocalEndpoint* endpoint, LBPeer* hub, const std::string& name, int16_t value)
    : port_(std::make_unique<LBFilterPort>(endpoint, nullptr, name, name, nullptr)), value_(value) {
  port_->setDestinations({std::make_shared<LBPort>(hub, "Speaker", "Speaker", LBPortTypeInput)});
}

PlayingFilter::~PlayingFilter() = default;

// Two feeds of 512 queue frames 0 to 511 and 512 to 1023, with no gap for the buffer to repair.
void PlayingFilter::feed(UInt32 frames) {
  withWireBlock(frames, value_, next_, base_, [&](const AudioBufferList& list, const AudioTimeStamp& stamp) {
    LBRepairingBufferEnqueue(&port_->repairingBuffer(), &list, frames, &stamp);
  });
  next_ += frames;
}

WrapperPorts::WrapperPorts(Link& l)
    : link(l),
      outputW(std::make_shared<LBOutputPort>(l.b.get())),
      inputW(std::make_shared<LBInputPort>(l.b.get())),
      outputA(std::make_shared<LBOutputPort>(l.a.get())),
      inputA(std::make_shared<LBInputPort>(l.a.get())) {
  // connectOutput and connectInput refer to the ports by these names, so both places must change
  // together.
  outputW->setName("W Output");
  inputW->setName("W Input");
  outputA->setName("A Output");
  inputA->setName("A Input");
}

WrapperPorts::~WrapperPorts() {
  outputW->setDestinations({});
  inputW->setSources({});
  outputA->setDestinations({});
  inputA->setSources({});
}

// Each side gets an LBPort standing for the other's, under the peer its own endpoint sees: W lives
// on B, so its destination belongs to peerA.
void WrapperPorts::connectOutput(uint32_t attributes) {
  outputW->setDestinations({std::make_shared<LBPort>(link.peerA.get(), "A Input", "A Input", LBPortTypeInput)});
  outputW->setConnectedPortAttributes(attributes);
  inputA->setSources({std::make_shared<LBPort>(link.peerB.get(), "W Output", "W Output", LBPortTypeOutput)});
  // Asks for one frame with no buffer to take it; the count that comes back is ignored.
  UInt32 none = 1;
  LBInputPortReceive(inputA.get(), nullptr, nullptr, &none, nullptr, nullptr);  // A reads from now on
}

void WrapperPorts::connectInput() {
  inputW->setSources({std::make_shared<LBPort>(link.peerA.get(), "A Output", "A Output", LBPortTypeOutput)});
  outputA->setDestinations({std::make_shared<LBPort>(link.peerB.get(), "W Input", "W Input", LBPortTypeInput)});
  UInt32 none = 1;
  LBInputPortReceive(inputW.get(), nullptr, nullptr, &none, nullptr, nullptr);  // W reads from now on
}

// Undoes connectInput in reverse order: the sender lets go before the receiver forgets its source.
void WrapperPorts::disconnectInput() {
  outputA->setDestinations({});
  inputW->setSources({});
}

void WrapperPorts::send(UInt32 frames, int16_t value) {
  withWireBlock(frames, value, sent, base, [&](const AudioBufferList& list, const AudioTimeStamp& stamp) {
    EXPECT_TRUE(LBOutputPortSendAudio(outputA.get(), &list, frames, &stamp, nullptr));
  });
  sent += frames;
}

LBPeer* WrapperPorts::hub() {
  // Made once, on first use; hubPeer keeps the returned pointer valid while this object lives.
  if (!hubPeer)
    hubPeer = LBPeer::peerWithDBPeer(link.registryB->addResolvedService(dbtest::service("Linkbus", "127.0.0.1", 9)));
  return hubPeer.get();
}

void postConnectionsChanged() { plat::NotificationCenter::defaultCenter().post(LBConnectionsChangedNotification, nullptr); }

}  // namespace lbtest
