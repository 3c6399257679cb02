#pragma once
// A thin front for one mixer buffer: every call goes to it unchanged. The
// library gives no operation that feeds or drains it; the mixer buffer's
// own functions (LBMixerBufferDequeue and the rest) are what would.
//
// Threads: as the mixer buffer's methods, the main thread.

#include <memory>

#include "audio/Types.h"

class LBMixerBuffer;

class LBMultiStreamBuffer {
 public:
  explicit LBMultiStreamBuffer(const AudioStreamBasicDescription& clientFormat);
  ~LBMultiStreamBuffer();
  LBMultiStreamBuffer(const LBMultiStreamBuffer&) = delete;
  LBMultiStreamBuffer& operator=(const LBMultiStreamBuffer&) = delete;

  // The mixer buffer's; all zero without one.
  AudioStreamBasicDescription clientFormat() const;
  void setClientFormat(const AudioStreamBasicDescription& format);
  void setVolume(float volume, void* source);
  float volumeForSource(void* source) const;
  void setPan(float pan, void* source);
  float panForSource(void* source) const;
  void setAudioDescription(const AudioStreamBasicDescription& format, void* source);
  void unregisterSource(void* source);

  // The calls above do nothing (or answer 0) without a mixer buffer.
  LBMixerBuffer* mixerBuffer() const { return mixerBuffer_.get(); }
  void setMixerBuffer(std::shared_ptr<LBMixerBuffer> mixerBuffer) { mixerBuffer_ = std::move(mixerBuffer); }

 private:
  std::shared_ptr<LBMixerBuffer> mixerBuffer_;
};
