/*
 * Flattens a sequence into per-track lists of timed MIDI messages and sends each message to its
 * device in the render cycle where it falls. preroll() builds the schedule and publishes it
 * through live_; the output unit's pre-render notification then leads to advance(), which converts
 * the cycle's span from seconds to beats and looks up the messages inside it. Control reaches the
 * render side through the atomics playing_, seekTo_ and rate_, and the position comes back through
 * beats_. A replaced schedule goes to epoch_ only after live_ has stopped pointing at it, because
 * a cycle under way may still be reading it.
 */
#include "midi/MusicPlayer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "audio/AudioGraph.h"
#include "audio/AudioUnit.h"
#include "midi/MusicDevice.h"
#include "midi/TempoMap.h"

namespace plat {

struct MusicPlayer::Schedule {
  struct Item {
    MusicTimeStamp beat;
    uint8_t status, data1, data2;
  };
  struct Track {
    // Followed in every cycle, so mute and solo act while playing; the track must live as long as
    // the schedule is live.
    const MusicTrack* source;  // for its mute and solo flags
    MusicDevice* dest;
    std::vector<Item> items;  // by beat
    double loop;              // beats; infinity without a loop
    // Not consulted when the loop length is infinite.
    SInt32 loops;             // 0: without end
  };
  std::vector<Track> tracks;
  std::vector<MusicDevice*> dests;
  TempoMap tempo;
  double sampleRate = 44100;

  explicit Schedule(const MusicTrack& tempoTrack) : tempo(tempoTrack) {}
};

namespace {

// The graph's units of one type, in node order.
std::vector<std::pair<AUNode, AudioUnit*>> unitsOfType(const AudioGraph& graph, UInt32 type) {
  std::vector<std::pair<AUNode, AudioUnit*>> found;
  // Counting the nodes found ends the walk early: with nodes 1 and 3 the count is 2, node 2 fails
  // the lookup and is passed over, and the loop stops after 3. The 4096 bounds the search when the
  // gaps are larger.
  UInt32 seen = 0;
  const UInt32 count = graph.nodeCount();
  // Node numbers start at 1 and are not reused; removed ones leave gaps.
  for (AUNode node = 1; seen < count && node < AUNode(count) + 4096; ++node) {
    AudioComponentDescription d;
    AudioUnit* unit = nullptr;
    if (graph.nodeInfo(node, &d, &unit) != noErr) continue;
    ++seen;
    if (d.componentType == type && unit) found.emplace_back(node, unit);
  }
  return found;
}

}  // namespace

MusicPlayer::MusicPlayer() = default;

MusicPlayer::~MusicPlayer() { detach(); }

void MusicPlayer::detach() {
  playing_.store(false, std::memory_order_release);
  if (output_) output_->removeRenderNotify(&MusicPlayer::renderNotify, this);
  output_ = nullptr;
  // Unpublished from the render side by the notification's removal.
  live_.store(nullptr, std::memory_order_seq_cst);
  epoch_.retire(std::move(owned_));
  epoch_.collect();
}

void MusicPlayer::forgetGraph() {
  output_ = nullptr;  // gone with its graph: detach() must not touch it
  detach();
  prerolled_ = false;
  // Nothing renders now, so the render side's state may be reset here.
  wasPlaying_ = false;
  // beats_ keeps the position, and start() turns it into a seek that sets these again. At zero,
  // that seek also sends no note-ending message to the new devices.
  startSeconds_ = elapsed_ = 0;
}

OSStatus MusicPlayer::setSequence(MusicSequence* sequence) {
  // Setting the same sequence again disturbs neither playback nor position.
  if (sequence == sequence_) return noErr;
  stop();
  detach();
  sequence_ = sequence;
  prerolled_ = false;
  seekTo_.store(0.0, std::memory_order_relaxed);
  beats_.store(0.0, std::memory_order_relaxed);
  return noErr;
}

OSStatus MusicPlayer::setTime(MusicTimeStamp beats) {
  // Written this way round to refuse NaN too. Negative values are reserved: in seekTo_ they mean
  // that no seek is pending.
  if (!(beats >= 0)) return kAudio_ParamError;
  // Relaxed for the value: the render thread takes it as a whole; release on
  // the seek so a playing render thread sees it.
  if (!isPlaying()) beats_.store(beats, std::memory_order_relaxed);
  seekTo_.store(beats, std::memory_order_release);
  return noErr;
}

MusicTimeStamp MusicPlayer::time() const {
  // A seek the render thread has not taken yet wins, so a time just set reads back at once.
  const double pending = seekTo_.load(std::memory_order_acquire);
  return pending >= 0 ? pending : beats_.load(std::memory_order_relaxed);
}

OSStatus MusicPlayer::setPlayRateScalar(Float64 rate) {
  // advance() divides by the rate, so zero must not get in; NaN fails this test as well.
  if (!(rate > 0)) return kAudio_ParamError;
  rate_.store(rate, std::memory_order_relaxed);
  return noErr;
}

// Every failure returns before the notification or live_ is touched, so the schedule already
// published stays in force.
OSStatus MusicPlayer::preroll() {
  if (!sequence_) return kAudioToolboxErr_NoSequence;
  AudioGraph* graph = sequence_->auGraph();
  if (!graph) return kAudioToolboxErr_NoSequence;
  const auto outputs = unitsOfType(*graph, kAudioUnitType_Output);
  if (outputs.empty()) return kAudioToolboxErr_IllegalTrackDestination;
  const auto devices = unitsOfType(*graph, kAudioUnitType_MusicDevice);

  // The tempo map is built in one pass; the render side looks times up in it.
  auto schedule = std::make_unique<Schedule>(sequence_->tempoTrack());
  for (UInt32 i = 0; i < sequence_->trackCount(); ++i) {
    const MusicTrack& track = *sequence_->track(i);
    MusicDevice* dest = nullptr;
    // Node 0 means no choice was made, and the first music device is used. A node the graph
    // doesn't know fails the whole call, while one that is not a music device only leaves its
    // track out.
    if (track.destNode() != 0) {
      AudioUnit* unit = nullptr;
      AudioComponentDescription d;
      if (graph->nodeInfo(track.destNode(), &d, &unit) != noErr) return kAudioToolboxErr_IllegalTrackDestination;
      dest = dynamic_cast<MusicDevice*>(unit);
    } else if (!devices.empty()) {
      dest = dynamic_cast<MusicDevice*>(devices.front().second);
    }
    if (!dest) continue;  // nowhere to play it
    const MusicTrackLoopInfo loop = track.loopInfo();
    const double length = loop.loopDuration > 0 ? loop.loopDuration : std::numeric_limits<double>::infinity();
    Schedule::Track t{&track, dest, {}, length, loop.loopDuration > 0 ? loop.numberOfLoops : 1};
    for (const MusicEvent& e : track.events()) {
      if (e.time >= length) continue;
      if (e.type == MusicEventType::MIDINoteMessage) {
        const MIDINoteMessage& m = e.note;
        t.items.push_back({e.time, uint8_t(0x90 | (m.channel & 0x0F)), m.note, m.velocity});
        // A note reaching past the loop's end is cut there: in a loop of 4 beats, a note at 3.5
        // lasting 1 beat ends at 4.
        t.items.push_back({std::min(length, e.time + m.duration), uint8_t(0x80 | (m.channel & 0x0F)), m.note,
                           m.releaseVelocity});
      } else if (e.type == MusicEventType::MIDIChannelMessage) {
        t.items.push_back({e.time, e.channel.status, e.channel.data1, e.channel.data2});
      }
    }
    // Stability matters for repeated notes: when one ends at beat 1 and the same key starts again
    // at beat 1, the off was added first and must stay ahead of the on.
    std::stable_sort(t.items.begin(), t.items.end(),
                     [](const Schedule::Item& a, const Schedule::Item& b) { return a.beat < b.beat; });
    if (std::find(schedule->dests.begin(), schedule->dests.end(), dest) == schedule->dests.end())
      schedule->dests.push_back(dest);
    schedule->tracks.push_back(std::move(t));
  }
  if (!schedule->dests.empty()) {
    AudioStreamBasicDescription f;
    if (schedule->dests.front()->getStreamFormat(Scope::Output, 0, &f) == noErr && f.mSampleRate > 0)
      schedule->sampleRate = f.mSampleRate;
  }

  AudioUnit* output = outputs.front().second;
  // Registered only when the output unit changes, so repeated prerolls keep a single registration.
  if (output != output_) {
    if (output_) output_->removeRenderNotify(&MusicPlayer::renderNotify, this);
    output_ = output;
    output_->addRenderNotify(&MusicPlayer::renderNotify, this);
  }
  // seq_cst: ordered against the epoch's sequence, as retire() requires.
  live_.store(schedule.get(), std::memory_order_seq_cst);
  epoch_.retire(std::move(owned_));
  owned_ = std::move(schedule);
  prerolled_ = true;
  return noErr;
}

OSStatus MusicPlayer::start() {
  if (!sequence_) return kAudioToolboxErr_NoSequence;
  if (isPlaying()) return noErr;
  // Builds anew at each start, so edits made to the sequence while stopped are heard.
  const OSStatus status = preroll();
  if (status != noErr) return status;
  // Without a pending seek the last position becomes one, so that advance() works out its seconds
  // from the new tempo map.
  if (seekTo_.load(std::memory_order_relaxed) < 0) seekTo_.store(beats_.load(std::memory_order_relaxed));
  playing_.store(true, std::memory_order_release);
  return noErr;
}

OSStatus MusicPlayer::stop() {
  if (!isPlaying()) return noErr;
  // The schedule and the notification stay in place: the next cycle needs both to end the sounding
  // notes.
  playing_.store(false, std::memory_order_release);
  prerolled_ = false;
  return noErr;
}

OSStatus MusicPlayer::renderNotify(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*, UInt32,
                                   UInt32 frames, AudioBufferList*) {
  // Calls without the pre-render flag are ignored; otherwise a cycle could move the position
  // twice.
  if (*flags & kAudioUnitRenderAction_PreRender) static_cast<MusicPlayer*>(refCon)->advance(frames);
  return noErr;
}

void MusicPlayer::advance(UInt32 frames) {
  // Opened before live_ is read, so that the schedule loaded next is not freed during this cycle.
  RenderEpochScope scope(epoch_);
  const Schedule* s = live_.load(std::memory_order_seq_cst);
  if (!s) return;
  const bool playing = playing_.load(std::memory_order_acquire);
  if (!playing) {
    if (wasPlaying_) {
      // Stop ends what sounds; sent from here so no note-on of this side follows it.
      for (MusicDevice* d : s->dests) d->renderThreadMIDIEvent(0xB0, 123, 0, 0);
      wasPlaying_ = false;
    }
    return;
  }
  wasPlaying_ = true;
  // Taking and clearing in one step means a setTime() arriving meanwhile is kept for the next
  // cycle.
  const double seek = seekTo_.exchange(-1.0, std::memory_order_acq_rel);
  if (seek >= 0) {
    if (elapsed_ > 0 || startSeconds_ > 0)
      for (MusicDevice* d : s->dests) d->renderThreadMIDIEvent(0xB0, 123, 0, 0);
    startSeconds_ = s->tempo.secondsFor(seek);
    elapsed_ = 0;
  }
  const double rate = rate_.load(std::memory_order_relaxed);
  const double sr = s->sampleRate;
  const double s0 = startSeconds_ + elapsed_;
  // Sequence time runs at the rate: 441 frames at 44100 Hz and rate 2 cover 0.02 seconds.
  const double s1 = s0 + frames * rate / sr;
  // One frame more on each side, since rounding to a frame below can move an event across the
  // cycle's edge; the frame check drops what belongs to a neighbouring cycle.
  const double margin = rate / sr;
  const double b0 = s->tempo.beatsFor(std::max(0.0, s0 - margin)), b1 = s->tempo.beatsFor(s1 + margin);

  bool anySolo = false;
  for (const Schedule::Track& t : s->tracks) anySolo |= t.source->solo();
  for (const Schedule::Track& t : s->tracks) {
    if (t.source->mute() || (anySolo && !t.source->solo()) || t.items.empty()) continue;
    const bool looped = std::isfinite(t.loop);
    // A cycle can touch several passes of a loop. With a 4-beat loop and beats 7.9 to 8.1, pass 1
    // is searched from 3.9 and pass 2 from -0.1, which finds both the offs at the end and the
    // events at the start.
    const double firstLoop = looped ? std::floor(b0 / t.loop) : 0, lastLoop = looped ? std::floor(b1 / t.loop) : 0;
    for (double k = firstLoop; k <= lastLoop; ++k) {
      if (looped && t.loops > 0 && k >= t.loops) break;
      const double base = looped ? k * t.loop : 0;
      auto it = std::lower_bound(t.items.begin(), t.items.end(), b0 - base,
                                 [](const Schedule::Item& i, double b) { return i.beat < b; });
      for (; it != t.items.end() && it->beat <= b1 - base; ++it) {
        // Dividing by the rate returns to real frames: an event 0.02 seconds of sequence time
        // after s0 falls on frame 441 at 44100 Hz and rate 2.
        const long long frame = std::llround((s->tempo.secondsFor(base + it->beat) - s0) * sr / rate);
        if (frame < 0 || frame >= frames) continue;
        t.dest->renderThreadMIDIEvent(it->status, it->data1, it->data2, static_cast<UInt32>(frame));
      }
    }
  }
  // Nothing here ends playback after the last event; the position runs on until stop().
  elapsed_ += frames * rate / sr;
  beats_.store(s->tempo.beatsFor(startSeconds_ + elapsed_), std::memory_order_relaxed);
}

}  // namespace plat
