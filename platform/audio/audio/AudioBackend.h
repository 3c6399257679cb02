#pragma once
// Which device the I/O unit talks to. One process-wide choice, made before
// an I/O unit starts (a running unit keeps the device it started with):
//
//   Manual  a test pumps render cycles itself (ManualAudioDevice) and
//           supplies the captured input;
//   File    input is read from an audio file, output written to a file or
//           dropped; as fast as the machine allows on the virtual clock
//           (host time advances by each block's duration, so a run is
//           deterministic) or paced in real time;
//   Live    the default (or a named) capture and playback device.
//
// The engine cannot tell them apart: each delivers blocks of the session's
// bufferFrames() (512 at 44.1 kHz for a preferred duration up to 0.02 s)
// unless the selection names another block size. The hardware side of the
// I/O unit is non-interleaved 32-bit float at the session's current rate.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/Types.h"

namespace plat {

class IOUnit;

// The device of the manual back end. The test keeps it and calls
// renderCycle() from the thread that plays the audio thread.
class ManualAudioDevice {
 public:
  explicit ManualAudioDevice(double sampleRate = 44100.0, UInt32 inputChannels = 1, UInt32 outputChannels = 2);
  ~ManualAudioDevice();
  ManualAudioDevice(const ManualAudioDevice&) = delete;
  ManualAudioDevice& operator=(const ManualAudioDevice&) = delete;

  double sampleRate() const { return sampleRate_; }
  UInt32 inputChannels() const { return inputChannels_; }
  UInt32 outputChannels() const { return outputChannels_; }

  // One hardware cycle: `input` (one float vector per input channel, each
  // of `frames` samples; may be empty for no input) is captured, and the
  // output is rendered into `output` (resized to the output channels).
  // kAudioUnitErr_Uninitialized when no I/O unit runs on this device.
  OSStatus renderCycle(UInt32 frames, const std::vector<std::vector<float>>& input,
                       std::vector<std::vector<float>>* output);
  bool isAttached() const;

  // Sample time of the next cycle.
  Float64 sampleTime() const { return sampleTime_; }

  // The next `count` starts of an I/O unit on this device fail with
  // `status`, as they do when the hardware is taken by another program
  // (tests of start failures and recovery).
  void failNextStarts(unsigned count, OSStatus status = kAudioSessionNoHardwareError);
  // The next `count` initialisations of an I/O unit (so of the graph that
  // holds it) fail with `status` while this device is selected.
  void failNextInitializations(unsigned count, OSStatus status = kAudioUnitErr_FailedInitialization);
  OSStatus takeInitializeFailure();

  // The capture devices it offers the session, the default first (one,
  // "Microphone", unless set before the back end is selected). All of them
  // capture what renderCycle() is given.
  void setInputNames(std::vector<std::string> names) { inputNames_ = std::move(names); }
  const std::vector<std::string>& inputNames() const { return inputNames_; }

 private:
  friend class ManualDeviceDriver;
  void attach(IOUnit* unit);
  void detach();
  OSStatus takeStartFailure();

  double sampleRate_;
  UInt32 inputChannels_, outputChannels_;
  std::atomic<IOUnit*> unit_{nullptr};
  std::atomic<int> busy_{0};
  std::atomic<unsigned> startFailures_{0};
  std::atomic<OSStatus> startFailureStatus_{noErr};
  std::atomic<unsigned> initializeFailures_{0};
  std::atomic<OSStatus> initializeFailureStatus_{noErr};
  Float64 sampleTime_ = 0;  // the pumping thread's
  std::vector<float> silence_;
  std::vector<std::string> inputNames_{"Microphone"};
};

// What the running device's sound server says of it: it cannot be asked
// (a file, a plug-in to a server the back end does not reach), the
// question is out, the server still serves the stream, or the stream is
// gone (its server stopped or dropped it, the card went away).
enum class DeviceHealth { CannotTell, Asking, Serves, Gone };

struct AudioBackend {
  enum class Kind { Manual, File, Live };
  Kind kind = Kind::Manual;

  // Manual: the device the test pumps (made on selection when null).
  std::shared_ptr<ManualAudioDevice> manual;

  // File: an input file (empty: no capture) and an output file (empty: the
  // output is dropped); its container follows the extension (.wav, .aif,
  // .aiff, .caf, .flac, .m4a; outputFileType) and its data format the input
  // file's (16-bit PCM without one; AAC in .m4a); any other extension fails
  // the start. An input file of more than kMaxPcmChannels channels fails
  // the selection, with its count in the message. realTime paces cycles by
  // the real clock; otherwise they run back to back on the virtual clock.
  // maxFrames ends a run without input after that many frames (0: until
  // stopped). A device stopped before the input's end (the engine paused
  // for a hidden window) pauses the run: the next start of the same
  // selection reads on from where it stopped, its cycles' sample times going
  // on from the frames already played; the output file is begun anew at
  // each start.
  std::string inputFile;
  std::string outputFile;
  bool realTime = false;
  uint64_t maxFrames = 0;
  // Paced (not realTime): the clock is left to the thread that calls
  // nextPacedCycle(), so that its run loop and the audio alternate exactly.
  bool paced = false;
  // The input is held back until releaseInput(), so that whatever must hear
  // it from its first frame (a recorder attached once the engine runs) is
  // ready first: a real-time file device plays output only meanwhile; a
  // live or manual one runs its cycles without handing their capture to the
  // I/O unit, and counts none of it (capturedFrames).
  bool holdInput = false;

  // Live: device names (a part of the name is enough; empty: the session's
  // preferred input, else the default).
  std::string inputDevice;
  std::string outputDevice;

  // Frames per cycle; 0 follows the session.
  UInt32 blockFrames = 0;

  // Makes this the back end of I/O units started from now on, and sets the
  // session's available inputs and route to what it offers (the preferred
  // input, when it is among them). A missing input file, or a live
  // device that cannot be found, answers an error status with a message
  // (lastError()); the selection still holds, so a start fails the same way.
  static OSStatus select(const AudioBackend& backend);
  static AudioBackend selected();

  // The file type the file back end writes for an output file's name, by
  // its extension in any case; 0 for a name it writes no file for.
  static AudioFileTypeID outputFileType(const std::string& path);
  // The extensions outputFileType knows, as a sentence lists them:
  // ".wav, .aif, .aiff, .caf, .flac or .m4a".
  static std::string outputFileExtensions();

  // What the last failure of the audio devices was, in a sentence.
  static std::string lastError();

  // The device cycles any I/O unit has run so far, whatever the back end:
  // a live device whose count stands still hears nothing any more, however
  // its sound library reports it. Any thread; counted by the audio thread
  // with one relaxed increment.
  static uint64_t deliveredCycles();

  // A question to the running device's server, for a watch on the main
  // thread that saw no cycle for a while: askDevice() sends it without
  // waiting for the answer, deviceHealth() reads what came of it so far,
  // also without waiting. The watch bounds the wait itself.
  static void askDevice();
  static DeviceHealth deviceHealth();

  // Readies the selected device, which may wait long for a slow server, so
  // that a start made while the result lives does not: for a caller off the
  // main thread (a window shown again). It first waits for the stop of a
  // live device that still goes on (a window hidden just before: the stop's
  // end runs on a thread of its own), then readies the sound library and,
  // for the I/O unit whose live device stopped, makes, opens and starts its
  // next device (the unit's start then only takes it). The result, let go
  // of on any thread, stops a device the unit did not take and ends the
  // library on threads of their own. Null where nothing needs readying
  // (deviceNeedsPreparing() says which).
  static std::shared_ptr<void> prepareDevice();
  static bool deviceNeedsPreparing();

  // The process is about to exit (a run's end, whatever ended it): from now
  // on a live device's stop leaves a stream on a JACK server to the exit,
  // its callbacks cut off as for a server that went away, and neither the
  // sound library nor its client of the server is ended: the server may be
  // going at the same moment (a logout ends both), and the library's
  // clean-up then asserts. Said before the engine's last stop; the process
  // then ends through exitStatus.
  static void leaveDevicesToExit();

  // The exit status `status`, once the program's outputs are written: a
  // process in which a call into a sound library was given up on and is
  // still inside it (or the library is still being readied, or a stream or
  // the library was left to the exit) ends here at once (standard output
  // and error flushed), without tearing down the libraries' state under
  // that call or stream.
  static int exitStatus(int status);

  // The input frames the I/O units were given since the back end was
  // selected (since releaseInput() for a selection that holds its input):
  // the input's own clock, which neither a slow start-up before anyone
  // reads it nor a pause (a hidden window) moves. Any thread; counted by the
  // audio thread with one relaxed add.
  static uint64_t capturedFrames();

  // File back end: why the output file does not hold the whole run, in a
  // sentence with the system's reason ("Couldn't write the audio to "…":
  // No space left on device"), or empty while all is well. The first
  // failed write ends the run (the file keeps what reached it); a failed
  // close is said once the device has stopped. A new selection starts afresh.
  static std::string outputFailure();

  // File back end: waits until the input file has been played to its end
  // (or maxFrames were rendered, or the output file failed), at most
  // timeoutSeconds of real time. A stop asked for is no end.
  static bool waitUntilFinished(double timeoutSeconds);
  static bool finished();

  // Paced file back end, from the one thread that drives time (the main
  // thread): lets the device run its next cycle and answers the host time
  // (ticks) at which that cycle ends; the caller moves the clock there (by
  // running its run loop up to that date) before it asks again. nullopt once
  // the input has ended or the device stopped.
  //
  // While no cycle is asked for (before the first call, or while the driving
  // thread is busy), the device runs an output-only cycle every 10 ms of real
  // time: it reads no input and leaves the clock alone, but the engine's
  // message exchange keeps working, so that set-up which waits for the audio
  // thread completes.
  static std::optional<uint64_t> nextPacedCycle();

  // Lets a selection's held input begin (holdInput); any thread.
  static void releaseInput();
};

}  // namespace plat
