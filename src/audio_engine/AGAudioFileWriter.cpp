/*
 * Records audio to one file at a time, with setup and teardown on the main thread and samples
 * arriving from the audio thread. Beginning creates the file, tells it the incoming format, primes
 * its asynchronous writer and only then raises the writing flag. While that flag is up, added
 * audio goes straight to the file's queue. Finishing lowers the flag, closes the file and keeps
 * its outcome, so that failure and full can still answer once the file object is gone.
 */
#include "audio_engine/AGAudioFileWriter.h"

#include <chrono>
#include <thread>

#include "audio/AudioSession.h"
#include "audio/ExtAudioFile.h"
#include "audio/M4ACodec.h"
#include "audio_engine/AGStatusCheck.h"

const char* const AGAudioFileWriterErrorDomain = "com.zelvo.audio-engine.AGAudioFileWriterErrorDomain";

namespace {
// -1: no override; 0 or 1: the pretended answer.
std::atomic<int> aacOverride{-1};
}  // namespace

bool AGAudioFileWriter::AACEncodingAvailable() {
  const int forced = aacOverride.load(std::memory_order_relaxed);
  if (forced >= 0) return forced == 1;
  return plat::aacEncodingAvailable();
}

void AGAudioFileWriter::overrideAACEncodingAvailable(std::optional<bool> available) {
  // Folds the optional into one atomic int: empty becomes -1, false 0 and true 1.
  aacOverride.store(available ? int(*available) : -1, std::memory_order_relaxed);
}

AGAudioFileWriter::AGAudioFileWriter(const AudioStreamBasicDescription& audioDescription)
    : audioDescription_(audioDescription) {}

// A file still open is completed here; when nothing is being written the call returns at once.
AGAudioFileWriter::~AGAudioFileWriter() { finishWriting(); }

// The new file stays in a local until every fallible step has passed, so a failed start leaves the
// writer not writing and without a file. A recording still running is finished first.
bool AGAudioFileWriter::beginWritingToFileAtPath(const std::string& path, AudioFileTypeID fileType,
                                                 plat::Error* error) {
  auto fail = [error](plat::Error e) {
    if (error) *error = std::move(e);
    return false;
  };
  if (writing()) finishWriting();
  // Cleared after the earlier file is finished, since finishing it may have just set both.
  closeFailure_.clear();
  closedFull_ = false;
  AudioStreamBasicDescription destination{};
  const bool aac = fileType == kAudioFileM4AType;
  if (aac) {
    if (!AACEncodingAvailable()) {
      return fail(AGErrorWithDescription(AGAudioFileWriterErrorDomain, 0, "AAC Encoding not available"));
    }
    destination = plat::aacFormat(audioDescription_.mSampleRate, audioDescription_.mChannelsPerFrame);
  } else {
    AudioFormatFlags flags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    if (fileType == kAudioFileAIFFType) flags |= kAudioFormatFlagIsBigEndian;
    destination = makeLinearPCMFormat(audioDescription_.mSampleRate, audioDescription_.mChannelsPerFrame, 16, flags);
  }

  std::unique_ptr<plat::ExtAudioFile> file;
  std::string why;
  OSStatus status = plat::ExtAudioFile::create(path, fileType, destination, file, &why);
  if (!AG_CHECK(status, "ExtAudioFileCreateWithURL")) {
    // The file layer's sentence names the file and the system's reason,
    // which a status code cannot tell.
    if (why.empty()) return fail(AGAudioControllerErrorWithMessage("Couldn't open the output file", status));
    return fail(AGErrorWithDescription(AGOSStatusErrorDomain, status, why));
  }
  status = file->setClientDataFormat(audioDescription_);
  if (!AG_CHECK(status, "ExtAudioFileSetProperty(kExtAudioFileProperty_ClientDataFormat)")) {
    file->close();
    return fail(AGAudioControllerErrorWithMessage("Couldn't configure the converter", status));
  }
  // Makes the ring and the writer thread now, so the audio thread never has to.
  AG_CHECK(file->writeAsync(0, nullptr), "ExtAudioFileWriteAsync");

  if (aac) {
    // The encoder needs the processor to itself for glitch-free recording.
    plat::AudioSession& session = plat::AudioSession::shared();
    // Remembers whether mixing was on, so that finishing restores it only if this writer switched
    // it off.
    priorMixOverrideValue_ = session.mixWithOthers();
    if (priorMixOverrideValue_) {
      AG_CHECK(session.setMixWithOthers(false),
               "AudioSessionSetProperty(kAudioSessionProperty_OverrideCategoryMixWithOthers)");
    }
  } else {
    priorMixOverrideValue_ = false;
  }
  audioFile_ = std::move(file);
  path_ = path;
  // Must come last: the release store makes the file pointer set above visible to an audio thread
  // that reads the flag with acquire.
  writing_.store(true, std::memory_order_release);
  return true;
}

void AGAudioFileWriter::finishWriting() {
  if (!writing()) return;
  // Lowered before the file is closed, so that audio added from now on is refused.
  writing_.store(false, std::memory_order_release);
  // The close result, its message and the full state are all read before the reset, which destroys
  // the object holding them.
  if (!AG_CHECK(audioFile_->close(), "AudioFileClose")) closeFailure_ = audioFile_->lastErrorMessage();
  closedFull_ = audioFile_->full();
  audioFile_.reset();
  if (priorMixOverrideValue_) {
    AG_CHECK(plat::AudioSession::shared().setMixWithOthers(true),
             "AudioSessionSetProperty(kAudioSessionProperty_OverrideCategoryMixWithOthers)");
    priorMixOverrideValue_ = false;
  }
}

std::string AGAudioFileWriter::failure() const { return audioFile_ ? audioFile_->asyncWriteFailure() : closeFailure_; }

bool AGAudioFileWriter::full() const { return audioFile_ ? audioFile_->full() : closedFull_; }

void AGAudioFileWriter::waitWhileBehind() const {
  if (!writing() || !audioFile_) return;
  // The writer thread drains the queue even after a failed write, so this ends.
  while (audioFile_->pendingAsyncFrames() > plat::ExtAudioFile::asyncCapacity() / 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

OSStatus AGAudioFileWriterAddAudio(AGAudioFileWriter* writer, const AudioBufferList* audio, UInt32 frames) {
  // Tested before anything else, because the file pointer may be used only while the flag is up.
  if (!writer->writing_.load(std::memory_order_acquire)) return kAudioFileNotOpenError;
  // The exchange puts noErr back, so an injected status is answered by one call only.
  if (const OSStatus injected = writer->injectedFailure_.exchange(noErr, std::memory_order_relaxed);
      injected != noErr) {
    return injected;
  }
  return writer->audioFile_->writeAsync(frames, audio);
}
