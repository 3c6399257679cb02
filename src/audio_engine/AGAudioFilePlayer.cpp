/*
 * Plays one decoded file held in memory. The factory decodes the file through the loader in the
 * controller's format and gives the samples to a player that owns them until its destructor. The
 * controller then calls render on the audio thread, which copies frames from the playhead on and
 * posts small messages when the file ends or wraps. Those messages come back on the main thread in
 * finished and loopStarted, which run the user's blocks if the player still exists. Playhead and
 * flags are relaxed atomics shared by both threads, while the blocks belong to the main thread
 * alone.
 */
#include "audio_engine/AGAudioFilePlayer.h"

#include <algorithm>
#include <cstring>

#include "audio_engine/AGAudioController.h"
#include "audio_engine/AGAudioFileLoaderOperation.h"
#include "audio_engine/internal/AGMainThreadLiveness.h"

namespace {

// What the audio thread hands to the main thread: the player and its serial,
// so that a handler queued for a player destroyed meanwhile is dropped.
struct PlayerMessage {
  AGAudioFilePlayer* player;
  uint64_t serial;
};

// The payload is raw bytes, so its size is checked and it is copied out rather than read in place.
// The serial matters because a new player can be allocated at the address of a destroyed one; the
// pointer alone would then match the wrong object.
AGAudioFilePlayer* playerIn(void* userInfo, int32_t length) {
  if (!userInfo || length != int32_t(sizeof(PlayerMessage))) return nullptr;
  PlayerMessage message;
  std::memcpy(&message, userInfo, sizeof message);
  return AGMainThreadLiveness::alive(message.player, message.serial) ? message.player : nullptr;
}

}  // namespace

// The player is built before the file is read because its constructor takes the controller's
// format, which the loader needs as its target. Taking the buffer list moves ownership to the
// player, whose destructor frees it.
std::shared_ptr<AGAudioFilePlayer> AGAudioFilePlayer::audioFilePlayerWithURL(const std::string& url,
                                                                             AGAudioController& audioController,
                                                                             plat::Error* error) {
  std::shared_ptr<AGAudioFilePlayer> player(new AGAudioFilePlayer(url, audioController));
  AGAudioFileLoaderOperation loader(url, player->audioDescription_);
  loader.start();
  if (loader.error()) {
    if (error) *error = *loader.error();
    return nullptr;
  }
  player->audio_ = loader.takeBufferList();
  player->lengthInFrames_ = loader.lengthInFrames();
  return player;
}

AGAudioFilePlayer::AGAudioFilePlayer(std::string url, AGAudioController& controller)
    : audioDescription_(controller.audioDescription()), url_(std::move(url)), serial_(AGMainThreadLiveness::add(this)) {}

AGAudioFilePlayer::~AGAudioFilePlayer() {
  // Leaves the liveness list first, so a message still queued for this player is dropped instead
  // of reaching freed samples.
  AGMainThreadLiveness::remove(this);
  AGAudioBufferListDispose(audio_);
}

double AGAudioFilePlayer::duration() const { return double(lengthInFrames_) / audioDescription_.mSampleRate; }

double AGAudioFilePlayer::currentTime() const {
  // An empty file has a duration of zero, and the division below would give NaN.
  if (lengthInFrames_ == 0) return 0.0;
  return double(playhead_.load(std::memory_order_relaxed)) / double(lengthInFrames_) * duration();
}

void AGAudioFilePlayer::setCurrentTime(double seconds) {
  if (lengthInFrames_ == 0) {
    playhead_.store(0, std::memory_order_relaxed);
    return;
  }
  // For a 10 second file of 441000 frames, 15 seconds gives frame 661500, which wraps to 220500,
  // or 5 seconds. Minus 2.5 seconds gives -110250; the remainder keeps that sign, so one length is
  // added to reach 330750, or 7.5 seconds.
  const auto frame = int64_t(seconds / duration() * double(lengthInFrames_));
  int64_t wrapped = frame % int64_t(lengthInFrames_);
  if (wrapped < 0) wrapped += lengthInFrames_;
  playhead_.store(int32_t(wrapped), std::memory_order_relaxed);
}

void AGAudioFilePlayer::setVolume(float volume) {
  volume_.store(volume, std::memory_order_relaxed);
  channelPropertyDidChange(Property::Volume);
}

void AGAudioFilePlayer::setPan(float pan) {
  pan_.store(pan, std::memory_order_relaxed);
  channelPropertyDidChange(Property::Pan);
}

void AGAudioFilePlayer::setChannelIsPlaying(bool playing) {
  playing_.store(playing, std::memory_order_relaxed);
  channelPropertyDidChange(Property::ChannelIsPlaying);
}

void AGAudioFilePlayer::setChannelIsMuted(bool muted) {
  muted_.store(muted, std::memory_order_relaxed);
  channelPropertyDidChange(Property::ChannelIsMuted);
}

void AGAudioFilePlayer::setStartLoopBlock(Block block) {
  startLoopBlock_ = std::move(block);
  // The audio thread reads only this flag, never the block itself, which the main thread may be
  // replacing at that moment.
  hasStartLoopBlock_.store(bool(startLoopBlock_), std::memory_order_relaxed);
}

OSStatus AGAudioFilePlayer::render(AGAudioPlayable* channel, AGAudioController* controller, const AudioTimeStamp*,
                                   UInt32 frames, AudioBufferList* audio) {
  auto* self = static_cast<AGAudioFilePlayer*>(channel);
  if (!self->playing_.load(std::memory_order_relaxed)) return noErr;
  const auto length = int32_t(self->lengthInFrames_);
  const bool looping = self->loop_.load(std::memory_order_relaxed);
  const int32_t snapshot = self->playhead_.load(std::memory_order_relaxed);
  const PlayerMessage message{self, self->serial_};
  auto finish = [&] {
    AGAudioControllerSendAsynchronousMessageToMainThread(controller, &finished, &message, int32_t(sizeof message));
    // Stops later cycles from posting the end again; the playhead stays at the end until the main
    // thread handles the message.
    self->playing_.store(false, std::memory_order_relaxed);
  };
  if (!looping && snapshot >= length) {
    finish();
    return noErr;
  }
  const UInt32 bpf = self->audioDescription_.mBytesPerFrame;
  int32_t playhead = std::clamp(snapshot, 0, length);
  UInt32 remaining = frames;
  UInt32 written = 0;
  while (remaining > 0) {
    // Copies up to the end of the file or of the request, whichever comes first. With 1000 frames,
    // a playhead at 900 and 256 wanted while looping, the first pass copies 100 and the second 156
    // from the start, leaving the playhead at 156.
    const UInt32 n = std::min<UInt32>(remaining, UInt32(length - playhead));
    // Output buffers beyond those of the file keep the zeros the engine put there.
    const UInt32 buffers = std::min(audio->mNumberBuffers, self->audio_ ? self->audio_->mNumberBuffers : 0u);
    for (UInt32 b = 0; b < buffers && n > 0; ++b) {
      std::memcpy(static_cast<std::byte*>(audio->mBuffers[b].mData) + std::size_t(written) * bpf,
                  static_cast<const std::byte*>(self->audio_->mBuffers[b].mData) + std::size_t(playhead) * bpf,
                  std::size_t(n) * bpf);
    }
    playhead += int32_t(n);
    written += n;
    remaining -= n;
    if (playhead < length) continue;
    if (!looping) {
      finish();
      break;
    }
    // Posted once per wrap, so a looping file of 100 frames sends two messages in a cycle of 256.
    if (self->hasStartLoopBlock_.load(std::memory_order_relaxed)) {
      AGAudioControllerSendAsynchronousMessageToMainThread(controller, &loopStarted, &message, int32_t(sizeof message));
    }
    playhead = 0;
    if (n == 0) break;  // an empty file does not wrap again within a call
  }
  // A position set meanwhile on the main thread wins.
  int32_t expected = snapshot;
  self->playhead_.compare_exchange_strong(expected, playhead, std::memory_order_relaxed);
  return noErr;
}

void AGAudioFilePlayer::finished(AGAudioController* controller, void* userInfo, int32_t length) {
  AGAudioFilePlayer* found = playerIn(userInfo, length);
  if (!found) return;
  // Removal may drop the controller's hold on the player; keep it for the handler.
  std::shared_ptr<AGAudioFilePlayer> self = found->weak_from_this().lock();
  // The message is posted before the audio thread clears the flag, so this handler may run first;
  // clearing it here too lets the completion block see a stopped player.
  found->playing_.store(false, std::memory_order_relaxed);
  if (found->removeUponFinish_ && controller) controller->removeChannels({found});
  if (found->completionBlock_) found->completionBlock_();
  found->playhead_.store(0, std::memory_order_relaxed);
}

void AGAudioFilePlayer::loopStarted(AGAudioController*, void* userInfo, int32_t length) {
  AGAudioFilePlayer* found = playerIn(userInfo, length);
  // The block is tested again because it may have been cleared after the message was queued.
  if (found && found->startLoopBlock_) found->startLoopBlock_();
}
