// The zelvo-music command line as a user runs it: what it prints, and what
// it refuses.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "ZelvoMusicProgram.h"
#include "foundation/PropertyList.h"
#include "graphics/Image.h"
#include "music_tools/KOVChordDefaultArgs.h"
#include "music_tools/KOVChordDiagram.h"
#include "music_tools/KOVChordPlayer.h"
#include "support/ProgramSupport.h"
#include "support/Tones.h"
#include "testsupport/FileSizeLimit.h"
#include "testsupport/ScopedPaths.h"
#include "testsupport/SpawnedProgram.h"
#include "testsupport/TempDir.h"
#include "tuner/KOVAudioInstrumentChannel.h"

namespace {

struct Outcome {
  int status;
  std::string out, err;
};

Outcome run(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int status = runZelvoMusic(args, out, err);
  return {status, out.str(), err.str()};
}

// Each is refused on standard error with status 2, nothing on standard output.
void expectRefused(const std::vector<std::vector<std::string>>& mistakes) {
  for (const auto& args : mistakes) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const Outcome o = run(args);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.rfind("zelvo-music: ", 0), 0u) << o.err;
  }
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// A slash chord is printed as written, its bass as the bass: never as a
// chord of the bass's name ("E" for C/E, "Bmaj7" for Cmaj7/B).
TEST(ZelvoMusicProgramTest, PrintsTheNotesInversionAndBassOfAChord) {
  const struct {
    const char* name;
    const char* out;
  } cases[] = {
      {"Cmaj7/B", "notes: 71 72 76 79\ninversion: 3\nchord: Cmaj7/B\nbass: B\n"},
      {"C/E", "notes: 64 67 72\ninversion: 1\nchord: C/E\nbass: E\n"},
      {"Bbm", "notes: 70 73 77\ninversion: 0\nchord: Bbm\nbass: Bb\n"},
  };
  for (const auto& c : cases) {
    const Outcome o = run({"chord", c.name});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, "");
  }
}

TEST(ZelvoMusicProgramTest, PrintsFingeringsBestFirst) {
  const struct {
    std::vector<std::string> args;
    const char* firstLine;
  } cases[] = {
      {{"fingering", "C"}, "x 3 2 0 1 0  first fret 1"},
      {{"fingering", "F"}, "1 3 3 2 1 1  first fret 1  barre strings 1-6"},
      {{"fingering", "--capo", "2", "D"}, "x 5 4 2 3 2  first fret 3"},
      // The open C: its fifth, G, sounds on the first string.
      {{"fingering", "--ukulele", "C"}, "0 0 0 3  first fret 3"},
      {{"fingering", "C", "--ukulele"}, "0 0 0 3  first fret 3"},
      // Five notes on four strings: without its fifth.
      {{"fingering", "--ukulele", "C9"}, "3 2 0 3  first fret 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Outcome o = run(c.args);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(firstLine(o.out), c.firstLine);
    EXPECT_EQ(o.err, "");
  }
  EXPECT_NE(run({"fingering", "C"}).out.find("\nx 3 2 0 1 3  first fret 1\n"), std::string::npos);
}

TEST(ZelvoMusicProgramTest, RefusesMistakesOnStandardError) {
  const std::vector<std::string> mistakes[] = {
      {},
      {"scale", "C"},
      {"chord"},
      {"chord", "H7"},
      {"chord", "CM7"},
      {"chord", "C/G/B"},
      {"chord", "Cmaj7/"},
      {"chord", "C", "G"},
      {"chord", "--ukulele", "C"},
      {"fingering", "--capo"},
      {"fingering", "--capo", "13", "C"},
      {"fingering", "--capo", "-1", "C"},
      {"fingering", "--capo", "2x", "C"},
      {"fingering", "--banjo", "C"},
      {"find", "60"},
      {"find", "60", "128"},
      {"find", "60", "E4"},
      {"transpose", "C"},
      {"transpose", "C", "two"},
      {"transpose", "C", "+-2"},
      {"transpose", "X", "2"},
      {"transpose", "C", "2", "--key", "H"},
      {"transpose", "C", "2", "--key"},
  };
  expectRefused({std::begin(mistakes), std::end(mistakes)});
}

// The program's own writes to descriptor 2, one string each (escaped as
// the tracer shows them), seen by the system's tracer, and the wait status
// of the traced run; a run still going after 60 s is killed. The sound
// library's held output passes whole lines on by itself, so only the
// program's side of descriptor 2 shows how it writes them.
struct TracedRun {
  int status = -1;
  std::vector<std::string> writes;
};
TracedRun traceStandardErrorWrites(const std::vector<std::string>& args, const std::string& home,
                                   const std::string& trace) {
  TracedRun run;
  std::vector<std::string> words = {"/usr/bin/timeout", "-s", "KILL", "60", "strace", "-f", "-qq", "-e", "trace=write",
                                    "-e", "signal=none", "-s", "65536", "-o", trace, ZELVO_PROGRAM};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // The leak checker stops the process's threads by tracing them, which a
  // traced process cannot allow.
  std::vector<std::string> entries = {"ZELVO_HOME=" + home, "ASAN_OPTIONS=detect_leaks=0"};
  std::vector<char*> env;
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("ZELVO_HOME=") && !std::string_view(*e).starts_with("ASAN_OPTIONS="))
      env.push_back(*e);
  for (std::string& entry : entries) env.push_back(entry.data());
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0 || waitpid(pid, &run.status, 0) != pid) return run;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) {
    const std::size_t at = line.find(" write(2, \"");
    const std::size_t end = line.rfind("\", ");
    if (at != std::string::npos && end != std::string::npos && end > at)
      run.writes.push_back(line.substr(at + 11, end - at - 11));
  }
  return run;
}

// Each line the program writes to standard error goes out in one write
// (whole lines only), never in pieces that another thread's line could come
// between.
TEST(ZelvoMusicProgramTest, WritesEachLineOfStandardErrorWhole) {
  testsupport::TempDir home, dir;
  {
    const TracedRun probe = traceStandardErrorWrites({"--help"}, home.path(), dir.path() + "/probe");
    if (!WIFEXITED(probe.status) || WEXITSTATUS(probe.status) != 0)
      GTEST_SKIP() << "the system's tracer cannot run the program here (wait status " << probe.status << ")";
  }
  const struct {
    std::vector<std::string> args;
    const char* said;
  } cases[] = {
      {{"chord"}, "zelvo-music: missing chord name\\nTry 'zelvo-music --help'.\\n"},
      {{"fingering", "--ukulele", "C13#11"}, "zelvo-music: no fingering for C13#11 on the ukulele\\n"},
      {{"metronome", "--bpm", "90"}, "metronome: --bpm (1-1000) or --taps, and --beats (1-16) are needed\\nusage: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const TracedRun run = traceStandardErrorWrites(c.args, home.path(), dir.path() + "/trace");
    ASSERT_FALSE(WIFSIGNALED(run.status)) << "the run did not end within 60 s (wait status " << run.status << ")";
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) != 0) << "wait status " << run.status;
    std::string said;
    for (const std::string& write : run.writes) {
      EXPECT_TRUE(write.ends_with("\\n")) << "a write of part of a line: \"" << write << "\"";
      said += write;
    }
    EXPECT_TRUE(said.starts_with(c.said)) << said;
  }
}

TEST(ZelvoMusicProgramTest, SaysSoWhenNothingIsFound) {
  const struct {
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {{"fingering", "--ukulele", "C13#11"}, "zelvo-music: no fingering for C13#11 on the ukulele\n"},
      {{"find", "60", "61", "62"}, "zelvo-music: no chord holds these notes\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Outcome o = run(c.args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.err);
  }
}

// No way to hold the chord is playable: the command says so in one line
// and fails. fingering still lists every shape found, each marked, for
// whoever wants to try; play and diagram write nothing.
TEST(ZelvoMusicProgramTest, AChordNoHandCanHoldFailsSayingSo) {
  const std::string said = "zelvo-music: no playable fingering for B13 on the guitar\n";
  const Outcome o = run({"fingering", "B13"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, said);
  ASSERT_FALSE(o.out.empty());
  std::istringstream lines(o.out);
  for (std::string line; std::getline(lines, line);) EXPECT_TRUE(line.ends_with("  unplayable")) << line;

  testsupport::TempDir dir;
  const std::vector<std::string> writers[] = {{"play", "B13", "--out", dir / "b13.wav"},
                                              {"diagram", "B13", "--out", dir / "b13.png"}};
  for (const auto& args : writers) {
    SCOPED_TRACE(args.front());
    const Outcome w = run(args);
    EXPECT_EQ(w.status, 1);
    EXPECT_EQ(w.err, said);
    EXPECT_EQ(w.out, "");
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(ZelvoMusicProgramTest, NamesTheChordsOfPlayedNotes) {
  const Outcome o = run({"find", "60", "67"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "C5\nC\nCm\nCsus4\nCsus2\nFsus2/C\nGsus4/C\nG5/C\n");
  EXPECT_EQ(run({"find", "64", "67", "72"}).out, "C/E\nC5/E\n");
}

TEST(ZelvoMusicProgramTest, TransposesChordNames) {
  const struct {
    std::vector<std::string> args;
    const char* out;
  } cases[] = {
      {{"transpose", "Bb7/D", "2"}, "C7/D\n"},
      {{"transpose", "Am", "-10"}, "Bm\n"},
      {{"transpose", "Gb", "0"}, "F#\n"},
      {{"transpose", "C", "1", "--key", "C"}, "Db\n"},
      {{"transpose", "--key", "C", "C7", "+2"}, "D7\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Outcome o = run(c.args);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, "");
  }
}

}  // namespace

namespace {

// A chord to a file, as a user hears it: the arpeggio starts on the
// fingering's lowest string at written pitch, and the shared players stay.
TEST(ZelvoMusicProgramTest, PlaysAChordIntoAFile) {
  testsupport::TempDir dir;
  const std::string arpeggio = dir / "c.wav";
  const Outcome o = run({"play", "--arp", "C", "--out", arpeggio});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "1.55\n");
  EXPECT_EQ(o.err, "");
  std::vector<float> heard = program::readMono(arpeggio);
  ASSERT_GT(heard.size(), 44100u * 4);
  const auto loudest = [](const std::vector<float>& s) {
    float peak = 0;
    for (float x : s) peak = std::max(peak, std::abs(x));
    return peak;
  };
  // Velocity 25 each, yet the chord is heard at a working level, unclipped.
  EXPECT_GT(loudest(heard), 0.15f);
  EXPECT_LT(loudest(heard), 0.7f);
  const float scale = 0.5f / loudest(heard);
  for (float& x : heard) x *= scale;
  // x 3 2 0 1 3: C3 alone for the first 0.25 s.
  EXPECT_NEAR(tones::centsBetween(tones::detectedFrequency(heard, 882, 882 + 8192), 130.81), 0.0, 5.0);
  const auto energy = [&](size_t from) {
    double e = 0;
    for (size_t i = from; i < from + 4410; ++i) e += double(heard[i]) * heard[i];
    return e;
  };
  EXPECT_GT(energy(57330), 1.5 * energy(52920));  // the closing strum, at 1.3 s against 1.2 s

  const std::string ukulele = dir / "uke.wav";
  const Outcome u = run({"play", "--ukulele", "C", "--out", ukulele});
  ASSERT_EQ(u.status, 0) << u.err;
  EXPECT_EQ(u.out, "0.2\n");
  const std::vector<float> uke = program::readMono(ukulele);
  ASSERT_GT(uke.size(), 44100u * 3);
  EXPECT_GT(loudest(uke), 0.15f);
  EXPECT_LT(loudest(uke), 0.7f);

  EXPECT_EQ(&KOVChordPlayer::sharedPlayer(1), &KOVChordPlayer::sharedPlayerForUkulele());
  EXPECT_EQ(&KOVChordPlayer::sharedPlayer(0), &KOVChordPlayer::sharedPlayerForGuitar());
  EXPECT_EQ(&KOVChordPlayer::sharedPlayer(2), &KOVChordPlayer::sharedPlayerForGuitar());
  EXPECT_EQ(KOVChordPlayer::sharedPlayer(1).guitarPlayer()->soundbank(), "KOVUkuleleMinimal");
  EXPECT_EQ(KOVAudioInstrumentChannelManager::instrumentChannelWithID("KOVGuitarMinimal").get(),
            KOVChordPlayer::sharedPlayerForGuitar().guitarPlayer());

  const std::string none = dir / "none.wav";
  const std::vector<std::vector<std::string>> bad = {
      {"play"}, {"play", "C"}, {"play", "Hx", "--out", none}, {"play", "--loud", "C", "--out", none},
      {"play", "C", "--out"}, {"play", "C", "G", "--out", none}};
  for (const auto& args : bad) {
    const Outcome b = run(args);
    EXPECT_EQ(b.status, 2) << ::testing::PrintToString(args);
    EXPECT_NE(b.err, "") << ::testing::PrintToString(args);
    EXPECT_EQ(b.out, "");
  }
  EXPECT_FALSE(std::filesystem::exists(none));
}

// An output name of a type the command does not write is a mistake on the
// command line, said before anything is made, with the types it takes.
TEST(ZelvoMusicProgramTest, AnOutputOfATypeNotWrittenIsAMistake) {
  testsupport::TempDir dir;
  const std::string sounds = "--out takes a .wav, .aif, .aiff, .caf, .flac or .m4a file name, not '";
  const struct {
    std::vector<std::string> args;
    std::string said;
  } cases[] = {
      {{"play", "C", "--out", dir / "c.mp3"}, "zelvo-music: " + sounds + (dir / "c.mp3") + "'\n"},
      {{"metronome", "--bpm", "120", "--beats", "4", "--bars", "1", "--out", dir / "x.mp3"},
       "metronome: " + sounds + (dir / "x.mp3") + "'\n"},
      {{"diagram", "C", "--out", dir / "c.jpg"},
       "zelvo-music: --out takes a .png file name, not '" + (dir / "c.jpg") + "'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    const Outcome o = run(c.args);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.substr(0, o.err.find('\n') + 1), c.said);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
}

// The program's own files (the instruments' samples, the clicks, the
// pictures) are never an output, by whatever name or link: one line,
// status 2, the file as it was.
TEST(ZelvoMusicProgramTest, AnOutputThatIsOneOfTheProgramsOwnFilesIsRefused) {
  testsupport::TempDir dir;
  // A copy of them, in case one were written over.
  const std::filesystem::path bundle = dir / "bundle";
  std::filesystem::copy(ZELVO_RESOURCES_DIR, bundle, std::filesystem::copy_options::recursive);
  testsupport::ScopedMainBundle inBundle(bundle.string());
  const std::filesystem::path click = bundle / "sounds/metronome/click-beat.wav";
  std::filesystem::create_symlink(click, dir / "link.wav");
  const struct {
    std::vector<std::string> args;
    std::filesystem::path kept;
  } cases[] = {
      {{"play", "C", "--out", bundle / "sounds/interface/click.wav"}, bundle / "sounds/interface/click.wav"},
      {{"play", "C", "--out", dir / "link.wav"}, click},
      {{"metronome", "--bpm", "120", "--beats", "4", "--bars", "1", "--out", click}, click},
      {{"diagram", "C", "--out", bundle / "Icon.png"}, bundle / "Icon.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const std::string before = testsupport::readFile(c.kept);
    const Outcome o = run(c.args);
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find(": --out " + c.args.back() + " would write over the program's own "), std::string::npos)
        << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(testsupport::readFile(c.kept) == before) << "changed: " << c.kept;
  }
}

// A sound file that runs out of room (held to 64 KB, as a small full disk
// holds it) is a failure, said with the system's reason.
TEST(ZelvoMusicProgramTest, ASoundFileThatRunsOutOfRoomIsAFailure) {
  testsupport::TempDir dir;
  const std::string chord = dir / "c.wav", clicks = dir / "clicks.wav";
  const auto tooLarge = [](const std::string& file) {
    return "Couldn't write the audio to \"" + file + "\": File too large\n";
  };
  const struct {
    std::vector<std::string> args;
    std::string said;
  } cases[] = {
      {{"play", "C", "--out", chord}, "zelvo-music: cannot write " + chord + ": " + tooLarge(chord)},
      {{"metronome", "--bpm", "120", "--beats", "4", "--bars", "4", "--out", clicks}, "metronome: " + tooLarge(clicks)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    Outcome o;
    {
      testsupport::FileSizeLimit limit(64 * 1024);
      o = run(c.args);
    }
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.said);
  }
}

// The energy at each note's fundamental (notes 0 to 127, 60 = middle C) in
// 8192 samples from `from`, under a Hann window.
std::vector<double> noteEnergies(const std::vector<float>& s, size_t from) {
  constexpr size_t kWindow = 8192;
  std::vector<double> energy(128, 0.0);
  for (int note = 36; note <= 108; ++note) {
    const double w = 2 * M_PI * tones::noteFrequency(note - 12) / tones::kSampleRate;
    double re = 0, im = 0;
    for (size_t i = 0; i < kWindow && from + i < s.size(); ++i) {
      const double x = s[from + i] * (0.5 - 0.5 * std::cos(2 * M_PI * double(i) / kWindow));
      re += x * std::cos(w * double(i));
      im -= x * std::sin(w * double(i));
    }
    energy[note] = re * re + im * im;
  }
  return energy;
}

// The notes of an arpeggio, one every 0.25 s: at each step the note whose
// fundamental gained the most since the step before.
std::vector<int> arpeggioNotes(const std::vector<float>& s, size_t count) {
  std::vector<int> notes;
  std::vector<double> before(128, 0.0);
  for (size_t k = 0; k < count; ++k) {
    const std::vector<double> now = noteEnergies(s, k * 11025 + 441);
    int gained = 0;
    for (int n = 0; n < 128; ++n) {
      if (now[n] - before[n] > now[gained] - before[gained]) gained = n;
    }
    notes.push_back(gained);
    before = now;
  }
  return notes;
}

// The ukulele sounds its chords at its own pitch, string by string from the
// G string (G4 C4 E4 A4), every note within the sound bank's keys.
TEST(ZelvoMusicProgramTest, PlaysTheUkuleleAtItsOwnPitch) {
  testsupport::TempDir dir;
  const struct {
    const char* chord;
    std::vector<int> notes;
  } cases[] = {
      {"C", {67, 60, 64, 72}},   // 0 0 0 3
      {"F", {69, 60, 65, 69}},   // 2 0 1 0
      {"G7", {67, 62, 65, 71}},  // 0 2 1 2
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chord);
    const std::string path = dir / (std::string(c.chord) + ".wav");
    const Outcome o = run({"play", "--ukulele", "--arp", c.chord, "--out", path});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "1.2\n");
    EXPECT_EQ(arpeggioNotes(program::readMono(path), 4), c.notes);
  }
}

// A left-handed diagram marks the fingerings the process keeps for the
// chord; those printed or played after it still go from the lowest string.
TEST(ZelvoMusicProgramTest, FingeringsAfterALeftHandedDiagramReadAsBefore) {
  testsupport::TempDir dir;
  for (const bool ukulele : {false, true}) {
    SCOPED_TRACE(ukulele ? "ukulele" : "guitar");
    const auto with = [&](std::vector<std::string> args) {
      if (ukulele) args.insert(args.begin() + 1, "--ukulele");
      return args;
    };
    const Outcome before = run(with({"fingering", "Gm7"}));
    ASSERT_EQ(before.status, 0) << before.err;
    ASSERT_EQ(run(with({"diagram", "--left", "Gm7", "--out", dir / "left.png"})).status, 0);
    EXPECT_EQ(run(with({"fingering", "Gm7"})).out, before.out);
  }
  KOVChordDefaultArgs::sharedArgs().setUseLeftHand(false);
}

// Every chord of the tenor ukulele's table is fingered and drawn with its
// table shape.
TEST(ZelvoMusicProgramTest, FingersAndDrawsTheUkulelesTableShapes) {
  testsupport::TempDir dir;
  ASSERT_EQ(run({"diagram", "--ukulele", "F", "--out", dir / "f.png"}).status, 0);  // the diagram's defaults
  const plat::Value table = plat::readPropertyList(std::string(ZELVO_RESOURCES_DIR) + "/GCEA.plist");
  ASSERT_EQ(table["chords"].dictionaryValue().size(), 204u);
  for (const auto& [name, entry] : table["chords"].dictionaryValue()) {
    SCOPED_TRACE(name);
    std::vector<int> frets;
    std::string tab;
    for (const plat::Value& fret : entry["tab"].arrayValue()) {
      frets.push_back(static_cast<int>(fret.integerValue()));
      tab += (tab.empty() ? "" : " ") + (frets.back() < 0 ? "x" : std::to_string(frets.back()));
    }
    const Outcome o = run({"fingering", "--ukulele", name});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out.substr(0, o.out.find("  ")), tab);
    const auto drawn = KOVChordDiagram::calculate(name, 0);
    ASSERT_TRUE(drawn.has_value());
    EXPECT_EQ(drawn->fingering(), frets);
  }
}

TEST(ZelvoMusicProgramTest, DrawsChordDiagramsIntoPictures) {
  testsupport::TempDir dir;
  const auto draw = [&](std::vector<std::string> args, const std::string& name) {
    const std::string path = dir / name;
    args.insert(args.begin(), "diagram");
    args.insert(args.end(), {"--out", path});
    const Outcome o = run(args);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out + o.err, "");
    return plat::Image::fromFile(path, 1.0);
  };
  const plat::Image guitar = draw({"C"}, "c.png");
  ASSERT_FALSE(guitar.isNull());
  EXPECT_EQ(guitar.pixelWidth(), 480);  // 240 x 320 points, 2 pixels a point
  EXPECT_EQ(guitar.pixelHeight(), 640);
  EXPECT_EQ(KOVChordDefaultArgs::sharedArgs().playerType(), 0);

  const plat::Image ukulele = draw({"--ukulele", "C"}, "uke.png");
  EXPECT_EQ(KOVChordDefaultArgs::sharedArgs().playerType(), 1);
  EXPECT_EQ(KOVChordDefaultArgs::sharedArgs().tuningMode(), "Tenor(C Tunning)/G4 C4 E4 A4");
  EXPECT_GT(plat::largestDifference(guitar, ukulele), 100);
  EXPECT_GT(plat::largestDifference(guitar, draw({"C", "--index", "1"}, "c1.png")), 100);
  EXPECT_GT(plat::largestDifference(guitar, draw({"--left", "C"}, "left.png")), 100);
  EXPECT_TRUE(KOVChordDefaultArgs::sharedArgs().useLeftHand());
  EXPECT_GT(plat::largestDifference(guitar, draw({"--capo", "2", "C"}, "capo.png")), 100);
  EXPECT_EQ(KOVChordDefaultArgs::sharedArgs().capoPosUse(), 2);
  const plat::Image small = draw({"C", "--size", "120x160", "--scale", "1"}, "small.png");
  EXPECT_EQ(small.pixelWidth(), 120);
  EXPECT_EQ(small.pixelHeight(), 160);

  const std::string none = dir / "none.png";
  const std::vector<std::vector<std::string>> bad = {
      {"diagram", "C"},
      {"diagram", "--out", none},
      {"diagram", "Hx", "--out", none},
      {"diagram", "C", "G", "--out", none},
      {"diagram", "--banjo", "C", "--out", none},
      {"diagram", "--capo", "13", "C", "--out", none},
      {"diagram", "--index", "-1", "C", "--out", none},
      {"diagram", "--index", "C", "--out", none},
      {"diagram", "C", "--size", "10x10", "--out", none},
      {"diagram", "C", "--size", "240", "--out", none},
      {"diagram", "C", "--scale", "0", "--out", none},
      {"diagram", "C", "--scale", "nan", "--out", none},
      {"diagram", "C", "--out"},
  };
  expectRefused(bad);
  const Outcome missing = run({"diagram", "C", "--index", "500", "--out", none});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "zelvo-music: no fingering 500 for C on the guitar\n");
  EXPECT_FALSE(std::filesystem::exists(none));
  KOVChordDefaultArgs::sharedArgs().setUseLeftHand(false);
  KOVChordDefaultArgs::sharedArgs().setCapoPosUse(0);
}

TEST(ZelvoMusicProgramTest, PrintsTheNotesOfScalesAndTunings) {
  const struct {
    std::vector<std::string> args;
    const char* out;
  } cases[] = {
      {{"scale", "1,3,5", "--key", "D"},
       "2 6 9 14 18 21 26 30 33 38 42 45 50 54 57 62 66 69 74 78 81 86\n"},
      {{"scale", "1,b3,5,b7", "--key", "A"},
       "0 4 7 9 12 16 19 21 24 28 31 33 36 40 43 45 48 52 55 57 60 64 67 69 72 76 79 81 84\n"},
      {{"scale", "Minor Pentatonic", "--key", "A"},
       "0 2 4 7 9 12 14 16 19 21 24 26 28 31 33 36 38 40 43 45 48 50 52 55 57 60 62 64 67 69 72 74 76 79 81 84 86\n"},
      {{"tuning", "Standard/E2 A2 D3 G3 B3 E4"}, "40 45 50 55 59 64\n"},
      {{"tuning", "--left", "Standard/E2 A2 D3 G3 B3 E4"}, "64 59 55 50 45 40\n"},
      {{"tuning", "Drop/D2  A2 D3"}, "38 45 50\n"},
      {{"tuning", "A/B/E2 A2"}, "40 45\n"},
      {{"tuning", "Tenor(C Tunning)/G4 C4 E4 A4"}, "67 60 64 69\n"},
      {{"tuning", "F#3 C#4"}, "54 61\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Outcome o = run(c.args);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, c.out);
  }
  const std::vector<std::vector<std::string>> bad = {
      {"scale"},         {"scale", "1,x2"},    {"scale", "1,,3"},    {"scale", "Lydian"},
      {"scale", "1,3", "--key"}, {"scale", "1,3", "--key", "H"}, {"scale", "1,3", "5"},
      {"tuning"},        {"tuning", "Open/Bb2"}, {"tuning", "Empty/"}, {"tuning", "A/E2", "B/E2"},
      {"tuning", "--right", "A/E2"},
  };
  expectRefused(bad);
  // A degree list as long as an argument can be, one bad degree at its end.
  std::string degrees;
  while (degrees.size() < 120000) degrees += "1,";
  expectRefused({{"scale", degrees + "x"}});
}

// `zelvo-music find 60 67 | head -1` once head is gone: one line and
// status 1, not death by SIGPIPE.
// A sound file cut by Ctrl-C, a termination request or a hang-up is
// closed readable, its header's sizes those of what it holds, and named in
// one line; the program ends as the signal does.
TEST(ZelvoMusicProgramTest, AnOutputCutByASignalIsClosedReadableAndSaid) {
  struct Case {
    std::vector<std::string> args;  // --out follows
    const char* file;
    int signal;
    uintmax_t cutPast;  // bytes on the disk before the signal
    const char* program;
  };
  const std::vector<std::string> metronome = {"metronome", "--bpm", "120", "--beats", "4", "--bars", "10000", "--out"};
  const Case cases[] = {
      {metronome, "clicks.wav", SIGINT, 1'000'000, "metronome"},
      {metronome, "clicks.aif", SIGTERM, 1'000'000, "metronome"},
      {metronome, "hung-up.wav", SIGHUP, 1'000'000, "metronome"},
      // The chord's file is written in a second or so: cut once its device
      // has begun it.
      {{"play", "--arp", "C", "--out"}, "chord.wav", SIGINT, 44, "zelvo-music"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    testsupport::TempDir dir;  // removes the file, whatever came of it
    const std::string path = dir / c.file, err = dir / "err";
    std::vector<std::string> args = c.args;
    args.push_back(path);
    const program::Started started = program::startZelvo(args, dir.path(), err);
    ASSERT_GT(started.pid, 0);
    const auto size = [&] {
      std::error_code error;
      const uintmax_t bytes = std::filesystem::file_size(path, error);
      return error ? 0 : bytes;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (size() < c.cutPast && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const bool under = size() >= c.cutPast;
    kill(started.pid, under ? c.signal : SIGKILL);
    const int status = program::waitZelvoWithin(started.pid, 30);  // SIGKILL at the bound
    close(started.out);
    ASSERT_TRUE(under) << "the output did not pass " << c.cutPast << " bytes within 60 s";
    ASSERT_NE(status, -1) << "the program did not end within 30 s of the signal";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << "wait status " << status;
    EXPECT_EQ(testsupport::readFile(err),
              std::string(c.program) + ": interrupted; " + path + " holds what was written until then\n");
    // 16-bit stereo: the header says what the size holds.
    const uintmax_t bytes = size(), sound = program::readMono(path).size() * 4;
    EXPECT_LE(sound, bytes);
    EXPECT_LT(bytes - sound, 512u) << sound << " bytes of sound read back of " << bytes;
    EXPECT_GE(sound + 512, c.cutPast);
  }
}

TEST(ZelvoMusicProgramTest, AClosedOutputEndsTheRunWithOneLine) {
  testsupport::TempDir home;
  EXPECT_TRUE(testsupport::endedWithOneLineForTheClosedOutput(
      testsupport::runWithClosedOutput(ZELVO_PROGRAM, {"find", "60", "67"}, {"ZELVO_HOME=" + home.path()}),
      "zelvo-music"));
}

}  // namespace
