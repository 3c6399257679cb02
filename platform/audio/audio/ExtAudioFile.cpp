#include "audio/ExtAudioFile.h"

#include "audio/AudioConverter.h"

namespace plat {

struct ExtAudioFile::State {
  AudioStreamBasicDescription fileFormat;
  AudioStreamBasicDescription clientFormat;
  std::unique_ptr<AudioConverter> converter;
  std::string message;
};

OSStatus ExtAudioFile::open(const std::string&, std::unique_ptr<ExtAudioFile>& file, std::string* message) {
  file.reset();
  if (message) *message = "Audio files are not available yet";
  return kAudio_UnimplementedError;
}

OSStatus ExtAudioFile::create(const std::string&, AudioFileTypeID, const AudioStreamBasicDescription&,
                              std::unique_ptr<ExtAudioFile>& file, std::string* message) {
  file.reset();
  if (message) *message = "Audio files are not available yet";
  return kAudio_UnimplementedError;
}

ExtAudioFile::ExtAudioFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
ExtAudioFile::~ExtAudioFile() = default;
OSStatus ExtAudioFile::close() { return kAudioFileNotOpenError; }
AudioFileTypeID ExtAudioFile::fileType() const { return 0; }
const AudioStreamBasicDescription& ExtAudioFile::fileDataFormat() const { return state_->fileFormat; }
SInt64 ExtAudioFile::lengthInFrames() const { return 0; }
const AudioStreamBasicDescription& ExtAudioFile::clientDataFormat() const { return state_->clientFormat; }
OSStatus ExtAudioFile::setClientDataFormat(const AudioStreamBasicDescription&) { return kAudio_UnimplementedError; }
AudioConverter& ExtAudioFile::audioConverter() { return *state_->converter; }
OSStatus ExtAudioFile::read(UInt32& ioFrames, AudioBufferList&) {
  ioFrames = 0;
  return kAudio_UnimplementedError;
}
OSStatus ExtAudioFile::write(UInt32, const AudioBufferList&) { return kAudio_UnimplementedError; }
OSStatus ExtAudioFile::writeAsync(UInt32, const AudioBufferList*) { return kAudio_UnimplementedError; }
OSStatus ExtAudioFile::seek(SInt64) { return kAudio_UnimplementedError; }
SInt64 ExtAudioFile::tell() const { return 0; }
const std::string& ExtAudioFile::lastErrorMessage() const { return state_->message; }

}  // namespace plat
