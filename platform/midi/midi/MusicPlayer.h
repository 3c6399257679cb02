#pragma once
// Plays a sequence into the music devices of the sequence's graph. The
// player is advanced by every render cycle of that graph (a pre-render
// notification of its output unit) and hands each event to its track's
// destination at the event's frame within the cycle, so timing is exact to
// the frame whatever the cycle length.
//
// Start builds a schedule of the sequence (tempo map, mute and solo, loops,
// notes split into on and off) on the calling thread and swaps it in; the
// render side only reads it. Stop ends the notes that sound. Every method
// runs on a non-audio thread.

#include <atomic>
#include <memory>

#include "audio/RenderEpoch.h"
#include "midi/MusicSequence.h"

namespace plat {

class AudioUnit;

class MusicPlayer {
 public:
  MusicPlayer();
  ~MusicPlayer();
  MusicPlayer(const MusicPlayer&) = delete;
  MusicPlayer& operator=(const MusicPlayer&) = delete;

  // The sequence is not owned; null detaches it (and stops).
  OSStatus setSequence(MusicSequence* sequence);
  MusicSequence* sequence() const { return sequence_; }

  // Position in beats.
  OSStatus setTime(MusicTimeStamp beats);
  MusicTimeStamp time() const;

  // Builds the schedule ahead of start (start does it when needed).
  OSStatus preroll();
  // kAudioToolboxErr_NoSequence without a sequence, kAUGraphErr_... style
  // failures when its graph has no output unit or no destination.
  OSStatus start();
  OSStatus stop();
  bool isPlaying() const { return playing_.load(std::memory_order_acquire); }
  // The sequence's graph was destroyed after its rendering stopped: forget
  // its units without touching them and stop, keeping the position. Start
  // again once the sequence has its new graph.
  void forgetGraph();

  // Tempo factor (2: twice as fast).
  OSStatus setPlayRateScalar(Float64 rate);
  Float64 playRateScalar() const { return rate_.load(std::memory_order_relaxed); }

 private:
  struct Schedule;
  static OSStatus renderNotify(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, UInt32 bus,
                               UInt32 frames, AudioBufferList* data);
  void advance(UInt32 frames);
  void detach();

  MusicSequence* sequence_ = nullptr;
  AudioUnit* output_ = nullptr;  // whose render notification drives us
  bool prerolled_ = false;
  RenderEpoch epoch_;
  std::atomic<const Schedule*> live_{nullptr};
  std::unique_ptr<Schedule> owned_;  // the live schedule

  // Main → render: start/stop and repositioning. release/acquire: the
  // schedule and the position written before are seen with the flag.
  std::atomic<bool> playing_{false};
  std::atomic<double> seekTo_{-1.0};
  std::atomic<double> rate_{1.0};
  // Render → main: the position at the end of the last cycle (relaxed: a lone value).
  std::atomic<double> beats_{0.0};

  // Render thread only.
  double startSeconds_ = 0;
  double elapsed_ = 0;  // seconds of sequence time since startSeconds_
  bool wasPlaying_ = false;
};

}  // namespace plat
