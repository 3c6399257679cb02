// What a chart's tracks and a MIDI file's tempo map make of a render: every
// track on the drum bank sounds, and tempo changes cost their number.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ZelvoRenderProgram.h"
#include "foundation/PropertyList.h"
#include "foundation/Value.h"
#include "midi/MusicSequence.h"
#include "testsupport/ScopedPaths.h"
#include "testsupport/SpawnedProgram.h"
#include "testsupport/TempDir.h"

namespace {

namespace fs = std::filesystem;

constexpr double kRate = 44100;

// The mono mix of a 16-bit PCM WAV file the render wrote, as floats.
std::vector<float> monoOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> out;
  const size_t fmt = bytes.find("fmt "), data = bytes.find("data");
  if (fmt == std::string::npos || data == std::string::npos) return out;
  uint16_t channels = 0, bits = 0;
  std::memcpy(&channels, bytes.data() + fmt + 10, 2);
  std::memcpy(&bits, bytes.data() + fmt + 22, 2);
  if (bits != 16 || channels == 0) return out;
  for (size_t at = data + 8; at + 2 * channels <= bytes.size(); at += 2 * channels) {
    float sum = 0;
    for (size_t c = 0; c < channels; ++c) {
      int16_t v;
      std::memcpy(&v, bytes.data() + at + 2 * c, 2);
      sum += v / 32768.0f;
    }
    out.push_back(sum / channels);
  }
  return out;
}

// The signal through a second-order low-pass at `cutoff` Hz (Q 0.707).
std::vector<double> lowPassed(const std::vector<float>& s, double cutoff) {
  const double w = 2 * M_PI * cutoff / kRate, alpha = std::sin(w) / (2 * M_SQRT1_2), c = std::cos(w);
  const double a0 = 1 + alpha, b0 = (1 - c) / 2 / a0, b1 = (1 - c) / a0, b2 = b0, a1 = -2 * c / a0,
               a2 = (1 - alpha) / a0;
  std::vector<double> out(s.size());
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const double y = b0 * s[i] + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1, x1 = s[i], y2 = y1, y1 = y;
    out[i] = y;
  }
  return out;
}

// Energy of `s` in the 80 ms from `second`, in dB.
double energyAt(const std::vector<double>& s, double second) {
  const auto from = static_cast<size_t>(second * kRate), to = from + static_cast<size_t>(0.08 * kRate);
  double sum = 1e-20;
  for (size_t i = from; i < to && i < s.size(); ++i) sum += s[i] * s[i];
  return 10 * std::log10(sum);
}

struct Track {
  std::string id, method, bank;
};
struct Placement {
  std::string track;
  int pstart, plen;
};

// A 16-beat chart at 100 bpm in C, its placements each over the whole song.
std::string writeChart(const std::string& path, const std::vector<Track>& tracks,
                       const std::vector<Placement>& placements, const std::string& pattern = "drumset") {
  plat::Value::Array list;
  for (size_t i = 0; i < tracks.size(); ++i)
    list.push_back(plat::Value::Dictionary{
        {"id", tracks[i].id}, {"method", tracks[i].method}, {"soundbank", tracks[i].bank}});
  plat::Value::Dictionary patterns;
  for (const Placement& p : placements)
    patterns[p.track] = plat::Value::Array{plat::Value::Dictionary{
        {"pattern", p.track == "bass" ? "bass" : pattern}, {"start", 0}, {"len", 16}, {"pstart", p.pstart},
        {"plen", p.plen}}};
  const plat::Value chart = plat::Value::Dictionary{{"blen", 16},
                                                     {"tempo", 100},
                                                     {"ts", "4/4"},
                                                     {"chords", plat::Value::Dictionary{{"0", "C"}}},
                                                     {"tracks", plat::Value(list)},
                                                     {"patterns", plat::Value(patterns)}};
  EXPECT_TRUE(plat::writePropertyList(path, chart));
  return path;
}

struct Rendered {
  int status = -1;
  std::string said;
  std::vector<float> sound;
  std::unique_ptr<plat::MusicSequence> sequence;  // as the render wrote it to test.mid
};

Rendered runChartRender(const std::string& chart, const testsupport::TempDir& dir) {
  testsupport::TempDir home;
  testsupport::ScopedHome inHome(home.path());
  const std::string wav = dir / (fs::path(chart).stem().string() + ".wav");
  std::ostringstream out, err;
  Rendered r;
  r.status = runZelvoRender({"--chart", chart, "-o", wav}, out, err);
  r.said = err.str();
  if (r.status != 0) return r;
  r.sound = monoOf(wav);
  std::ifstream in(home / "Documents/test.mid", std::ios::binary);
  const std::vector<uint8_t> smf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  r.sequence = plat::MusicSequence::fromSMF(smf, false, nullptr);
  return r;
}

const Track kDrums{"drums", "-", "KOVDrumLite"};
const Placement kRock{"drums", 0, 4};  // kick 1 and 3, snare 2 and 4, eighth hi-hats
const Placement kHats{"hats", 5, 2};   // hi-hats on every beat

// Every track on the drum bank sounds all its notes, whatever its method
// and whatever the others play: at each kick and snare of the first track,
// the low end (below 200 Hz, where the hi-hats have next to nothing) is
// that of the drums alone. The mixes are not compared whole: two tracks'
// notes of one key meet on the bank's one sampler, where the later note-on
// ends the one sounding.
TEST(ZelvoRenderAccompanimentTest, EveryTrackOnTheDrumBankSoundsAllItsNotes) {
  testsupport::TempDir dir;
  const Rendered alone = runChartRender(writeChart(dir / "ks.plist", {kDrums}, {kRock}), dir);
  ASSERT_EQ(alone.status, 0) << alone.said;
  ASSERT_NE(alone.sequence, nullptr);
  const plat::MusicTrack* first = alone.sequence->track(1);
  ASSERT_NE(first, nullptr);
  std::vector<double> onsets;  // seconds
  for (const plat::MusicEvent& e : first->events())
    if (e.type == plat::MusicEventType::MIDINoteMessage && (e.note.note == 36 || e.note.note == 38))
      onsets.push_back(alone.sequence->secondsForBeats(e.time));
  ASSERT_EQ(onsets.size(), 16u);  // a kick or a snare on each of the 16 beats
  const std::vector<double> reference = lowPassed(alone.sound, 200);

  const Track hats{"hats", "-", "KOVDrumLite"}, plain{"drums", "", "KOVDrumLite"};
  struct Case {
    const char* name;
    std::vector<Track> tracks;
    std::vector<Placement> placements;
  };
  const Case cases[] = {
      {"two", {kDrums, hats}, {kRock, kHats}},
      {"plain", {plain}, {kRock}},
      {"plain-and-hats", {plain, hats}, {kRock, kHats}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Rendered r = runChartRender(writeChart(dir / (std::string(c.name) + ".plist"), c.tracks, c.placements), dir);
    ASSERT_EQ(r.status, 0) << r.said;
    const std::vector<double> low = lowPassed(r.sound, 200);
    double worst = 0, worstAt = 0;  // dB
    for (double at : onsets) {
      const double off = std::fabs(energyAt(low, at) - energyAt(reference, at));
      if (off > worst) worst = off, worstAt = at;
    }
    EXPECT_LE(worst, 1.0) << "the low end at " << worstAt << " s is " << worst << " dB off the drums alone";
  }
}

// A drum track left empty (to hear the rest without drums) refuses
// nothing: the other tracks sound. Run as the program, so that no chart
// rendered before it has a say.
TEST(ZelvoRenderAccompanimentTest, AChartWhoseDrumTrackIsEmptyRendersItsOtherTracks) {
  testsupport::TempDir dir;
  const std::string chart =
      writeChart(dir / "nodrums.plist", {kDrums, {"bass", "gennote", "KOVBass"}}, {{"bass", 0, 4}});
  const std::string wav = dir / "nodrums.wav";
  testsupport::SpawnedProgram render = testsupport::spawnProgram(ZELVO_RENDER_PROGRAM, {"--chart", chart, "-o", wav},
                                                                 {"ZELVO_HOME=" + (dir / "home")});
  ASSERT_GT(render.pid, 0);
  const std::string said = testsupport::readLine(render.out, 60);  // a guard, not a pace
  const int status = testsupport::finishProgram(render, said.empty());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  EXPECT_EQ(said.rfind("zelvo-render: wrote ", 0), 0u) << said;
  // The bass on every beat: its low end sounds through the song.
  const std::vector<double> low = lowPassed(monoOf(wav), 200);
  for (int beat = 0; beat < 16; ++beat) EXPECT_GT(energyAt(low, beat * 0.6), -20.0) << beat;
}

// SMF writing for the tempo test: variable-length numbers and a track chunk.
void putVarLen(std::string& out, uint32_t v) {
  char buf[5];
  int n = 0;
  buf[n++] = static_cast<char>(v & 0x7F);
  while (v >>= 7) buf[n++] = static_cast<char>((v & 0x7F) | 0x80);
  while (n) out += buf[--n];
}

std::string trackChunk(const std::string& body) {
  std::string out = "MTrk";
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((body.size() >> shift) & 0xFF);
  return out + body;
}

// A MIDI file of 200,000 tempo changes, one a tick, taken turn about by its
// two tracks (so read from both into one tempo map), renders in time that
// grows with its length, not with the square of its changes, and its notes
// fall where the map puts them.
TEST(ZelvoRenderAccompanimentTest, AMIDIFileOfManyTempoChangesRendersItsNotesOnTime) {
  constexpr uint32_t kChanges = 200000, kDivision = 960;
  // Microseconds a beat at tick k: the tracks' tempi about 480 and 240 bpm,
  // each never twice the same, so that a map missing either track's, or
  // taking them in another order, puts the notes elsewhere.
  const auto tempoAt = [](uint32_t k) { return (k % 2 ? 250000u : 125000u) + k % 1000u; };
  const std::vector<uint32_t> noteTicks = {1000, 50001, 100000, 150001, 198000};
  // (tick, bytes) of each track; the second also plays a short A4 (400
  // ticks, 50 ms) at each of noteTicks.
  std::vector<std::pair<uint32_t, std::string>> events[2];
  for (uint32_t k = 0; k < kChanges; ++k) {
    const uint32_t us = tempoAt(k);
    events[k % 2].push_back({k, std::string("\xFF\x51\x03", 3) + static_cast<char>(us >> 16) +
                                    static_cast<char>(us >> 8) + static_cast<char>(us)});
  }
  for (uint32_t tick : noteTicks) {
    events[1].push_back({tick, std::string("\x90\x45\x64", 3)});
    events[1].push_back({tick + 400, std::string("\x80\x45\x00", 3)});
  }
  std::string chunks;
  for (auto& track : events) {
    std::stable_sort(track.begin(), track.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string body;
    uint32_t last = 0;
    for (const auto& [tick, bytes] : track) {
      putVarLen(body, tick - last);
      body += bytes;
      last = tick;
    }
    chunks += trackChunk(body + std::string("\x00\xFF\x2F\x00", 4));
  }
  const std::string header = std::string("MThd\0\0\0\x06\0\x01\0\x02", 12) +
                             static_cast<char>(kDivision >> 8) + static_cast<char>(kDivision & 0xFF);
  testsupport::TempDir dir;
  const std::string midi = dir / "tempi.mid", wav = dir / "tempi.wav";
  {
    std::ofstream file(midi, std::ios::binary);
    file << header << chunks;
  }
  // The map, added up tick by tick.
  std::vector<double> expected;
  double seconds = 0;
  for (uint32_t k = 0, n = 0; n < noteTicks.size(); ++k) {
    if (k == noteTicks[n]) expected.push_back(seconds), ++n;
    seconds += tempoAt(k) / 1e6 / kDivision;
  }

  testsupport::SpawnedProgram render =
      testsupport::spawnProgram(ZELVO_RENDER_PROGRAM, {"--bank", "sinwave", "--midi", midi, "-o", wav},
                                {"ZELVO_HOME=" + (dir / "home")});
  ASSERT_GT(render.pid, 0);
  // A guard against the square's minutes, not a pace: a few seconds of
  // work once the map costs its length.
  const std::string said = testsupport::readLine(render.out, 20);
  const bool done = said.rfind("zelvo-render: wrote ", 0) == 0;
  const int status = testsupport::finishProgram(render, !done);
  ASSERT_TRUE(done) << "no render within 20 s (said \"" << said << "\")";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  const std::vector<float> sound = monoOf(wav);
  ASSERT_FALSE(sound.empty());
  for (size_t n = 0; n < expected.size(); ++n) {
    const auto from = static_cast<size_t>(std::max(0.0, expected[n] - 0.5) * kRate);
    size_t onset = from;
    while (onset < sound.size() && std::fabs(sound[onset]) < 1e-3f) ++onset;
    // Within the sampler's 64-frame block, and the rise of the first wave.
    EXPECT_NEAR(onset / kRate, expected[n], 0.003) << "note " << n;
  }
}

}  // namespace
