#pragma once
// Records whatever it is attached to as a receiver (the input, the main
// output, channels or groups) into a file: the sources are merged in a
// mixer buffer and the mix written from the audio thread. Write failures
// are posted on the main thread as AGRecorderDidEncounterErrorNotification.
//
// Methods run on the main thread, the receiver callback on the audio
// thread. finishRecording closes the file only once the audio thread has
// left the callback: the callback marks itself busy before it reads the
// recording flag, and finish clears the flag before it waits for busy to
// clear (both sequentially consistent, so one of them sees the other).

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "audio/Types.h"
#include "audio_engine/AGAudioReceiver.h"
#include "foundation/Error.h"

class AGAudioController;
class AGAudioFileWriter;
class AGMixerBuffer;

// Object: the recorder; user info {"error": the error as a value}: domain
// NSOSStatusErrorDomain, code the write status, description "Error while
// saving audio: Code <status>".
extern const char* const AGRecorderDidEncounterErrorNotification;

class AGRecorder final : public AGAudioReceiver {
 public:
  static bool AACEncodingAvailable();

  explicit AGRecorder(AGAudioController& audioController);
  ~AGRecorder() override;
  AGRecorder(const AGRecorder&) = delete;
  AGRecorder& operator=(const AGRecorder&) = delete;

  // Opens the file and starts recording; false (idle) with *error when the
  // file cannot be made.
  bool beginRecordingToFileAtPath(const std::string& path, AudioFileTypeID fileType, plat::Error* error);
  // Opens the file without recording yet.
  bool prepareRecordingToFileAtPath(const std::string& path, AudioFileTypeID fileType, plat::Error* error);
  void finishRecording();

  bool recording() const { return recording_.load(std::memory_order_seq_cst); }
  const std::string& path() const;
  // Seconds of audio received since the file was prepared, every attached
  // source's blocks counted.
  double currentTime() const { return currentTime_.load(std::memory_order_relaxed); }
  AGMixerBuffer& mixer() { return *mixer_; }
  AGAudioFileWriter& writer() { return *writer_; }

  AGAudioReceiverCallback receiverCallback() const override { return &receive; }

 private:
  static void receive(AGAudioReceiver* receiver, AGAudioController* controller, void* source,
                      const AudioTimeStamp* time, UInt32 frames, AudioBufferList* audio);
  static void reportWriteFailure(AGAudioController* controller, void* userInfo, int32_t length);

  AGAudioController& controller_;
  std::atomic<bool> recording_{false};
  std::atomic<bool> busy_{false};
  AudioBufferList* buffer_ = nullptr;  // no data of its own: borrows the mixer's scratch memory
  std::unique_ptr<AGMixerBuffer> mixer_;
  std::unique_ptr<AGAudioFileWriter> writer_;
  // Written on the audio thread, read on the main thread as a lone value.
  std::atomic<double> currentTime_{0.0};
  uint64_t serial_ = 0;  // liveness serial for messages sent to the main thread
};
