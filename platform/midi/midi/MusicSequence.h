#pragma once
// MIDI sequences: a tempo track and event tracks of time-stamped events in
// beats, with loop, mute, solo and destination settings per track, a tempo
// map, Standard MIDI File reading and writing, and iterators.
//
// A sequence is edited on one thread; a player reads its events only when
// it is (re)started, so edits while playing take effect at the next start.
// Tracks must not be disposed of while a player plays them.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/Types.h"

namespace plat {

class AudioGraph;

using MusicTimeStamp = double;  // beats

struct MIDINoteMessage {
  uint8_t channel = 0;
  uint8_t note = 0;
  uint8_t velocity = 0;
  uint8_t releaseVelocity = 0;
  float duration = 0;  // beats
  bool operator==(const MIDINoteMessage&) const = default;
};

struct MIDIChannelMessage {
  uint8_t status = 0;
  uint8_t data1 = 0;
  uint8_t data2 = 0;
  bool operator==(const MIDIChannelMessage&) const = default;
};

struct MIDIMetaEvent {
  uint8_t metaEventType = 0;
  std::vector<uint8_t> data;
  bool operator==(const MIDIMetaEvent&) const = default;
};

enum class MusicEventType : uint8_t { ExtendedTempo, MIDINoteMessage, MIDIChannelMessage, Meta };

struct MusicEvent {
  MusicTimeStamp time = 0;
  MusicEventType type = MusicEventType::MIDIChannelMessage;
  double bpm = 0;  // ExtendedTempo
  MIDINoteMessage note;
  MIDIChannelMessage channel;
  MIDIMetaEvent meta;
  bool operator==(const MusicEvent&) const = default;
};

struct MusicTrackLoopInfo {
  MusicTimeStamp loopDuration = 0;  // 0: no loop
  SInt32 numberOfLoops = 0;         // 0: without end
};

constexpr OSStatus kAudioToolboxErr_InvalidSequenceType = -10846;
constexpr OSStatus kAudioToolboxErr_TrackIndexError = -10859;
constexpr OSStatus kAudioToolboxErr_IllegalTrackDestination = -10857;
constexpr OSStatus kAudioToolboxErr_NoSequence = -10854;
constexpr OSStatus kAudioToolboxErr_InvalidEventType = -10853;

class MusicTrack {
 public:
  MusicTrack() = default;
  MusicTrack(const MusicTrack&) = delete;
  MusicTrack& operator=(const MusicTrack&) = delete;

  // Events stay ordered by time; equal times keep their insertion order.
  void newExtendedTempoEvent(MusicTimeStamp t, double bpm);
  void newMIDINoteEvent(MusicTimeStamp t, const MIDINoteMessage& m);
  void newMIDIChannelEvent(MusicTimeStamp t, const MIDIChannelMessage& m);
  void newMetaEvent(MusicTimeStamp t, const MIDIMetaEvent& m);
  void add(const MusicEvent& e);
  // Adds the events as add() would one after another, with one merge:
  // n events into a track of m cost (n + m) log n, not n times m.
  void addEvents(std::vector<MusicEvent> events);

  const std::vector<MusicEvent>& events() const { return events_; }
  std::vector<MusicEvent>& mutableEvents() { return events_; }

  // Copies the events of `source` in [start, end) to `destTime` onwards,
  // merging them with the events already there (nothing moves).
  OSStatus copyInsert(const MusicTrack& source, MusicTimeStamp start, MusicTimeStamp end, MusicTimeStamp destTime);
  // What copyInsert from this track would add, appended to `into`, for a
  // caller that adds many slices with one addEvents.
  OSStatus copyEvents(MusicTimeStamp start, MusicTimeStamp end, MusicTimeStamp destTime,
                      std::vector<MusicEvent>& into) const;
  // Removes the events in [start, end); later events keep their times.
  OSStatus clear(MusicTimeStamp start, MusicTimeStamp end);
  // End of the last event, notes' durations included.
  MusicTimeStamp length() const;

  MusicTrackLoopInfo loopInfo() const { return loop_; }
  void setLoopInfo(MusicTrackLoopInfo info) { loop_ = info; }
  // Mute and solo take effect while a player plays the track.
  bool mute() const { return mute_.load(std::memory_order_relaxed); }
  void setMute(bool m) { mute_.store(m, std::memory_order_relaxed); }
  bool solo() const { return solo_.load(std::memory_order_relaxed); }
  void setSolo(bool s) { solo_.store(s, std::memory_order_relaxed); }
  // A node of the sequence's graph; 0 sends to the graph's first music device.
  AUNode destNode() const { return dest_; }
  void setDestNode(AUNode node) { dest_ = node; }

 private:
  std::vector<MusicEvent> events_;
  MusicTrackLoopInfo loop_;
  // Relaxed: lone flags the render thread reads once per cycle.
  std::atomic<bool> mute_{false}, solo_{false};
  AUNode dest_ = 0;
};

class MusicSequence {
 public:
  MusicSequence();
  ~MusicSequence();
  MusicSequence(const MusicSequence&) = delete;
  MusicSequence& operator=(const MusicSequence&) = delete;

  MusicTrack* newTrack();
  UInt32 trackCount() const { return static_cast<UInt32>(tracks_.size()); }
  // Null for an index out of range.
  MusicTrack* track(UInt32 index) const;
  MusicTrack& tempoTrack() { return tempo_; }
  const MusicTrack& tempoTrack() const { return tempo_; }
  OSStatus disposeTrack(MusicTrack* track);

  void setAUGraph(AudioGraph* graph) { graph_ = graph; }
  AudioGraph* auGraph() const { return graph_; }

  // The tempo map (TempoMap) of the tempo track, built for each call: a
  // caller asking about many times builds one TempoMap instead.
  Float64 secondsForBeats(MusicTimeStamp beats) const;
  MusicTimeStamp beatsForSeconds(Float64 seconds) const;

  // Standard MIDI File, formats 0 and 1. With trackPerChannel the channel
  // events go to one track per MIDI channel, in channel order. Notes pair
  // a note on with the next note off (or note on of velocity 0) of the same
  // channel and key; tempo events go to the tempo track.
  static std::unique_ptr<MusicSequence> fromSMF(const std::vector<uint8_t>& bytes, bool trackPerChannel,
                                                OSStatus* status);
  // Format 1 with `resolution` ticks per beat; the tempo track first.
  std::vector<uint8_t> toSMF(uint16_t resolution = 480) const;

 private:
  MusicTrack tempo_;
  std::vector<std::unique_ptr<MusicTrack>> tracks_;
  AudioGraph* graph_ = nullptr;
};

// Walks a track's events in order. Editing the track invalidates it.
class MusicEventIterator {
 public:
  explicit MusicEventIterator(const MusicTrack& track) : track_(&track) {}
  // Moves to the first event at or after t.
  void seek(MusicTimeStamp t);
  bool hasCurrentEvent() const { return at_ < track_->events().size(); }
  bool hasNextEvent() const { return at_ + 1 < track_->events().size(); }
  void nextEvent() { if (at_ < track_->events().size()) ++at_; }
  // Valid while hasCurrentEvent().
  const MusicEvent& currentEvent() const { return track_->events()[at_]; }

 private:
  const MusicTrack* track_;
  size_t at_ = 0;
};

}  // namespace plat
