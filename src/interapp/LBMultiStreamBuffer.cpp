/*
 * Forwards format, volume, pan and source calls to a mixer buffer it shares with whoever else
 * holds the pointer. Each call tests the pointer first, because setMixerBuffer may have replaced
 * the initial buffer with null; setters then drop their values, which a buffer set later does not
 * receive.
 */
#include "interapp/LBMultiStreamBuffer.h"

#include "interapp/LBMixerBuffer.h"

LBMultiStreamBuffer::LBMultiStreamBuffer(const AudioStreamBasicDescription& clientFormat)
    : mixerBuffer_(std::make_shared<LBMixerBuffer>(clientFormat)) {}

LBMultiStreamBuffer::~LBMultiStreamBuffer() = default;

AudioStreamBasicDescription LBMultiStreamBuffer::clientFormat() const {
  return mixerBuffer_ ? mixerBuffer_->clientFormat() : AudioStreamBasicDescription{};
}

void LBMultiStreamBuffer::setClientFormat(const AudioStreamBasicDescription& format) {
  if (mixerBuffer_) mixerBuffer_->setClientFormat(format);
}

void LBMultiStreamBuffer::setVolume(float volume, void* source) {
  if (mixerBuffer_) mixerBuffer_->setVolume(volume, source);
}

// The 0 returned without a mixer buffer looks the same as a source whose volume is 0; check
// mixerBuffer() to tell them apart.
float LBMultiStreamBuffer::volumeForSource(void* source) const {
  return mixerBuffer_ ? mixerBuffer_->volumeForSource(source) : 0.0f;
}

void LBMultiStreamBuffer::setPan(float pan, void* source) {
  if (mixerBuffer_) mixerBuffer_->setPan(pan, source);
}

float LBMultiStreamBuffer::panForSource(void* source) const {
  return mixerBuffer_ ? mixerBuffer_->panForSource(source) : 0.0f;
}

void LBMultiStreamBuffer::setAudioDescription(const AudioStreamBasicDescription& format, void* source) {
  if (mixerBuffer_) mixerBuffer_->setAudioDescription(format, source);
}

void LBMultiStreamBuffer::unregisterSource(void* source) {
  if (mixerBuffer_) mixerBuffer_->unregisterSource(source);
}
