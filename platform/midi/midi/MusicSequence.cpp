/*
 * Keeps each track's events in time order and converts whole sequences to and from Standard MIDI
 * Files. Every edit leaves equal times in the order they were added, and the binary searches for
 * copying and seeking depend on that sorting. Reading a file gathers events per destination, fills
 * in a note's duration when its note off turns up, and merges each batch into its track once.
 * Writing does the reverse: notes split into on and off, times become ticks, and the tempo track
 * goes out first. Conversions between beats and seconds go through a TempoMap built from the tempo
 * track.
 */
#include "midi/MusicSequence.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>

#include "midi/TempoMap.h"

namespace plat {

// --- MusicTrack ---

void MusicTrack::add(const MusicEvent& e) {
  // upper_bound rather than lower_bound: a new event lands after those already at its time.
  const auto at = std::upper_bound(events_.begin(), events_.end(), e.time,
                                   [](MusicTimeStamp t, const MusicEvent& x) { return t < x.time; });
  events_.insert(at, e);
}

void MusicTrack::addEvents(std::vector<MusicEvent> events) {
  const auto earlier = [](const MusicEvent& a, const MusicEvent& b) { return a.time < b.time; };
  // Both stable: equal times keep the track's events first, then the new
  // ones in the order given, as add() places them.
  std::stable_sort(events.begin(), events.end(), earlier);
  // Taken before the insert as a count, because the insert may reallocate; it marks where the two
  // sorted runs meet for the merge.
  const auto had = static_cast<std::ptrdiff_t>(events_.size());
  events_.insert(events_.end(), std::make_move_iterator(events.begin()), std::make_move_iterator(events.end()));
  std::inplace_merge(events_.begin(), events_.begin() + had, events_.end(), earlier);
}

// bpm must be above zero, as putTrack() divides by it.
void MusicTrack::newExtendedTempoEvent(MusicTimeStamp t, double bpm) {
  MusicEvent e;
  e.time = t;
  e.type = MusicEventType::ExtendedTempo;
  e.bpm = bpm;
  add(e);
}

// The note's duration is in beats, like t.
void MusicTrack::newMIDINoteEvent(MusicTimeStamp t, const MIDINoteMessage& m) {
  MusicEvent e;
  e.time = t;
  e.type = MusicEventType::MIDINoteMessage;
  e.note = m;
  add(e);
}

void MusicTrack::newMIDIChannelEvent(MusicTimeStamp t, const MIDIChannelMessage& m) {
  MusicEvent e;
  e.time = t;
  e.type = MusicEventType::MIDIChannelMessage;
  e.channel = m;
  add(e);
}

void MusicTrack::newMetaEvent(MusicTimeStamp t, const MIDIMetaEvent& m) {
  MusicEvent e;
  e.time = t;
  e.type = MusicEventType::Meta;
  e.meta = m;
  add(e);
}

// Lays the copied range over what is at destTime: events already there stay and nothing moves
// later to make room. On a bad range the track is unchanged.
OSStatus MusicTrack::copyInsert(const MusicTrack& source, MusicTimeStamp start, MusicTimeStamp end,
                                MusicTimeStamp destTime) {
  std::vector<MusicEvent> copied;  // a copy first: the source may be this track
  const OSStatus status = source.copyEvents(start, end, destTime, copied);
  if (status == noErr) addEvents(std::move(copied));
  return status;
}

OSStatus MusicTrack::copyEvents(MusicTimeStamp start, MusicTimeStamp end, MusicTimeStamp destTime,
                                std::vector<MusicEvent>& into) const {
  // The negated comparison also refuses NaN bounds.
  if (!(start <= end) || destTime < 0) return kAudio_ParamError;
  auto e = std::lower_bound(events_.begin(), events_.end(), start,
                            [](const MusicEvent& x, MusicTimeStamp t) { return x.time < t; });
  // The range excludes its end, so adjoining ranges never copy an event twice. Notes count by
  // their start: one begun before the range is left out, and one that outlasts it keeps its full
  // duration.
  for (; e != events_.end() && e->time < end; ++e) {
    into.push_back(*e);
    // Offsets from start are kept: copying from 4 to destination 10 puts an event at 5 on 11.
    into.back().time = destTime + (e->time - start);
  }
  return noErr;
}

// Removes events from start up to but not including end, a note by where it begins. Later events
// keep their times, so a gap remains.
OSStatus MusicTrack::clear(MusicTimeStamp start, MusicTimeStamp end) {
  if (!(start <= end)) return kAudio_ParamError;
  std::erase_if(events_, [&](const MusicEvent& e) { return e.time >= start && e.time < end; });
  return noErr;
}

MusicTimeStamp MusicTrack::length() const {
  MusicTimeStamp end = 0;
  // All events are looked at, since the last to begin need not be the last to end: a note at 0
  // lasting 8 beats outlasts an event at 4.
  for (const MusicEvent& e : events_)
    end = std::max(end, e.time + (e.type == MusicEventType::MIDINoteMessage ? e.note.duration : 0.0));
  return end;
}

// --- MusicEventIterator ---

void MusicEventIterator::seek(MusicTimeStamp t) {
  const auto& events = track_->events();
  // Lands on the first event at or after t; beyond the last one, at_ equals the number of events.
  at_ = static_cast<size_t>(std::lower_bound(events.begin(), events.end(), t,
                                             [](const MusicEvent& e, MusicTimeStamp x) { return e.time < x; }) -
                            events.begin());
}

// --- MusicSequence ---

MusicSequence::MusicSequence() = default;
MusicSequence::~MusicSequence() = default;

// The sequence owns the track. The pointer stays good while more tracks are added, since the
// vector holds pointers and not the tracks themselves.
MusicTrack* MusicSequence::newTrack() {
  tracks_.push_back(std::make_unique<MusicTrack>());
  return tracks_.back().get();
}

MusicTrack* MusicSequence::track(UInt32 index) const { return index < tracks_.size() ? tracks_[index].get() : nullptr; }

// Destroys the track, so the caller's pointer is dead after success. A pointer not in the list,
// null included, gives the error and changes nothing.
OSStatus MusicSequence::disposeTrack(MusicTrack* t) {
  const auto before = tracks_.size();
  std::erase_if(tracks_, [t](const auto& p) { return p.get() == t; });
  return tracks_.size() < before ? noErr : kAudioToolboxErr_TrackIndexError;
}

// One pass each; a caller asking about many times builds a TempoMap once.
Float64 MusicSequence::secondsForBeats(MusicTimeStamp beats) const { return TempoMap(tempo_).secondsFor(beats); }

MusicTimeStamp MusicSequence::beatsForSeconds(Float64 seconds) const { return TempoMap(tempo_).beatsFor(seconds); }

// --- Standard MIDI File ---

namespace {

// A cursor that stops at end. Reading past it returns 0 and clears ok for good, so a caller can
// make several reads and check ok once before using them.
struct Reader {
  const std::vector<uint8_t>& bytes;
  size_t at = 0;
  size_t end = 0;
  bool ok = true;
  uint32_t u8() {
    if (at >= end) {
      ok = false;
      return 0;
    }
    return bytes[at++];
  }
  // Big-endian, first byte highest: the bytes 01 E0 give 480. n is at most 4, or the first bytes
  // would be shifted out.
  uint32_t be(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | u8();
    return v;
  }
  // Seven bits a byte, highest first, with the top bit set on all but the last: 81 48 gives 1 *
  // 128 + 72 = 200. A fourth byte that still asks for more is an error.
  uint32_t varLen() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const uint32_t b = u8();
      v = v << 7 | (b & 0x7F);
      if (!(b & 0x80)) return v;
    }
    ok = false;
    return 0;
  }
};

// A note on waiting for its note off: where it lies among the events
// gathered for its track.
struct PendingNote {
  std::vector<MusicEvent>* events;
  // An index and not a pointer to the event, because the vector moves its events as it grows.
  size_t index;
  uint32_t tick;
};

MusicEvent eventAt(double time, MusicEventType type) {
  MusicEvent e;
  e.time = time;
  e.type = type;
  return e;
}

}  // namespace

// Null on failure, with the reason in status, which may itself be null. With trackPerChannel the
// events of all chunks are regrouped by MIDI channel; otherwise each chunk keeps a track of its
// own.
std::unique_ptr<MusicSequence> MusicSequence::fromSMF(const std::vector<uint8_t>& bytes, bool trackPerChannel,
                                                      OSStatus* status) {
  const auto fail = [status](OSStatus s) -> std::unique_ptr<MusicSequence> {
    if (status) *status = s;
    return nullptr;
  };
  Reader r{bytes, 0, bytes.size()};
  if (r.be(4) != 0x4D546864 || r.be(4) != 6) return fail(kAudioToolboxErr_InvalidSequenceType);
  const uint32_t format = r.be(2), trackChunks = r.be(2), division = r.be(2);
  // Only formats 0 and 1 are taken. The division must be ticks per beat: zero could not be divided
  // by, and a set top bit means the file counts in SMPTE time instead.
  if (!r.ok || format > 1 || division == 0 || (division & 0x8000)) return fail(kAudioToolboxErr_InvalidSequenceType);

  auto seq = std::make_unique<MusicSequence>();
  // Events are gathered per destination, in the file's order, and each
  // destination takes them with one merge (MusicTrack::addEvents): the
  // tempo track and the channels' tracks gather from every chunk, and
  // adding each event alone to the middle of a long track would cost the
  // square of the events. The order is the one those adds would give.
  std::vector<MusicEvent> tempoEvents;
  // Sized once and never resized, as pending notes hold pointers to these vectors.
  std::vector<std::vector<MusicEvent>> channelEvents(trackPerChannel ? 16 : 0);

  for (uint32_t n = 0; n < trackChunks; ++n) {
    const uint32_t id = r.be(4), length = r.be(4);
    // Also reached when the header promises more chunks than the file holds.
    if (!r.ok || r.at + length > bytes.size()) return fail(kAudioToolboxErr_InvalidSequenceType);
    const size_t chunkEnd = r.at + length;
    if (id != 0x4D54726B) {  // unknown chunk: skip it
      r.at = chunkEnd;
      continue;
    }
    // The chunk gets a reader of its own that can't run into the next chunk, and r moves past it
    // at once, so an early end inside leaves the outer position right.
    Reader t{bytes, r.at, chunkEnd};
    r.at = chunkEnd;
    // The first track of a multi-track file leads: its meta events go to
    // the tempo track, and it makes a track only if it holds channel events.
    const bool conductor = format == 1 && n == 0;
    MusicTrack* own = trackPerChannel || conductor ? nullptr : seq->newTrack();
    std::vector<MusicEvent> ownEvents;  // a chunk's times only rise: in order as read
    // A queue per key, since a key may be struck again before its release; the oldest note is then
    // closed first.
    std::map<std::pair<int, int>, std::deque<PendingNote>> open;  // (channel, key) → notes
    uint32_t tick = 0, running = 0;
    const auto beat = [division](uint32_t ticks) { return static_cast<double>(ticks) / division; };
    const auto closeNote = [&](const PendingNote& pending, uint32_t offTick, uint8_t release) {
      MIDINoteMessage& m = (*pending.events)[pending.index].note;
      // With 480 ticks per beat, a note from tick 480 to 720 lasts 0.5 beats.
      m.duration = static_cast<float>(beat(offTick - pending.tick));
      m.releaseVelocity = release;
    };
    bool ended = false;
    while (t.at < t.end && !ended) {
      tick += t.varLen();
      uint32_t statusByte = t.u8();
      // A chunk that runs out before its next status byte simply ends here and keeps its events;
      // one cut short inside a message fails the file.
      if (!t.ok) break;
      if (statusByte == 0xFF) {
        const uint32_t type = t.u8(), len = t.varLen();
        if (!t.ok || t.at + len > t.end) return fail(kAudioToolboxErr_InvalidSequenceType);
        MIDIMetaEvent meta{static_cast<uint8_t>(type), {bytes.begin() + long(t.at), bytes.begin() + long(t.at + len)}};
        t.at += len;
        if (type == 0x2F) {
          ended = true;
        } else if (type == 0x51 && len == 3) {
          // Microseconds per beat in three bytes: 07 A1 20 is 500000, which gives 120 bpm. Zero is
          // passed over, as it would divide by zero. Tempo goes to the tempo track whichever chunk
          // it stands in.
          const uint32_t us = uint32_t(meta.data[0]) << 16 | uint32_t(meta.data[1]) << 8 | meta.data[2];
          if (us > 0) {
            tempoEvents.push_back(eventAt(beat(tick), MusicEventType::ExtendedTempo));
            tempoEvents.back().bpm = 60e6 / us;
          }
        } else {
          std::vector<MusicEvent>& into = conductor || trackPerChannel ? tempoEvents : ownEvents;
          into.push_back(eventAt(beat(tick), MusicEventType::Meta));
          into.back().meta = std::move(meta);
        }
        continue;
      }
      if (statusByte == 0xF0 || statusByte == 0xF7) {  // system exclusive: skipped
        // A length past the track's end is damage, as for a meta event:
        // skipping it would drop every event after it without a word.
        const uint32_t len = t.varLen();
        if (!t.ok || t.at + len > t.end) return fail(kAudioToolboxErr_InvalidSequenceType);
        t.at += len;
        // A data byte straight after this has no status to reuse and fails below.
        running = 0;
        continue;
      }
      uint32_t data1;
      if (statusByte & 0x80) {
        running = statusByte;
        data1 = t.u8();
      } else {
        if (!running) return fail(kAudioToolboxErr_InvalidSequenceType);
        data1 = statusByte;  // running status: this was the first data byte
        statusByte = running;
      }
      const uint32_t kind = statusByte & 0xF0, channel = statusByte & 0x0F;
      // Program change and channel pressure carry a single data byte; reading a second would
      // swallow the start of the next event.
      const uint32_t data2 = (kind == 0xC0 || kind == 0xD0) ? 0 : t.u8();
      if (!t.ok) return fail(kAudioToolboxErr_InvalidSequenceType);
      // The leading chunk gets its track only now, at its first channel event.
      if (!trackPerChannel && !own) own = seq->newTrack();
      std::vector<MusicEvent>& dest = trackPerChannel ? channelEvents[channel] : ownEvents;
      const auto key = std::make_pair(int(channel), int(data1));
      // A note on with velocity 0 counts as a note off and falls to the next branch. The duration
      // starts at 0 and closeNote() fills it in.
      if (kind == 0x90 && data2 > 0) {
        dest.push_back(eventAt(beat(tick), MusicEventType::MIDINoteMessage));
        dest.back().note = {uint8_t(channel), uint8_t(data1), uint8_t(data2), 0, 0};
        // Only appended to from here on: the index stays the note's.
        open[key].push_back({&dest, dest.size() - 1, tick});
      } else if (kind == 0x80 || kind == 0x90) {
        auto& q = open[key];
        // An off with no open note of its key is dropped.
        if (!q.empty()) {
          closeNote(q.front(), tick, kind == 0x80 ? uint8_t(data2) : 0);
          q.pop_front();
        }
      } else {
        dest.push_back(eventAt(beat(tick), MusicEventType::MIDIChannelMessage));
        dest.back().channel = {uint8_t(statusByte), uint8_t(data1), uint8_t(data2)};
      }
    }
    // Notes never released end with their track.
    for (auto& [k, q] : open)
      for (const PendingNote& pending : q) closeNote(pending, tick, 0);
    // Without a track here, ownEvents is empty: the leading chunk's meta events went to
    // tempoEvents, and channel events would have made the track.
    if (own) own->addEvents(std::move(ownEvents));
  }
  seq->tempo_.addEvents(std::move(tempoEvents));
  // Silent channels make no track, so a track's index is not its channel: events on channels 0 and
  // 9 alone give tracks 0 and 1.
  if (trackPerChannel)
    for (std::vector<MusicEvent>& events : channelEvents)
      if (!events.empty()) seq->newTrack()->addEvents(std::move(events));
  if (status) *status = noErr;
  return seq;
}

namespace {

// Splits off the lowest seven bits first and writes the groups in reverse, each but the last with
// its top bit set: 200 becomes 81 48. Five groups are enough for 32 bits.
void putVarLen(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t buf[5];
  int n = 0;
  buf[n++] = v & 0x7F;
  while (v >>= 7) buf[n++] = static_cast<uint8_t>((v & 0x7F) | 0x80);
  while (n) out.push_back(buf[--n]);
}

void putBE(std::vector<uint8_t>& out, uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

struct TimedBytes {
  uint32_t tick;
  int order;  // note offs before anything else at the same tick
  size_t seq;
  std::vector<uint8_t> bytes;
};

// Turns events into timed byte strings, sorts them by tick, then writes them with delta times as
// one chunk.
void putTrack(std::vector<uint8_t>& out, const MusicTrack& track, uint16_t resolution) {
  std::vector<TimedBytes> items;
  // Rounds to the nearest tick, with times before 0 moved to 0: 1.5 beats at a resolution of 480
  // is tick 720.
  const auto ticks = [resolution](double beats) { return static_cast<uint32_t>(std::llround(std::max(0.0, beats) * resolution)); };
  for (const MusicEvent& e : track.events()) {
    const uint32_t at = ticks(e.time);
    switch (e.type) {
      case MusicEventType::ExtendedTempo: {
        // The inverse of the reading: 120 bpm is written as 500000 microseconds per beat.
        const auto us = static_cast<uint32_t>(std::llround(60e6 / e.bpm));
        items.push_back({at, 1, items.size(), {0xFF, 0x51, 0x03, uint8_t(us >> 16), uint8_t(us >> 8), uint8_t(us)}});
        break;
      }
      case MusicEventType::MIDINoteMessage: {
        const MIDINoteMessage& m = e.note;
        items.push_back({at, 1, items.size(), {uint8_t(0x90 | (m.channel & 0x0F)), m.note, m.velocity}});
        // The end is rounded from its own time, not added up from a rounded start and length, so a
        // note ending where the next begins shares its tick. Order 0 then puts the off first, or
        // it would silence the new note of the same key.
        items.push_back({ticks(e.time + m.duration), 0, items.size(),
                         {uint8_t(0x80 | (m.channel & 0x0F)), m.note, m.releaseVelocity}});
        break;
      }
      case MusicEventType::MIDIChannelMessage: {
        const MIDIChannelMessage& m = e.channel;
        const uint8_t kind = m.status & 0xF0;
        if (kind == 0xC0 || kind == 0xD0) items.push_back({at, 1, items.size(), {m.status, m.data1}});
        else items.push_back({at, 1, items.size(), {m.status, m.data1, m.data2}});
        break;
      }
      case MusicEventType::Meta: {
        std::vector<uint8_t> b{0xFF, e.meta.metaEventType};
        putVarLen(b, static_cast<uint32_t>(e.meta.data.size()));
        b.insert(b.end(), e.meta.data.begin(), e.meta.data.end());
        items.push_back({at, 1, items.size(), std::move(b)});
        break;
      }
    }
  }
  // Events equal in both tick and order stay as the track had them.
  std::stable_sort(items.begin(), items.end(), [](const TimedBytes& a, const TimedBytes& b) {
    return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
  });
  std::vector<uint8_t> body;
  uint32_t last = 0;
  for (const TimedBytes& item : items) {
    // Times are stored as distances from the previous event; the subtraction can't go below zero
    // because the items are sorted.
    putVarLen(body, item.tick - last);
    last = item.tick;
    body.insert(body.end(), item.bytes.begin(), item.bytes.end());
  }
  // The end-of-track event at delta 0, on which fromSMF() stops reading a chunk.
  body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
  putBE(out, 0x4D54726B, 4);
  // The length stands ahead of the data, which is why the body is built separately first.
  putBE(out, static_cast<uint32_t>(body.size()), 4);
  out.insert(out.end(), body.begin(), body.end());
}

}  // namespace

// resolution is the ticks per beat; fromSMF() takes the result back only if it is from 1 to
// 0x7FFF.
std::vector<uint8_t> MusicSequence::toSMF(uint16_t resolution) const {
  std::vector<uint8_t> out;
  putBE(out, 0x4D546864, 4);
  putBE(out, 6, 4);
  putBE(out, 1, 2);
  // One more than the tracks, for the tempo track, which goes first because fromSMF() treats the
  // first chunk of a format 1 file as the leading one.
  putBE(out, static_cast<uint32_t>(tracks_.size() + 1), 2);
  putBE(out, resolution, 2);
  putTrack(out, tempo_, resolution);
  for (const auto& t : tracks_) putTrack(out, *t, resolution);
  return out;
}

}  // namespace plat
