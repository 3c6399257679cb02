/*
 * Turns the blocks handed to a receiver callback into a file. Each block goes into the mixer,
 * whatever mix is ready comes straight out again, and the writer takes it, all within the
 * callback. The recording_ and busy_ flags keep the file open while a callback is inside. A failed
 * write travels to the main thread as a small message and becomes a notification there, provided
 * the recorder still exists.
 */
#include "audio_engine/AGRecorder.h"

#include <cstdio>
#include <cstring>
#include <thread>

#include "audio_engine/AGAudioController.h"
#include "audio_engine/AGAudioFileWriter.h"
#include "audio_engine/AGMixerBuffer.h"
#include "audio_engine/AGStatusCheck.h"
#include "audio_engine/internal/AGMainThreadLiveness.h"
#include "foundation/NotificationCenter.h"

const char* const AGRecorderDidEncounterErrorNotification = "AGRecorderDidEncounterErrorNotification";

namespace {

// The recorder and its serial, so that a failure report that arrives after
// its recorder was destroyed is dropped.
struct FailureMessage {
  AGRecorder* recorder;
  uint64_t serial;
  OSStatus status;
};

}  // namespace

bool AGRecorder::AACEncodingAvailable() { return AGAudioFileWriter::AACEncodingAvailable(); }

AGRecorder::AGRecorder(AGAudioController& audioController) : controller_(audioController) {
  const AudioStreamBasicDescription& format = audioController.audioDescription();
  mixer_ = std::make_unique<AGMixerBuffer>(format);
  writer_ = std::make_unique<AGAudioFileWriter>(format);
  const AudioStreamBasicDescription& input = audioController.inputAudioDescription();
  // Input whose channel count differs from the output format, such as a mono microphone beside
  // stereo output, gets its own description in the mixer. The other sources keep the format the
  // mixer was built with.
  if (audioController.audioInputAvailable() && input.mChannelsPerFrame != format.mChannelsPerFrame) {
    mixer_->setAudioDescription(input, AGAudioSourceInput);
  }
  // Made for zero frames: only the list structure is needed, in the shape of the output format.
  buffer_ = AGAudioBufferListCreate(&format, 0);
  serial_ = AGMainThreadLiveness::add(this);
}

AGRecorder::~AGRecorder() {
  // Removed first, so that a failure message still on its way finds the recorder no longer alive.
  AGMainThreadLiveness::remove(this);
  finishRecording();
  // The list's data pointers lead into the mixer's scratch memory: only the
  // list itself is ours.
  for (UInt32 b = 0; b < buffer_->mNumberBuffers; ++b) buffer_->mBuffers[b].mData = nullptr;
  AGAudioBufferListDispose(buffer_);
}

const std::string& AGRecorder::path() const { return writer_->path(); }

bool AGRecorder::prepareRecordingToFileAtPath(const std::string& path, AudioFileTypeID fileType, plat::Error* error) {
  currentTime_.store(0.0, std::memory_order_relaxed);
  return writer_->beginWritingToFileAtPath(path, fileType, error);
}

bool AGRecorder::beginRecordingToFileAtPath(const std::string& path, AudioFileTypeID fileType, plat::Error* error) {
  if (!prepareRecordingToFileAtPath(path, fileType, error)) return false;
  // Set only after the file is open, since the callback starts writing as soon as it sees the
  // flag.
  recording_.store(true, std::memory_order_seq_cst);
  return true;
}

void AGRecorder::finishRecording() {
  recording_.store(false, std::memory_order_seq_cst);
  // A callback that saw the flag set is still inside; the file stays open
  // until it has left. This lasts at most one callback.
  while (busy_.load(std::memory_order_seq_cst)) std::this_thread::yield();
  writer_->finishWriting();
}

void AGRecorder::receive(AGAudioReceiver* receiver, AGAudioController* controller, void* source,
                         const AudioTimeStamp* time, UInt32 frames, AudioBufferList* audio) {
  auto* self = static_cast<AGRecorder*>(receiver);
  self->busy_.store(true, std::memory_order_seq_cst);
  if (self->recording_.load(std::memory_order_seq_cst)) {
    AGMixerBufferEnqueue(self->mixer_.get(), source, audio, frames, time);
    AudioBufferList* buffer = self->buffer_;
    for (UInt32 b = 0; b < buffer->mNumberBuffers; ++b) {
      // Cleared on each round, because the pointers and sizes left by the previous dequeue no
      // longer describe valid audio. The dequeue points the list at the mixer's memory again.
      buffer->mBuffers[b].mData = nullptr;
      buffer->mBuffers[b].mDataByteSize = 0;
    }
    // Goes in as the most frames to take and comes back as the number delivered. With zero,
    // nothing is written.
    UInt32 count = 8192;
    // A separate load and store is enough, as this callback is the only place that adds to the
    // time. Two sources delivering 512 frames each advance it by 1024 frames' worth.
    self->currentTime_.store(
        self->currentTime_.load(std::memory_order_relaxed) + AGAudioControllerFramesToSeconds(controller, frames),
        std::memory_order_relaxed);
    AGMixerBufferDequeue(self->mixer_.get(), buffer, &count, nullptr);
    if (count > 0) {
      const OSStatus status = AGAudioFileWriterAddAudio(self->writer_.get(), buffer, count);
      if (status != noErr) {
        const FailureMessage message{self, self->serial_, status};
        AGAudioControllerSendAsynchronousMessageToMainThread(controller, &reportWriteFailure, &message,
                                                             int32_t(sizeof message));
      }
    }
  }
  self->busy_.store(false, std::memory_order_seq_cst);
}

void AGRecorder::reportWriteFailure(AGAudioController*, void* userInfo, int32_t length) {
  // The message arrives as raw bytes, so its size is checked, and it is copied out rather than
  // read through a cast pointer that might not be aligned.
  if (!userInfo || length != int32_t(sizeof(FailureMessage))) return;
  FailureMessage message;
  std::memcpy(&message, userInfo, sizeof message);
  // The serial is compared along with the pointer, because a new recorder could have been
  // allocated at the address of a destroyed one.
  if (!AGMainThreadLiveness::alive(message.recorder, message.serial)) return;
  // The file's own sentence carries the system's reason (a full disk) where
  // it gave one; a bare status says less.
  std::string text = message.recorder->writer_->failure();
  if (text.empty()) {
    char code[64];
    std::snprintf(code, sizeof code, "Error while saving audio: Code %d", int(message.status));
    text = code;
  }
  const plat::Error error = AGErrorWithDescription(AGOSStatusErrorDomain, message.status, text);
  plat::Value::Dictionary userInfoDictionary;
  userInfoDictionary["error"] = error.toValue();
  plat::NotificationCenter::defaultCenter().post(AGRecorderDidEncounterErrorNotification, message.recorder,
                                                 plat::Value(std::move(userInfoDictionary)));
}
