/*
 * Checks MusicSequence as a reader and writer of Standard MIDI Files and MusicTrack as a list of
 * events ordered by beat. Files are put together in memory by smf(), so that every byte is
 * visible, then parsed and compared event by event, written and parsed again, or refused. The last
 * tests edit tracks directly: adding in bulk, copying a range between tracks, clearing and
 * disposing. No audio is involved.
 */
#include "midi/MusicSequence.h"

#include <gtest/gtest.h>

namespace plat {
namespace {

// Wraps raw track bytes in big-endian header and track chunks. Nothing is added to a track, so a
// caller that wants an end-of-track event writes it. The track count has one byte and the chunk
// length two, which limits them to 255 tracks of 65535 bytes.
std::vector<uint8_t> smf(uint16_t format, uint16_t division, const std::vector<std::vector<uint8_t>>& tracks) {
  std::vector<uint8_t> out{'M', 'T', 'h', 'd', 0, 0, 0, 6, uint8_t(format >> 8), uint8_t(format),
                           0, uint8_t(tracks.size()), uint8_t(division >> 8), uint8_t(division)};
  for (const auto& t : tracks) {
    out.insert(out.end(), {'M', 'T', 'r', 'k', 0, 0, uint8_t(t.size() >> 8), uint8_t(t.size())});
    out.insert(out.end(), t.begin(), t.end());
  }
  return out;
}

// Tempo 120, a marker, two notes (the second by running status), one ended
// by a note on of velocity 0 under running status, a controller, then
// tempo 60 at beat 1.5.
const std::vector<uint8_t> kFixture = smf(0, 96, {{
    0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,            //
    0x00, 0xFF, 0x06, 0x05, 'V', 'e', 'r', 's', 'e',     //
    0x00, 0x90, 0x3C, 0x64,                              //
    0x00, 0x40, 0x50,                                    //
    0x60, 0x3C, 0x00,                                    //
    0x30, 0x80, 0x40, 0x20,                              //
    0x00, 0xB0, 0x07, 0x64,                              //
    0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40,            //
    0x00, 0xFF, 0x2F, 0x00,
}});

TEST(MusicSequenceTest, ReadsTheFixture) {
  // Starts as an error, so noErr can only have come from the call.
  OSStatus status = -1;
  auto seq = MusicSequence::fromSMF(kFixture, false, &status);
  ASSERT_EQ(status, noErr);
  ASSERT_NE(seq, nullptr);
  ASSERT_EQ(seq->trackCount(), 1u);
  const auto& tempo = seq->tempoTrack().events();
  // Tempo events go to the tempo track and not to track 0. A tempo is microseconds per beat: 07 A1
  // 20 is 500000, or 120 bpm, and 0F 42 40 is 1000000, or 60.
  ASSERT_EQ(tempo.size(), 2u);
  EXPECT_EQ(tempo[0].bpm, 120.0);
  EXPECT_EQ(tempo[1].time, 1.5);
  EXPECT_EQ(tempo[1].bpm, 60.0);
  const auto& ev = seq->track(0)->events();
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[0].type, MusicEventType::Meta);
  EXPECT_EQ(ev[0].meta, (MIDIMetaEvent{0x06, {'V', 'e', 'r', 's', 'e'}}));
  // The note on of velocity 0 comes 0x60 = 96 ticks after the start, one beat at division 96, and
  // ends the note with release velocity 0.
  EXPECT_EQ(ev[1].note, (MIDINoteMessage{0, 60, 100, 0, 1.0f}));
  // Ended by a true note off another 0x30 = 48 ticks on, so it lasts 1.5 beats and keeps the
  // release velocity 0x20 = 32.
  EXPECT_EQ(ev[2].note, (MIDINoteMessage{0, 64, 80, 32, 1.5f}));
  EXPECT_EQ(ev[3].time, 1.5);
  EXPECT_EQ(ev[3].channel, (MIDIChannelMessage{0xB0, 7, 100}));
  // 1.5 beats at 120 bpm, then half a beat at 60.
  EXPECT_DOUBLE_EQ(seq->secondsForBeats(2.0), 1.25);
  EXPECT_DOUBLE_EQ(seq->beatsForSeconds(1.25), 2.0);
}

TEST(MusicSequenceTest, WritingThenReadingChangesNothing) {
  auto seq = MusicSequence::fromSMF(kFixture, false, nullptr);
  ASSERT_NE(seq, nullptr);
  // A program change carries one data byte in the file, so the second must be 0 to compare equal
  // after reading.
  seq->track(0)->newMIDIChannelEvent(3.25, {0xC1, 5, 0});
  // Quarter-beat times are whole ticks in any division that is a multiple of 4, so they can come
  // back exactly; a time such as 1/7 beat could be rounded.
  seq->newTrack()->newMIDINoteEvent(0.5, {9, 36, 127, 0, 0.25f});
  OSStatus status = -1;
  auto again = MusicSequence::fromSMF(seq->toSMF(), false, &status);
  ASSERT_EQ(status, noErr);
  ASSERT_EQ(again->trackCount(), seq->trackCount());
  EXPECT_EQ(again->tempoTrack().events(), seq->tempoTrack().events());
  for (UInt32 i = 0; i < seq->trackCount(); ++i) EXPECT_EQ(again->track(i)->events(), seq->track(i)->events()) << i;
}

TEST(MusicSequenceTest, OneTrackPerChannelInChannelOrder) {
  // Channel 9 sounds first in the file, yet channel 0 must become track 0. Channels with no events
  // get no track.
  const auto bytes = smf(0, 96, {{0x00, 0x99, 0x24, 0x64, 0x00, 0x90, 0x3C, 0x64, 0x60, 0x89, 0x24, 0x00, 0x00,
                                  0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00}});
  auto seq = MusicSequence::fromSMF(bytes, true, nullptr);
  ASSERT_NE(seq, nullptr);
  ASSERT_EQ(seq->trackCount(), 2u);
  EXPECT_EQ(seq->track(0)->events()[0].note.note, 60);
  EXPECT_EQ(seq->track(1)->events()[0].note, (MIDINoteMessage{9, 36, 100, 0, 1.0f}));
}

TEST(MusicSequenceTest, MalformedFilesAreRefused) {
  // The first three are an empty file, a wrong header tag and format 2. In the F7 case the length
  // 6 is one more than the five bytes left; the F0 before it claims the largest length four bytes
  // can hold, 0x0FFFFFFF.
  const std::vector<uint8_t> cases[] = {
      {},
      {'M', 'T', 'h', 'x', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96},
      smf(2, 96, {{0x00, 0xFF, 0x2F, 0x00}}),
      smf(0, 0xE728, {{0x00, 0xFF, 0x2F, 0x00}}),  // SMPTE time
      smf(0, 96, {{0x00, 0x3C, 0x64}}),            // running status with no status
      smf(0, 96, {{0x00, 0xFF, 0x06, 0x20, 'x'}}),  // meta longer than the track
      // System exclusive longer than the track, in both forms, the notes after it
      smf(0, 96, {{0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x90, 0x3C, 0x64, 0x60, 0x80, 0x3C, 0x40}}),
      smf(0, 96, {{0x00, 0xF7, 0x06, 0xF7, 0x00, 0x90, 0x3C, 0x64}}),
      smf(0, 96, {{0x00, 0xF0, 0x81}}),  // its length cut off by the track's end
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Starts as noErr here, so that a refusal which leaves the status unset fails the test.
    OSStatus status = noErr;
    EXPECT_EQ(MusicSequence::fromSMF(cases[i], false, &status), nullptr) << i;
    EXPECT_NE(status, noErr) << i;
  }
  auto truncatedTrack = smf(0, 96, {{0x00, 0x90, 0x3C, 0x64}});
  // The chunk still declares 4 bytes but only 2 remain.
  truncatedTrack.resize(truncatedTrack.size() - 2);
  EXPECT_EQ(MusicSequence::fromSMF(truncatedTrack, false, nullptr), nullptr);
}

TEST(MusicSequenceTest, EventsAddedTogetherLandWhereAddingThemInTurnPutsThem) {
  // The note number serves as a tag that tells events on the same beat apart.
  const std::vector<std::pair<double, int>> existing{{0, 1}, {1, 2}, {1, 3}, {2.5, 4}};
  const std::vector<std::pair<double, int>> added{{1, 10}, {0.5, 11}, {3, 12}, {1, 13}, {0, 14}, {2.5, 15}};
  MusicTrack inTurn, together;
  for (auto [beat, note] : existing) {
    inTurn.newMIDINoteEvent(beat, {0, uint8_t(note), 100, 0, 1});
    together.newMIDINoteEvent(beat, {0, uint8_t(note), 100, 0, 1});
  }
  std::vector<MusicEvent> events;
  for (auto [beat, note] : added) {
    inTurn.newMIDINoteEvent(beat, {0, uint8_t(note), 100, 0, 1});
    MusicEvent e;
    e.time = beat;
    e.type = MusicEventType::MIDINoteMessage;
    e.note = {0, uint8_t(note), 100, 0, 1};
    events.push_back(e);
  }
  // The batch is not in beat order. On equal beats, events already there stay first and new ones
  // keep their order in the batch: 2 and 3, then 10 and 13 at beat 1.
  together.addEvents(events);
  const auto order = [](const MusicTrack& t) {
    std::vector<std::pair<double, int>> got;
    for (const MusicEvent& e : t.events()) got.emplace_back(e.time, e.note.note);
    return got;
  };
  EXPECT_EQ(order(together), order(inTurn));
  // Spelled out as well, so that both ways going wrong alike would still fail.
  EXPECT_EQ(order(together),
            (std::vector<std::pair<double, int>>{
                {0, 1}, {0, 14}, {0.5, 11}, {1, 2}, {1, 3}, {1, 10}, {1, 13}, {2.5, 4}, {2.5, 15}, {3, 12}}));
}

TEST(MusicSequenceTest, CopyInsertMergesAndClearLeavesTheRestInPlace) {
  MusicSequence seq;
  MusicTrack* a = seq.newTrack();
  MusicTrack* b = seq.newTrack();
  for (int beat = 0; beat < 4; ++beat) a->newMIDINoteEvent(beat, {0, uint8_t(60 + beat), 100, 0, 0.5f});
  b->newMIDINoteEvent(1.5, {0, 40, 100, 0, 1});
  b->newMIDINoteEvent(3.0, {0, 41, 100, 0, 1});
  // The range takes in its start but not its end, so the note at beat 3 stays behind. Events
  // already in b do not move to make room.
  ASSERT_EQ(b->copyInsert(*a, 1, 3, 1), noErr);  // notes 61, 62 at 1 and 2
  std::vector<std::pair<double, int>> got;
  for (MusicEventIterator it(*b); it.hasCurrentEvent(); it.nextEvent())
    got.emplace_back(it.currentEvent().time, it.currentEvent().note.note);
  EXPECT_EQ(got, (std::vector<std::pair<double, int>>{{1, 61}, {1.5, 40}, {2, 62}, {3, 41}}));
  // The last note starts at 3 and lasts one beat.
  EXPECT_EQ(b->length(), 4.0);

  // Again the end is left out: 40 at 1.5 and 62 at 2 go, while 41 at 3 stays and does not slide
  // back.
  ASSERT_EQ(b->clear(1.5, 3), noErr);
  got.clear();
  MusicEventIterator it(*b);
  // Seeking to a beat with no event lands on the next one after it, past the note at 1.
  it.seek(1.2);
  for (; it.hasCurrentEvent(); it.nextEvent()) got.emplace_back(it.currentEvent().time, it.currentEvent().note.note);
  EXPECT_EQ(got, (std::vector<std::pair<double, int>>{{3, 41}}));
  EXPECT_EQ(b->clear(2, 1), kAudio_ParamError);
  EXPECT_EQ(seq.disposeTrack(a), noErr);
  // The first call took the track out of the sequence, so the second no longer finds it.
  EXPECT_EQ(seq.disposeTrack(a), kAudioToolboxErr_TrackIndexError);
  EXPECT_EQ(seq.trackCount(), 1u);
}

}  // namespace
}  // namespace plat
