#include "ZelvoRenderProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <tuple>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "audio/ExtAudioFile.h"
#include "foundation/Bundle.h"
#include "foundation/Home.h"
#include "foundation/PropertyList.h"
#include "midi/MusicSequence.h"
#include "support/Tones.h"
#include "testsupport/FileSizeLimit.h"
#include "testsupport/LogCapture.h"
#include "testsupport/MemoryLimit.h"
#include "support/ProgramSupport.h"
#include "testsupport/Reproducers.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/ScopedPaths.h"
#include "testsupport/SharedObjectLists.h"
#include "testsupport/ShellSignals.h"
#include "testsupport/SpawnedProgram.h"
#include "testsupport/TempDir.h"

namespace {

namespace fs = std::filesystem;

// The left channel of a 16-bit PCM WAV file, as floats.
std::vector<float> leftChannel(const std::string& bytes) {
  std::vector<float> out;
  const size_t fmt = bytes.find("fmt ");
  const size_t data = bytes.find("data");
  if (fmt == std::string::npos || data == std::string::npos) return out;
  uint16_t channels = 0, bits = 0;
  std::memcpy(&channels, bytes.data() + fmt + 10, 2);
  std::memcpy(&bits, bytes.data() + fmt + 22, 2);
  if (bits != 16 || channels == 0) return out;
  for (size_t at = data + 8; at + 2 * channels <= bytes.size(); at += 2 * channels) {
    int16_t v;
    std::memcpy(&v, bytes.data() + at, 2);
    out.push_back(v / 32768.0f);
  }
  return out;
}

TEST(ZelvoRenderProgramTest, SineNotesFollowTheConcertPitch) {
  testsupport::TempDir dir;
  for (double a4 : {440.0, 415.3, 446.0}) {
    std::ostringstream out, err;
    const std::string file = dir / "a.wav";
    ASSERT_EQ(runZelvoRender({"--bank", "sinwave", "--notes", "69,57", "--a4", std::to_string(a4), "--seconds", "1", "-o", file},
                             out, err),
              0)
        << err.str();
    const std::vector<float> s = leftChannel(testsupport::readFile(file));
    ASSERT_GT(s.size(), 88200u);
    EXPECT_NEAR(tones::centsBetween(tones::detectedFrequency(s, 11025, 33075), a4), 0.0, 1.0) << a4;
    EXPECT_NEAR(tones::centsBetween(tones::detectedFrequency(s, 55125, 77175), a4 / 2), 0.0, 1.0) << a4;
  }
}

TEST(ZelvoRenderProgramTest, AChartsAccompanimentIsRenderedAndItsSequenceKept) {
  testsupport::TempDir dir, home;
  testsupport::ScopedHome inHome(home.path());
  std::ostringstream out, err;
  const std::string file = dir / "song.wav";
  const std::string chart = plat::Bundle::mainBundle().pathForResource("demo-waltz", "plist");
  ASSERT_FALSE(chart.empty());
  testsupport::LogCapture log;
  ASSERT_EQ(runZelvoRender({"--chart", chart, "-o", file}, out, err), 0) << err.str();
  EXPECT_NE(out.str().find("test.mid"), std::string::npos) << out.str();
  // The engine's and the sound engine's routine steps stay out of the way.
  EXPECT_EQ(err.str(), "");
  EXPECT_TRUE(log.lines().empty()) << log.lines().front();
  // The last bass note ends 23.9 beats in at 120 bpm, then the release tail;
  // the drums start at once.
  const std::vector<float> s = leftChannel(testsupport::readFile(file));
  EXPECT_NEAR(static_cast<double>(s.size()) / 44100.0, 12.95, 0.02);
  float first = 0;
  for (size_t i = 0; i < 2205 && i < s.size(); ++i) first = std::max(first, std::fabs(s[i]));
  EXPECT_GT(first, 0.01f);
  const std::string smf = testsupport::readFile(home / "Documents/test.mid");
  OSStatus status = noErr;
  const auto sequence = plat::MusicSequence::fromSMF(std::vector<uint8_t>(smf.begin(), smf.end()), false, &status);
  ASSERT_NE(sequence, nullptr);
  EXPECT_EQ(sequence->trackCount(), 3u);  // an empty track, the drums, the bass
}

TEST(ZelvoRenderProgramTest, MistakesAreSaid) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* said;
  };
  const Case cases[] = {
      {{"--notes", "60"}, 2, "usage"},
      {{"--notes", "60,x", "-o", "a.wav"}, 2, "MIDI numbers"},
      {{"--notes", "128", "-o", "a.wav"}, 2, "MIDI numbers"},
      {{"--notes", "60", "--a4", "900", "-o", "a.wav"}, 2, "300 to 600"},
      {{"--notes", "60", "--midi", "x.mid", "-o", "a.wav"}, 2, "usage"},
      {{"--notes", "60", "--bank"}, 2, "needs a value"},
      // A bank is one of the bundle's, spelt as it is; the line names them.
      {{"--bank", "NoSuchBank", "--notes", "60", "-o", "a.wav"}, 2, "zelvo-render: --bank takes one of Drum, "},
      {{"--bank", "piano3", "--notes", "60", "-o", "a.wav"}, 2, " Piano3, sinwave; not \"piano3\"\n"},
      {{"--midi", "/nonexistent.mid", "-o", "a.wav"}, 1, "cannot read /nonexistent.mid: No such file or directory"},
      {{"--chart", "/nonexistent.plist", "-o", "a.wav"}, 1, "cannot read the chart"},
      {{"--chart", "c.plist", "--notes", "60", "-o", "a.wav"}, 2, "usage"},
  };
  for (const Case& c : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(runZelvoRender(c.args, out, err), c.status) << c.said;
    EXPECT_NE(err.str().find(c.said), std::string::npos) << err.str();
  }
}

// One line per failure, saying what failed and why, and nothing from the
// libraries below.
TEST(ZelvoRenderProgramTest, FailuresAreSaidOnceWithTheirReason) {
  testsupport::TempDir dir;
  const std::string text = dir / "notes.mid";
  std::ofstream(text) << "not music";
  const std::string folder = dir / "folder.wav";
  fs::create_directory(folder);
  // One byte past the 8 MB an input may have (sparse, so quick to make).
  const std::string large = dir / "large.mid";
  std::ofstream(large).close();
  fs::resize_file(large, (uintmax_t{8} << 20) + 1);
  // A system-exclusive event claiming more bytes than its track holds,
  // then two notes: skipping it would render silence.
  const std::string sysex = dir / "sysex.mid";
  {
    const unsigned char track[] = {0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x90, 0x3C, 0x64,
                                   0x60, 0x80, 0x3C, 0x40, 0x00, 0x90, 0x40, 0x64, 0x60, 0x80, 0x40, 0x40};
    std::string bytes("MThd\0\0\0\6\0\0\0\1\0\x60MTrk\0\0\0", 21);
    bytes += char(sizeof track);
    bytes.append(reinterpret_cast<const char*>(track), sizeof track);
    std::ofstream(sysex, std::ios::binary) << bytes;
  }
  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  const Case cases[] = {
      {{"--midi", sysex, "-o", dir / "a.wav"}, "zelvo-render: " + sysex + " is not a Standard MIDI File\n"},
      {{"--notes", "60", "-o", dir / "no/a.wav"},
       "zelvo-render: cannot write " + dir / "no/a.wav" + ": No such file or directory\n"},
      {{"--notes", "60", "-o", folder}, "zelvo-render: cannot write " + folder + ": it is a folder, not a regular file\n"},
      {{"--midi", dir / "absent.mid", "-o", dir / "a.wav"},
       "zelvo-render: cannot read " + dir / "absent.mid" + ": No such file or directory\n"},
      {{"--midi", text, "-o", dir / "a.wav"}, "zelvo-render: " + text + " is not a Standard MIDI File\n"},
      // Inputs without end or past the limit are refused unread.
      {{"--midi", "/dev/zero", "-o", dir / "a.wav"}, "zelvo-render: cannot read /dev/zero: not a regular file\n"},
      {{"--chart", "/dev/zero", "-o", dir / "a.wav"},
       "zelvo-render: cannot read the chart /dev/zero: not a regular file\n"},
      {{"--midi", large, "-o", dir / "a.wav"}, "zelvo-render: cannot read " + large + ": larger than 8 MB\n"},
      {{"--chart", large, "-o", dir / "a.wav"}, "zelvo-render: cannot read the chart " + large + ": larger than 8 MB\n"},
  };
  for (const Case& c : cases) {
    testsupport::LogCapture log;
    std::ostringstream out, err;
    EXPECT_EQ(runZelvoRender(c.args, out, err), 1) << c.said;
    EXPECT_EQ(err.str(), c.said);
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
  }
}

// A Standard MIDI File built from its parts: the header's format and track
// count, then the chunks as given, whatever the count says.
std::string midiFile(uint16_t format, uint16_t trackCount, const std::vector<std::string>& trackBodies) {
  const auto be = [](uint32_t v, int n) {
    std::string bytes;
    for (int i = n - 1; i >= 0; --i) bytes += char((v >> (8 * i)) & 0xFF);
    return bytes;
  };
  std::string bytes = "MThd" + be(6, 4) + be(format, 2) + be(trackCount, 2) + be(96, 2);
  for (const std::string& body : trackBodies) bytes += "MTrk" + be(uint32_t(body.size()), 4) + body;
  return bytes;
}

// A MIDI file whose counted tracks hold no note has nothing to play: it is
// refused in one line naming it, status 1, and no output is made. A count
// that leaves out a chunk still renders the counted ones.
TEST(ZelvoRenderProgramTest, AMIDIFileWithNothingToPlayIsRefused) {
  testsupport::TempDir dir;
  const std::string end("\x00\xFF\x2F\x00", 4);
  // Two notes, a beat each.
  const std::string notes = std::string("\x00\x90\x3C\x64\x60\x80\x3C\x40\x00\x90\x40\x64\x60\x80\x40\x40", 16) + end;
  // A tempo (a beat a second) and a program change: events, but no note.
  const std::string tempo = std::string("\x00\xFF\x51\x03\x0F\x42\x40", 7) + end;
  const std::string programChange = std::string("\x00\xC0\x05", 3) + end;
  struct Case {
    const char* name;
    std::string bytes;
    bool renders;
  };
  const Case cases[] = {
      {"no tracks", midiFile(0, 0, {}), false},
      // A real two-track file whose count was damaged to 0.
      {"count of 0 over two tracks", midiFile(1, 0, {tempo, notes}), false},
      {"the counted track holds no note, the next one does", midiFile(0, 1, {programChange, notes}), false},
      {"tracks without a note", midiFile(1, 3, {tempo, programChange, end}), false},
      {"a chunk past the count", midiFile(1, 2, {tempo, notes, programChange}), true},
      {"a damaged chunk past the count", midiFile(0, 1, {notes, "not music"}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string midi = dir / "song.mid", wav = dir / "song.wav";
    std::ofstream(midi, std::ios::binary) << c.bytes;
    fs::remove(wav);
    std::ostringstream out, err;
    const int status = runZelvoRender({"--bank", "sinwave", "--midi", midi, "-o", wav}, out, err);
    if (c.renders) {
      EXPECT_EQ(status, 0) << err.str();
      EXPECT_GT(leftChannel(testsupport::readFile(wav)).size(), 44100u);
      continue;
    }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err.str(), "zelvo-render: the MIDI file " + midi + " has nothing to play\n");
    EXPECT_EQ(out.str(), "");
    EXPECT_FALSE(fs::exists(wav));
  }
}

// An output that is the render's input, or one of the bundle's files (a
// bank's sample), by whatever name or link, is refused before anything is
// made: one line, status 2, the file as it was.
TEST(ZelvoRenderProgramTest, AnOutputThatIsAnInputIsRefusedAndTheInputKept) {
  testsupport::TempDir dir;
  // A MIDI file is read by its content, whatever its name says.
  const std::string song = dir / "song.wav", chart = dir / "chart.plist";
  fs::copy_file(std::string(ZELVO_RESOURCES_DIR) + "/accompaniment/chords.mid", song);
  fs::copy_file(std::string(ZELVO_RESOURCES_DIR) + "/accompaniment/demo-waltz.plist", chart);
  fs::create_symlink(song, dir / "link.wav");
  fs::create_hard_link(song, dir / "hard.flac");
  fs::create_symlink(chart, dir / "chart.wav");
  // The bank played, in a bundle of its own in case a sample were written over.
  testsupport::TempDir bundle;
  fs::create_directories(bundle / "soundbanks");
  fs::copy(std::string(ZELVO_RESOURCES_DIR) + "/soundbanks/sinwave.aupreset", bundle / "soundbanks/sinwave.aupreset");
  fs::copy(std::string(ZELVO_RESOURCES_DIR) + "/soundbanks/sinwave", bundle / "soundbanks/sinwave", fs::copy_options::recursive);
  const std::string sample = bundle / "soundbanks/sinwave/A4.flac";
  struct Case {
    std::vector<std::string> args;
    std::string kept;
    bool ownBundle;
  };
  const Case cases[] = {
      {{"--midi", song, "-o", song}, song, false},
      {{"--midi", song, "-o", dir / "./song.wav"}, song, false},
      {{"--midi", song, "-o", dir / "link.wav"}, song, false},
      {{"--midi", dir / "link.wav", "-o", song}, song, false},
      {{"--midi", song, "-o", dir / "hard.flac"}, song, false},
      {{"--chart", chart, "-o", dir / "chart.wav"}, chart, false},
      {{"--bank", "sinwave", "--notes", "69", "--seconds", "0.2", "-o", sample}, sample, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::optional<testsupport::ScopedMainBundle> inBundle;
    if (c.ownBundle) inBundle.emplace(bundle.path());
    const std::string before = testsupport::readFile(c.kept);
    std::ostringstream out, err;
    EXPECT_EQ(runZelvoRender(c.args, out, err), 2);
    const std::string said = err.str();
    EXPECT_TRUE(said.starts_with("zelvo-render: -o ")) << said;
    EXPECT_NE(said.find(" would write over "), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(testsupport::readFile(c.kept) == before) << "changed: " << c.kept;
  }
}

// The output is the format its name says, or nothing: a name the writer
// has no format for is a mistake, said before anything is rendered.
TEST(ZelvoRenderProgramTest, TheOutputIsWrittenInTheFormatItsNameSays) {
  testsupport::TempDir dir;
  for (const char* name : {"out.mp3", "out.xyz", "out", "out.wav.txt"}) {
    SCOPED_TRACE(name);
    const std::string file = dir / name;
    testsupport::LogCapture log;
    std::ostringstream out, err;
    EXPECT_EQ(runZelvoRender({"--bank", "sinwave", "--notes", "69", "-o", file}, out, err), 2);
    EXPECT_EQ(err.str(),
              "zelvo-render: -o takes a .wav, .aif, .aiff, .caf, .flac or .m4a file name, not \"" + file + "\"\n");
    EXPECT_EQ(out.str(), "");
    EXPECT_FALSE(fs::exists(file));
  }
  const struct {
    const char* name;
    AudioFileTypeID type;
    AudioFormatID format;
  } written[] = {{"out.m4a", kAudioFileM4AType, kAudioFormatMPEG4AAC},
                 {"out.AIFF", kAudioFileAIFFType, kAudioFormatLinearPCM},
                 {"out.flac", kAudioFileFLACType, kAudioFormatFLAC}};
  for (const auto& w : written) {
    SCOPED_TRACE(w.name);
    const std::string file = dir / w.name;
    std::ostringstream out, err;
    ASSERT_EQ(runZelvoRender({"--bank", "sinwave", "--notes", "69", "--seconds", "0.5", "-o", file}, out, err), 0)
        << err.str();
    std::unique_ptr<plat::ExtAudioFile> read;
    ASSERT_EQ(plat::ExtAudioFile::open(file, read), noErr);
    EXPECT_EQ(read->fileType(), w.type);
    EXPECT_EQ(read->fileDataFormat().mFormatID, w.format);
  }
}

// The seconds of audio a file holds, read back as a player reads it; -1
// when it cannot be read.
double secondsIn(const std::string& path) {
  std::unique_ptr<plat::ExtAudioFile> file;
  if (plat::ExtAudioFile::open(path, file) != noErr) return -1;
  uint64_t frames = 0;
  const OSStatus status = file->readChunks(UINT64_MAX, 4096, [&](const AudioBufferList&, UInt32 n) {
    frames += n;
    return true;
  });
  return status == noErr ? double(frames) / file->fileDataFormat().mSampleRate : -1;
}

// A render that runs out of room says so in one line with the system's
// reason, and what reached the disk plays; an AAC file is kept in whole
// fragments, and one that got none is removed, as its line says.
TEST(ZelvoRenderProgramTest, ARenderThatRunsOutOfRoomSaysWhyAndKeepsWhatWasWritten) {
  testsupport::TempDir dir;
  struct Case {
    const char* name;
    rlim_t limit;
    double kept;  // seconds at least; 0: none, the file removed
  };
  const Case cases[] = {{"out.wav", 100 * 1024, 0.5}, {"out.m4a", 100 * 1024, 2.0}, {"tiny.m4a", 1024, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir / c.name;
    std::ostringstream out, err;
    int status = 0;
    {
      testsupport::FileSizeLimit limit(c.limit);
      status = runZelvoRender({"--notes", "60,62,64,65,67", "--seconds", "2", "-o", file}, out, err);
    }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out.str(), "");
    const std::string removed = c.kept > 0 ? "" : "; it held no playable audio yet and was removed";
    EXPECT_EQ(err.str(), "zelvo-render: Couldn't write the audio to \"" + file + "\": File too large" + removed + "\n");
    if (c.kept == 0) {
      EXPECT_FALSE(fs::exists(file));
      continue;
    }
    EXPECT_LE(fs::file_size(file), c.limit);
    const double seconds = secondsIn(file);
    EXPECT_GE(seconds, c.kept);
    EXPECT_LT(seconds, 10);
  }
}

TEST(ZelvoRenderProgramTest, ARenderLongerThanAnHourIsRefusedBeforeAnythingIsWritten) {
  testsupport::TempDir dir;
  struct Case {
    double beat;  // of the one note, at a beat a second
    int status;
  };
  // 200,000 beats would be 55.6 hours, past what a WAV file can hold.
  const Case cases[] = {{200000, 1}, {3600, 1}, {1, 0}};
  for (const Case& c : cases) {
    plat::MusicSequence sequence;
    sequence.tempoTrack().newExtendedTempoEvent(0, 60.0);
    sequence.newTrack()->newMIDINoteEvent(c.beat, {0, 60, 100, 0, 0.5f});
    const std::vector<uint8_t> smf = sequence.toSMF();
    const std::string midi = dir / "late.mid", wav = dir / "late.wav";
    std::ofstream(midi, std::ios::binary).write(reinterpret_cast<const char*>(smf.data()), std::streamsize(smf.size()));
    fs::remove(wav);
    std::ostringstream out, err;
    EXPECT_EQ(runZelvoRender({"--bank", "sinwave", "--midi", midi, "-o", wav}, out, err), c.status) << c.beat;
    if (c.status == 0) {
      EXPECT_TRUE(fs::exists(wav));
      continue;
    }
    EXPECT_NE(err.str().find("hours; a render lasts at most an hour"), std::string::npos) << err.str();
    EXPECT_FALSE(fs::exists(wav)) << c.beat;
  }
}

// A chart of a few hundred bytes may describe years of accompaniment, built
// one beat at a time before the render's length is known: refused on reading.
TEST(ZelvoRenderProgramTest, AChartOfHostileLengthsEndsAtOnceNamingTheField) {
  testsupport::TempDir dir, home;
  testsupport::ScopedHome inHome(home.path());
  const std::string reproducers = std::string(ZELVO_RESOURCES_DIR) + "/../fuzz/reproducers/chord_chart/";
  const auto written = [&](const std::string& name, plat::Value::Dictionary placement,
                           plat::Value::Dictionary extra = {}, size_t tracks = 1) {
    plat::Value::Dictionary p{{"pattern", "drumset"}, {"len", 32}, {"plen", 4}};
    for (auto& [k, v] : placement) p[k] = v;
    plat::Value::Dictionary chart{
        {"tracks", plat::Value(plat::Value::Array(tracks, plat::Value(plat::Value::Dictionary{{"id", "d"}})))},
        {"patterns", plat::Value(plat::Value::Dictionary{{"d", plat::Value(plat::Value::Array{plat::Value(p)})}})}};
    for (auto& [k, v] : extra) chart[k] = v;
    const std::string path = dir / name;
    EXPECT_TRUE(plat::writePropertyList(path, plat::Value(chart)));
    return path;
  };
  // The reproducer with another "len".
  const std::string loop = testsupport::readFile(reproducers + "chart-len-loop.plist");
  const auto withLen = [&](const std::string& name, const std::string& len) {
    std::string text = loop;
    const size_t at = text.find("<real>1e15</real>");
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) text.replace(at, 17, len);
    std::ofstream(dir / name) << text;
    return dir / name;
  };
  struct Case {
    std::string chart;
    std::string said;  // after the path
  };
  const Case cases[] = {
      {reproducers + "chart-len-loop.plist", "\"len\" of placement 1 of track \"d\" is 1e+15 beats from beat 0: "},
      {reproducers + "chart-len-spin.plist", "\"len\" of placement 1 of track \"d\" is 1e+15 beats from beat 0: "},
      {withLen("minus.plist", "<integer>-1</integer>"), "\"len\" of placement 1 of track \"d\" is -1; "},
      {withLen("zero.plist", "<real>0</real>"), "\"len\" of placement 1 of track \"d\" is 0; "},
      {withLen("nan.plist", "<real>nan</real>"), "\"len\" of placement 1 of track \"d\" is nan; "},
      {withLen("inf.plist", "<real>inf</real>"), "\"len\" of placement 1 of track \"d\" is inf; "},
      {withLen("int64.plist", "<integer>9223372036854775807</integer>"),
       "\"len\" of placement 1 of track \"d\" is 9.22337e+18 beats from beat 0: "},
      {written("slow.plist", {}, {{"tempo", 1e-9}}), "\"len\" of placement 1 of track \"d\" is 32 beats from beat 0: "},
      {written("many.plist", {{"len", 7200}}, {}, 5),
       "\"len\" of placement 1 of track \"d\" brings the pattern beats to copy past "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chart);
    const std::string wav = dir / "song.wav";
    testsupport::LogCapture log;
    std::ostringstream out, err;
    EXPECT_EQ(runZelvoRender({"--chart", c.chart, "-o", wav}, out, err), 1);
    const std::string line = err.str();
    EXPECT_EQ(line.rfind("zelvo-render: cannot read the chart " + c.chart + ": " + c.said, 0), 0u) << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    EXPECT_EQ(line.back(), '\n');
    EXPECT_FALSE(fs::exists(wav));
    EXPECT_FALSE(fs::exists(home / "Documents/test.mid"));
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
  }
}

// The zelvo-render program started as a shell starts it, with `args`, its
// home in `dir`, its standard error to dir/stderr, held to `megabytes` of
// memory (testsupport::MemoryLimit; 0 for no limit), and `ignoring` that
// signal (0 for none) as `nohup` or a script's background job leaves it:
// its process id, -1 when it could not be started.
pid_t startRender(const std::vector<std::string>& args, const testsupport::TempDir& dir, size_t megabytes = 0,
                  int ignoring = 0) {
  const std::string errPath = dir / "stderr";
  std::vector<std::string> words = {"zelvo-render"};
  if (ignoring != 0)
    words = {"/bin/sh", "-c", "trap '' " + std::to_string(ignoring) + "; exec \"$0\" \"$@\"", ZELVO_RENDER_PROGRAM};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  testsupport::setShellSignals(attributes);
  pid_t child = -1;
  {
    const testsupport::ScopedEnvironment home("ZELVO_HOME", dir / "home");
    std::optional<testsupport::MemoryLimit> held;
    if (megabytes) held.emplace(megabytes);
    const char* const program = ignoring != 0 ? "/bin/sh" : ZELVO_RENDER_PROGRAM;
    if (posix_spawn(&child, program, &actions, &attributes, argv.data(), environ) != 0) child = -1;
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

// The wait status of `child` once it ended within `seconds`; a child that
// did not is killed, and nullopt answered.
std::optional<int> endedWithin(pid_t child, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int status = 0;
  while (waitpid(child, &status, WNOHANG) != child) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status;
}

// Whether `path` grew to `bytes` within a minute.
bool grewTo(const std::string& path, uintmax_t bytes) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const auto size = [&] {
    std::error_code error;
    const uintmax_t held = fs::file_size(path, error);
    return error ? 0 : held;
  };
  while (size() < bytes && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return size() >= bytes;
}

// The zelvo-render program run with `args` as startRender starts it, held
// to `megabytes` of memory: its exit status (-1 when a signal ended it)
// and what it wrote to standard error.
std::pair<int, std::string> renderWithin(const std::vector<std::string>& args, const testsupport::TempDir& dir,
                                         size_t megabytes) {
  const pid_t child = startRender(args, dir, megabytes);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return {-1, ""};
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, testsupport::readFile(dir / "stderr")};
}

// A chart of 1 KB to 8 MB whose shared objects would expand to gigabytes
// is refused with the reader's reason, within 1 GB of memory.
TEST(ZelvoRenderProgramTest, ASharedObjectChartIsRefusedWithinAMemoryLimit) {
  testsupport::TempDir dir;
  const std::string chart = dir / "chart.plist";
  for (const auto& [depth, pad] : std::vector<std::pair<int, size_t>>{{20, 1000}, {23, 1'100'000}, {25, 8'000'000}}) {
    SCOPED_TRACE(depth);
    testsupport::writeFile(chart, testsupport::sharedArraysList(depth, pad));
    const auto [status, err] = renderWithin({"--chart", chart, "-o", dir / "song.wav"}, dir, 1024);
    EXPECT_EQ(status, 1) << err;
    EXPECT_EQ(err, "zelvo-render: cannot read the chart " + chart +
                       ": shared objects expand past 262144 copied nodes or 8 MB of copied text and data\n");
  }
}

TEST(ZelvoRenderProgramTest, HelpSaysTheOptionsAndTheLimit) {
  for (const char* asked : {"--help", "-h"}) {
    std::ostringstream out, err;
    EXPECT_EQ(runZelvoRender({asked}, out, err), 0);
    EXPECT_EQ(out.str().rfind("usage: zelvo-render", 0), 0u) << out.str();
    EXPECT_NE(out.str().find("--verbose"), std::string::npos);
    EXPECT_NE(out.str().find("longer than an hour"), std::string::npos);
    EXPECT_NE(out.str().find("(.m4a)"), std::string::npos);
    EXPECT_NE(out.str().find("at most 8 MB"), std::string::npos);
    EXPECT_EQ(err.str(), "");
  }
}

}  // namespace

namespace {

// The demo chart's guitar sounds the notes as written; the chord player's
// banks are pitched an octave away for the octave it moves chords by.
TEST(ZelvoRenderProgramTest, TheBanksSoundTheirNotesWhereTheyArePitched) {
  const plat::Value chart =
      plat::readPropertyList(plat::Bundle::mainBundle().pathForResource("demo-rock", "plist"));
  std::string chartGuitar;
  for (const plat::Value& track : chart["tracks"].arrayValue()) {
    if (track["id"] == plat::Value("guitar")) chartGuitar = track["soundbank"].stringValue();
  }
  ASSERT_FALSE(chartGuitar.empty());
  struct Case {
    std::string bank;
    int shift;  // semitones from the written note
  };
  const Case cases[] = {{chartGuitar, 0}, {"KOVGuitarMinimal", -12}, {"KOVUkuleleMinimal", 12}};
  testsupport::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bank);
    std::ostringstream out, err;
    const std::string file = dir / "bank.wav";
    ASSERT_EQ(runZelvoRender({"--bank", c.bank, "--notes", "52,64", "--seconds", "1", "-o", file}, out, err), 0)
        << err.str();
    const std::vector<float> s = leftChannel(testsupport::readFile(file));
    ASSERT_GT(s.size(), 88200u);
    for (const auto& [note, from] : {std::pair{52, size_t{4410}}, std::pair{64, size_t{44100 + 4410}}}) {
      const double hz = 440.0 * std::exp2((note + c.shift - 69) / 12.0);
      EXPECT_NEAR(tones::centsBetween(tones::detectedFrequency(s, from, from + 16384), hz), 0.0, 5.0) << note;
    }
  }
}

// `zelvo-render … | head -1` once head is gone: the file is rendered, and
// the line saying so has nowhere to go; one line and status 1, not death
// by SIGPIPE.
TEST(ZelvoRenderProgramTest, AClosedOutputEndsTheRunWithOneLine) {
  testsupport::TempDir dir;
  const std::string file = dir / "a.wav";
  EXPECT_TRUE(testsupport::endedWithOneLineForTheClosedOutput(
      testsupport::runWithClosedOutput(ZELVO_RENDER_PROGRAM,
                                       {"--bank", "sinwave", "--notes", "69", "--seconds", "0.1", "-o", file},
                                       {"ZELVO_HOME=" + (dir / "home")}),
      "zelvo-render"));
  EXPECT_GT(leftChannel(testsupport::readFile(file)).size(), 4410u);
}

}  // namespace

namespace {

// The demo chart of a guitar, a bass and drums, as written, for changing.
plat::Value::Dictionary demoChart() {
  return plat::readPropertyList(plat::Bundle::mainBundle().pathForResource("demo-rock", "plist")).dictionaryValue();
}

// A render of `chart` refused before anything is written: status 1, one
// line on standard error that starts with `said`, no output, no abort.
void expectChartRefused(const std::string& chart, const std::string& said) {
  testsupport::TempDir dir, home;
  testsupport::ScopedHome inHome(home.path());
  const std::string wav = dir / "song.wav";
  std::ostringstream out, err;
  EXPECT_EQ(runZelvoRender({"--chart", chart, "-o", wav}, out, err), 1);
  const std::string line = err.str();
  EXPECT_EQ(line.rfind("zelvo-render: " + said, 0), 0u) << line;
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
  EXPECT_EQ(out.str(), "");
  EXPECT_FALSE(fs::exists(wav));
}

// A pattern is named by a file name of the bundle: a name that would lead
// elsewhere (cut by a NUL, through a '/') or to a folder is the chart's
// error, never an abort on reading a folder.
TEST(ZelvoRenderProgramTest, AChartsPatternNameThatLeadsElsewhereIsRefused) {
  testsupport::TempDir bundle, dir;
  fs::create_directories(bundle / "folder.mid");
  fs::copy(std::string(ZELVO_RESOURCES_DIR) + "/soundbanks", bundle / "soundbanks", fs::copy_options::recursive);
  testsupport::ScopedMainBundle inBundle(bundle.path());
  const auto chart = [&](const std::string& name, const std::string& pattern) {
    const plat::Value::Dictionary placement{{"pattern", pattern}, {"start", 0}, {"len", 4}, {"plen", 4}};
    const plat::Value::Dictionary data{
        {"tracks", plat::Value::Array{plat::Value::Dictionary{{"id", "d"}, {"method", "-"}, {"soundbank", "Drum"}}}},
        {"patterns", plat::Value::Dictionary{{"d", plat::Value::Array{placement}}}}};
    const std::string path = dir / name;
    EXPECT_TRUE(plat::writePropertyList(path, plat::Value(data)));
    return path;
  };
  const std::string nul = testsupport::reproducer("chord_chart", "chart-nul-pattern.plist");
  struct Case {
    std::string chart;
    std::string said;
  };
  const Case cases[] = {
      {nul, "cannot read the chart " + nul + ": \"pattern\" of placement 1 of track \"d\" holds a NUL byte; "},
      {chart("up.plist", ".."), "cannot read the chart " + dir / "up.plist" + ": \"pattern\" of placement 1 of track \"d\" is \"..\"; "},
      {chart("slash.plist", "/etc/passwd"), "cannot read the chart " + dir / "slash.plist" + ": \"pattern\" of placement 1 of track \"d\" holds a '/'; "},
      {chart("folder.plist", "folder"), "cannot play the chart " + dir / "folder.plist" + ": track \"d\": cannot read the pattern file " +
                                            bundle / "folder.mid" + ": not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chart);
    expectChartRefused(c.chart, c.said);
  }
}

// What a chart asks for is bounded when it is read, and a track whose
// bank does not load is said, naming the track and the bank, before
// anything is written.
TEST(ZelvoRenderProgramTest, AChartOfTooMuchOrOfBanksThatDoNotLoadIsRefusedAtOnce) {
  testsupport::TempDir dir;
  const auto written = [&](const std::string& name, const plat::Value::Dictionary& data) {
    const std::string path = dir / name;
    EXPECT_TRUE(plat::writePropertyList(path, plat::Value(data)));
    return path;
  };
  const auto tracksOf = [](size_t n, const std::function<std::string(size_t)>& bank) {
    plat::Value::Array tracks;
    for (size_t i = 0; i < n; ++i)
      tracks.push_back(plat::Value::Dictionary{{"id", "t" + std::to_string(i)}, {"soundbank", bank(i)}});
    return plat::Value(tracks);
  };
  plat::Value::Dictionary many = demoChart(), sixtyFive = demoChart(), lower = demoChart(), chord = demoChart();
  many["tracks"] = tracksOf(2000, [](size_t i) { return "nosuch" + std::to_string(i); });
  sixtyFive["tracks"] = tracksOf(65, [](size_t) { return "KOVBass"; });
  plat::Value::Array tracks = lower["tracks"].arrayValue();
  for (plat::Value& track : tracks) {
    plat::Value::Dictionary t = track.dictionaryValue();
    std::string bank = t["soundbank"].stringValue();
    std::transform(bank.begin(), bank.end(), bank.begin(), [](unsigned char c) { return std::tolower(c); });
    t["soundbank"] = bank;
    track = plat::Value(t);
  }
  lower["tracks"] = plat::Value(tracks);
  chord["chords"] = plat::Value::Dictionary{{"0", std::string(100'000, '#')}};
  const std::string firstTrack = lower["tracks"].arrayValue().front()["id"].stringValue();
  const std::string firstBank = lower["tracks"].arrayValue().front()["soundbank"].stringValue();
  struct Case {
    std::string chart;
    std::string said;
  };
  const Case cases[] = {
      {written("many.plist", many), "cannot read the chart " + dir / "many.plist" + ": \"tracks\" has 2000 tracks; a chart has at most 64\n"},
      {written("65.plist", sixtyFive), "cannot read the chart " + dir / "65.plist" + ": \"tracks\" has 65 tracks; "},
      {written("lower.plist", lower), "cannot play the chart " + dir / "lower.plist" + ": track \"" + firstTrack +
                                          "\": the sound bank \"" + firstBank + "\" is not one of the bundle's\n"},
      {written("chord.plist", chord), "cannot read the chart " + dir / "chord.plist" +
                                          ": the chord at beat \"0\" is 100000 bytes long; a chord name has at most 32 bytes\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chart);
    expectChartRefused(c.chart, c.said);
  }
}

// Every note of an accompaniment asks for its chord: an unknown one is
// logged once, not once a note.
TEST(ZelvoRenderProgramTest, AnUnknownChordIsLoggedOnce) {
  testsupport::TempDir dir, home;
  testsupport::ScopedHome inHome(home.path());
  plat::Value::Dictionary chart = demoChart();
  chart["chords"] = plat::Value::Dictionary{{"0", "Xq7"}};
  const std::string path = dir / "chart.plist";
  ASSERT_TRUE(plat::writePropertyList(path, plat::Value(chart)));
  testsupport::LogCapture log("Cannot find Chord: Xq7");
  std::ostringstream out, err;
  ASSERT_EQ(runZelvoRender({"-v", "--chart", path, "-o", dir / "song.wav"}, out, err), 0) << err.str();
  EXPECT_EQ(log.lines().size(), 1u);
}

// A render in which nothing asked for falls in a zone of its bank would be
// silence said as written: refused, nothing written. A render with some
// notes outside still renders.
TEST(ZelvoRenderProgramTest, ARenderOfNotesNoZoneCoversIsRefused) {
  testsupport::TempDir dir;
  plat::MusicSequence sequence;
  sequence.tempoTrack().newExtendedTempoEvent(0, 60.0);
  sequence.newTrack()->newMIDINoteEvent(0, {0, 127, 100, 0, 0.5f});
  const std::vector<uint8_t> smf = sequence.toSMF();
  const std::string midi = dir / "high.mid";
  std::ofstream(midi, std::ios::binary).write(reinterpret_cast<const char*>(smf.data()), std::streamsize(smf.size()));
  struct Case {
    std::vector<std::string> args;
    std::string said;  // empty: rendered
  };
  const Case cases[] = {
      {{"--notes", "127,0"}, "zelvo-render: no note of --notes falls in a zone of the sound bank Piano3; nothing was written\n"},
      {{"--midi", midi}, "zelvo-render: no note of " + midi + " falls in a zone of the sound bank Piano3; nothing was written\n"},
      {{"--notes", "127,60", "--seconds", "0.3"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    const std::string wav = dir / "out.wav";
    fs::remove(wav);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", wav});
    std::ostringstream out, err;
    const int status = runZelvoRender(args, out, err);
    EXPECT_EQ(err.str(), c.said);
    if (c.said.empty()) {
      EXPECT_EQ(status, 0);
      EXPECT_TRUE(fs::exists(wav));
      continue;
    }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out.str(), "");
    EXPECT_FALSE(fs::exists(wav));
  }
}

// A render cut by Ctrl-C, a termination request or a hang-up leaves no
// output that cannot be read: it closes what it rendered, its header's
// sizes true, names it in one line, and ends as the signal does. A
// hang-up that comes again (a closing terminal sends two) asks nothing
// new: the output is kept, not removed.
TEST(ZelvoRenderProgramTest, AnInterruptedRenderLeavesItsOutputReadableAndSaysSo) {
  const std::vector<int> cases[] = {{SIGINT}, {SIGTERM}, {SIGHUP}, {SIGHUP, SIGHUP}};
  for (const std::vector<int>& signals : cases) {
    SCOPED_TRACE(::testing::PrintToString(signals));
    testsupport::TempDir dir;
    const std::string wav = dir / "long.wav";
    const pid_t child =
        startRender({"--bank", "sinwave", "--notes", "60,62,64,65,67,69,71,72", "--seconds", "60", "-o", wav}, dir);
    ASSERT_GT(child, 0);
    // Under way: a few seconds of sound on the disk.
    if (!grewTo(wav, 1'000'000)) {
      ::kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
      FAIL() << "the render's output did not grow to 1 MB within 60 s";
    }
    for (size_t i = 0; i < signals.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ::kill(child, signals[i]);
    }
    const std::optional<int> status = endedWithin(child, 30);
    ASSERT_TRUE(status) << "the interrupted render did not end within 30 s";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signals.front()) << *status;
    EXPECT_EQ(testsupport::readFile(dir / "stderr"),
              "zelvo-render: interrupted; " + wav + " holds what was rendered until then\n");
    // The header's sizes are those of what the file holds, read by any
    // reader: the sound is all that follows the header.
    const std::string bytes = testsupport::readFile(wav);
    const size_t data = bytes.find("data");
    ASSERT_NE(data, std::string::npos);
    uint32_t riffBytes = 0, dataBytes = 0;
    std::memcpy(&riffBytes, bytes.data() + 4, 4);
    std::memcpy(&dataBytes, bytes.data() + data + 4, 4);
    EXPECT_EQ(riffBytes, bytes.size() - 8);
    EXPECT_EQ(dataBytes, bytes.size() - data - 8);
    EXPECT_GT(secondsIn(wav), 5.0);
  }
}

// A request the render was started ignoring (nohup leaves hang-ups so, a
// script's background job Ctrl-C) stays ignored: sent once the render is
// under way, it changes nothing, and the render runs to its end.
TEST(ZelvoRenderProgramTest, ARequestIgnoredAtTheStartStaysIgnored) {
  for (const int signal : {SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    testsupport::TempDir dir;
    const std::string wav = dir / "long.wav";
    const pid_t child =
        startRender({"--bank", "sinwave", "--notes", "60,64,67", "--seconds", "10", "-o", wav}, dir, 0, signal);
    ASSERT_GT(child, 0);
    if (!grewTo(wav, 1'000'000)) {
      ::kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
      FAIL() << "the render's output did not grow to 1 MB within 60 s";
    }
    ::kill(child, signal);
    const std::optional<int> status = endedWithin(child, 120);
    ASSERT_TRUE(status) << "the render did not end within 120 s";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_EQ(testsupport::readFile(dir / "stderr"), "");
    EXPECT_NEAR(secondsIn(wav), 30.0, 0.05);  // the last note ends at 29 s, then the tail
  }
}

// The copy of a chart's sequence is named only when this render wrote it:
// one that cannot be written (a Documents folder without write permission)
// is said on the render's line with the reason, and the render keeps its
// output and status 0, the copy before it untouched.
TEST(ZelvoRenderProgramTest, ACopyOfTheSequenceThatCannotBeWrittenIsSaid) {
  testsupport::TempDir dir;
  const std::string home = dir / "home", copy = home + "/Documents/test.mid";
  const auto render = [&](const std::string& chart, const std::string& wav) {
    return program::runZelvoHeldToPermissions(
        {"--chart", plat::Bundle::mainBundle().pathForResource(chart, "plist"), "-o", wav}, home, dir / "out",
        dir / "err");
  };
  const program::Run first = render("demo-waltz", dir / "a.wav");
  if (first.status == program::kCannotHoldToPermissions) GTEST_SKIP() << "root may not give up its overrides here";
  ASSERT_EQ(first.status, 0) << testsupport::readFile(dir / "err");
  EXPECT_TRUE(testsupport::readFile(dir / "out").ends_with("; the sequence is in " + copy + "\n"))
      << testsupport::readFile(dir / "out");
  const std::string waltz = testsupport::readFile(copy);
  ASSERT_FALSE(waltz.empty());

  fs::permissions(home + "/Documents", fs::perms::owner_write, fs::perm_options::remove);
  const std::string wav = dir / "b.wav";
  const program::Run second = render("demo-rock", wav);
  fs::permissions(home + "/Documents", fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(second.status, 0) << testsupport::readFile(dir / "err");
  const std::string line = testsupport::readFile(dir / "out");
  EXPECT_TRUE(line.starts_with("zelvo-render: wrote " + wav + " (")) << line;
  EXPECT_TRUE(line.ends_with("; the sequence could not be written to " + copy +
                             ": cannot create a temporary file: Permission denied\n"))
      << line;
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
  EXPECT_EQ(testsupport::readFile(dir / "err"), "");
  EXPECT_NEAR(secondsIn(wav), 20.2, 0.1);
  EXPECT_EQ(testsupport::readFile(copy), waltz);
}

// A Standard MIDI File of one track, 96 ticks a beat, of `events` (a tick
// and the bytes of its message), in the order of their ticks.
std::string oneTrackMidiFile(std::vector<std::pair<uint32_t, std::string>> events) {
  std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string body;
  uint32_t at = 0;
  for (const auto& [tick, message] : events) {
    uint32_t delta = tick - at;
    std::string vlq(1, char(delta & 0x7F));
    while (delta >>= 7) vlq.insert(vlq.begin(), char(0x80 | (delta & 0x7F)));
    body += vlq + message;
    at = tick;
  }
  body += std::string("\x00\xFF\x2F\x00", 4);
  return midiFile(0, 1, {body});
}

// The line's reason for a chart whose tracks would make too many events,
// naming the track.
std::string tooManyEvents(const std::string& track) {
  return "track \"" + track +
         "\": its patterns bring the events to make past 2000000 (the notes copied and those its method makes of "
         "them, and the controllers, pitch bends and pressure beside them)\n";
}

// Events copied from the patterns are bounded over the chart, counted
// before anything is copied: a chart of a few hundred bytes over a pattern
// dense with notes, or with pitch bends beside a note, is refused at once
// naming the track, nothing written.
TEST(ZelvoRenderProgramTest, AChartCopyingTooManyPatternEventsIsRefusedAtOnce) {
  testsupport::TempDir bundle, dir;
  fs::copy(std::string(ZELVO_RESOURCES_DIR) + "/soundbanks", bundle / "soundbanks", fs::copy_options::recursive);
  std::vector<std::pair<uint32_t, std::string>> notes, bends;
  for (uint32_t i = 0; i < 20'000; ++i) {
    const char key = char(36 + (i % 3) * 2);
    notes.push_back({i % 95, std::string{'\x99', key, 100}});
    notes.push_back({i % 95 + 1, std::string{'\x89', key, 0}});
  }
  for (uint32_t i = 0; i < 60'000; ++i) bends.push_back({i % 96, std::string{'\xE9', char(i & 0x7F), 64}});
  bends.push_back({0, std::string{'\x99', 36, 100}});
  bends.push_back({1, std::string{'\x89', 36, 0}});
  testsupport::writeFile(bundle / "dense.mid", oneTrackMidiFile(notes));
  testsupport::writeFile(bundle / "bends.mid", oneTrackMidiFile(bends));
  const testsupport::ScopedEnvironment resources("ZELVO_RESOURCES", bundle.path());
  for (const auto& [pattern, beats] : {std::pair<std::string, int>{"dense", 400}, {"bends", 100}}) {
    SCOPED_TRACE(pattern);
    const plat::Value::Dictionary placement{
        {"pattern", pattern}, {"start", 0}, {"len", beats}, {"plen", 1}, {"pstart", 0}};
    const plat::Value::Array tracks{
        plat::Value::Dictionary{{"id", "d"}, {"method", "-"}, {"soundbank", "KOVDrumLite"}}};
    const plat::Value::Dictionary data{
        {"blen", beats},    {"tempo", 120},
        {"ts", "4/4"},      {"chords", plat::Value::Dictionary{{"0", "C"}}},
        {"tracks", tracks}, {"patterns", plat::Value::Dictionary{{"d", plat::Value::Array{placement}}}}};
    const std::string chart = dir / (pattern + ".plist"), wav = dir / (pattern + ".wav");
    ASSERT_TRUE(plat::writePropertyList(chart, plat::Value(data)));
    const pid_t child = startRender({"--chart", chart, "-o", wav}, dir);
    ASSERT_GT(child, 0);
    const std::optional<int> status = endedWithin(child, 30);
    ASSERT_TRUE(status) << "the render was not refused within 30 s";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
    EXPECT_EQ(testsupport::readFile(dir / "stderr"), "zelvo-render: cannot play the chart " + chart + ": " +
                                                         tooManyEvents("d"));
    EXPECT_FALSE(fs::exists(wav));
    EXPECT_FALSE(fs::exists(dir / "home/Documents/test.mid"));
  }
}

// A bundle of the test's own: the program's, with `patterns` added.
void writeBundle(const testsupport::TempDir& bundle, const std::map<std::string, std::string>& patterns) {
  fs::copy(std::string(ZELVO_RESOURCES_DIR), bundle.path(), fs::copy_options::recursive);
  for (const auto& [name, bytes] : patterns) testsupport::writeFile(bundle / (name + ".mid"), bytes);
}

// A chart at `bpm` in `chord` of the one track `id` on `bank` treated by
// `method`, its placements as given.
std::string writeOneTrackChart(const std::string& path, const std::string& id, const std::string& method,
                               const std::string& bank, const std::string& chord, double beats, double bpm,
                               const plat::Value::Array& placements) {
  const plat::Value::Dictionary data{
      {"blen", beats},
      {"tempo", bpm},
      {"ts", "4/4"},
      {"chords", plat::Value::Dictionary{{"0", chord}}},
      {"tracks", plat::Value::Array{plat::Value::Dictionary{{"id", id}, {"method", method}, {"soundbank", bank}}}},
      {"patterns", plat::Value::Dictionary{{id, placements}}}};
  EXPECT_TRUE(plat::writePropertyList(path, plat::Value(data)));
  return path;
}

// The bound counts what a track's method makes of what it copies: 400,000
// strum notes copied on a chord that is not simple make a note on each of
// the guitar's six strings and one more each, 3.2 million in all, and are
// refused at once naming the track, nothing written.
TEST(ZelvoRenderProgramTest, AChartWhoseMethodWouldMakeTooManyEventsIsRefusedAtOnce) {
  testsupport::TempDir bundle, dir;
  std::vector<std::pair<uint32_t, std::string>> strums;  // 1,000 notes 2 in the first beat
  for (uint32_t i = 0; i < 1'000; ++i) {
    strums.push_back({i % 95, std::string{'\x90', 2, 100}});
    strums.push_back({i % 95 + 1, std::string{'\x80', 2, 0}});
  }
  writeBundle(bundle, {{"strums", oneTrackMidiFile(strums)}});
  const testsupport::ScopedEnvironment resources("ZELVO_RESOURCES", bundle.path());
  const std::string chart = writeOneTrackChart(
      dir / "strums.plist", "guitar", "gen", "KOVGuitarPluck", "C7", 400, 120,
      {plat::Value::Dictionary{{"pattern", "strums"}, {"start", 0}, {"len", 400}, {"pstart", 0}, {"plen", 1}}});
  const std::string wav = dir / "strums.wav";
  const pid_t child = startRender({"--chart", chart, "-o", wav}, dir);
  ASSERT_GT(child, 0);
  const std::optional<int> status = endedWithin(child, 30);  // a guard, not a pace
  ASSERT_TRUE(status) << "the chart was not refused within 30 s";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
  EXPECT_EQ(testsupport::readFile(dir / "stderr"),
            "zelvo-render: cannot play the chart " + chart + ": " + tooManyEvents("guitar"));
  EXPECT_FALSE(fs::exists(wav));
  EXPECT_FALSE(fs::exists(dir / "home/Documents/test.mid"));
}

// Each pattern file is read once per chart, however its placements
// alternate: 100 one-beat placements taking turns on two patterns of 2 MB
// each read each file once, and copy what they name.
TEST(ZelvoRenderProgramTest, AlternatingPatternsAreEachReadOnce) {
  testsupport::TempDir bundle, dir;
  // In beat b of pattern "a" note 36 and of pattern "b" note 38, velocity
  // b + 1; texts at beat 200 make each file 2 MB (cheap to read, so that
  // the reads are counted on a loaded machine, not timed).
  const auto pattern = [](char key) {
    std::vector<std::pair<uint32_t, std::string>> events;
    for (uint32_t b = 0; b < 100; ++b) {
      events.push_back({b * 96, std::string{'\x90', key, char(b + 1)}});
      events.push_back({b * 96 + 48, std::string{'\x80', key, 0}});
    }
    for (int i = 0; i < 32; ++i)  // text events of 65,536 bytes
      events.push_back({200 * 96, std::string("\xFF\x01\x84\x80\x00", 5) + std::string(65'536, 't')});
    return oneTrackMidiFile(std::move(events));
  };
  writeBundle(bundle, {{"a", pattern(36)}, {"b", pattern(38)}});
  ASSERT_GE(fs::file_size(bundle / "a.mid"), uintmax_t{2} << 20);
  const testsupport::ScopedEnvironment resources("ZELVO_RESOURCES", bundle.path());
  plat::Value::Array placements;
  for (int j = 0; j < 100; ++j)
    placements.push_back(plat::Value::Dictionary{
        {"pattern", j % 2 ? "b" : "a"}, {"start", j}, {"len", 1}, {"pstart", j}, {"plen", 0}});
  const std::string chart =
      writeOneTrackChart(dir / "turns.plist", "drums", "-", "KOVDrumLite", "C", 100, 600, placements);
  const std::string wav = dir / "turns.wav";
  const pid_t child = startRender({"--verbose", "--chart", chart, "-o", wav}, dir);
  ASSERT_GT(child, 0);
  const std::optional<int> status = endedWithin(child, 60);  // a guard, not a pace
  ASSERT_TRUE(status) << "the render did not end within 60 s";
  const std::string said = testsupport::readFile(dir / "stderr");
  ASSERT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << said.substr(0, 2000);
  for (const char* name : {"a", "b"}) {
    const std::string line = "midiFileURL = '" + bundle / (std::string(name) + ".mid") + "'";
    size_t lines = 0;
    for (size_t at = said.find(line); at != std::string::npos; at = said.find(line, at + 1)) ++lines;
    EXPECT_EQ(lines, 1u) << name;
  }
  // The drums of each beat from its own pattern, as the render's copy holds them.
  const std::string smf = testsupport::readFile(dir / "home/Documents/test.mid");
  const auto sequence = plat::MusicSequence::fromSMF(std::vector<uint8_t>(smf.begin(), smf.end()), false, nullptr);
  ASSERT_NE(sequence, nullptr);
  ASSERT_EQ(sequence->trackCount(), 2u);
  std::vector<std::tuple<double, int, int>> notes, expected;
  for (const plat::MusicEvent& e : sequence->track(1)->events())
    if (e.type == plat::MusicEventType::MIDINoteMessage) notes.emplace_back(e.time, e.note.note, e.note.velocity);
  for (int j = 0; j < 100; ++j) expected.emplace_back(j, j % 2 ? 38 : 36, j + 1);
  EXPECT_EQ(notes, expected);
  EXPECT_NEAR(secondsIn(wav), 10.95, 0.05);  // the last note ends at 9.95 s, then the tail
}

// A chart refused once its sequence is built (a bank the bundle lacks, an
// output in a missing folder, longer than an hour, nothing to play) leaves
// the copy of the last sequence rendered as it was, byte for byte.
TEST(ZelvoRenderProgramTest, ARefusedChartLeavesTheLastCopyOfTheSequenceAsItWas) {
  testsupport::TempDir dir, home;
  testsupport::ScopedHome inHome(home.path());
  const std::string copy = home / "Documents/test.mid";
  const std::string waltz = plat::Bundle::mainBundle().pathForResource("demo-waltz", "plist");
  {
    std::ostringstream out, err;
    ASSERT_EQ(runZelvoRender({"--chart", waltz, "-o", dir / "a.wav"}, out, err), 0) << err.str();
  }
  const std::string rendered = testsupport::readFile(copy);
  ASSERT_FALSE(rendered.empty());

  const auto written = [&](const std::string& name, const plat::Value::Dictionary& data) {
    EXPECT_TRUE(plat::writePropertyList(dir / name, plat::Value(data)));
    return dir / name;
  };
  plat::Value::Dictionary badBank = demoChart(), late = demoChart(), empty = demoChart();
  plat::Value::Array tracks = badBank["tracks"].arrayValue();
  plat::Value::Dictionary guitar = tracks[1].dictionaryValue();
  guitar["soundbank"] = "kovguitarpluck";
  tracks[1] = plat::Value(guitar);
  badBank["tracks"] = plat::Value(tracks);
  // Drums in the hour's last beat: their notes and the tail end past it.
  late["tempo"] = 120;
  late["blen"] = 7200;
  late["patterns"] = plat::Value::Dictionary{{"drums", plat::Value::Array{plat::Value::Dictionary{
                                                           {"pattern", "drumset"}, {"start", 7199}, {"len", 1},
                                                           {"pstart", 0}, {"plen", 4}}}}};
  empty["patterns"] = plat::Value::Dictionary{};
  const std::string rock = plat::Bundle::mainBundle().pathForResource("demo-rock", "plist");
  struct Case {
    std::string chart, output, said;
  };
  const Case cases[] = {
      {written("badbank.plist", badBank), dir / "b.wav", "the sound bank \"kovguitarpluck\" is not one of the bundle's"},
      {rock, dir / "nofolder/b.wav", "cannot write " + dir / "nofolder/b.wav" + ": No such file or directory"},
      {written("late.plist", late), dir / "b.wav", "a render lasts at most an hour"},
      {written("empty.plist", empty), dir / "b.wav", "has nothing to play"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chart);
    std::ostringstream out, err;
    EXPECT_EQ(runZelvoRender({"--chart", c.chart, "-o", c.output}, out, err), 1);
    const std::string line = err.str();
    EXPECT_NE(line.find(c.said), std::string::npos) << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    EXPECT_FALSE(fs::exists(c.output));
    EXPECT_TRUE(testsupport::readFile(copy) == rendered) << "test.mid was replaced";
  }
}

}  // namespace
