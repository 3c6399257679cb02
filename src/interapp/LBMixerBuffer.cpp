/*
 * Passes the audio thread's mixing calls straight to an engine mixer buffer that is configured
 * once, at construction, for the inter-app ports. The free functions add no checks, locks or state
 * of their own, so the engine's rules on threads and call order hold for their callers too.
 */
#include "interapp/LBMixerBuffer.h"

namespace {

AGMixerBuffer::Options interAppOptions() {
  AGMixerBuffer::Options options;
  options.sourceLimit = LBMixerBuffer::kMaxSources;
  // The ports read each source once per render and then end the interval.
  options.sliceAccounting = AGMixerBuffer::SliceAccounting::CloseWhenAllRead;
  return options;
}

}  // namespace

LBMixerBuffer::LBMixerBuffer(const AudioStreamBasicDescription& clientFormat)
    : mixer_(std::make_unique<AGMixerBuffer>(clientFormat, interAppOptions())) {}

LBMixerBuffer::~LBMixerBuffer() = default;

void LBMixerBufferDequeue(LBMixerBuffer* mixer, AudioBufferList* bufferList, UInt32* ioFrames,
                          AudioTimeStamp* outTimestamp) {
  AGMixerBufferDequeue(&mixer->engineBuffer(), bufferList, ioFrames, outTimestamp);
}

void LBMixerBufferDequeueSingleSource(LBMixerBuffer* mixer, LBMixerBufferSource source, AudioBufferList* bufferList,
                                      UInt32* ioFrames, AudioTimeStamp* outTimestamp) {
  AGMixerBufferDequeueSingleSource(&mixer->engineBuffer(), source, bufferList, ioFrames, outTimestamp);
}

UInt32 LBMixerBufferPeek(LBMixerBuffer* mixer, AudioTimeStamp* outTimestamp) {
  return AGMixerBufferPeekAsReported(&mixer->engineBuffer(), outTimestamp);
}

// Pairs with LBMixerBufferDequeueSingleSource: after a round of per-source reads this closes the
// slice even if some source was not read, so that the next round starts on a new one.
void LBMixerBufferEndTimeInterval(LBMixerBuffer* mixer) { AGMixerBufferEndTimeInterval(&mixer->engineBuffer()); }
