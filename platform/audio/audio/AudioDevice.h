#pragma once
// A device back end behind the I/O unit (internal to the audio layer).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/AudioBackend.h"
#include "audio/AudioSession.h"
#include "audio/Types.h"
#include "sys/HostTime.h"

namespace plat {

class IOUnit;

class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  // Opens files or streams; facts below are valid afterwards.
  virtual OSStatus open(bool wantInput, std::string* message) = 0;
  virtual double sampleRate() const = 0;
  virtual UInt32 inputChannels() const = 0;
  virtual UInt32 outputChannels() const = 0;
  // Starts cycles that call unit.deviceCycle on the device's thread.
  virtual OSStatus start(IOUnit& unit, std::string* message) = 0;
  // Returns once no cycle runs any more.
  virtual void stop() = 0;
  virtual bool running() const = 0;
  // The capture devices the back end offers, and the name of the one opened
  // (empty without capture); known after open().
  virtual std::vector<AudioSessionPort> capturePorts() const { return {}; }
  virtual std::string inputName() const { return {}; }
  // AudioBackend::askDevice and deviceHealth, for the device that runs; on
  // any thread, neither waits for the server.
  virtual void askHealth() {}
  virtual DeviceHealth health() const { return DeviceHealth::CannotTell; }
};

// The device whose health AudioBackend::askDevice asks: the running one.
void watchAudioDevice(AudioDevice* device);
void unwatchAudioDevice(AudioDevice* device);

std::unique_ptr<AudioDevice> makeAudioDevice(const AudioBackend& backend);

// Starts ahead, on the calling thread (a return to the foreground's
// preparation, off the main thread), the live device that the I/O unit
// whose device stopped last (a hidden window's) takes at its next start:
// made (its sound library readied), opened and started, its cycles playing
// silence until the unit takes it, which the start then only does. Null
// when no stopped unit waits, or the selection is no live device. The
// device is the result's: let go of before the unit took it (the window
// hidden again, or the unit started without it), it stops then.
std::shared_ptr<void> startDeviceAhead();

// Moves the running I/O unit that captures from a live device to the
// capture device `port` names: its device stops, one opened by that name
// starts. noErr once it captures there, or when no such unit runs (the next
// start opens the session's preferred input). Otherwise the device it had
// runs again and the status says why. The configuring thread's.
OSStatus moveRunningInput(const AudioSessionPort& port);

// The format the back ends exchange audio in with the I/O unit: 32-bit
// float, one buffer per channel.
constexpr AudioStreamBasicDescription deviceFloatFormat(double rate, UInt32 channels) {
  return makeLinearPCMFormat(rate, channels, 32, kAudioFormatFlagsNativeFloatPacked | kAudioFormatFlagIsNonInterleaved);
}

// The time stamp of a device cycle that starts at `sampleTime`, now.
inline AudioTimeStamp deviceTimeStamp(Float64 sampleTime) {
  AudioTimeStamp ts;
  ts.mSampleTime = sampleTime;
  ts.mHostTime = hostTime();
  ts.mRateScalar = 1.0;
  ts.mFlags = kAudioTimeStampSampleHostTimeValid | kAudioTimeStampRateScalarValid;
  return ts;
}

// The audio thread's count of a device cycle (AudioBackend::deliveredCycles).
void countDeliveredCycle();
// The audio thread's count of the frames a cycle captured
// (AudioBackend::capturedFrames).
void countCapturedFrames(UInt32 frames);
// Whether a live or manual selection still holds its input back
// (AudioBackend::holdInput): its cycles' capture reaches no I/O unit.
bool deviceInputHeld();
// Returns once no live stream's stop goes on any more: a live device stops
// its stream, and lets go of the sound library, on a thread of its own
// (each such wait is bounded: a stream that does not stop is left to the
// library), and the library is not entered for another device before. Not
// on the audio thread.
void waitForLiveStops();
// Lets go of `held` (the sound library readied for a device) on such a
// thread: the library's end, when it is the last user, waits on the server.
void letGoAside(std::shared_ptr<void> held);
// Shared by the back ends: frames per cycle.
UInt32 backendBlockFrames(const AudioBackend& backend);
// The rate a device runs the engine at: the session's preferred one, else
// 44.1 kHz.
double backendSampleRate();
// Records a failure for AudioBackend::lastError() and writes it to stderr.
void reportAudioDeviceError(const std::string& message);
// Shared by the live back ends: the capture device asked for (the back
// end's, else the session's preferred input); why open() fails when neither
// device was found; and the report that playback goes on without capture.
std::string requestedInputName(const AudioBackend& backend);
std::string noDeviceMessage(const AudioBackend& backend);
void reportNoCaptureDevice(const std::string& inputName);
// File back end bookkeeping: the input's end (false at a start), and a
// stop asked for before it, which pauses the run rather than end it.
void setAudioBackendFinished(bool finished);
void setAudioBackendPaused();
// Real-time file back end: waits at most `timeoutSeconds` while the
// selection holds its input back; true while it still does.
bool waitWhileInputHeld(double timeoutSeconds);
// Forgets the input a stopped file device left for the next one.
void dropPausedFileInput();
// The output file's first failure, for AudioBackend::outputFailure() (a
// later one is dropped); empty clears it.
void setAudioBackendOutputFailure(const std::string& message);
// Paced file back end: waits at most `timeoutSeconds` (real time) for the
// driving thread to ask for a cycle; true when it did (the request is taken).
bool takePacedCycleRequest(double timeoutSeconds);
// The asked-for cycle ended at host time `endTicks`.
void pacedCycleDone(uint64_t endTicks);

}  // namespace plat
