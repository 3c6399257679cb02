// The file back end: a thread plays the part of the hardware, reading the
// input file and writing the output file between cycles.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/AudioBackend.h"
#include "audio/AudioDevice.h"
#include "audio/ExtAudioFile.h"
#include "audio/IOUnit.h"
#include "audio/M4ACodec.h"
#include "audio/PcmSamples.h"
#include "sys/HostTime.h"
#include "sys/Thread.h"

namespace plat {
namespace {

// Why a file sampled at `fileRate` is not read at `rate`, one of the two
// lying outside the load limits.
std::string rateRefusal(double fileRate, double rate) {
  const auto outside = [](double r) {
    return !(r >= ExtAudioFile::kMinLoadSampleRate && r <= ExtAudioFile::kMaxLoadSampleRate);
  };
  char text[160];
  // %g keeps a rate such as 0.5 or 1e+09 readable.
  std::snprintf(text, sizeof text, "%s %.10g Hz, and files are read at %.0f to %.0f Hz",
                outside(fileRate) ? "it is sampled at" : "it cannot be read at", outside(fileRate) ? fileRate : rate,
                ExtAudioFile::kMinLoadSampleRate, ExtAudioFile::kMaxLoadSampleRate);
  return text;
}

// The input of a device stopped before the input's end (a hidden window
// pauses the engine), left open where that device stopped, with the frames
// it played: the next device of the same selection reads on from there, so
// that a pause loses and repeats nothing. A new selection drops it.
struct PausedInput {
  std::mutex mutex;
  std::unique_ptr<ExtAudioFile> file;
  std::string path;
  uint64_t frames = 0;
};

PausedInput& pausedInput() {
  static PausedInput* const paused = new PausedInput;  // lives until the process ends
  return *paused;
}

class FileAudioDevice final : public AudioDevice {
 public:
  explicit FileAudioDevice(AudioBackend backend) : backend_(std::move(backend)) {}
  ~FileAudioDevice() override { stop(); }

  OSStatus open(bool, std::string* message) override {
    rate_ = backendSampleRate();
    inputChannels_ = 0;
    outputChannels_ = 2;
    if (!backend_.inputFile.empty()) {
      if (resumePausedInput()) return noErr;
      std::string why;
      const OSStatus status = ExtAudioFile::open(backend_.inputFile, input_, &why);
      if (status != noErr) {
        *message = "Cannot open the input file " + backend_.inputFile + ": " + why;
        return status;
      }
      // More channels than a cycle carries would be cut without a word.
      const UInt32 channels = input_->fileDataFormat().mChannelsPerFrame;
      if (channels > kMaxPcmChannels) {
        *message = "Cannot read the input file " + backend_.inputFile + ": it has " + std::to_string(channels) +
                   " channels, and at most " + std::to_string(kMaxPcmChannels) + " are read";
        input_.reset();
        return kAudioFileUnsupportedDataFormatError;
      }
      inputChannels_ = std::max<UInt32>(channels, 1);
      outputChannels_ = inputChannels_;
      // A header's rate far outside what audio is recorded at would make
      // the rate converter spin or fail on it: such a file is refused.
      const AudioStreamBasicDescription client = deviceFloatFormat(rate_, inputChannels_);
      if (input_->checkLoadLimits(client) != noErr) {
        *message = "Cannot read the input file " + backend_.inputFile + ": " +
                   rateRefusal(input_->fileDataFormat().mSampleRate, rate_);
        input_.reset();
        return kAudioFileUnsupportedDataFormatError;
      }
      const OSStatus set = input_->setClientDataFormat(client);
      if (set != noErr) {
        *message = "Cannot read the input file " + backend_.inputFile + " as float audio: " + input_->lastErrorMessage();
        return set;
      }
    }
    return noErr;
  }

  double sampleRate() const override { return rate_; }
  UInt32 inputChannels() const override { return inputChannels_; }
  UInt32 outputChannels() const override { return outputChannels_; }

  OSStatus start(IOUnit& unit, std::string* message) override {
    if (!backend_.outputFile.empty()) {
      const AudioFileTypeID type = AudioBackend::outputFileType(backend_.outputFile);
      if (type == 0) {
        *message = "Cannot create the output file " + backend_.outputFile + ": its name ends in none of " +
                   AudioBackend::outputFileExtensions();
        return kAudioFileUnsupportedFileTypeError;
      }
      AudioStreamBasicDescription data;
      if (type == kAudioFileM4AType) {
        data = aacFormat(rate_, outputChannels_);
      } else if (input_ && input_->fileDataFormat().mFormatID == kAudioFormatLinearPCM && type != kAudioFileFLACType) {
        data = input_->fileDataFormat();
      } else {
        AudioFormatFlags flags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
        if (type == kAudioFileAIFFType) flags |= kAudioFormatFlagIsBigEndian;
        data = makeLinearPCMFormat(rate_, outputChannels_, 16, flags);
        if (type == kAudioFileFLACType) {
          data.mFormatID = kAudioFormatFLAC;
          data.mBytesPerFrame = data.mBytesPerPacket = 0;
        }
      }
      data.mSampleRate = rate_;
      data.mChannelsPerFrame = outputChannels_;
      std::string why;
      OSStatus status = ExtAudioFile::create(backend_.outputFile, type, data, output_, &why);
      if (status == noErr) {
        status = output_->setClientDataFormat(deviceFloatFormat(rate_, outputChannels_));
        if (status != noErr) why = output_->lastErrorMessage();
      }
      if (status != noErr) {
        *message = "Cannot create the output file " + backend_.outputFile + ": " + why;
        output_.reset();
        return status;
      }
    }
    block_ = backendBlockFrames(backend_);
    inputData_.assign(inputChannels_, std::vector<float>(block_, 0.0f));
    outputData_.assign(outputChannels_, std::vector<float>(block_, 0.0f));
    if (!backend_.realTime && !Clock::isVirtual()) Clock::useVirtualTime(hostTime());
    setAudioBackendFinished(false);
    setAudioBackendOutputFailure({});
    stopRequested_.store(false, std::memory_order_relaxed);
    running_.store(true, std::memory_order_release);
    thread_ = std::thread([this, &unit] { run(unit); });
    return noErr;
  }

  void stop() override {
    stopRequested_.store(true, std::memory_order_release);
    if (thread_.joinable()) thread_.join();
    running_.store(false, std::memory_order_release);
    if (output_ && output_->close() != noErr) setAudioBackendOutputFailure(output_->lastErrorMessage());
    output_.reset();
    if (paused_ && input_) {
      paused_ = false;
      PausedInput& paused = pausedInput();
      std::lock_guard lock(paused.mutex);
      paused.file = std::move(input_);
      paused.path = backend_.inputFile;
      paused.frames = frames_;
    }
  }

  bool running() const override { return running_.load(std::memory_order_acquire); }

 private:
  void run(IOUnit& unit) {
    setCurrentThreadName("zelvo.file-io");
    alignas(AudioBufferList) unsigned char inBytes[audioBufferListSize(kMaxPcmChannels)];
    alignas(AudioBufferList) unsigned char outBytes[audioBufferListSize(kMaxPcmChannels)];
    auto* in = reinterpret_cast<AudioBufferList*>(inBytes);
    auto* out = reinterpret_cast<AudioBufferList*>(outBytes);
    // A resumed input goes on from the frames played before the pause: its
    // cycles' sample times, and the clock they move, count the input's
    // frames from its start.
    uint64_t frames = frames_;
    const uint64_t firstFrame = frames;
    const auto ticksAt = [this](uint64_t f) { return uint64_t(std::llround(double(f) / rate_ * 1e9)); };
    // Wraps as it is added back: exact whatever the clock read.
    const uint64_t startTicks = hostTime() - ticksAt(firstFrame);
    auto startReal = std::chrono::steady_clock::now();
    const bool paced = backend_.paced && !backend_.realTime;
    bool inputFailed = false;
    bool ended = false;
    bool held = backend_.realTime && backend_.holdInput;
    while (!stopRequested_.load(std::memory_order_acquire)) {
      if (paced && !takePacedCycleRequest(kIdleCycleSeconds)) {
        idleCycle(unit, out, frames);
        continue;
      }
      if (held) {
        // A block's time without input; the input's pace starts once it is
        // let go.
        held = waitWhileInputHeld(double(block_) / rate_);
        if (held) {
          idleCycle(unit, out, frames);
          continue;
        }
        startReal = std::chrono::steady_clock::now();
      }
      UInt32 n = block_;
      if (backend_.maxFrames && frames + n > backend_.maxFrames) n = UInt32(backend_.maxFrames - frames);
      if (input_) {
        // A short read at the end gives a short last cycle, so that every
        // frame of the file arrives once and no padding is added.
        UInt32 got = 0;
        while (!inputFailed && got < n) {
          in->mNumberBuffers = inputChannels_;
          for (UInt32 c = 0; c < inputChannels_; ++c)
            in->mBuffers[c] = {1, (n - got) * 4u, inputData_[c].data() + got};
          UInt32 ask = n - got;
          if (input_->read(ask, *in) != noErr) {
            // Frames that cannot be read end the input, with the reason
            // for whoever reports it: such a file does not just run out.
            reportAudioDeviceError("Cannot read the input file " + backend_.inputFile + ": " +
                                   input_->lastErrorMessage());
            inputFailed = true;
            break;
          }
          if (ask == 0) break;
          got += ask;
        }
        n = got;
      }
      if (n == 0) {
        ended = true;
        break;
      }
      in->mNumberBuffers = inputChannels_;
      for (UInt32 c = 0; c < inputChannels_; ++c) in->mBuffers[c] = {1, n * 4u, inputData_[c].data()};
      out->mNumberBuffers = outputChannels_;
      for (UInt32 c = 0; c < outputChannels_; ++c) out->mBuffers[c] = {1, n * 4u, outputData_[c].data()};

      unit.deviceCycle(input_ ? in : nullptr, out, n, deviceTimeStamp(Float64(frames)));
      // The file keeps what reached it; rendering on would only be lost.
      if (output_ && output_->write(n, *out) != noErr) {
        setAudioBackendOutputFailure(output_->lastErrorMessage());
        ended = true;
        break;
      }
      frames += n;

      if (backend_.realTime) {
        const double elapsed = double(frames - firstFrame) / rate_;
        std::this_thread::sleep_until(startReal + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                      std::chrono::duration<double>(elapsed)));
      } else if (paced) {
        pacedCycleDone(startTicks + ticksAt(frames));
      } else {
        Clock::advanceTo(startTicks + ticksAt(frames));
      }
      if (backend_.maxFrames && frames >= backend_.maxFrames) {
        ended = true;
        break;
      }
    }
    frames_ = frames;
    running_.store(false, std::memory_order_release);
    // Only the input's end (or the output's failure) finishes the run; a
    // stop asked for pauses it.
    if (ended) {
      setAudioBackendFinished(true);
    } else {
      paused_ = true;
      setAudioBackendPaused();
    }
  }

  // Takes over the input a device of this selection left paused; false
  // when there is none.
  bool resumePausedInput() {
    PausedInput& paused = pausedInput();
    std::lock_guard lock(paused.mutex);
    if (!paused.file || paused.path != backend_.inputFile) return false;
    input_ = std::move(paused.file);
    frames_ = paused.frames;
    inputChannels_ = std::max<UInt32>(input_->fileDataFormat().mChannelsPerFrame, 1);
    outputChannels_ = inputChannels_;
    return true;
  }

  // An output-only cycle while a paced device waits for its driver, or a
  // real-time one for its input to be let go: no input, no clock move,
  // nothing written to the output file.
  void idleCycle(IOUnit& unit, AudioBufferList* out, uint64_t frames) {
    out->mNumberBuffers = outputChannels_;
    for (UInt32 c = 0; c < outputChannels_; ++c) out->mBuffers[c] = {1, block_ * 4u, outputData_[c].data()};
    unit.deviceCycle(nullptr, out, block_, deviceTimeStamp(Float64(frames)));
  }

  static constexpr double kIdleCycleSeconds = 0.01;

  AudioBackend backend_;
  double rate_ = 44100.0;
  UInt32 inputChannels_ = 0, outputChannels_ = 2, block_ = 512;
  std::unique_ptr<ExtAudioFile> input_, output_;
  std::vector<std::vector<float>> inputData_, outputData_;
  std::thread thread_;
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> running_{false};
  // The frames played so far, and whether the last run stopped before the
  // input's end; the device thread's, read by stop() after it joined it.
  uint64_t frames_ = 0;
  bool paused_ = false;
};

}  // namespace

void dropPausedFileInput() {
  PausedInput& paused = pausedInput();
  std::unique_ptr<ExtAudioFile> dropped;
  {
    std::lock_guard lock(paused.mutex);
    dropped = std::move(paused.file);
    paused.path.clear();
    paused.frames = 0;
  }
}

std::unique_ptr<AudioDevice> makeFileAudioDevice(const AudioBackend& backend) {
  return std::make_unique<FileAudioDevice>(backend);
}

}  // namespace plat
