// The live back end on a PulseAudio server, through the server's own client
// interface.
//
// Through ALSA's PulseAudio plug-in a stream that both captures and plays
// does not survive its first under-run: PortAudio restarts the playback
// side, asks the plug-in for the delay of a stream that is prepared but not
// yet running, gets an I/O error and ends the stream. A server that
// resamples (any rate but 44.1 kHz) under-runs at once, and on a loaded
// machine one at 44.1 kHz soon does. Streams of the server's own kind at the
// session's rate leave the resampling to the server, and a lost server
// shows in the state of the connection, which wakes the audio thread.
//
// One thread is the audio thread: it waits for a block of capture (which
// paces it), runs the I/O unit on it without the main loop's lock and queues
// the block of output; without capture, room for the output paces it.

#include "audio/PulseAudioDevice.h"

#include <alsa/asoundlib.h>
#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "audio/IOUnit.h"
#include "audio/PortAudioLibrary.h"
#include "sys/Thread.h"

namespace plat {

namespace {

// Whether ALSA's default device is the PulseAudio plug-in; -1 when it does
// not open.
int probeDefaultDevice() {
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return -1;
  bool pulse = false;
  if (snd_pcm_type(pcm) == SND_PCM_TYPE_IOPLUG) {
    // An I/O plug-in names itself only in its description.
    snd_output_t* out = nullptr;
    if (snd_output_buffer_open(&out) == 0) {
      snd_pcm_dump(pcm, out);
      char* text = nullptr;
      const size_t size = snd_output_buffer_string(out, &text);
      pulse = text && std::string(text, size).find("PulseAudio") != std::string::npos;
      snd_output_close(out);
    }
  }
  snd_pcm_close(pcm);
  return pulse ? 1 : 0;
}

}  // namespace

bool defaultDeviceIsPulseServer() {
  // A system without a sound card says so on stderr; a missing default is
  // an answer here, not news.
  quietSoundLibraries();
  // ALSA's default may be its plug-in for JACK, which opens a JACK client:
  // none is opened once a JACK server may be gone.
  if (soundServerHangs() || jackServerMayBeGone()) return false;
  // The plug-in connects to its server as the device opens: a frozen
  // server holds the open for good.
  auto answer = std::make_shared<std::atomic<int>>(-1);
  // A probe that works (ALSA reading its configuration, slow under the
  // sanitizers on a busy machine) is waited for by its processor time
  // (callWithin): no server's life is asked, since a frozen PulseAudio
  // server would show some all the same.
  if (!callWithin(kSoundServerWait, [answer] {
        soundLibraryCallBegins(SoundLibraryCall::DefaultDeviceProbe);
        enteringSoundLibrary(SoundLibraryCall::DefaultDeviceProbe);
        answer->store(probeDefaultDevice());
      }))
    return false;
  return answer->load() == 1;
}

namespace {

// The type of the device `definition` and of the devices it goes through
// (its slave's, a slave's slave's…), outermost first, at most `depth` deep.
void collectTypes(snd_config_t* top, snd_config_t* definition, int depth, std::vector<std::string>* types) {
  snd_config_t* node = nullptr;
  const char* text = nullptr;
  if (snd_config_search(definition, "type", &node) < 0 || snd_config_get_string(node, &text) < 0) return;
  types->push_back(text);
  if (depth == 0 || snd_config_search(definition, "slave.pcm", &node) < 0) return;
  if (snd_config_get_type(node) == SND_CONFIG_TYPE_COMPOUND) {
    collectTypes(top, node, depth - 1, types);
    return;
  }
  snd_config_t* slave = nullptr;
  if (snd_config_get_string(node, &text) >= 0 && snd_config_search_definition(top, "pcm", text, &slave) >= 0) {
    collectTypes(top, slave, depth - 1, types);
    snd_config_delete(slave);
  }
}

}  // namespace

std::vector<std::string> alsaDeviceTypes(const std::string& name) {
  std::vector<std::string> types;
  snd_config_t* top = nullptr;
  if (snd_config_update_ref(&top) < 0) return types;
  snd_config_t* definition = nullptr;
  if (snd_config_search_definition(top, "pcm", name.c_str(), &definition) >= 0) {
    collectTypes(top, definition, 8, &types);
    snd_config_delete(definition);
  }
  snd_config_unref(top);
  return types;
}

bool alsaDeviceIsPulsePlugIn(const std::string& name) {
  const std::vector<std::string> types = alsaDeviceTypes(name);
  return !types.empty() && types.front() == "pulse";
}

namespace {

struct Node {
  std::string name, description;
  UInt32 channels = 0;
};

struct Server {
  bool reachable = false;
  bool silent = false;  // it took the connection but did not answer
  std::string defaultSource, defaultSink;
  std::vector<Node> sources, sinks;
};

// How long the client waits for the server's answer, in its own unit.
pa_usec_t serverWait() { return pa_usec_t(std::chrono::microseconds(kSoundServerWait).count()); }

// What the server offers, asked once on a connection of its own.
Server queryServer() {
  Server server;
  pa_mainloop* loop = pa_mainloop_new();
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "zelvo");
  // A server that does not answer within the wait counts as unreachable.
  bool over = false;
  pa_time_event* timer = nullptr;
  if (context) {
    const auto expire = [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* user) {
      *static_cast<bool*>(user) = true;
    };
    timer = pa_context_rttime_new(context, pa_rtclock_now() + serverWait(), expire, &over);
  }
  if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    pa_context_state_t state;
    while ((state = pa_context_get_state(context)) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state) && !over)
      if (pa_mainloop_iterate(loop, 1, nullptr) < 0) break;
    if (state == PA_CONTEXT_READY) {
      server.reachable = true;
      auto serverInfo = [](pa_context*, const pa_server_info* info, void* user) {
        auto* s = static_cast<Server*>(user);
        if (info->default_source_name) s->defaultSource = info->default_source_name;
        if (info->default_sink_name) s->defaultSink = info->default_sink_name;
      };
      auto sourceInfo = [](pa_context*, const pa_source_info* info, int eol, void* user) {
        if (eol == 0 && info)
          static_cast<Server*>(user)->sources.push_back({info->name, info->description, info->sample_spec.channels});
      };
      auto sinkInfo = [](pa_context*, const pa_sink_info* info, int eol, void* user) {
        if (eol == 0 && info)
          static_cast<Server*>(user)->sinks.push_back({info->name, info->description, info->sample_spec.channels});
      };
      for (pa_operation* op : {pa_context_get_server_info(context, serverInfo, &server),
                               pa_context_get_source_info_list(context, sourceInfo, &server),
                               pa_context_get_sink_info_list(context, sinkInfo, &server)}) {
        while (op && pa_operation_get_state(op) == PA_OPERATION_RUNNING && !over)
          if (pa_mainloop_iterate(loop, 1, nullptr) < 0) break;
        if (op) pa_operation_unref(op);
      }
      if (over) server = Server{};
    }
    server.silent = over;
    pa_context_disconnect(context);
  }
  if (timer) pa_mainloop_get_api(loop)->time_free(timer);
  if (context) pa_context_unref(context);
  pa_mainloop_free(loop);
  return server;
}

// The node called `name` (its description or its own name), else the first
// that holds it; the default for an empty name; null when there is none.
const Node* findNode(const std::vector<Node>& nodes, const std::string& name, const std::string& fallback) {
  const std::string wanted = name.empty() ? fallback : name;
  for (const Node& n : nodes)
    if (n.description == wanted || n.name == wanted) return &n;
  if (name.empty()) return nodes.empty() ? nullptr : &nodes.front();
  for (const Node& n : nodes)
    if (n.description.find(name) != std::string::npos || n.name.find(name) != std::string::npos) return &n;
  return nullptr;
}

UInt32 usableChannels(UInt32 channels) { return std::clamp<UInt32>(channels, 1, 2); }

std::vector<AudioSessionPort> sourcePorts(const Server& server) {
  std::vector<AudioSessionPort> ports;
  for (const Node& n : server.sources) ports.push_back({"MicrophoneWired", n.description, usableChannels(n.channels)});
  return ports;
}

// Interleaved float frames, oldest first; storage made once.
class InterleavedQueue {
 public:
  void make(UInt32 channels, std::size_t frames) {
    channels_ = channels;
    data_.assign(frames * channels, 0.0f);
    count_ = 0;
  }
  std::size_t frames() const { return channels_ ? count_ / channels_ : 0; }
  // Appends `bytes` bytes of frames (silence for null data); what does not
  // fit pushes the oldest out.
  void append(const void* data, std::size_t bytes) {
    std::size_t n = bytes / sizeof(float);
    const float* from = static_cast<const float*>(data);
    if (n > data_.size()) {
      if (from) from += n - data_.size();
      n = data_.size();
    }
    if (count_ + n > data_.size()) take(nullptr, (count_ + n - data_.size() + channels_ - 1) / channels_);
    if (from)
      std::memcpy(data_.data() + count_, from, n * sizeof(float));
    else
      std::fill_n(data_.data() + count_, n, 0.0f);
    count_ += n;
  }
  // Moves `frames` frames out into `to` (dropped for null).
  void take(float* to, std::size_t frames) {
    const std::size_t n = std::min(frames * channels_, count_);
    if (to) std::memcpy(to, data_.data(), n * sizeof(float));
    std::memmove(data_.data(), data_.data() + n, (count_ - n) * sizeof(float));
    count_ -= n;
  }

 private:
  std::vector<float> data_;
  std::size_t count_ = 0;
  UInt32 channels_ = 0;
};

class PulseAudioDevice final : public AudioDevice {
 public:
  explicit PulseAudioDevice(AudioBackend backend) : backend_(std::move(backend)) {}
  ~PulseAudioDevice() override { stop(); }

  OSStatus open(bool wantInput, std::string* message) override {
    rate_ = backendSampleRate();
    const Server server = queryServer();
    if (!server.reachable) {
      *message = server.silent ? kSoundServerHangs : "The PulseAudio sound server cannot be reached.";
      return server.silent ? kAudioSessionServerHangsError : kAudioSessionNoHardwareError;
    }
    capturePorts_ = sourcePorts(server);
    const std::string inputName = requestedInputName(backend_);
    const Node* sink = findNode(server.sinks, backend_.outputDevice, server.defaultSink);
    const Node* source = wantInput ? findNode(server.sources, inputName, server.defaultSource) : nullptr;
    if (!sink && !source) {
      *message = noDeviceMessage(backend_);
      return kAudioSessionNoHardwareError;
    }
    if (wantInput && !source) reportNoCaptureDevice(inputName);
    sink_ = sink ? *sink : Node{};
    source_ = source ? *source : Node{};
    inputChannels_ = source ? usableChannels(source->channels) : 0;
    outputChannels_ = sink ? usableChannels(sink->channels) : 2;
    return noErr;
  }

  double sampleRate() const override { return rate_; }
  UInt32 inputChannels() const override { return inputChannels_; }
  UInt32 outputChannels() const override { return outputChannels_; }

  OSStatus start(IOUnit& unit, std::string* message) override {
    unit_ = &unit;
    block_ = backendBlockFrames(backend_);
    std::string failed;
    if (!connect(&failed)) {
      *message = failed;
      const bool silent = answerOver_;
      disconnect();
      return silent ? kAudioSessionServerHangsError : kAudioUnitErr_FailedInitialization;
    }
    input_.make(std::max<UInt32>(inputChannels_, 1), std::size_t(block_) * kQueuedBlocks);
    interleavedIn_.assign(std::size_t(block_) * std::max<UInt32>(inputChannels_, 1), 0.0f);
    interleavedOut_.assign(std::size_t(block_) * outputChannels_, 0.0f);
    planarIn_.assign(std::size_t(block_) * std::max<UInt32>(inputChannels_, 1), 0.0f);
    planarOut_.assign(std::size_t(block_) * outputChannels_, 0.0f);
    AudioSession::shared().setDeviceFacts(rate_, latencyOf(capture_), latencyOf(playback_), backend_.blockFrames);
    lost_.store(false, std::memory_order_relaxed);
    stopping_.store(false, std::memory_order_relaxed);
    running_.store(true, std::memory_order_release);
    thread_ = std::thread([this] { run(); });
    return noErr;
  }

  void stop() override {
    if (thread_.joinable()) {
      // Release pairs with the audio thread's acquire: once it sees this,
      // it ends, and an ending stream is the stop's doing, not the server's.
      stopping_.store(true, std::memory_order_release);
      pa_threaded_mainloop_lock(loop_);
      signal(loop_);
      pa_threaded_mainloop_unlock(loop_);
      thread_.join();
    }
    disconnect();
    if (lost_.exchange(false, std::memory_order_acq_rel))
      reportAudioDeviceError("The audio device stopped on its own (its sound server stopped).");
  }

  bool running() const override {
    return running_.load(std::memory_order_acquire) && !lost_.load(std::memory_order_acquire);
  }

  std::vector<AudioSessionPort> capturePorts() const override { return capturePorts_; }
  std::string inputName() const override { return inputChannels_ > 0 ? source_.description : std::string(); }

  // The server is asked for its facts, the cheapest question it answers;
  // the answer comes on the main loop's thread.
  void askHealth() override {
    if (!loop_) return;
    pa_threaded_mainloop_lock(loop_);
    if (good()) {
      asked_.fetch_add(1, std::memory_order_relaxed);
      const auto answered = [](pa_context*, const pa_server_info*, void* user) {
        auto* self = static_cast<PulseAudioDevice*>(user);
        self->answered_.store(self->asked_.load(std::memory_order_relaxed), std::memory_order_relaxed);
      };
      if (pa_operation* op = pa_context_get_server_info(context_, answered, this)) pa_operation_unref(op);
    }
    pa_threaded_mainloop_unlock(loop_);
  }

  DeviceHealth health() const override {
    if (!loop_ || lost_.load(std::memory_order_acquire)) return DeviceHealth::Gone;
    pa_threaded_mainloop_lock(loop_);
    const bool good = this->good();
    pa_threaded_mainloop_unlock(loop_);
    if (!good) return DeviceHealth::Gone;
    return answered_.load(std::memory_order_relaxed) == asked_.load(std::memory_order_relaxed) ? DeviceHealth::Serves
                                                                                                : DeviceHealth::Asking;
  }

 private:
  // Capture queued at most; more than that and the oldest goes.
  static constexpr std::size_t kQueuedBlocks = 64;
  // Output blocks queued ahead of the server: a stall of the audio thread
  // shorter than that (about 93 ms) is not heard.
  static constexpr uint32_t kOutputBlocks = 8;

  static void signal(pa_threaded_mainloop* loop) { pa_threaded_mainloop_signal(loop, 0); }

  bool good() const {
    return PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) &&
           (!capture_ || PA_STREAM_IS_GOOD(pa_stream_get_state(capture_))) &&
           (!playback_ || PA_STREAM_IS_GOOD(pa_stream_get_state(playback_)));
  }

  // Connects to the server and opens the streams at the session's rate (the
  // server converts); false with the reason in *failed.
  bool connect(std::string* failed) {
    answerOver_ = false;
    loop_ = pa_threaded_mainloop_new();
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "zelvo");
    const auto wake = [](pa_context*, void* loop) { signal(static_cast<pa_threaded_mainloop*>(loop)); };
    pa_context_set_state_callback(context_, wake, loop_);
    // A server whose answer did not come in time is said to hang, whatever
    // was asked of it.
    const auto why = [this](const std::string& what) {
      return answerOver_ ? std::string(kSoundServerHangs) : what + pa_strerror(pa_context_errno(context_));
    };
    const std::string unreachable = "The PulseAudio sound server cannot be reached: ";
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pa_threaded_mainloop_start(loop_) < 0) {
      *failed = why(unreachable);
      return false;
    }
    pa_threaded_mainloop_lock(loop_);
    // The audio thread waits for the loop's thread to hand it each block of
    // capture and each room for output: at the usual priority, a busy
    // machine holds it (and the real-time audio thread behind it) for
    // seconds. Asked under the lock like every call into the running loop:
    // the loop's thread may run the task before the call has returned.
    pa_threaded_mainloop_once_unlocked(
        loop_,
        [](pa_threaded_mainloop*, void*) {
          setCurrentThreadName("zelvo.pulse-ml");
          setCurrentThreadRealTimePriority();
        },
        nullptr);
    awaitAnswer();
    pa_context_state_t state;
    while ((state = pa_context_get_state(context_)) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state) && !answerOver_)
      pa_threaded_mainloop_wait(loop_);
    bool ok = state == PA_CONTEXT_READY;
    if (!ok) *failed = why(unreachable);
    const auto bytes = [&](UInt32 channels) { return uint32_t(block_ * channels * sizeof(float)); };
    if (ok && inputChannels_ > 0) {
      // A fragment of one block: capture comes as soon as a block is there.
      const pa_buffer_attr attr{uint32_t(-1), uint32_t(-1), uint32_t(-1), uint32_t(-1), bytes(inputChannels_)};
      capture_ = openStream(source_, inputChannels_, attr, true);
      ok = capture_ != nullptr;
      if (!ok) *failed = why("\"" + source_.description + "\" cannot be opened: ");
    }
    if (ok && capture_) waitForCapture();
    if (ok && !sink_.name.empty()) {
      const uint32_t target = kOutputBlocks * bytes(outputChannels_);
      const pa_buffer_attr attr{uint32_t(-1), target, uint32_t(-1), bytes(outputChannels_), uint32_t(-1)};
      playback_ = openStream(sink_, outputChannels_, attr, false);
      ok = playback_ != nullptr;
      if (!ok) *failed = why("\"" + sink_.description + "\" cannot be opened: ");
      // The queue starts full of silence, so that the output plays at once
      // and keeps that lead over the server.
      if (ok) {
        std::vector<float> silence(std::size_t(block_) * outputChannels_ * kOutputBlocks, 0.0f);
        pa_stream_write(playback_, silence.data(), silence.size() * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
      }
    }
    if (answerTimer_) pa_threaded_mainloop_get_api(loop_)->time_free(answerTimer_);
    answerTimer_ = nullptr;
    pa_threaded_mainloop_unlock(loop_);
    return ok;
  }

  // With the main loop locked: a server that does not answer (stopped with
  // a signal, hung) gets the usual wait from now on, then counts as gone
  // (answerOver_).
  void awaitAnswer() {
    answerOver_ = false;
    if (answerTimer_) {
      pa_context_rttime_restart(context_, answerTimer_, pa_rtclock_now() + serverWait());
      return;
    }
    const auto expire = [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* user) {
      auto* self = static_cast<PulseAudioDevice*>(user);
      self->answerOver_ = true;
      signal(self->loop_);
    };
    answerTimer_ = pa_context_rttime_new(context_, pa_rtclock_now() + serverWait(), expire, this);
  }

  // With the main loop locked.
  pa_stream* openStream(const Node& node, UInt32 channels, const pa_buffer_attr& attr, bool record) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, uint32_t(rate_), uint8_t(channels)};
    pa_stream* stream = pa_stream_new(context_, record ? "input" : "output", &spec, nullptr);
    if (!stream) return nullptr;
    const auto wake = [](pa_stream*, void* loop) { signal(static_cast<pa_threaded_mainloop*>(loop)); };
    const auto wakeFor = [](pa_stream*, size_t, void* loop) { signal(static_cast<pa_threaded_mainloop*>(loop)); };
    pa_stream_set_state_callback(stream, wake, loop_);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                                      PA_STREAM_INTERPOLATE_TIMING);
    int connected;
    if (record) {
      pa_stream_set_read_callback(stream, wakeFor, loop_);
      connected = pa_stream_connect_record(stream, node.name.c_str(), &attr, flags);
    } else {
      pa_stream_set_write_callback(stream, wakeFor, loop_);
      connected = pa_stream_connect_playback(stream, node.name.c_str(), &attr, flags, nullptr, nullptr);
    }
    pa_stream_state_t state = PA_STREAM_FAILED;
    awaitAnswer();
    if (connected >= 0)
      while ((state = pa_stream_get_state(stream)) != PA_STREAM_READY && PA_STREAM_IS_GOOD(state) && !answerOver_)
        pa_threaded_mainloop_wait(loop_);
    if (state == PA_STREAM_READY) return stream;
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_unref(stream);
    return nullptr;
  }

  // With the main loop locked: waits until the first capture is there (at
  // most a few seconds). An idle server may run its devices in long blocks
  // and take that long to let a new stream's first capture out; the unit
  // starts cycling only then, so that the engine's messages meanwhile do
  // not go unanswered.
  void waitForCapture() {
    struct Guard {
      pa_threaded_mainloop* loop;
      bool over = false;
    } guard{loop_};
    const auto expire = [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* user) {
      auto* g = static_cast<Guard*>(user);
      g->over = true;
      signal(g->loop);
    };
    pa_time_event* timer = pa_context_rttime_new(context_, pa_rtclock_now() + 5 * PA_USEC_PER_SEC, expire, &guard);
    while (!guard.over && good() && pa_stream_readable_size(capture_) == 0) pa_threaded_mainloop_wait(loop_);
    if (timer) pa_threaded_mainloop_get_api(loop_)->time_free(timer);
  }

  double latencyOf(pa_stream* stream) {
    if (!stream) return 0;
    pa_threaded_mainloop_lock(loop_);
    pa_usec_t usec = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream, &usec, &negative) < 0 || negative) usec = 0;
    pa_threaded_mainloop_unlock(loop_);
    return double(usec) / 1e6;
  }

  void disconnect() {
    if (!loop_) return;
    pa_threaded_mainloop_lock(loop_);
    for (pa_stream** stream : {&capture_, &playback_}) {
      if (!*stream) continue;
      pa_stream_set_state_callback(*stream, nullptr, nullptr);
      pa_stream_set_read_callback(*stream, nullptr, nullptr);
      pa_stream_set_write_callback(*stream, nullptr, nullptr);
      pa_stream_disconnect(*stream);
      pa_stream_unref(*stream);
      *stream = nullptr;
    }
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_context_unref(context_);
    pa_threaded_mainloop_free(loop_);
    context_ = nullptr;
    loop_ = nullptr;
  }

  bool stopping() const { return stopping_.load(std::memory_order_acquire); }

  // With the main loop locked: waits for a block of capture and moves it
  // into interleavedIn_. Each fragment is copied and dropped at once: one
  // held over a wait would keep the server's memory, and a lost server
  // then blocks the main loop for good.
  bool readBlock() {
    while (input_.frames() < block_) {
      if (stopping() || !good()) return false;
      const void* data = nullptr;
      size_t bytes = 0;
      if (pa_stream_peek(capture_, &data, &bytes) < 0) return false;
      if (bytes == 0) {
        pa_threaded_mainloop_wait(loop_);
        continue;
      }
      input_.append(data, bytes);  // a hole (null data) is silence
      pa_stream_drop(capture_);
    }
    input_.take(interleavedIn_.data(), block_);
    return true;
  }

  // With the main loop locked: queues the block in interleavedOut_. Paced
  // by capture, it is written at once; alone, once the server has room.
  bool writeBlock() {
    const std::size_t bytes = interleavedOut_.size() * sizeof(float);
    while (!capture_ && pa_stream_writable_size(playback_) < bytes) {
      if (stopping() || !good()) return false;
      pa_threaded_mainloop_wait(loop_);
    }
    if (stopping() || !good()) return false;
    return pa_stream_write(playback_, interleavedOut_.data(), bytes, nullptr, 0, PA_SEEK_RELATIVE) >= 0;
  }

  void run() {
    setCurrentThreadName("zelvo.pulse-io");
    setCurrentThreadRealTimePriority();
    alignas(AudioBufferList) unsigned char inBytes[audioBufferListSize(2)];
    alignas(AudioBufferList) unsigned char outBytes[audioBufferListSize(2)];
    auto* in = reinterpret_cast<AudioBufferList*>(inBytes);
    auto* out = reinterpret_cast<AudioBufferList*>(outBytes);
    in->mNumberBuffers = inputChannels_;
    for (UInt32 c = 0; c < inputChannels_; ++c)
      in->mBuffers[c] = {1, block_ * UInt32(sizeof(float)), planarIn_.data() + std::size_t(c) * block_};
    out->mNumberBuffers = outputChannels_;
    for (UInt32 c = 0; c < outputChannels_; ++c)
      out->mBuffers[c] = {1, block_ * UInt32(sizeof(float)), planarOut_.data() + std::size_t(c) * block_};
    Float64 sampleTime = 0;
    pa_threaded_mainloop_lock(loop_);
    for (;;) {
      if (capture_ && !readBlock()) break;
      // The unit runs without the main loop's lock.
      pa_threaded_mainloop_unlock(loop_);
      if (capture_) {
        for (UInt32 f = 0; f < block_; ++f)
          for (UInt32 c = 0; c < inputChannels_; ++c)
            planarIn_[std::size_t(c) * block_ + f] = interleavedIn_[std::size_t(f) * inputChannels_ + c];
      }
      unit_->deviceCycle(capture_ ? in : nullptr, playback_ ? out : nullptr, block_, deviceTimeStamp(sampleTime));
      sampleTime += block_;
      if (playback_) {
        for (UInt32 f = 0; f < block_; ++f)
          for (UInt32 c = 0; c < outputChannels_; ++c)
            interleavedOut_[std::size_t(f) * outputChannels_ + c] = planarOut_[std::size_t(c) * block_ + f];
      }
      pa_threaded_mainloop_lock(loop_);
      if (playback_ && !writeBlock()) break;
      if (stopping()) break;
    }
    // Ended without a stop: the server went away.
    if (!stopping()) lost_.store(true, std::memory_order_release);
    pa_threaded_mainloop_unlock(loop_);
    running_.store(false, std::memory_order_release);
  }

  AudioBackend backend_;
  double rate_ = 44100.0;
  Node source_, sink_;
  UInt32 inputChannels_ = 0, outputChannels_ = 2, block_ = 512;
  std::vector<AudioSessionPort> capturePorts_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  // The connection's wait for an answer, and whether it ran out; under the
  // main loop's lock.
  pa_time_event* answerTimer_ = nullptr;
  bool answerOver_ = false;
  pa_stream* capture_ = nullptr;
  pa_stream* playback_ = nullptr;
  IOUnit* unit_ = nullptr;
  // Made by start(), used by the audio thread alone.
  InterleavedQueue input_;
  std::vector<float> interleavedIn_, interleavedOut_, planarIn_, planarOut_;
  std::thread thread_;
  std::atomic<bool> running_{false}, lost_{false}, stopping_{false};
  // The watch's questions sent and the latest one answered (their counts;
  // the main loop's lock orders them).
  std::atomic<uint64_t> asked_{0}, answered_{0};
};

}  // namespace

std::optional<std::vector<AudioSessionPort>> pulseSourcePorts() {
  const Server server = queryServer();
  if (!server.reachable) return std::nullopt;
  return sourcePorts(server);
}

std::unique_ptr<AudioDevice> makePulseAudioDevice(const AudioBackend& backend) {
  return std::make_unique<PulseAudioDevice>(backend);
}

}  // namespace plat
