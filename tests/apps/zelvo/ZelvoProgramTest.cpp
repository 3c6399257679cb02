// Runs the built zelvo program on recordings in a temporary home and checks
// what it prints.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/AudioBackend.h"
#include "audio/AudioGraph.h"
#include "audio/AudioSession.h"
#include "audio/AudioUnit.h"
#include "audio/ExtAudioFile.h"
#include "graphics/Image.h"
#include "foundation/Format.h"
#include "foundation/PropertyList.h"
#include "support/ProgramSupport.h"
#include "support/WindowClick.h"
#include "testsupport/BusyThreads.h"
#include "testsupport/JackServerName.h"
#include "testsupport/FileSizeLimit.h"
#include "testsupport/HubStatuses.h"
#include "testsupport/TestImages.h"
#include "testsupport/MemoryLimit.h"
#include "testsupport/OutputHead.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/SharedObjectLists.h"
#include "testsupport/SpawnedProgram.h"
#include "testsupport/TempDir.h"
#include "testsupport/Xvfb.h"

namespace {

namespace fs = std::filesystem;
using program::KilledUnlessWaited;

const std::string kDefaultRecording = program::defaultRecording();

struct Outcome {
  int status = -1;
  std::string out, err;
};

// One printed line: "1.20  A4  0.3 Cents  440.1 Hz  green".
struct Line {
  double time = 0;
  std::string note;
  double cents = 0, freq = 0;
  std::string colour;
};

std::vector<Line> parse(const std::string& out) {
  std::vector<Line> lines;
  std::istringstream in(out);
  std::string text;
  while (std::getline(in, text)) {
    Line l;
    std::istringstream fields(text);
    std::string centsWord, hzWord;
    fields >> l.time >> l.note >> l.cents >> centsWord >> l.freq >> hzWord >> l.colour;
    EXPECT_TRUE(fields && centsWord == "Cents" && hzWord == "Hz") << "not a result line: " << text;
    lines.push_back(l);
  }
  return lines;
}

// The notes in the order they were heard, each with the median cents of the
// lines that named it while it sounded for at least 0.5 s in a row.
std::vector<std::pair<std::string, double>> steadyNotes(const std::vector<Line>& lines,
                                                        std::vector<std::string>* colours = nullptr) {
  std::vector<std::pair<std::string, double>> notes;
  for (size_t i = 0; i < lines.size();) {
    size_t j = i;
    while (j < lines.size() && lines[j].note == lines[i].note) ++j;
    if (j - i >= 5) {
      std::vector<double> cents;
      for (size_t k = i; k < j; ++k) cents.push_back(lines[k].cents);
      std::sort(cents.begin(), cents.end());
      notes.emplace_back(lines[i].note, cents[cents.size() / 2]);
      if (colours) colours->push_back(lines[i + (j - i) / 2].colour);
    }
    i = j;
  }
  return notes;
}

// What a run in a window needs besides the test's own display: DISPLAY
// naming it, and the leak checker off (the window system's libraries,
// loaded and unloaded as the window comes and goes, leave allocations it
// cannot place; not ours). Both are given back with this object.
struct ShownOn {
  explicit ShownOn(const testsupport::Xvfb& server) : display("DISPLAY", server.display()) {}
  testsupport::ScopedEnvironment display;
  testsupport::ScopedEnvironment leaks{"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1"};
};

// Each test's home has started this version before, so no what's-new
// overlay lies over the screen it looks at, unless the test asks for one.
class ZelvoProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "home");
    startedThisVersionBefore();
  }

  // The program's settings in the test's home.
  fs::path settingsFile() const { return dir_ / "home/Library/Preferences/com.quorvel.zelvo.plist"; }

  // Makes the settings file one of a home that has started this version of
  // the program before.
  void startedThisVersionBefore() const {
    const plat::Value info = plat::readPropertyList(std::string(ZELVO_RESOURCES_DIR) + "/Info.plist");
    plat::Value settings;
    settings.set("version", info["CFBundleVersion"]);
    fs::create_directories(settingsFile().parent_path());
    ASSERT_TRUE(plat::writePropertyList(settingsFile().string(), settings));
  }

  // Writes `seconds` of A4 at half level at the program's rate, as a WAV
  // file at `path` of `channels` channels, all silent but channel `on`
  // (counted from 0).
  static void writeA4(const fs::path& path, double seconds, UInt32 channels = 1, UInt32 on = 0) {
    const auto frames = static_cast<size_t>(seconds * program::kSampleRate);
    std::vector<float> tone(frames * channels, 0.0f);
    for (size_t i = 0; i < frames; ++i) {
      tone[i * channels + on] = 0.5f * std::sin(2 * M_PI * 440.0 * i / program::kSampleRate);
    }
    ASSERT_NE(program::writeRecording(path, kAudioFileWAVEType, program::linearPCM(program::kSampleRate, channels, false),
                                      tone, channels),
              0u);
  }

  // Ten minutes of A4 in an 8 kHz file (whole cycles in a second, so that
  // copies join without a seam): longer than any window test runs, so that
  // such a run ends when the test closes the window, never when the
  // recording ran out on a slow machine. The writer takes its samples at
  // the program's rate.
  static void writeLongA4(const fs::path& path) {
    std::vector<float> second(static_cast<size_t>(program::kSampleRate));
    for (size_t i = 0; i < second.size(); ++i)
      second[i] = 0.5f * std::sin(2 * M_PI * 440.0 * i / program::kSampleRate);
    ASSERT_NE(program::writeRecording(path, kAudioFileWAVEType, program::linearPCM(8000, 1, false), second, 1, 600), 0u);
  }

  // Never in a window, whatever display the tests see.
  Outcome zelvo(std::vector<std::string> args) {
    args.insert(args.begin(), "--no-window");
    const fs::path out = dir_ / "stdout", err = dir_ / "stderr";
    Outcome run;
    run.status = program::runZelvo(args, dir_ / "home", out, err).status;
    run.out = testsupport::readFile(out);
    run.err = testsupport::readFile(err);
    return run;
  }

  // As zelvo() with every file the program writes held to `limit` bytes, as
  // a small full disk holds it: past it a write fails ("File too large")
  // rather than SIGXFSZ ending the run. Its standard output is a pipe, which
  // the limit leaves alone. The status is -1 when a signal ended the run.
  Outcome zelvoOnAFullDisk(std::vector<std::string> args, rlim_t limit) {
    args.insert(args.begin(), "--no-window");
    // The child inherits the limit; this process holds it only while it
    // starts the child.
    const program::Started child = [&] {
      const testsupport::FileSizeLimit held(limit);
      return program::startZelvo(args, dir_ / "home", dir_ / "stderr");
    }();
    return finish(child);
  }

  // As zelvo() with the program held to `megabytes` of memory
  // (testsupport::MemoryLimit); the status is -1 when the limit ended it.
  Outcome zelvoWithin(std::vector<std::string> args, size_t megabytes) {
    args.insert(args.begin(), "--no-window");
    const program::Started child = [&] {
      const testsupport::MemoryLimit held(megabytes);
      return program::startZelvo(args, dir_ / "home", dir_ / "stderr");
    }();
    return finish(child);
  }

  // Reads a started program's output to its end and waits for it.
  Outcome finish(const program::Started& child) {
    Outcome run;
    if (child.pid < 0) return run;
    char buffer[4096];
    for (ssize_t n; (n = read(child.out, buffer, sizeof buffer)) > 0;) run.out.append(buffer, static_cast<size_t>(n));
    close(child.out);
    const int status = program::waitZelvo(child.pid);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = testsupport::readFile(dir_ / "stderr");
    return run;
  }

  // Takes the write permission from a folder and all it holds, or gives it
  // back (the temporary directory is removed with it at the end).
  static void writable(const fs::path& root, bool write) {
    const fs::perm_options change = write ? fs::perm_options::add : fs::perm_options::remove;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
      fs::permissions(entry.path(), fs::perms::owner_write, change);
    }
    fs::permissions(root, fs::perms::owner_write, change);
  }

  // As zelvo() for each argument list, a few at a time side by side, each
  // run with files and a home of its own; the outcomes in the same order.
  std::vector<Outcome> zelvoSideBySide(const std::vector<std::vector<std::string>>& runs) {
    std::vector<Outcome> outcomes(runs.size());
    std::atomic<size_t> next{0};
    const auto work = [&] {
      for (size_t i; (i = next++) < runs.size();) {
        const fs::path own = dir_ / ("run" + std::to_string(i));
        fs::create_directories(own / "home");
        std::vector<std::string> args = runs[i];
        args.insert(args.begin(), "--no-window");
        outcomes[i].status = program::runZelvo(args, own / "home", own / "stdout", own / "stderr").status;
        outcomes[i].out = testsupport::readFile(own / "stdout");
        outcomes[i].err = testsupport::readFile(own / "stderr");
      }
    };
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) workers.emplace_back(work);
    for (std::thread& worker : workers) worker.join();
    return outcomes;
  }

  // The default recording at `rate` Hz in stereo (the right channel at half
  // level), as a file of `type`.
  fs::path convertedCopy(const std::string& name, AudioFileTypeID type, double rate) {
    const std::vector<float> samples = program::readMono(kDefaultRecording);
    EXPECT_FALSE(samples.empty());
    std::vector<float> interleaved(2 * samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
      interleaved[2 * i] = samples[i];
      interleaved[2 * i + 1] = 0.5f * samples[i];
    }
    AudioStreamBasicDescription data = program::linearPCM(rate, 2, false);
    if (type == kAudioFileFLACType) {
      data.mFormatID = kAudioFormatFLAC;
      data.mBytesPerFrame = data.mBytesPerPacket = 0;
    }
    const fs::path path = dir_ / name;
    EXPECT_NE(program::writeRecording(path, type, data, interleaved, 2), 0u);
    return path;
  }

  // Each string named steadily, with its cents, in its zone's colour.
  static void expectOpenStrings(const Outcome& run) {
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> colours;
    const auto notes = steadyNotes(parse(run.out), &colours);
    struct String {
      std::string note;
      double cents;
      std::string colour;
    };
    const std::vector<String> expected = {{"E2", -6, "amber"}, {"A2", 4, "green"}, {"D3", 0, "green"},
                                          {"G3", -3, "green"}, {"B3", 9, "amber"}, {"E4", -12, "red"}};
    ASSERT_EQ(notes.size(), expected.size()) << run.out;
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(notes[i].first, expected[i].note);
      EXPECT_NEAR(notes[i].second, expected[i].cents, 1.5) << expected[i].note;
      EXPECT_EQ(colours[i], expected[i].colour) << expected[i].note;
    }
  }

  testsupport::TempDir temp_;
  const fs::path dir_{temp_.path()};
  // The device identifier's shared slots are the user's: a run of another
  // test (or of the user) holding their lock as one of these starts makes
  // it say so on stderr. The test's own are held by no one else.
  testsupport::ScopedEnvironment slots_{"ZELVO_SLOTS_DIR", (dir_ / "slots").string()};
};

TEST_F(ZelvoProgramTest, DefaultRecordingPrintsTheSixOpenStringsTheSameEveryRun) {
  const Outcome first = zelvo({"--input", kDefaultRecording});
  expectOpenStrings(first);
  const std::vector<Line> lines = parse(first.out);
  ASSERT_FALSE(lines.empty());
  // Display ticks fall on tenths of a second; each line's time is one.
  for (const Line& l : lines) EXPECT_NEAR(l.time * 10, std::round(l.time * 10), 1e-6) << l.time;
  EXPECT_LE(lines.back().time, 13.6);
  EXPECT_EQ(zelvo({"--input", kDefaultRecording}).out, first.out);
}

// --interapp offers inter-app audio as a newer device would: the program
// publishes itself under the name given and reads the same, with nothing more
// on stderr than without it. As the hub may connect it to other programs,
// which run in real time, a recording plays in real time without a window.
TEST_F(ZelvoProgramTest, InterAppAudioOnRequestChangesNothingItPrints) {
  testsupport::ScopedEnvironment discovery("ZELVO_DISCOVERY_DIR", (dir_ / "discovery").string());
  const fs::path input = dir_ / "a4.wav";
  ASSERT_NO_FATAL_FAILURE(writeA4(input, 3));
  const Outcome plain = zelvo({"--input", input});
  // What appears in the discovery directory while it runs.
  fs::create_directories(dir_ / "discovery/linkbus");
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, (dir_ / "discovery/linkbus").c_str(), IN_MOVED_TO), 0);
  const auto started = std::chrono::steady_clock::now();
  const Outcome offered = zelvo({std::string("--interapp=Zelvo test ").append(std::to_string(getpid())), "--input", input});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(offered.status, 0);
  EXPECT_EQ(offered.err, plain.err);
  EXPECT_GE(seconds, 2.9);  // at the recording's pace
  // Paced by the real clock on a loaded machine, the tuner may settle a
  // little later; what it prints, it prints as the paced run does.
  const std::vector<Line> paced = parse(plain.out), real = parse(offered.out);
  ASSERT_FALSE(paced.empty());
  EXPECT_FALSE(real.empty());
  for (const Line& l : real) {
    EXPECT_EQ(l.note, paced.back().note);
    EXPECT_EQ(l.colour, paced.back().colour);
    EXPECT_NEAR(l.freq, paced.back().freq, 1.0);
  }
  // It published itself under that name, and withdrew at its end: neither
  // its record nor its lock is left behind.
  std::vector<std::string> appeared;
  alignas(inotify_event) char events[16384];
  for (ssize_t got; (got = read(watch, events, sizeof events)) > 0;) {
    for (const char* at = events; at < events + got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      if (event->len > 0) appeared.emplace_back(event->name);
      at += sizeof(inotify_event) + event->len;
    }
  }
  close(watch);
  EXPECT_TRUE(std::any_of(appeared.begin(), appeared.end(), [](const std::string& file) {
    return file.starts_with("Zelvo%20test%20") && file.ends_with(".service");
  }));
  EXPECT_TRUE(fs::is_empty(dir_ / "discovery/linkbus"));

  // Told to say more, without a window it has no frames to count.
  const fs::path second = dir_ / "a4-short.wav";
  ASSERT_NO_FATAL_FAILURE(writeA4(second, 1));
  const Outcome verbose =
      zelvo({std::string("--interapp=Zelvo test ").append(std::to_string(getpid())), "--verbose", "--input", second});
  EXPECT_EQ(verbose.status, 0) << verbose.err;
  EXPECT_EQ(verbose.err.find("frames presented"), std::string::npos);

  const Outcome empty = zelvo({"--interapp=", "--input", kDefaultRecording});
  EXPECT_EQ(empty.status, 2);
  EXPECT_NE(empty.err.find("--interapp=NAME needs a name"), std::string::npos);
}

TEST_F(ZelvoProgramTest, ResampledStereoCopiesReadTheSame) {
  expectOpenStrings(zelvo({"--input", convertedCopy("strings.flac", kAudioFileFLACType, 48000)}));
  expectOpenStrings(zelvo({"--input", convertedCopy("strings.wav", kAudioFileWAVEType, 22050)}));
}

// The rate a header claims, written over that of a file made at 44.1 kHz:
// the samples stay, only what they are said to be sampled at changes.
void claimRate(const fs::path& path, AudioFileTypeID type, double rate) {
  std::string bytes = testsupport::readFile(path);
  const auto put = [&](size_t at, uint64_t value, int count, bool bigEndian) {
    ASSERT_LE(at + count, bytes.size());
    for (int i = 0; i < count; ++i) bytes[at + i] = char(value >> (8 * (bigEndian ? count - 1 - i : i)));
  };
  const auto rate32 = static_cast<uint32_t>(rate);
  if (type == kAudioFileWAVEType) {
    put(bytes.find("fmt ") + 12, rate32, 4, false);
  } else if (type == kAudioFileAIFFType) {
    // 80-bit extended: sign and exponent, then the mantissa with its leading 1.
    const size_t at = bytes.find("COMM") + 16;
    const int shift = rate32 == 0 ? 0 : std::countl_zero(rate32);
    put(at, rate32 == 0 ? 0 : 16383 + 31 - shift, 2, true);
    put(at + 2, uint64_t{rate32} << (32 + shift), 8, true);
  } else if (type == kAudioFileCAFType) {
    put(bytes.find("desc") + 12, std::bit_cast<uint64_t>(rate), 8, true);
  } else {
    // STREAMINFO: 20 bits of rate after the block and frame sizes.
    const size_t at = bytes.find("fLaC") + 8 + 10;
    const uint64_t rest = uint64_t(uint8_t(bytes[at + 2])) & 0x0F;
    put(at, (uint64_t{rate32} << 4) | rest, 3, true);
  }
  testsupport::writeFile(path, bytes);
}

// A recording whose container is damaged says what is wrong in one line,
// status 1, rather than playing as nothing or "holding no samples": an
// M4A whose track time scale (mdhd) cannot place its packets, and a FLAC
// whose frames carry another channel count than its STREAMINFO says.
TEST_F(ZelvoProgramTest, ADamagedRecordingSaysWhatIsWrongInOneLine) {
  std::vector<float> tone(66150 * 2);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(2 * M_PI * 440.0 * double(i / 2) / program::kSampleRate);
  const auto write = [&](const std::string& name, AudioFileTypeID type, UInt32 channels) {
    AudioStreamBasicDescription data = program::linearPCM(program::kSampleRate, channels, false);
    if (type == kAudioFileFLACType) {
      data.mFormatID = kAudioFormatFLAC;
      data.mBytesPerFrame = data.mBytesPerPacket = 0;
    } else {
      data = makeLinearPCMFormat(program::kSampleRate, channels, 0, 0);
      data.mFormatID = kAudioFormatMPEG4AAC;
      data.mFramesPerPacket = 1024;
    }
    const fs::path path = dir_ / name;
    std::vector<float> samples(tone.begin(), tone.begin() + 66150 * channels);
    EXPECT_NE(program::writeRecording(path, type, data, samples, channels), 0u) << name;
    return path;
  };
  // Bytes of a file written over at the first `box` plus `offset`, but for
  // the bits of the first byte that `keep` names.
  const auto patch = [](const fs::path& path, const std::string& box, size_t offset, std::string bytes, char keep) {
    std::string file = testsupport::readFile(path);
    const size_t at = file.find(box);
    ASSERT_NE(at, std::string::npos) << path;
    bytes[0] = char((file[at + offset] & keep) | (bytes[0] & ~keep));
    file.replace(at + offset, bytes.size(), bytes);
    testsupport::writeFile(path, file);
  };
  const std::string coarse = "is damaged: the time scale of its audio track is too coarse to place its packets";
  const std::string channels = "flac channel changed mid stream";
  const struct {
    const char* name;
    AudioFileTypeID type;
    UInt32 channels;
    std::string box;
    size_t offset;
    std::string bytes;
    char keep;
    std::string says;
  } cases[] = {
      // mdhd: version and flags, two times, then the time scale.
      {"scale-0.m4a", kAudioFileM4AType, 1, "mdhd", 16, std::string("\0\0\0\0", 4), 0, coarse},
      {"scale-1.m4a", kAudioFileM4AType, 1, "mdhd", 16, std::string("\0\0\0\1", 4), 0, coarse},
      {"scale-max.m4a", kAudioFileM4AType, 1, "mdhd", 16, "\xFF\xFF\xFF\xFF", 0, coarse},
      // STREAMINFO's channel bits (after 20 bits of rate; the rate's last
      // bits and the depth's first kept), told 1 of a stereo file and 2 of
      // a mono one.
      {"stereo-says-mono.flac", kAudioFileFLACType, 2, "fLaC", 20, std::string(1, '\0'), '\xF1', channels},
      {"mono-says-stereo.flac", kAudioFileFLACType, 1, "fLaC", 20, "\x02", '\xF1', channels},
  };
  for (const auto& c : cases) {
    const fs::path path = write(c.name, c.type, c.channels);
    ASSERT_NO_FATAL_FAILURE(patch(path, c.box, c.offset, c.bytes, c.keep));
    const Outcome run = zelvo({"--input", path});
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(run.err.rfind("zelvo: cannot read " + path.string() + ": ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
}

// An MP3 with damaged frames (junk in the middle, cut short) plays what can
// be decoded, status 0; the decoder's own notes about it ("Illegal Audio-MPEG-Header",
// "Xing stream size off") no longer reach standard error.
TEST_F(ZelvoProgramTest, ADamagedMp3PlaysWithoutTheDecodersOwnNotes) {
  const std::string ding = testsupport::readFile(std::string(ZELVO_RESOURCES_DIR) + "/ding.mp3");
  const size_t half = ding.size() / 2;
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"junk.mp3", ding.substr(0, half) + std::string(400, '\0') + ding.substr(half)},
      {"cut.mp3", ding.substr(0, half + 37)},
  };
  for (const auto& c : cases) {
    const fs::path path = dir_ / c.name;
    testsupport::writeFile(path, c.bytes);
    const Outcome run = zelvo({"--input", path});
    EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
    EXPECT_EQ(run.err, "") << c.name;
  }
}

// A recording whose header claims a rate far below what audio is recorded
// at (a 1 Hz one crashed the resampler, 7 Hz ones kept it busy for ever)
// is refused in one line naming the file and the rate; the ends of the
// range read.
TEST_F(ZelvoProgramTest, RecordingsOutsideTheRatesReadAreRefusedNamingTheRate) {
  const std::vector<float> tone = [] {
    // 66,150 frames of A4, 1.5 s at the program's rate.
    std::vector<float> samples(66150);
    for (size_t i = 0; i < samples.size(); ++i)
      samples[i] = 0.5f * std::sin(2 * M_PI * 440.0 * i / program::kSampleRate);
    return samples;
  }();
  const auto write = [&](const std::string& name, AudioFileTypeID type, double rate) {
    AudioStreamBasicDescription data = program::linearPCM(rate, 1, false);
    if (type == kAudioFileFLACType) {
      data.mFormatID = kAudioFormatFLAC;
      data.mBytesPerFrame = data.mBytesPerPacket = 0;
    }
    const fs::path path = dir_ / name;
    EXPECT_NE(program::writeRecording(path, type, data, tone, 1), 0u) << name;
    return path;
  };
  const std::string limits = " Hz, and files are read at 8000 to 384000 Hz";
  const struct {
    const char* name;
    AudioFileTypeID type;
    double rate;
    std::string says;  // after "the input file <path>"
  } refused[] = {
      {"one.wav", kAudioFileWAVEType, 1, ": it is sampled at 1" + limits},
      {"seven.wav", kAudioFileWAVEType, 7, ": it is sampled at 7" + limits},
      {"7999.wav", kAudioFileWAVEType, 7999, ": it is sampled at 7999" + limits},
      // The file library reads an AIFF rate of 0 as 1 Hz.
      {"zero.aiff", kAudioFileAIFFType, 0, ": it is sampled at 1" + limits},
      {"ten.aiff", kAudioFileAIFFType, 10, ": it is sampled at 10" + limits},
      {"two.caf", kAudioFileCAFType, 2, ": it is sampled at 2" + limits},
      {"one.flac", kAudioFileFLACType, 1, ": it is sampled at 1" + limits},
      // The file library itself refuses a rate of 0 in these.
      {"zero.wav", kAudioFileWAVEType, 0, ": \"" + (dir_ / "zero.wav").string() + "\" is damaged or not a valid audio file"},
      {"zero.caf", kAudioFileCAFType, 0, ": \"" + (dir_ / "zero.caf").string() + "\" is damaged or not a valid audio file"},
      {"zero.flac", kAudioFileFLACType, 0, ": \"" + (dir_ / "zero.flac").string() + "\" is damaged or not a valid audio file"},
  };
  for (const auto& c : refused) {
    const fs::path path = write(c.name, c.type, program::kSampleRate);
    ASSERT_NO_FATAL_FAILURE(claimRate(path, c.type, c.rate));
    const Outcome run = zelvo({"--input", path});
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(run.err.rfind("zelvo: cannot read " + path.string() + ": Cannot ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(" the input file " + path.string() + c.says), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.out, "") << c.name;
  }
  for (const double rate : {8000.0, 384000.0}) {
    const fs::path path = write("edge-" + std::to_string(int(rate)) + ".wav", kAudioFileWAVEType, rate);
    const Outcome run = zelvo({"--input", path});
    ASSERT_EQ(run.status, 0) << rate << ": " << run.err;
    const auto notes = steadyNotes(parse(run.out));
    ASSERT_EQ(notes.size(), 1u) << rate << ": " << run.out;
    EXPECT_EQ(notes[0].first, "A4") << rate;
    EXPECT_NEAR(notes[0].second, 0.0, 1.0) << rate;
  }
}

// Every line names the string sounding at its time at that string's tuning,
// the first reading of each string included, and each string is shown
// throughout its 2 s, also on an offset and under a rumble: a 10 Hz rumble
// at a tenth of full scale once cut the 110 lines to 20 and showed a
// phantom D#1, and the first reading of a string lay 20 to 30 cents off.
TEST_F(ZelvoProgramTest, EveryLineOfTheDefaultRecordingNamesTheStringSoundingThen) {
  const std::vector<float> samples = program::readMono(kDefaultRecording);
  ASSERT_FALSE(samples.empty());
  const struct {
    const char* name;
    float offset, rumble;  // of full scale
  } variants[] = {{"as it is", 0.0f, 0.0f}, {"on an offset", 0.1f, 0.0f}, {"under a 10 Hz rumble", 0.0f, 0.1f}};
  // One string every 2.25 s (scripts/make-default-recording).
  const struct {
    std::string note;
    double cents;
  } strings[] = {{"E2", -6}, {"A2", 4}, {"D3", 0}, {"G3", -3}, {"B3", 9}, {"E4", -12}};
  for (const auto& v : variants) {
    SCOPED_TRACE(v.name);
    std::vector<float> copy(samples);
    for (size_t i = 0; i < copy.size(); ++i) {
      copy[i] += v.offset + v.rumble * static_cast<float>(std::sin(2 * M_PI * 10.0 * i / program::kSampleRate));
    }
    const fs::path path = dir_ / "strings.wav";
    ASSERT_NE(program::writeRecording(path, kAudioFileWAVEType, program::linearPCM(program::kSampleRate, 1, false),
                                      copy, 1),
              0u);
    const Outcome run = zelvo({"--input", path.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    int shown[6] = {};
    for (const Line& l : parse(run.out)) {
      const auto s = static_cast<size_t>(l.time / 2.25);
      ASSERT_LT(s, 6u) << "at " << l.time << " s: " << l.note;
      EXPECT_EQ(l.note, strings[s].note) << "at " << l.time << " s";
      EXPECT_NEAR(l.cents, strings[s].cents, 2.0) << "at " << l.time << " s";
      ++shown[s];
    }
    for (size_t s = 0; s < 6; ++s) EXPECT_GE(shown[s], 16) << strings[s].note;
  }
}

TEST_F(ZelvoProgramTest, ConcertPitchOptionIsStoredAndShiftsTheCents) {
  const Outcome run = zelvo({"--a4", "442", "--input", kDefaultRecording});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto notes = steadyNotes(parse(run.out));
  ASSERT_EQ(notes.size(), 6u) << run.out;
  EXPECT_EQ(notes[1].first, "A2");
  EXPECT_NEAR(notes[1].second, 4 - 7.85, 1.5);
  // Kept for the next run, as the settings page would keep it.
  EXPECT_EQ(zelvo({"--input", kDefaultRecording}).out, run.out);
}

TEST_F(ZelvoProgramTest, TemperamentChosenOnTheFirstRunIsTheOneUsed) {
  // The first run, with nothing stored yet, and a later one must agree.
  const Outcome first = zelvo({"--temperament", "Werckmeister III", "--input", kDefaultRecording});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.out, zelvo({"--temperament", "Equal Temperament", "--input", kDefaultRecording}).out);
  EXPECT_EQ(zelvo({"--temperament", "Werckmeister III", "--input", kDefaultRecording}).out, first.out);
}

// A transposition is written with its sign, as README writes it: +2 names
// each note two semitones lower (the low E string reads D), as 2 does.
TEST_F(ZelvoProgramTest, ATranspositionIsTakenWithAPlusSign) {
  const Outcome run = zelvo({"--transposition", "+2", "--input", kDefaultRecording});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto notes = steadyNotes(parse(run.out));
  ASSERT_EQ(notes.size(), 6u) << run.out;
  EXPECT_EQ(notes[0].first, "D2");
  EXPECT_EQ(zelvo({"--transposition", "2", "--input", kDefaultRecording}).out, run.out);
}

TEST_F(ZelvoProgramTest, NotationOptionChangesTheNoteNames) {
  const Outcome run = zelvo({"--notation", "German", "--transposition", "0", "--input", kDefaultRecording});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto notes = steadyNotes(parse(run.out));
  ASSERT_EQ(notes.size(), 6u) << run.out;
  EXPECT_EQ(notes[4].first, "H3");
}

// The spectrum tiles draw the recording's spectrum (the curve crosses the
// FFT tile, the spectrogram's newest rows are coloured) and print the
// readings the needle prints, without its colour: the FFT tile its note
// label, the spectrogram the tuner's reading. A stored spectrum tile prints
// them in later runs too.
TEST_F(ZelvoProgramTest, SpectrumTilesDrawTheRecordingAndPrintTheReadings) {
  const Outcome needle = zelvo({"--input", kDefaultRecording, "--tile", "needle"});
  ASSERT_EQ(needle.status, 0) << needle.err;
  std::string readings;
  for (const Line& l : parse(needle.out)) {
    readings += plat::format("%.2f  %s  %.1f Cents  %.1f Hz\n", l.time, l.note.c_str(), l.cents, l.freq);
  }
  ASSERT_FALSE(readings.empty());
  // The help says what they print.
  const Outcome help = zelvo({"--help"});
  std::string flowing = help.out;
  std::replace(flowing.begin(), flowing.end(), '\n', ' ');
  EXPECT_NE(flowing.find("for the spectrum tiles the cents and the frequency"), std::string::npos) << help.out;
  for (const char* tile : {"fft", "spectrogram"}) {
    SCOPED_TRACE(tile);
    const fs::path png = dir_ / (std::string(tile) + ".png");
    const Outcome run = zelvo({"--input", kDefaultRecording, "--tile", tile, "--snapshot", png.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, readings);
    const Outcome stored = zelvo({"--input", kDefaultRecording});
    EXPECT_EQ(stored.status, 0) << stored.err;
    EXPECT_EQ(stored.out, readings);
    const plat::Image picture = plat::Image::fromFile(png.string(), 2.0);
    ASSERT_EQ(picture.pixelWidth(), 640);
    int coloured = 0;  // pixels of the drawer with more red than blue
    for (int x = 0; x < 640; x += 4) {
      for (int y = 2 * 36; y < 2 * 135; y += 2) {
        const plat::Color p = picture.pixel(x, y);
        coloured += p.r > 0.4 && p.r > p.b + 0.3;
      }
    }
    EXPECT_GT(coloured, std::string(tile) == "fft" ? 100 : 2000);
  }
}

// A steady A4 on 440 Hz is in tune: every tile that prints cents prints a
// zero without a sign, as its screen shows it.
// A tone that stops into exact zeros (a digital fade-out, a sender gone)
// shows no note once the zeros begin, as after a silence with noise in it:
// no reading timed more than half a second after the stop. The file is
// made here: a padding tool would dither the silence.
TEST_F(ZelvoProgramTest, ATonesTailOfExactZerosShowsNoNote) {
  const fs::path input = dir_ / "a4-then-zeros.wav";
  std::vector<float> samples(static_cast<size_t>(8 * program::kSampleRate), 0.0f);
  for (size_t i = 0; i < static_cast<size_t>(3 * program::kSampleRate); ++i)
    samples[i] = 0.5f * std::sin(2 * M_PI * 440.0 * i / program::kSampleRate);
  ASSERT_NE(program::writeRecording(input, kAudioFileWAVEType, program::linearPCM(program::kSampleRate, 1, false),
                                    samples, 1),
            0u);
  const Outcome run = zelvo({"--input", input});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<Line> lines = parse(run.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front().note, "A4");
  EXPECT_LE(lines.back().time, 3.5) << run.out;
}

TEST_F(ZelvoProgramTest, ASteadyConcertAReadsZeroCentsWithoutASign) {
  const fs::path a4 = dir_ / "a4.wav";
  writeA4(a4, 3);
  for (const char* tile : {"needle", "strobe", "fft", "spectrogram"}) {
    SCOPED_TRACE(tile);
    const Outcome run = zelvo({"--input", a4.string(), "--tile", tile});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_FALSE(run.out.empty());
    EXPECT_EQ(run.out.find("-0.0"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  0.0 Cents"), std::string::npos) << run.out;
  }
}

// The README's example: each "$ scripts/run-tuner ARGS" line is run on the
// default recording, and the lines under it must be among what it prints.
TEST_F(ZelvoProgramTest, TheReadmeExampleLinesAreWhatTheDefaultRecordingPrints) {
  std::ifstream readme(std::string(ZELVO_RESOURCES_DIR) + "/../README.md");
  ASSERT_TRUE(readme) << "no README";
  const std::string prompt = "$ scripts/run-tuner";
  std::string text, printed;
  int commands = 0, lines = 0;
  while (std::getline(readme, text)) {
    if (text.rfind(prompt, 0) == 0) {
      std::vector<std::string> args{"--input", kDefaultRecording};
      std::istringstream words(text.substr(prompt.size()));
      for (std::string word; words >> word;) args.push_back(word);
      const Outcome run = zelvo(args);
      ASSERT_EQ(run.status, 0) << text << ": " << run.err;
      printed = "\n" + run.out;  // whole lines only: "12.60  A2" must not match "2.60  A2"
      ++commands;
    } else if (commands > 0 && text.rfind("```", 0) == 0) {
      break;
    } else if (commands > 0) {
      EXPECT_NE(printed.find("\n" + text + "\n"), std::string::npos) << "not printed: \"" << text << "\"";
      ++lines;
    }
  }
  EXPECT_GT(commands, 0) << "no example in the README";
  EXPECT_GE(lines, commands);
}

// The needle tile's snapshot at 2 pixels a point: its marker where the
// last printed line's cents put it.
void expectMarkerWhereTheLastLineSays(const fs::path& png, const std::string& out) {
  const std::vector<Line> lines = parse(out);
  ASSERT_FALSE(lines.empty());
  const plat::Image picture = plat::Image::fromFile(png.string(), 2.0);
  ASSERT_EQ(picture.pixelWidth(), 640);
  ASSERT_EQ(picture.pixelHeight(), 960);
  // The marker's stem is white, at 8 points plus the cents' place on the
  // scale; nothing else on its row is.
  const double c = std::clamp(lines.back().cents, -30.0, 30.0);
  const double pos = c > 10 ? (c - 10) / 40 * 192 + 200 : c < -10 ? (c + 10) / 40 * 192 + 104 : c / 10 * 48 + 152;
  const int x = 2 * (static_cast<int>(pos) + 8), y = 2 * 136;
  int whiteAt = -1;
  for (int px = 0; px < picture.pixelWidth(); ++px) {
    const plat::Color p = picture.pixel(px, y);
    if (p.r > 0.9 && p.g > 0.9 && p.b > 0.9) whiteAt = whiteAt < 0 ? px : whiteAt;
  }
  EXPECT_NEAR(whiteAt, x - 2, 1) << "cents " << c;
}

TEST_F(ZelvoProgramTest, SnapshotShowsTheMarkerWhereTheLastLineSays) {
  const fs::path png = dir_ / "screen.png";
  const Outcome run = zelvo({"--input", kDefaultRecording, "--snapshot", png.string(), "--scale", "2"});
  ASSERT_EQ(run.status, 0) << run.err;
  expectMarkerWhereTheLastLineSays(png, run.out);

  // The coarse tile, chosen once, stays chosen and prints its word.
  const Outcome coarse = zelvo({"--tile", "coarse", "--input", kDefaultRecording});
  ASSERT_EQ(coarse.status, 0) << coarse.err;
  EXPECT_NE(coarse.out.find("  A2  Got it!  white\n"), std::string::npos) << coarse.out;
  EXPECT_NE(coarse.out.find("  E4  Tune Up  red\n"), std::string::npos) << coarse.out;
  EXPECT_EQ(zelvo({"--input", kDefaultRecording}).out, coarse.out);

  // The tablet shows the same screen at twice its size, at the window's
  // two pixels a point like any other screen.
  const Outcome tablet = zelvo({"--input", kDefaultRecording, "--screen", "tablet", "--snapshot", png.string()});
  ASSERT_EQ(tablet.status, 0) << tablet.err;
  EXPECT_EQ(tablet.out, coarse.out);
  const plat::Image large = plat::Image::fromFile(png.string(), 1.0);
  EXPECT_EQ(large.pixelWidth(), 1536);
  EXPECT_EQ(large.pixelHeight(), 2048);
}

// The first start of a version shows what's new over the screen, and only
// the first: its picture differs from the next start's, which the one
// after repeats. What the tile prints is the same under it.
TEST_F(ZelvoProgramTest, WhatsNewShowsOnTheFirstStartOfTheVersionOnly) {
  const fs::path home = dir_ / "new";
  fs::create_directories(home);
  std::vector<std::string> pictures, outputs;
  for (int start = 0; start < 3; ++start) {
    const fs::path png = dir_ / ("start" + std::to_string(start) + ".png");
    const program::Run run = program::runZelvo({"--no-window", "--input", kDefaultRecording, "--snapshot", png}, home,
                                               dir_ / "stdout", dir_ / "stderr");
    ASSERT_EQ(run.status, 0) << testsupport::readFileHead(dir_ / "stderr");
    pictures.push_back(testsupport::readFile(png));
    outputs.push_back(testsupport::readFile(dir_ / "stdout"));
  }
  EXPECT_NE(pictures[0], pictures[1]);
  EXPECT_EQ(pictures[1], pictures[2]);
  EXPECT_EQ(outputs[0], outputs[1]);
  EXPECT_FALSE(outputs[0].empty());
}

TEST_F(ZelvoProgramTest, WithADisplayTheScreenShowsAndTheRecordingPlaysInRealTime) {
  testsupport::Xvfb server;
  if (server.display().empty()) GTEST_SKIP() << server.reason();
  const ShownOn onScreen(server);
  // A second and a half of A4.
  const fs::path input = dir_ / "a4.wav", png = dir_ / "screen.png";
  ASSERT_NO_FATAL_FAILURE(writeA4(input, 1.5));
  const fs::path out = dir_ / "stdout", err = dir_ / "stderr";
  const auto started = std::chrono::steady_clock::now();
  const program::Run run = program::runZelvo({"--input", input, "--scale", "1", "--snapshot", png}, dir_ / "home", out, err);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_EQ(run.status, 0) << testsupport::readFileHead(err);
  // In real time on a loaded machine the tuner may not settle on a reading
  // in so short a tone; what it prints, it prints right.
  for (const Line& l : parse(testsupport::readFile(out))) {
    EXPECT_EQ(l.note, "A4");
    EXPECT_EQ(l.colour, "green");
  }
  EXPECT_GE(seconds, 1.4);  // played at the recording's pace, not as fast as possible
  EXPECT_EQ(plat::Image::fromFile(png.string(), 1.0).pixelWidth(), 320);
}

TEST_F(ZelvoProgramTest, InAWindowTheSpectrumTileDrawsTheInput) {
  testsupport::Xvfb server;
  if (server.display().empty()) GTEST_SKIP() << server.reason();
  const ShownOn onScreen(server);
  // A3 with its octave, ten minutes at 8 kHz: the run ends when the test
  // closes the window, once the curve shows the peak.
  std::vector<float> second(8000);
  for (size_t i = 0; i < second.size(); ++i) {
    const double t = static_cast<double>(i) / 8000;
    second[i] = static_cast<float>(0.4 * std::sin(2 * M_PI * 220.0 * t) + 0.2 * std::sin(2 * M_PI * 440.0 * t));
  }
  const fs::path input = dir_ / "a3.wav", png = dir_ / "screen.png";
  ASSERT_NE(program::writeRecording(input, kAudioFileWAVEType, program::linearPCM(8000, 1, false), second, 1, 600), 0u);
  // The curve peaks at 220 Hz: 0.9 x 320 x log10(2.2) points from the left,
  // in the upper half of the drawer; one pixel a point.
  const int x = static_cast<int>(0.9 * 320 * std::log10(2.2));
  // The curve's yellow-green, thinned by the scaling down to one pixel a point.
  auto yellowGreen = [](double r, double g, double b) { return g > 0.25 && g > r && b < 0.2; };
  auto peakIn = [&](const std::function<plat::Color(int, int)>& pixel) {
    bool peak = false;
    for (int dx = -3; dx <= 3; ++dx) {
      for (int y = 25; y < 80; ++y) {
        const plat::Color p = pixel(x + dx, y);
        peak = peak || yellowGreen(p.r, p.g, p.b);
      }
    }
    return peak;
  };
  bool shown = false;
  const program::Run run = program::runZelvo(
      {"--input", input, "--tile", "fft", "--scale", "1", "--snapshot", png}, dir_ / "home", dir_ / "stdout",
      dir_ / "stderr", [&] {
        shown = program::closeFirstWindowWhen(
            server.display(),
            [&](const program::PixelReader& window) {
              return peakIn([&](int px, int py) {
                const unsigned rgb = window(px, py);
                return plat::Color{((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, 1};
              });
            },
            60);
      });
  ASSERT_EQ(run.status, 0) << testsupport::readFileHead(dir_ / "stderr");
  EXPECT_TRUE(shown) << "the window never showed the peak";
  // The snapshot comes after the window closed and the input stopped; what
  // it draws of a recording is tested without a window.
  EXPECT_EQ(plat::Image::fromFile(png.string(), 1.0).pixelWidth(), 320);
}

TEST_F(ZelvoProgramTest, EveryChannelOfARecordingIsHeardUnlessOneIsChosen) {
  const fs::path right = dir_ / "right.wav", third = dir_ / "third-of-8.wav";
  writeA4(right, 2, 2, 1);
  writeA4(third, 2, 8, 2);
  struct Case {
    fs::path input;
    std::optional<std::string> channel;
    bool heard;
  };
  const Case cases[] = {
      {right, std::nullopt, true}, {third, std::nullopt, true},  // mixed
      {right, "2", true},          {right, "1", false},          // chosen
      {third, "3", true},          {third, "4", false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"--input", c.input};
    if (c.channel) args.insert(args.end(), {"--channel", *c.channel});
    const std::string words = testing::PrintToString(args);
    const Outcome run = zelvo(args);
    ASSERT_EQ(run.status, 0) << words << ": " << run.err;
    EXPECT_TRUE(run.err.empty()) << words << ": " << run.err;
    const auto notes = steadyNotes(parse(run.out));
    if (c.heard) {
      ASSERT_EQ(notes.size(), 1u) << words << ": " << run.out;
      EXPECT_EQ(notes[0].first, "A4") << words;
      EXPECT_NEAR(notes[0].second, 0.0, 1.0) << words;
    } else {
      EXPECT_TRUE(run.out.empty()) << words << ": " << run.out;
    }
  }
}

// Past the 8 channels a run hears, a recording is refused with its own
// count rather than cut: the A4 on its tenth channel would go unheard.
TEST_F(ZelvoProgramTest, ARecordingOfMoreChannelsThanAreHeardIsRefusedWithItsCount) {
  const fs::path ten = dir_ / "ten.wav";
  writeA4(ten, 2, 10, 9);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--input", ten}, std::vector<std::string>{"--input", ten, "--channel", "10"}}) {
    const std::string words = testing::PrintToString(args);
    const Outcome run = zelvo(args);
    EXPECT_EQ(run.status, 1) << words;
    EXPECT_EQ(run.err, "zelvo: cannot read " + ten.string() + ": Cannot read the input file " + ten.string() +
                           ": it has 10 channels, and at most 8 are read\n")
        << words;
    EXPECT_EQ(run.out, "") << words;
  }
}

TEST_F(ZelvoProgramTest, HelpListsTheOptionsAndTheNames) {
  const Outcome help = zelvo({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: zelvo"), std::string::npos);
  EXPECT_NE(help.out.find("Equal Temperament"), std::string::npos);
  EXPECT_TRUE(help.err.empty()) << help.err;
}

// A run that ends with an error: its status, and one message on standard
// error saying what (the mistakes of the command line followed by the
// hint), none of the engine's routine steps, nothing printed.
struct Mistake {
  std::vector<std::string> args;
  int status;
  std::string says;
};

void expectSaid(const std::vector<Mistake>& cases, const std::vector<Outcome>& runs) {
  ASSERT_EQ(runs.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const Mistake& c = cases[i];
    const Outcome& run = runs[i];
    const std::string words = testing::PrintToString(c.args);
    EXPECT_EQ(run.status, c.status) << words;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << words << ": " << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), c.status == 2 ? 2 : 1) << words << ": " << run.err;
    EXPECT_TRUE(run.out.empty()) << words;
  }
}

std::vector<std::vector<std::string>> argumentsOf(const std::vector<Mistake>& cases) {
  std::vector<std::vector<std::string>> args;
  for (const Mistake& c : cases) args.push_back(c.args);
  return args;
}

TEST_F(ZelvoProgramTest, MistakesOnTheCommandLineGiveStatus2) {
  const std::vector<Mistake> cases = {
      {{"--frobnicate"}, 2, "unknown option --frobnicate"},
      {{"--input"}, 2, "needs a value"},
      {{"--tone", "H4"}, 2, "--tone takes a note and octave such as A4"},
      {{"--tone", "A9"}, 2, "(octaves 0 to 8), not \"A9\""},
      {{"--tone", "Cb0"}, 2, "not \"Cb0\""},
      {{"--tone", "B3"}, 2, "--tone plays notes from C4 up"},
      {{"--a4", "500"}, 2, "390 to 490"},
      {{"--a4", "abc"}, 2, "390 to 490"},
      {{"--a4", "440.5"}, 2, "whole hertz"},
      {{"--transposition", "1.5"}, 2, "whole semitones"},
      // One sign only, and the range holds with it.
      {{"--transposition", "+-2"}, 2, "whole semitones"},
      {{"--transposition", "++2"}, 2, "whole semitones"},
      {{"--transposition", "+"}, 2, "whole semitones"},
      {{"--transposition", "+7"}, 2, "whole semitones"},
      {{"stray"}, 2, "unexpected argument"},
      {{"--tile", "dial"}, 2, "needle, coarse, strobe, curve, fft or spectrogram"},
      {{"--scale", "0"}, 2, "1 to 4"},
      {{"--screen", "500"}, 2, "480 or 568 (points high) or tablet"},
      {{"--", kDefaultRecording, "stray"}, 2, "unexpected argument \"stray\""},
      {{"--temperament", "Nonesuch", "--input", kDefaultRecording}, 2, "no temperament is called \"Nonesuch\""},
      {{"--notation", "Klingon", "--input", kDefaultRecording}, 2, "no notation is called \"Klingon\""},
      // Whatever devices the machine has, none is called so.
      {{"--device", "nosuch"}, 2, "no capture device is called \"nosuch\""},
      {{"--device", "nosuch", "--input", kDefaultRecording}, 2, "cannot go with a recording"},
      {{"--channel", "0", "--input", kDefaultRecording}, 2, "--channel takes a channel number, 1 for the first"},
      {{"--channel", "two", "--input", kDefaultRecording}, 2, "--channel takes a channel number"},
      // The default recording is mono.
      {{"--channel", "2", "--input", kDefaultRecording},
       2,
       "there is no channel 2: " + kDefaultRecording + " has 1 channel\n"},
  };
  expectSaid(cases, zelvoSideBySide(argumentsOf(cases)));
}

TEST_F(ZelvoProgramTest, InputsThatCannotBeReadGiveStatus1) {
  // A recording without a single sample.
  const std::string empty = dir_ / "empty.wav";
  {
    std::ofstream file(empty, std::ios::binary);
    const auto u32 = [&](uint32_t v) { file.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](uint16_t v) { file.write(reinterpret_cast<const char*>(&v), 2); };
    file << "RIFF";
    u32(36);
    file << "WAVEfmt ";
    u32(16);
    u16(1);
    u16(1);
    u32(44100);
    u32(2 * 44100);
    u16(2);
    u16(16);
    file << "data";
    u32(0);
  }
  // A file that is not audio.
  std::ofstream(dir_ / "notes.wav") << "these are not samples";

  const std::vector<Mistake> cases = {
      {{"--input", dir_ / "absent.wav"}, 1, "absent.wav"},
      {{"--input", kDefaultRecording + ".txt"}, 1, "cannot read"},
      // After "--" a name beginning with a dash is a file, not an option.
      {{"--", "-absent.wav"}, 1, "cannot read -absent.wav"},
      {{"--input", empty}, 1, "holds no samples"},
      {{"--input", dir_ / "notes.wav"}, 1, "notes.wav"},
  };
  expectSaid(cases, zelvoSideBySide(argumentsOf(cases)));
}

// A snapshot is a PNG file, named so; where it cannot be made is found
// before the run, as for a recording; a write that fails on the way says
// why and leaves no file.
TEST_F(ZelvoProgramTest, ASnapshotIsCheckedBeforeTheRunAndNeverLeftHalfWritten) {
  for (const char* name : {"screen.jpg", "screen", "screen.png.txt"}) {
    const Outcome run = zelvo({"--snapshot", dir_ / name, "--input", kDefaultRecording});
    EXPECT_EQ(run.status, 2) << name;
    EXPECT_EQ(run.err.rfind("zelvo: --snapshot takes a .png file name, not \"" + (dir_ / name).string() + "\"\n", 0),
              0u)
        << run.err;
    EXPECT_TRUE(run.out.empty()) << name;
    EXPECT_FALSE(fs::exists(dir_ / name)) << name;
  }

  fs::create_directory(dir_ / "folder.png");
  struct Unwritable {
    fs::path file;
    std::string reason;
  };
  const Unwritable unwritable[] = {{dir_ / "no" / "screen.png", "No such file or directory"},
                                   {dir_ / "folder.png", "it is a folder, not a regular file"}};
  for (const Unwritable& u : unwritable) {
    const Outcome run = zelvo({"--snapshot", u.file, "--input", kDefaultRecording});
    EXPECT_EQ(run.status, 1) << u.file;
    EXPECT_EQ(run.err, "zelvo: cannot write " + u.file.string() + ": " + u.reason + "\n");
    EXPECT_TRUE(run.out.empty()) << "the run went on: " << u.file;
  }

  // The picture (some 70 KB) meets a full disk; the settings and the rest
  // of the home stay far smaller.
  const fs::path png = dir_ / "screen.PNG";
  const Outcome full = zelvoOnAFullDisk({"--snapshot", png, "--input", kDefaultRecording}, 32 * 1024);
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "zelvo: cannot write " + png.string() + ": write failed: File too large\n");
  EXPECT_EQ(full.out, zelvo({"--input", kDefaultRecording}).out);
  // Neither a cut picture nor the file it was being written to.
  for (const fs::directory_entry& entry : fs::directory_iterator(dir_)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("screen.PNG")) << entry.path();
  }
}

// A WAV or AIFF take stops at the 4 GiB its sizes can describe (lowered
// here to reach it in a second): closed there and readable, said in one
// line, status 1.
TEST_F(ZelvoProgramTest, ATakeThatReachesItsFormatsBoundIsClosedThereAndSaid) {
  const fs::path take = dir_ / "take.wav";
  Outcome run;
  {
    const testsupport::ScopedEnvironment bound("ZELVO_TAKE_BOUND_BYTES", "200000");
    run = zelvo({"--record", take, "--input", kDefaultRecording});
  }
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "zelvo: " + take.string() + ": Couldn't write the audio to \"" + take.string() +
                         "\": it reached the 200000 bytes a WAV file holds (0 h 00 min of this audio); a CAF or FLAC "
                         "file holds more\n");
  std::unique_ptr<plat::ExtAudioFile> file;
  ASSERT_EQ(plat::ExtAudioFile::open(take, file), noErr);
  EXPECT_EQ(file->lengthInFrames(), (200000 - 4096) / 4);
  // The run ends with its take, seconds into a 20 s recording.
  const std::vector<Line> lines = parse(run.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_LT(lines.back().time, 5.0);
}

TEST_F(ZelvoProgramTest, RecordingsPlayBackWhatWasHeard) {
  const Outcome heard = zelvo({"--record", dir_ / "take.wav", "--input", kDefaultRecording});
  expectOpenStrings(heard);
  // PCM comes back sample for sample: the same lines.
  EXPECT_EQ(zelvo({"--input", dir_ / "take.wav"}).out, heard.out);
  expectOpenStrings(zelvo({"--record", dir_ / "take.aiff", "--input", kDefaultRecording}));
  expectOpenStrings(zelvo({"--input", dir_ / "take.aiff"}));
  expectOpenStrings(zelvo({"--record", dir_ / "take.m4a", "--input", kDefaultRecording}));
  expectOpenStrings(zelvo({"--input", dir_ / "take.m4a"}));

  // Names of no format, and of formats the recorder does not write.
  for (const char* name : {"take.mp3", "take.flac", "take.caf"}) {
    const Outcome badName = zelvo({"--record", dir_ / name, "--input", kDefaultRecording});
    EXPECT_EQ(badName.status, 2) << name;
    EXPECT_NE(badName.err.find(".wav, .aiff or .m4a"), std::string::npos) << badName.err;
  }
  // A file that cannot be made: what failed and the system's reason, once.
  fs::create_symlink("/dev/full", dir_ / "full.wav");
  struct Unwritable {
    fs::path file;
    std::string reason;
  };
  const Unwritable unwritable[] = {{dir_ / "no" / "take.wav", "No such file or directory"},
                                   {dir_ / "full.wav", "No space left on device"}};
  for (const Unwritable& u : unwritable) {
    const Outcome run = zelvo({"--record", u.file, "--input", kDefaultRecording});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "zelvo: cannot record to " + u.file.string() + ": Couldn't create \"" + u.file.string() +
                           "\": " + u.reason + "\n");
    EXPECT_TRUE(run.out.empty());
  }
}

// A recording that runs out of room part way (its file held to a size, as
// a small full disk holds it; the run's other files stay far smaller): one
// line with the system's reason and status 1, the lines all printed, and
// what was written before is a readable file (an AAC one in the whole
// fragments that reached the disk).
TEST_F(ZelvoProgramTest, ARecordingThatRunsOutOfRoomSaysWhyInOneLine) {
  struct Case {
    const char* name;
    uintmax_t limit;
  };
  const Case cases[] = {{"take.wav", 256 * 1024}, {"take.m4a", 64 * 1024}};
  const std::string allLines = zelvo({"--input", kDefaultRecording}).out;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path take = dir_ / c.name;
    // Ignored here and so in the program: past the limit a write fails
    // rather than the signal ending the run.
    struct sigaction ignore{};
    struct sigaction previous{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
    const program::Started child = program::startZelvo({"--no-window", "--record", take, "--input", kDefaultRecording},
                                                       dir_ / "home", dir_ / "stderr");
    sigaction(SIGXFSZ, &previous, nullptr);
    ASSERT_GE(child.pid, 0);
    const rlimit size{c.limit, c.limit};
    EXPECT_EQ(prlimit(child.pid, RLIMIT_FSIZE, &size, nullptr), 0);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = read(child.out, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
    close(child.out);
    const int status = program::waitZelvo(child.pid);
    ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(testsupport::readFileHead(dir_ / "stderr"),
              "zelvo: " + take.string() + ": Couldn't write the audio to \"" + take.string() + "\": File too large\n");
    EXPECT_EQ(out, allLines);
    EXPECT_LE(fs::file_size(take), c.limit);
    const std::vector<float> kept = program::readMono(take);
    EXPECT_GT(kept.size(), program::kSampleRate) << "less than a second kept";
  }
}

TEST_F(ZelvoProgramTest, ResultsThatCannotBeWrittenFail) {
  const program::Run run = program::runZelvo({"--input", kDefaultRecording}, dir_ / "home", "/dev/full", dir_ / "err");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(testsupport::readFile(dir_ / "err").find("cannot write the results"), std::string::npos);
}

// `zelvo -i long.wav | head -1` once head is gone: the run stops at the
// lines it cannot write and says so once, with status 1, rather than
// dying by SIGPIPE; so does the help.
TEST_F(ZelvoProgramTest, AClosedOutputEndsTheRunWithOneLine) {
  const fs::path input = dir_ / "long.wav";
  writeLongA4(input);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--no-window", "--input", input}, std::vector<std::string>{"--help"}}) {
    EXPECT_TRUE(testsupport::endedWithOneLineForTheClosedOutput(
        testsupport::runWithClosedOutput(ZELVO_PROGRAM, args, {"ZELVO_HOME=" + (dir_ / "home").string()}), "zelvo"))
        << testing::PrintToString(args);
  }
}

TEST_F(ZelvoProgramTest, RoutineEngineStepsOnlyWhenVerbose) {
  EXPECT_EQ(zelvo({"--input", kDefaultRecording}).err, "");
  EXPECT_NE(zelvo({"--verbose", "--input", kDefaultRecording}).err.find("AGEN: Starting Engine"), std::string::npos);
}

// What a run that was sent a signal once its first line came printed, and
// how it ended (a wait status).
struct Interrupted {
  std::string out;
  int status = -1;
};

// `meanwhile` runs once the first line came, before the signal is sent.
Interrupted interruptAfterFirstLine(const std::vector<std::string>& args, const fs::path& dir, int signal = SIGINT,
                                    const std::function<void()>& meanwhile = {}) {
  Interrupted run;
  const program::Started child = program::startZelvo(args, dir / "home", dir / "stderr");
  if (child.pid < 0 || child.out < 0) return run;
  bool signalled = false;
  char buffer[4096];
  for (;;) {
    // A guard against a program that never prints, not a pace.
    pollfd ready{child.out, POLLIN, 0};
    if (poll(&ready, 1, 120'000) <= 0) {
      kill(child.pid, SIGKILL);
      ADD_FAILURE() << "nothing printed: " << testsupport::readFileHead(dir / "stderr");
      break;
    }
    const ssize_t n = read(child.out, buffer, sizeof buffer);
    if (n <= 0) break;
    run.out.append(buffer, static_cast<size_t>(n));
    if (!signalled && run.out.find('\n') != std::string::npos) {
      if (meanwhile) meanwhile();
      kill(child.pid, signal);
      signalled = true;
    }
  }
  close(child.out);
  run.status = program::waitZelvo(child.pid);
  EXPECT_TRUE(signalled) << "ended before it printed a line: " << testsupport::readFileHead(dir / "stderr");
  return run;
}

// Ctrl-C stops the run with the line being printed finished, and the
// program ends as interrupted.
void expectCleanInterrupt(const Interrupted& run) {
  EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGINT) << "wait status " << run.status;
  ASSERT_FALSE(run.out.empty());
  EXPECT_EQ(run.out.back(), '\n') << "the last line is cut: " << run.out.substr(run.out.rfind('\n') + 1);
  for (const Line& l : parse(run.out)) EXPECT_EQ(l.note, "A3");
}

// A 220 Hz tone: whole cycles in a second, so that copies join without a seam.
std::vector<float> toneSecond() {
  std::vector<float> tone(static_cast<size_t>(program::kSampleRate));
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(2 * M_PI * 220.0 * i / program::kSampleRate);
  return tone;
}

TEST_F(ZelvoProgramTest, CtrlCOnARecordingFinishesTheLineAndStops) {
  // Ten minutes, far longer than the run lasts before it is interrupted;
  // its lines reach the pipe in blocks, so the first comes after many.
  const fs::path input = dir_ / "long.wav";
  ASSERT_NE(program::writeRecording(input, kAudioFileWAVEType, program::linearPCM(8000, 1, false), toneSecond(), 1, 600),
            0u);
  const Interrupted run = interruptAfterFirstLine({"--no-window", "--input", input}, dir_);
  expectCleanInterrupt(run);
  EXPECT_LT(parse(run.out).size(), 5000u) << "the whole recording was read";
}

// Two programs on one home: a real-time run still going while another
// stores --a4 445, ending after it, leaves 445 in the settings.
TEST_F(ZelvoProgramTest, ARunEndingAfterAnotherStoredTheConcertPitchKeepsIt) {
  const fs::path input = dir_ / "long.wav", shortA4 = dir_ / "a4.wav";
  ASSERT_NE(program::writeRecording(input, kAudioFileWAVEType, program::linearPCM(8000, 1, false), toneSecond(), 1, 600),
            0u);
  writeA4(shortA4, 1);
  ASSERT_EQ(zelvo({"--a4", "440", "--input", shortA4}).status, 0);
  Outcome option;
  const Interrupted tone = interruptAfterFirstLine({"--no-window", "--tone", "A4", "--input", input}, dir_, SIGINT,
                                                   [&] { option = zelvo({"--a4", "445", "--input", shortA4}); });
  ASSERT_EQ(option.status, 0) << option.err;
  EXPECT_EQ(plat::readPropertyList(settingsFile().string())["cA4"].realValue(), 445.0) << "after the option's run";
  EXPECT_TRUE(WIFSIGNALED(tone.status) && WTERMSIG(tone.status) == SIGINT) << "wait status " << tone.status;
  EXPECT_EQ(plat::readPropertyList(settingsFile().string())["cA4"].realValue(), 445.0) << "after the long run";
}

// Ctrl-C, a termination request or a hang-up, the only end of a live run,
// still writes the snapshot asked for: the screen as it stood then, its marker
// where the last line put it; then the run ends as interrupted. A picture
// that cannot be written then says why, and the run fails.
TEST_F(ZelvoProgramTest, AnInterruptedRunWritesItsSnapshot) {
  const fs::path input = dir_ / "long.wav";
  ASSERT_NE(program::writeRecording(input, kAudioFileWAVEType, program::linearPCM(8000, 1, false), toneSecond(), 1, 600),
            0u);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    const fs::path png = dir_ / ("screen-" + std::to_string(signal) + ".png");
    const Interrupted run = interruptAfterFirstLine({"--no-window", "--input", input, "--snapshot", png}, dir_, signal);
    EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == signal) << "wait status " << run.status;
    EXPECT_EQ(testsupport::readFileHead(dir_ / "stderr"), "");
    ASSERT_TRUE(fs::exists(png));
    expectMarkerWhereTheLastLineSays(png, run.out);
  }

  // Its folder goes while the run reads.
  const fs::path png = dir_ / "gone" / "screen.png";
  fs::create_directory(dir_ / "gone");
  const Interrupted run = interruptAfterFirstLine({"--no-window", "--input", input, "--snapshot", png}, dir_, SIGINT,
                                                  [&] { fs::remove_all(dir_ / "gone"); });
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1) << "wait status " << run.status;
  const std::string err = testsupport::readFile(dir_ / "stderr");
  EXPECT_TRUE(err.starts_with("zelvo: cannot write " + png.string() + ": ")) << err;
  EXPECT_TRUE(err.ends_with("No such file or directory\n")) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

// Whether the main thread of process `pid` waits in a write to its
// standard output.
bool writingItsOutput(int pid) {
  const std::string call = testsupport::readFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/syscall");
  return call.starts_with(std::to_string(SYS_write) + " 0x1 ");
}

// A run whose main thread cannot answer a termination request (it waits to
// write its lines to a pipe nobody reads) still ends by the signal, within
// seconds rather than when the reader wakes up; the take it was making is
// said to be cut, in one line naming it, and reads up to the cut.
TEST_F(ZelvoProgramTest, ATerminationRequestEndsARunWhoseMainThreadIsHeld) {
  const fs::path input = dir_ / "long.wav";
  ASSERT_NE(program::writeRecording(input, kAudioFileWAVEType, program::linearPCM(8000, 1, false), toneSecond(), 1, 600),
            0u);
  const fs::path take = dir_ / "take.wav";
  const program::Started child =
      program::startZelvo({"--no-window", "--input", input, "--record", take}, dir_ / "home", dir_ / "stderr");
  ASSERT_GE(child.pid, 0);
  // A small pipe, full after a few seconds of the recording.
  fcntl(child.out, F_SETPIPE_SZ, 4096);
  bool held = false;
  for (const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(120);
       !held && std::chrono::steady_clock::now() < guard;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    held = writingItsOutput(child.pid);
  }
  EXPECT_TRUE(held) << "its main thread never waited on the pipe";
  kill(child.pid, SIGTERM);
  const auto sent = std::chrono::steady_clock::now();
  // A guard that tells an end from a hang; the bound is checked below.
  const int status = program::waitZelvoWithin(child.pid, 30);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - sent;
  close(child.out);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "wait status " << status;
  EXPECT_LT(took.count(), 15.0);
  EXPECT_EQ(testsupport::readFileHead(dir_ / "stderr"),
            "zelvo: " + take.string() + ": the recording was cut short by the interrupt\n");
  EXPECT_GT(program::readMono(take).size(), program::kSampleRate) << "less than a second kept";
}

// An output that is the recording read, one of the program's own files or
// the other output, by whatever name or link, is refused before anything
// is opened for writing: one line, status 2, the file as it was.
TEST_F(ZelvoProgramTest, AnOutputThatIsAnInputIsRefusedAndTheInputKept) {
  const fs::path take = dir_ / "take.wav";
  fs::copy_file(kDefaultRecording, take);
  fs::create_symlink(take, dir_ / "link.wav");
  fs::create_hard_link(take, dir_ / "hard.wav");
  // A recording is read by its content, whatever its name says.
  fs::copy_file(kDefaultRecording, dir_ / "take.png");
  // A snapshot over the recording just made.
  fs::create_hard_link(take, dir_ / "hard.png");
  // The program's own files: a copy of them, in case one were written over.
  const fs::path bundle = dir_ / "bundle";
  fs::copy(ZELVO_RESOURCES_DIR, bundle, fs::copy_options::recursive);
  const testsupport::ScopedEnvironment ownFiles("ZELVO_RESOURCES", bundle.string());
  struct Case {
    std::vector<std::string> args;
    fs::path kept;
  };
  const Case cases[] = {
      {{"--input", take, "--record", take}, take},
      {{"--input", take, "--record", dir_ / "." / "take.wav"}, take},
      {{"--input", take, "--record", dir_ / "link.wav"}, take},
      {{"--input", dir_ / "link.wav", "--record", take}, take},
      {{"--input", take, "--record", dir_ / "hard.wav"}, take},
      {{"--input", dir_ / "take.png", "--snapshot", dir_ / "take.png"}, dir_ / "take.png"},
      {{"--input", kDefaultRecording, "--record", take, "--snapshot", dir_ / "hard.png"}, take},
      {{"--input", kDefaultRecording, "--record", bundle / "recordings" / "open-strings.wav"},
       bundle / "recordings" / "open-strings.wav"},
      {{"--input", kDefaultRecording, "--snapshot", bundle / "Icon.png"}, bundle / "Icon.png"},
      // The live input reads none, but the bundle is the program's all the same.
      {{"--record", bundle / "recordings" / "open-strings.wav"}, bundle / "recordings" / "open-strings.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const std::string before = testsupport::readFile(c.kept);
    const Outcome run = zelvo(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.err.starts_with("zelvo: --")) << run.err;
    EXPECT_NE(run.err.find(" would write over "), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(testsupport::readFile(c.kept) == before) << "changed: " << c.kept;
  }
  EXPECT_EQ(zelvo({"--input", take, "--record", take}).err,
            "zelvo: --record " + take.string() + " would write over the input " + take.string() +
                "; give another file\n");
}

// The recording and the snapshot are compared as the files they will be:
// names that lead through links to one file, made or not, are refused
// before either is opened, one line, status 2; nothing is made.
TEST_F(ZelvoProgramTest, TwoOutputsThatLeadToOneFileAreRefused) {
  const fs::path take = dir_ / "take.wav", shot = dir_ / "shot.png";
  struct Case {
    const char* name;
    std::vector<std::pair<fs::path, fs::path>> links;  // link, target
    bool shotMade;
  };
  const Case cases[] = {
      // The take would go through the link into the snapshot's file, which
      // the picture then replaces.
      {"the take is a dangling link to the snapshot", {{take, shot}}, false},
      {"the snapshot is a dangling link to the take", {{shot, take}}, false},
      {"the take is a link to a dangling link to the snapshot", {{take, dir_ / "via.lnk"}, {dir_ / "via.lnk", "shot.png"}}, false},
      {"both made", {{take, shot}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::path& name : {take, shot, dir_ / "via.lnk"}) fs::remove(name);
    for (const auto& [link, target] : c.links) fs::create_symlink(target, link);
    if (c.shotMade) std::ofstream(shot) << "kept";
    const Outcome run = zelvo({"--input", kDefaultRecording, "--record", take, "--snapshot", shot});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "zelvo: --snapshot " + shot.string() + " would write over the recording " + take.string() +
                           "; give another file\n");
    EXPECT_TRUE(run.out.empty()) << "the run went on";
    if (c.shotMade) {
      EXPECT_EQ(testsupport::readFile(shot), "kept");
    } else {
      EXPECT_FALSE(fs::exists(shot));
      EXPECT_FALSE(fs::exists(take));
    }
  }
  // A dangling link to a file of its own is no clash: the take is made there.
  for (const fs::path& name : {take, shot}) fs::remove(name);
  fs::create_symlink("made.wav", take);
  const Outcome run = zelvo({"--input", kDefaultRecording, "--record", take, "--snapshot", shot});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(program::readMono(dir_ / "made.wav").empty());
  EXPECT_TRUE(testsupport::readFile(shot).starts_with("\x89PNG"));
}

// Lines read from a program's standard output as they come.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // The next whole line; nullopt at the end of the output or when none came
  // within the guard (not a pace: the lines come many times a second).
  std::optional<std::string> next() { return nextBefore(std::chrono::steady_clock::now() + std::chrono::minutes(1)); }
  // The next whole line that comes before `deadline` (or is there already);
  // nullopt at the end of the output or once the deadline passed.
  std::optional<std::string> nextBefore(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      if (const size_t end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd ready{fd_, POLLIN, 0};
      if (poll(&ready, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) <= 0) return std::nullopt;
      char buffer[4096];
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<size_t>(n));
    }
  }

 private:
  int fd_;
  std::string pending_;
};

// Waits until a record of a program published under `name` lies in the
// discovery directory `dir`; false when none came within the guard.
bool waitForRecord(const fs::path& dir, const std::string& name) {
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return false;
  inotify_add_watch(fd, dir.c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE);
  const auto published = [&] {
    return std::any_of(fs::directory_iterator(dir), fs::directory_iterator(), [&](const fs::directory_entry& e) {
      return e.path().filename().string().starts_with(name) && e.path().extension() == ".service";
    });
  };
  bool found = published();
  for (const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !found && std::chrono::steady_clock::now() < guard;) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 1000) > 0) {
      alignas(inotify_event) char buffer[4096];
      while (read(fd, buffer, sizeof buffer) > 0) {
      }
    }
    found = published();
  }
  close(fd);
  return found;
}

// The most resident memory the process `pid` has had, in kB; 0 when it is gone.
long mostResidentKilobytesOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
  return 0;
}

// The lines of the stderr file `err` but those `passed` lets by.
std::string saidBeside(const fs::path& err, const std::function<bool(const std::string&)>& passed) {
  std::istringstream said(testsupport::readFile(err));
  std::string lines, line;
  while (std::getline(said, line))
    if (!passed(line)) lines += line + "\n";
  return lines;
}

// What a run wrote to stderr (`err`) but the alerts a headless run shows
// (the choice of channel a second capture device brings up): those are the
// screen's, not lines of the run's end.
std::string saidBesideAlerts(const fs::path& err) {
  return saidBeside(err, [](const std::string& line) { return line.starts_with("alert: "); });
}

// What an inter-app program said on stderr (`err`) beside what a sender
// says of a receiver that was held up: its queue stayed full, and audio
// waiting for it filled the transmission buffer.
std::string saidBesideAHeldUpPeer(const fs::path& err) {
  return testsupport::head(saidBeside(err, [](const std::string& line) {
    return (line.starts_with("Couldn't send message to <Peer ") && line.ends_with(": its queue stays full")) ||
           line == "Out of transmission buffer space";
  }));
}

// A run whose sound server went away (or froze) ends with one line on
// stderr (`err`) and status 1 within 10 s, rather than go on repeating its
// last reading on `lines`.
void expectRunEndsInOneLine(LineReader& lines, KilledUnlessWaited& guard, const fs::path& err) {
  const auto gone = std::chrono::steady_clock::now();
  int after = 0;
  while (lines.next() && ++after < 100) {
  }
  EXPECT_LT(after, 100) << "the run went on after its server was gone";
  const double left = 10 - std::chrono::duration<double>(std::chrono::steady_clock::now() - gone).count();
  const int status = program::waitZelvoWithin(guard.child.pid, std::max(left, 0.0));
  guard.child.pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "wait status " << status << " (-1: still running)";
  EXPECT_EQ(testsupport::head(saidBesideAlerts(err)),
            "zelvo: the audio device stopped on its own (it may have been unplugged, or its sound server stopped)\n");
}

// A listening run (`lines`, stderr in `err`) whose audio is held for 3 s by
// `hold(true)` and let go by `hold(false)`: its sound server frozen, or the
// run itself suspended. Neither is a stopped device: the run reads A4 on
// after it, and ends only at Ctrl-C, without a word. With `mayBeDropped`,
// a server that dropped the run's client meanwhile may end it in the one
// line instead.
void expectReadsOnAfterAHold(LineReader& lines, KilledUnlessWaited& guard, const fs::path& err,
                             const std::function<void(bool)>& hold, bool mayBeDropped = false) {
  hold(true);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  hold(false);
  // Lines printed before the hold may still be in the pipe; those after it
  // come ten a second.
  int a4 = 0;
  std::string readings;
  for (std::optional<std::string> line; a4 < 40 && (line = lines.next());) {
    readings += *line + "\n";
    if (line->find("  A4  ") != std::string::npos) ++a4;
  }
  if (a4 < 40 && mayBeDropped) {
    const int status = program::waitZelvoWithin(guard.child.pid, 10);
    guard.child.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "wait status " << status;
    EXPECT_EQ(testsupport::readFileHead(err),
              "zelvo: the audio device stopped on its own (it may have been unplugged, or its sound server stopped)\n");
    return;
  }
  EXPECT_EQ(a4, 40) << "the run stopped reading after the hold:\n" << readings << testsupport::readFileHead(err);
  kill(guard.child.pid, SIGINT);
  while (lines.next()) {
  }
  const int status = guard.wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "wait status " << status;
  // A client the server dropped late may leave a stream that cannot be
  // stopped, which the library's log notes at the end.
  const std::string said = testsupport::readFile(err);
  if (mayBeDropped) {
    EXPECT_EQ(said.find("zelvo:"), std::string::npos) << said;
  } else {
    EXPECT_EQ(said, "");
  }
}

// The inter-app demo: program A plays the reference tone on A4 into its
// output, program B's tuner hears its own A3 recording, each in its own home
// and with a recording for its clock. While zelvo-hub, a third process,
// connects A's output to B's input, B names A's tone; stopped, the hub
// disconnects them and B names its own input again. The programs talk over
// message ports, or over UDP as if on three machines, with 5 % of A's audio
// packets lost on the way (the Data Bus's test seams); there A and B
// accepted the hub on another device before (its identifier is among their
// peered ones), as nobody can answer the alert headless.
class ZelvoHubTest : public ZelvoProgramTest {
 protected:
  // A name for an app of this test that no other test of this process uses,
  // nor an earlier round of the same test (--gtest_repeat): message ports
  // are named by the app's name across the whole machine, outside the
  // test's own discovery directory.
  static std::string nameOfItsOwn(const std::string& stem) {
    static int serial = 0;
    return stem + std::to_string(getpid()) + "n" + std::to_string(++serial);
  }

  // Starts zelvo-hub with `arguments` in a home of its own, under a name of
  // its own (hubs of other tests may run at the same time).
  testsupport::SpawnedProgram startHub(const std::vector<std::string>& arguments) {
    fs::create_directories(dir_ / "hub");
    return testsupport::spawnProgram(
        ZELVO_HUB_PROGRAM, arguments,
        {std::string("ZELVO_HOME=").append((dir_ / "hub").string()),
         std::string("ZELVO_HUB_NAME=").append(nameOfItsOwn("Linkbus test "))});
  }
};

class ZelvoInterAppTest : public ZelvoHubTest, public ::testing::WithParamInterface<bool> {};

// A hub a failed test leaves behind is killed.
struct HubKilledUnlessFinished {
  testsupport::SpawnedProgram& hub;
  ~HubKilledUnlessFinished() {
    if (hub.pid > 0) testsupport::finishProgram(hub, true);
  }
};

TEST_P(ZelvoInterAppTest, AnotherProgramsToneIsNamedByTheTunerWhileConnected) {
  const fs::path discovery = dir_ / "discovery";
  testsupport::ScopedEnvironment discoveryDir("ZELVO_DISCOVERY_DIR", discovery.string());
  const bool udp = GetParam();
  std::optional<testsupport::ScopedEnvironment> network, faults;
  if (udp) {
    network.emplace("ZELVO_DATABUS_NETWORK", "1");
    faults.emplace("ZELVO_DATABUS_FAULTS", "type=0,drop=0.05,seed=5");
  }
  fs::create_directories(discovery / "linkbus");
  const fs::path silence = dir_ / "silence.wav", a3 = dir_ / "a3.wav";
  ASSERT_NE(program::writeRecording(silence, kAudioFileWAVEType, program::linearPCM(8000, 1, false),
                                    std::vector<float>(8000, 0.0f), 1, 600),
            0u);
  ASSERT_NE(program::writeRecording(a3, kAudioFileWAVEType, program::linearPCM(8000, 1, false), toneSecond(), 1, 600),
            0u);
  const std::string a = nameOfItsOwn("Tone"), b = nameOfItsOwn("Tuner");
  for (const char* home : {"a/home", "b/home"}) fs::create_directories(dir_ / home);
  if (udp) {
    testsupport::SpawnedProgram asked = startHub({"identifier"});
    std::string identifier = testsupport::readLine(asked.out);
    ASSERT_EQ(testsupport::finishProgram(asked, false), 0);
    ASSERT_TRUE(identifier.ends_with('\n')) << identifier;
    identifier.pop_back();
    plat::Value settings;
    settings.set("Peered Linkbus Identifiers", plat::Value(plat::Value::Array{plat::Value(identifier)}));
    for (const char* home : {"a/home", "b/home"}) {
      const fs::path file = dir_ / home / "Library/Preferences/com.quorvel.zelvo.plist";
      fs::create_directories(file.parent_path());
      ASSERT_TRUE(plat::writePropertyList(file.string(), settings));
    }
  }

  program::Started tone = program::startZelvo({"--no-window", "--interapp=" + a, "--tone", "A4", "--input", silence},
                                              dir_ / "a/home", dir_ / "a.err");
  KilledUnlessWaited toneGuard{tone};
  ASSERT_GE(tone.pid, 0);
  ASSERT_TRUE(waitForRecord(discovery / "linkbus", a)) << testsupport::readFileHead(dir_ / "a.err");
  program::Started tuner =
      program::startZelvo({"--no-window", "--interapp=" + b, "--input", a3}, dir_ / "b/home", dir_ / "b.err");
  KilledUnlessWaited tunerGuard{tuner};
  ASSERT_GE(tuner.pid, 0);

  LineReader lines(tuner.out);
  std::vector<Line> heard;
  // B prints ten lines a second for ten minutes: a minute of its run is the
  // guard against a wait that never ends.
  const auto hearBefore = [&](std::chrono::steady_clock::time_point deadline) -> const Line* {
    const std::optional<std::string> text = lines.nextBefore(deadline);
    if (!text) return nullptr;
    heard.push_back(parse(*text + "\n").at(0));
    return heard.back().time < 60 ? &heard.back() : nullptr;
  };
  const auto hear = [&] { return hearBefore(std::chrono::steady_clock::now() + std::chrono::minutes(1)); };
  // Unconnected, B names its own input.
  const Line* line = hear();
  ASSERT_NE(line, nullptr) << testsupport::readFileHead(dir_ / "b.err");
  EXPECT_EQ(line->note, "A3");
  // B's clock is the real one: where its recording is once the hub reports
  // the connection, counted from B's latest line (a busy machine may let
  // the test read the first one late).
  while (const Line* later = hearBefore(std::chrono::steady_clock::now())) {
    EXPECT_EQ(later->note, "A3");
    line = later;
  }
  const double firstHeard = line->time;
  const auto firstHeardAt = std::chrono::steady_clock::now();

  testsupport::SpawnedProgram hub = startHub({"connect", a + ":Zelvo Output", b + ":Zelvo Input"});
  HubKilledUnlessFinished hubGuard{hub};
  ASSERT_GT(hub.pid, 0);
  const std::map<std::string, int> accepted = {{a, 0}, {b, 0}};
  ASSERT_EQ(testsupport::readHubStatuses(hub.out, {a, b}), accepted);
  const double connectedAt =
      firstHeard + std::chrono::duration<double>(std::chrono::steady_clock::now() - firstHeardAt).count();

  // Connected, B's tuner names A's tone within two seconds, then holds it
  // as steady as a tone from a file: five seconds of readings, every one
  // within a cent of A4. A waveform the path broke (a repair, a skip, a
  // crossfade) reads several cents off. A busy machine holds programs up
  // now and then: B, and then A, are each held for half a second on the
  // way, which costs readings (B hears nothing meanwhile) but sends none
  // off.
  std::string strays;
  while ((line = hear()) != nullptr && line->note != "A4") {
    if (line->note != "A3") strays += line->note + " ";
  }
  EXPECT_EQ(strays, "");
  ASSERT_NE(line, nullptr) << "B never named A's tone\n" << testsupport::readFileHead(dir_ / "b.err");
  std::cout << "B named A's tone " << line->time - connectedAt << " s after the hub connected them\n";
  EXPECT_LT(line->time, connectedAt + 2.0);
  // The reading that named it may still hold some of B's own input.
  std::string readings;
  int held = 0, off = 0;
  const auto holdUp = [](pid_t pid) {
    kill(pid, SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(pid, SIGCONT);
  };
  while (held < 50 && (line = hear()) != nullptr) {
    ++held;
    const bool steady = line->note == "A4" && std::abs(line->cents) <= 1.0;
    if (!steady) ++off;
    readings += (steady ? "" : "*") + plat::format("%.2f ", line->time) + line->note + " " +
                std::to_string(line->cents) + "\n";
    if (held == 15) holdUp(tuner.pid);
    if (held == 30) holdUp(tone.pid);
  }
  EXPECT_EQ(held, 50) << "B stopped reading A's tone:\n" << readings << testsupport::readFileHead(dir_ / "b.err");
  EXPECT_EQ(off, 0) << "readings more than a cent off A4 (*):\n" << readings << testsupport::readFileHead(dir_ / "b.err");

  // Stopped, the hub disconnects them before it ends, and B hears its own
  // input again.
  kill(hub.pid, SIGINT);
  EXPECT_EQ(testsupport::readHubStatuses(hub.out, {a, b}), accepted);
  EXPECT_EQ(testsupport::finishProgram(hub, false), 0);
  while ((line = hear()) != nullptr && line->note != "A3") {
    if (line->note != "A4") strays += line->note + " ";
  }
  EXPECT_EQ(strays, "");
  EXPECT_NE(line, nullptr) << "B did not return to its own input\n" << testsupport::readFileHead(dir_ / "b.err");

  kill(tone.pid, SIGINT);
  const int toneStatus = toneGuard.wait();
  EXPECT_TRUE(WIFSIGNALED(toneStatus) && WTERMSIG(toneStatus) == SIGINT) << "wait status " << toneStatus;
  kill(tuner.pid, SIGINT);
  while (lines.next()) {
  }
  const int tunerStatus = tunerGuard.wait();
  EXPECT_TRUE(WIFSIGNALED(tunerStatus) && WTERMSIG(tunerStatus) == SIGINT) << "wait status " << tunerStatus;
  // A says that B, held up, kept its queue full; nothing else.
  EXPECT_EQ(saidBesideAHeldUpPeer(dir_ / "a.err"), "");
  EXPECT_EQ(saidBesideAHeldUpPeer(dir_ / "b.err"), "");
  // Ended by Ctrl-C, neither program leaves its record or lock behind, nor
  // does the hub.
  EXPECT_TRUE(fs::is_empty(discovery / "linkbus"));
}

INSTANTIATE_TEST_SUITE_P(Transports, ZelvoInterAppTest, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "UDPWithLoss" : "MessagePorts"); });

// A listener whose inter-app sender went quiet for good (killed, stopped,
// or disconnected by the hub) hears exact zeros, its own recording being
// zeros too: it shows the sender's note no longer than the tuner takes to
// notice, rather than for as long as the silence lasts. Times are the
// listener's own (a loaded machine may run it behind the real clock): none
// of its readings lies more than 2 s after the event.
TEST_F(ZelvoHubTest, AListenerWhoseSenderWentQuietShowsNoNote) {
  const fs::path zeros = dir_ / "zeros.wav";
  ASSERT_NE(program::writeRecording(zeros, kAudioFileWAVEType, program::linearPCM(8000, 1, false),
                                    std::vector<float>(8000, 0.0f), 1, 600),
            0u);
  enum class Event { Killed, Stopped, Disconnected };
  const std::pair<Event, const char*> events[] = {
      {Event::Killed, "killed"}, {Event::Stopped, "stopped"}, {Event::Disconnected, "disconnected"}};
  for (const auto& [event, name] : events) {
    SCOPED_TRACE(std::string("sender ") + name);
    const fs::path own = dir_ / name, discovery = own / "discovery";
    testsupport::ScopedEnvironment discoveryDir("ZELVO_DISCOVERY_DIR", discovery.string());
    fs::create_directories(discovery / "linkbus");
    for (const char* home : {"a", "b"}) fs::create_directories(own / home);
    const std::string a = nameOfItsOwn("Tone"), b = nameOfItsOwn("Tuner");
    program::Started tone =
        program::startZelvo({"--no-window", "--interapp=" + a, "--tone", "A4", "--input", zeros}, own / "a", own / "a.err");
    KilledUnlessWaited toneGuard{tone};
    ASSERT_GE(tone.pid, 0);
    ASSERT_TRUE(waitForRecord(discovery / "linkbus", a)) << testsupport::readFileHead(own / "a.err");
    program::Started tuner =
        program::startZelvo({"--no-window", "--interapp=" + b, "--input", zeros}, own / "b", own / "b.err");
    KilledUnlessWaited tunerGuard{tuner};
    ASSERT_GE(tuner.pid, 0);
    testsupport::SpawnedProgram hub = startHub({"connect", a + ":Zelvo Output", b + ":Zelvo Input"});
    HubKilledUnlessFinished hubGuard{hub};
    ASSERT_GT(hub.pid, 0);
    const std::map<std::string, int> accepted = {{a, 0}, {b, 0}};
    ASSERT_EQ(testsupport::readHubStatuses(hub.out, {a, b}), accepted);

    LineReader lines(tuner.out);
    std::optional<std::string> named = lines.next();
    ASSERT_TRUE(named && named->find("A4") != std::string::npos)
        << "the listener never named the sender's tone\n" << testsupport::readFileHead(own / "b.err");
    // The listener's time at the event: its latest line.
    while (const std::optional<std::string> line = lines.nextBefore(std::chrono::steady_clock::now())) named = line;
    const double eventTime = parse(*named + "\n").at(0).time;
    switch (event) {
      case Event::Killed: kill(tone.pid, SIGKILL); break;
      case Event::Stopped: kill(tone.pid, SIGSTOP); break;
      case Event::Disconnected:
        kill(hub.pid, SIGTERM);
        EXPECT_EQ(testsupport::finishProgram(hub, false), 0);
        hub.pid = 0;
        break;
    }
    const auto at = std::chrono::steady_clock::now();
    std::string late;
    while (const std::optional<std::string> line = lines.nextBefore(at + std::chrono::seconds(5))) {
      if (parse(*line + "\n").at(0).time > eventTime + 2) late += *line + "\n";
    }
    EXPECT_EQ(late, "") << "readings more than 2 s after the sender went quiet at " << eventTime;
    if (event == Event::Stopped) kill(tone.pid, SIGCONT);
  }
}

// The moments a listening program's lines arrive, read on a thread of their
// own so that the test may wait on other programs meanwhile.
class ArrivingLines {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ArrivingLines(int fd)
      : reader_([this, fd] {
          char buffer[4096];
          while (!stop_) {
            pollfd ready{fd, POLLIN, 0};
            if (poll(&ready, 1, 100) <= 0) continue;
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) return;
            const auto now = Clock::now();
            std::lock_guard lock(mutex_);
            arrivals_.insert(arrivals_.end(), size_t(std::count(buffer, buffer + n, '\n')), now);
            came_.notify_all();
          }
        }) {}
  ~ArrivingLines() {
    stop_ = true;
    reader_.join();
  }
  // Whether a line came within `seconds` (a guard, not a pace).
  bool waitForFirst(double seconds) {
    std::unique_lock lock(mutex_);
    return came_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return !arrivals_.empty(); });
  }
  // The longest time between `from`, the lines that came after it, and `to`.
  double longestGap(Clock::time_point from, Clock::time_point to) {
    std::lock_guard lock(mutex_);
    double longest = 0;
    Clock::time_point last = from;
    for (const Clock::time_point at : arrivals_) {
      if (at <= from || at > to) continue;
      longest = std::max(longest, std::chrono::duration<double>(at - last).count());
      last = at;
    }
    return std::max(longest, std::chrono::duration<double>(to - last).count());
  }

 private:
  std::mutex mutex_;
  std::condition_variable came_;
  std::vector<Clock::time_point> arrivals_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

// What another app of the same user may do, badly made or on purpose (the
// hostile test app, tests/src/interapp/peer/LBHostileApp.cpp), beside a
// listening zelvo B: B's main thread never waits on it, so B's readings come
// ten a second without a gap of 2 s (a loaded machine's bound; the
// benchmark in bench/interapp holds the main thread's longest hold).
struct HostileApp {
  const char* name;
  // After its name; "{picture}" is the picture it serves, "{listener}" B's name.
  std::vector<std::string> arguments;
  // The picture it serves: a progressive JPEG of 512 x 512 under 1 MiB, all
  // one DC scan and empty AC scans, each a pass over every block: 80,000 of
  // them decode for seconds, 8,000 for a few tenths, 10 as a real picture.
  // Every bound on pixels and bytes holds.
  int scans = 0;
  // A tone app A plays into B through the hub, which connects them beside
  // the hostile app (both answer status 0) and ends within 10 s of SIGTERM.
  bool connected = false;
  // Runs of the programs in the same homes: a picture kept in the file cache
  // is read back at the next.
  int starts = 1;
  // How long B is watched once the hostile app is there.
  double seconds = 5;
  // The app asks B to bring it to the front, its launch URL a web page: B
  // runs with a browser of the test's own (BROWSER, no desktop), which
  // stays 8 s, as a browser run in the foreground does.
  bool opensLinks = false;
  // B's most resident memory beside the app may pass that of a run beside a
  // plain app of the same name (run first, as long, the hub connecting
  // too) by this many MB at most, and the hub's by hubMB; 0: not measured.
  int listenerMB = 0, hubMB = 0;
};

// The browser of a test: says when it starts and its process, then stays
// 8 s as that process (a sleep), holding the descriptors it was given.
void writeBrowser(const fs::path& browser, const fs::path& log) {
  std::ofstream(browser) << "#!/bin/sh\necho \"start $1 $$\" >> '" << log.string() << "'\nexec sleep 8\n";
  fs::permissions(browser, fs::perms::owner_all);
}

// The descriptors a browser started at `pid` holds other than 0-2, one a
// line; nullopt when it is no longer the browser's sleep.
std::optional<std::string> heldBeyondStandard(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  if (testsupport::readFile(proc + "/comm") != "sleep\n") return std::nullopt;
  std::string held;
  std::error_code error;
  for (const auto& fd : fs::directory_iterator(proc + "/fd", error)) {
    const std::string number = fd.path().filename().string();
    if (number != "0" && number != "1" && number != "2")
      held += number + " " + fs::read_symlink(fd.path(), error).string() + "\n";
  }
  return held;
}

class ZelvoHostileAppTest : public ZelvoHubTest, public ::testing::WithParamInterface<HostileApp> {};

TEST_P(ZelvoHostileAppTest, TheListenerReadsOnWithoutAGap) {
  using Clock = std::chrono::steady_clock;
  const HostileApp& app = GetParam();
  const fs::path discovery = dir_ / "discovery", input = dir_ / "a4.wav", picture = dir_ / "picture.jpg";
  testsupport::ScopedEnvironment discoveryDir("ZELVO_DISCOVERY_DIR", discovery.string());
  fs::create_directories(discovery / "linkbus");
  writeLongA4(input);
  if (app.scans > 0) {
    const testsupport::ImageBytes jpeg = testsupport::makeManyScanJPEG(512, app.scans);
    ASSERT_LT(jpeg.size(), size_t{1} << 20);
    std::ofstream(picture, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
  }
  // Measured, a run beside a plain app of the same name comes first.
  const bool measured = app.listenerMB > 0;
  long peakB[2] = {0, 0}, peakHub[2] = {0, 0};  // kB: beside the plain app, beside the hostile one
  // The sanitizer holds what is freed back for a while; held back less, the
  // memory a run holds shows.
  std::optional<testsupport::ScopedEnvironment> quarantine;
  if (const char* asan = std::getenv("ASAN_OPTIONS"); measured)
    quarantine.emplace("ASAN_OPTIONS",
                       std::string(asan ? asan : "").append(asan && *asan ? ":" : "").append("quarantine_size_mb=16"));
  const std::string a = nameOfItsOwn("Tone"), b = nameOfItsOwn("Tuner"), hostileName = nameOfItsOwn("Hostile");
  std::vector<std::string> arguments = {hostileName};
  for (const std::string& argument : app.arguments)
    arguments.push_back(argument == "{picture}" ? picture.string() : argument == "{listener}" ? b : argument);
  for (const char* home : {"a", "b"}) fs::create_directories(dir_ / home);
  const fs::path browserLog = dir_ / "browser.log";
  std::vector<std::unique_ptr<testsupport::ScopedEnvironment>> desktop;
  if (app.opensLinks) {
    writeBrowser(dir_ / "browser", browserLog);
    desktop.push_back(std::make_unique<testsupport::ScopedEnvironment>("BROWSER", (dir_ / "browser").string()));
    // No desktop session: xdg-open hands web pages to BROWSER.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                             "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID", "LXQT_SESSION_CONFIG", "DESKTOP"})
      desktop.push_back(std::make_unique<testsupport::ScopedEnvironment>(name, std::nullopt));
  }

  for (int start = measured ? 0 : 1; start <= app.starts; ++start) {
    const bool beside = start > 0;
    SCOPED_TRACE(beside ? "start " + std::to_string(start) : std::string("beside a plain app"));
    program::Started tone;
    KilledUnlessWaited toneGuard{tone};
    if (app.connected) {
      tone = program::startZelvo({"--no-window", "--interapp=" + a, "--tone", "A4", "--input", input}, dir_ / "a",
                                 dir_ / "a.err");
      ASSERT_GE(tone.pid, 0);
      ASSERT_TRUE(waitForRecord(discovery / "linkbus", a)) << testsupport::readFileHead(dir_ / "a.err");
    }
    const auto tunerStarted = Clock::now();
    program::Started tuner =
        program::startZelvo({"--no-window", "--interapp=" + b, "--input", input}, dir_ / "b", dir_ / "b.err");
    KilledUnlessWaited tunerGuard{tuner};
    ASSERT_GE(tuner.pid, 0);
    ArrivingLines readings(tuner.out);
    ASSERT_TRUE(readings.waitForFirst(60)) << "B printed no reading\n" << testsupport::readFileHead(dir_ / "b.err");

    testsupport::SpawnedProgram hostile =
        testsupport::spawnProgram(LINKBUS_HOSTILE_APP, beside ? arguments : std::vector<std::string>{hostileName}, {});
    HubKilledUnlessFinished hostileGuard{hostile};
    ASSERT_GT(hostile.pid, 0);
    ASSERT_EQ(testsupport::readLine(hostile.out, 60), "ready\n");
    const auto there = Clock::now();
    testsupport::SpawnedProgram hub;
    HubKilledUnlessFinished hubGuard{hub};
    if (app.connected) {
      hub = startHub({"connect", a + ":Zelvo Output", b + ":Zelvo Input"});
      ASSERT_GT(hub.pid, 0);
      EXPECT_EQ(testsupport::readHubStatuses(hub.out, {a, b}), (std::map<std::string, int>{{a, 0}, {b, 0}}));
    }
    std::this_thread::sleep_until(there + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(app.seconds)));
    if (measured) {
      peakB[beside] = mostResidentKilobytesOf(tuner.pid);
      peakHub[beside] = hub.pid > 0 ? mostResidentKilobytesOf(hub.pid) : 0;
    }
    const double gap = readings.longestGap(there, Clock::now());
    std::cout << "B's longest gap between readings beside the app: " << gap << " s\n";
    EXPECT_LT(gap, 2.0) << "B's readings stopped for " << gap << " s beside the app\n"
                        << testsupport::readFileHead(dir_ / "b.err");
    if (app.connected) {
      kill(hub.pid, SIGTERM);
      const auto terminated = Clock::now();
      const int status = program::waitZelvoWithin(hub.pid, 10);
      std::cout << "the hub ended " << std::chrono::duration<double>(Clock::now() - terminated).count()
                << " s after SIGTERM\n";
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << "the hub did not end with status 0 within 10 s of SIGTERM (wait status " << status << ", -1: still running)";
      close(hub.in);
      close(hub.out);
      hub = {};
    }

    // Ended, the hostile app says how many messages B sent it: B did talk to it.
    close(hostile.in);
    hostile.in = -1;
    const std::string said = testsupport::readLine(hostile.out, 60);
    testsupport::finishProgram(hostile, false);
    size_t received = 0;
    EXPECT_TRUE(std::sscanf(said.c_str(), "received %zu", &received) == 1 && received > 0) << said;

    if (app.opensLinks) {
      // B opened the app's page, at most once every 2 s of its run in all,
      // and the browser holds none of B's descriptors.
      const double run = std::chrono::duration<double>(Clock::now() - tunerStarted).count();
      std::istringstream lines(testsupport::readFile(browserLog));
      std::string line, held;
      int starts = 0, looked = 0;
      while (std::getline(lines, line)) {
        if (!line.starts_with("start https://example.org/ ")) continue;
        ++starts;
        if (const auto fds = heldBeyondStandard(std::atoi(line.substr(line.rfind(' ') + 1).c_str()))) {
          ++looked;
          held += *fds;
        }
      }
      std::cout << "the browser started " << starts << " times in " << run << " s\n";
      EXPECT_GE(starts, 1) << testsupport::readFileHead(dir_ / "b.err");
      EXPECT_LE(starts, 1 + int(run / 2)) << "the browser started more than once per 2 s";
      EXPECT_GE(looked, 1) << "no browser was still there to look at";
      EXPECT_EQ(held, "") << "descriptors of B the browser holds";
    }

    kill(tuner.pid, SIGINT);
    EXPECT_NE(tunerGuard.wait(), -1);
    if (app.connected) {
      kill(tone.pid, SIGINT);
      EXPECT_NE(toneGuard.wait(), -1);
    }
  }
  if (measured) {
    std::cout << "B's most resident memory: " << peakB[0] / 1024 << " MB beside a plain app, " << peakB[1] / 1024
              << " MB beside the app; the hub's: " << peakHub[0] / 1024 << " MB, " << peakHub[1] / 1024 << " MB\n";
    EXPECT_LT(peakB[1] - peakB[0], long{app.listenerMB} << 10) << "B held what the app sent";
    if (app.hubMB > 0) {
      EXPECT_GT(peakHub[1], 0) << "the hub's memory was never read";
      EXPECT_LT(peakHub[1] - peakHub[0], long{app.hubMB} << 10) << "the hub held what the app sent";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Apps, ZelvoHostileAppTest,
    ::testing::Values(
        // The scan-bomb as its icon and three port icons, while the hub
        // connects A to B; at the second start the first start's pictures
        // would lie in the file cache.
        HostileApp{"ScanBombPictures", {"--ports", "3", "--picture", "{picture}"}, 80000, true, 2},
        // 20 port icons, more than the memory cache's 16 MiB of pixels hold,
        // its record rewritten every second: each rewrite walks them all.
        HostileApp{"TwentySlowPortIconsRewritten", {"--ports", "20", "--picture", "{picture}", "--rewrite", "1"}, 8000,
                   false, 1, 9},
        // 96 port icons asked of an app that never reads, its record
        // rewritten every 0.5 s.
        HostileApp{"DeafWith32PortsOfEachKind", {"--ports", "32", "--all-kinds", "--deaf", "--rewrite", "0.5"}},
        // B's own icon asked for 50 times a second, the answers never read.
        HostileApp{"AsksForTheIconAndNeverReads", {"--ask", "{listener}", "50", "--deaf"}},
        // 120 apps in one process, 4 port icons each, whose pictures never
        // complete: 60 answer with 254 of 255 segments of 16,000 bytes, 60
        // with 64 of 65 (just under the picture bound). B holds a few such
        // loads at most.
        HostileApp{.name = "PicturesThatNeverComplete",
                   .arguments = {"--short-of", "255,65", "--apps", "120", "--ports", "4"},
                   .seconds = 15,
                   .listenerMB = 200},
        // New icon numbers for 32 ports ten times a second, every request
        // read (at an app's pace, not at once) and none answered, beside a
        // working connection.
        HostileApp{"NewIconNumbersTenTimesASecond", {"--ports", "32", "--rewrite", "0.1", "--new-ids", "--silent"}, 0,
                   true},
        // The same with a picture of ten scans, each request answered with
        // one segment and the next read 0.2 s later.
        HostileApp{"NewIconNumbersAnsweredSlowly",
                   {"--ports", "32", "--rewrite", "0.1", "--new-ids", "--picture", "{picture}", "--slow", "0.2"},
                   10,
                   true},
        // An app asking B to bring it to the front twice a second, its
        // launch URL a web page.
        HostileApp{"AsksToBeActivatedTwiceASecond",
                   {"--picture", "{picture}", "--launch-url", "https://example.org/", "--activate", "{listener}", "0.5"},
                   10, false, 1, 9, true},
        // Ten such apps in one process, all asking at once.
        HostileApp{"TenAppsAskToBeActivatedAtOnce",
                   {"--picture", "{picture}", "--launch-url", "https://example.org/", "--activate", "{listener}", "0.5",
                    "--also", "9"},
                   10, false, 1, 9, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A hub that finds no app of those it names ends with status 1 while 120
// apps still send it the segments of their pictures: what it set up to
// hear their answers is not called once it has gone. Its sanitizer's
// findings end it with another status.
TEST_F(ZelvoHubTest, AHubThatFindsNoAppEndsCleanlyWhileAppsStillSendIt) {
  const fs::path discovery = dir_ / "discovery";
  testsupport::ScopedEnvironment discoveryDir("ZELVO_DISCOVERY_DIR", discovery.string());
  const char* ubsan = std::getenv("UBSAN_OPTIONS");
  testsupport::ScopedEnvironment sanitizerStatus(
      "UBSAN_OPTIONS", std::string(ubsan ? ubsan : "").append(ubsan && *ubsan ? ":" : "").append("exitcode=86"));
  fs::create_directories(discovery / "linkbus");
  testsupport::SpawnedProgram flood = testsupport::spawnProgram(
      LINKBUS_HOSTILE_APP, {nameOfItsOwn("Sender"), "--short-of", "255,65", "--apps", "120", "--ports", "4"}, {});
  HubKilledUnlessFinished floodGuard{flood};
  ASSERT_GT(flood.pid, 0);
  ASSERT_EQ(testsupport::readLine(flood.out, 60), "ready\n");
  const std::string missing = nameOfItsOwn("Missing");
  testsupport::SpawnedProgram hub = startHub({"connect", missing + ":Zelvo Output", missing + ":Zelvo Input"});
  HubKilledUnlessFinished hubGuard{hub};
  ASSERT_GT(hub.pid, 0);
  // It looks for 30 s, then gives up.
  const int status = program::waitZelvoWithin(hub.pid, 90);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1)
      << "the hub did not end with status 1 within 90 s (wait status " << status << ", -1: still running)";
  close(hub.in);
  close(hub.out);
  hub = {};
}

// The user and system CPU time the process `pid` has spent, in seconds.
double cpuSecondsOf(pid_t pid) {
  const std::string stat = testsupport::readFile("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(std::min(stat.rfind(')') + 2, stat.size())));
  std::string field;
  unsigned long long user = 0, system = 0;
  // After the name: state, then 10 fields before utime and stime.
  for (int i = 0; i < 11 && fields >> field; ++i) {
  }
  fields >> user >> system;
  return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

// The pictures of the app `name` in the file caches under `home`.
size_t cachedPicturesOf(const fs::path& home, const std::string& name) {
  size_t count = 0;
  std::error_code error;
  for (fs::recursive_directory_iterator at(home / "Library" / "Caches", error), end; !error && at != end;
       at.increment(error)) {
    if (at->path().parent_path().filename() == "Peer Resources" &&
        at->path().filename().string().starts_with(name + "."))
      ++count;
  }
  return count;
}

// Writes the picture `bytes` to `path`; returns the path.
std::string writePicture(const fs::path& path, const testsupport::ImageBytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path.string();
}

// Starts the hostile test app `name` with three ports and `picture` as its
// every picture, and waits for it to say it is ready.
void anAppComes(testsupport::SpawnedProgram& app, const std::string& name, const std::string& picture) {
  app = testsupport::spawnProgram(LINKBUS_HOSTILE_APP, {name, "--ports", "3", "--picture", picture}, {});
  ASSERT_GT(app.pid, 0);
  ASSERT_EQ(testsupport::readLine(app.out, 60), "ready\n");
}

// An ordinary app `name` comes, and its icon and three port pictures reach
// B's file cache under `home` within 10 s; `came` is when it was ready.
void anOrdinaryAppComes(testsupport::SpawnedProgram& app, const std::string& name, const std::string& picture,
                        const fs::path& home, std::chrono::steady_clock::time_point& came) {
  ASSERT_NO_FATAL_FAILURE(anAppComes(app, name, picture));
  came = std::chrono::steady_clock::now();
  while (cachedPicturesOf(home, name) < 4 && std::chrono::steady_clock::now() < came + std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(cachedPicturesOf(home, name), 4u)
      << "the ordinary app's icon and port pictures were not all in B's file cache 10 s after it came";
}

// Ends both apps, then B.
void endTheAppsAndB(testsupport::SpawnedProgram& first, testsupport::SpawnedProgram& second,
                    const program::Started& tuner, KilledUnlessWaited& tunerGuard) {
  // Each app may hold the other's input pipe: both are told to end first.
  for (testsupport::SpawnedProgram* app : {&first, &second})
    if (app->pid > 0) kill(app->pid, SIGTERM);
  for (testsupport::SpawnedProgram* app : {&first, &second})
    if (app->pid > 0) testsupport::finishProgram(*app, false);
  kill(tuner.pid, SIGINT);
  EXPECT_NE(tunerGuard.wait(), -1);
}

// A picture that keeps a general-purpose JPEG loader busy for ever (103
// bytes of CMYK, coded arithmetically, whose data stops after a scan's
// header), as every picture of another app, holds up neither the pictures
// of the apps after it nor a core: the icon and three port pictures of an
// ordinary app that comes 6 s later reach B's file cache within 10 s, and
// over 30 s B spends no more than 5 s of CPU time beyond a run where only
// the ordinary app came.
TEST_F(ZelvoHubTest, APictureThatDecodesForEverHoldsUpNoOtherPicturesNorACore) {
  using Clock = std::chrono::steady_clock;
  const fs::path discovery = dir_ / "discovery", input = dir_ / "a4.wav";
  testsupport::ScopedEnvironment discoveryDir("ZELVO_DISCOVERY_DIR", discovery.string());
  fs::create_directories(discovery / "linkbus");
  writeLongA4(input);
  const std::string endless = writePicture(dir_ / "endless.jpg", testsupport::makeCutArithmeticCMYKJPEG());
  const std::string ordinary = writePicture(dir_ / "ordinary.png", testsupport::makePNG(48, 48));
  double cpu[2] = {0, 0};
  for (const bool withEndless : {false, true}) {
    SCOPED_TRACE(withEndless ? "with the endless picture" : "the ordinary app alone");
    const fs::path home = dir_ / (withEndless ? "b-endless" : "b-alone");
    fs::create_directories(home);
    const std::string b = nameOfItsOwn("Tuner");
    program::Started tuner =
        program::startZelvo({"--no-window", "--interapp=" + b, "--input", input}, home, dir_ / "b.err");
    KilledUnlessWaited tunerGuard{tuner};
    ASSERT_GE(tuner.pid, 0);
    ArrivingLines readings(tuner.out);
    ASSERT_TRUE(readings.waitForFirst(60)) << "B printed no reading\n" << testsupport::readFileHead(dir_ / "b.err");
    const auto start = Clock::now();
    const double cpuAtStart = cpuSecondsOf(tuner.pid);

    testsupport::SpawnedProgram first, second;
    HubKilledUnlessFinished firstGuard{first}, secondGuard{second};
    if (withEndless) {
      ASSERT_NO_FATAL_FAILURE(anAppComes(first, nameOfItsOwn("Endless"), endless));
    }
    std::this_thread::sleep_until(start + std::chrono::seconds(6));
    Clock::time_point came;
    ASSERT_NO_FATAL_FAILURE(anOrdinaryAppComes(second, nameOfItsOwn("Ordinary"), ordinary, home, came));

    std::this_thread::sleep_until(start + std::chrono::seconds(30));
    cpu[withEndless] = cpuSecondsOf(tuner.pid) - cpuAtStart;
    endTheAppsAndB(first, second, tuner, tunerGuard);
  }
  std::cout << "B's CPU time over 30 s: " << cpu[0] << " s with the ordinary app alone, " << cpu[1]
            << " s with the endless picture first\n";
  EXPECT_LT(cpu[1] - cpu[0], 5.0) << "B spent its time on the endless picture";
}

// A PNG whose compressed text would inflate a thousand times (1,100 zTXt
// chunks of 900 KB of spaces in 1,005,488 bytes, inside the icon bounds),
// as every picture of another app: B keeps the memory of a few pictures,
// not of their text, and the icon and three port pictures of an ordinary
// app that comes 6 s later reach its file cache within 10 s. (It once grew
// by 0.7 GB, and the ordinary app's pictures waited a minute.)
TEST_F(ZelvoHubTest, APngOfCompressedTextCostsNoMemoryAndHoldsUpNoOtherPictures) {
  using Clock = std::chrono::steady_clock;
  const fs::path discovery = dir_ / "discovery", input = dir_ / "a4.wav", home = dir_ / "b";
  testsupport::ScopedEnvironment discoveryDir("ZELVO_DISCOVERY_DIR", discovery.string());
  // The sanitizer holds what is freed back for a while; held back less, the
  // memory a run holds shows.
  const char* asan = std::getenv("ASAN_OPTIONS");
  testsupport::ScopedEnvironment quarantine(
      "ASAN_OPTIONS", std::string(asan ? asan : "").append(asan && *asan ? ":" : "").append("quarantine_size_mb=16"));
  fs::create_directories(discovery / "linkbus");
  fs::create_directories(home);
  writeLongA4(input);
  const std::string text = writePicture(dir_ / "text.png", testsupport::makeCompressedTextPNG(1100, 900000));
  const std::string ordinary = writePicture(dir_ / "ordinary.png", testsupport::makePNG(48, 48));
  const std::string b = nameOfItsOwn("Tuner");
  program::Started tuner =
      program::startZelvo({"--no-window", "--interapp=" + b, "--input", input}, home, dir_ / "b.err");
  KilledUnlessWaited tunerGuard{tuner};
  ASSERT_GE(tuner.pid, 0);
  ArrivingLines readings(tuner.out);
  ASSERT_TRUE(readings.waitForFirst(60)) << "B printed no reading\n" << testsupport::readFileHead(dir_ / "b.err");
  const long residentAtStart = mostResidentKilobytesOf(tuner.pid);
  const auto start = Clock::now();

  testsupport::SpawnedProgram first, second;
  HubKilledUnlessFinished firstGuard{first}, secondGuard{second};
  ASSERT_NO_FATAL_FAILURE(anAppComes(first, nameOfItsOwn("Text"), text));
  std::this_thread::sleep_until(start + std::chrono::seconds(6));
  Clock::time_point came;
  ASSERT_NO_FATAL_FAILURE(anOrdinaryAppComes(second, nameOfItsOwn("Ordinary"), ordinary, home, came));
  std::this_thread::sleep_until(came + std::chrono::seconds(10));
  const long grown = mostResidentKilobytesOf(tuner.pid) - residentAtStart;
  std::cout << "B's most resident memory grew by " << grown / 1024 << " MB beside the app of compressed text\n";
  EXPECT_LT(grown, long{200} << 10) << "B held the pictures' inflated text";
  endTheAppsAndB(first, second, tuner, tunerGuard);
}

// Hidden, the window pauses a recording where it stands; shown again, the
// run reads on from there to the file's end, as a headless run does: every
// frame is heard once, so the take is as long as the input, and the lines
// carry the input's own time, whatever the pause and however slowly the
// window started. Each change of string is named when the headless run
// names it, but for the phase of the display's ticks (one each 0.1 s) and
// how late a busy machine runs them; the first string is left out, as the
// window's first frames, and its showing again, may hold up the display.
// (Without the input's own time the pause alone moves them by 3 s.)
TEST_F(ZelvoProgramTest, AHiddenWindowPausesARecordingWhichReadsOnWhenShown) {
  testsupport::Xvfb server;
  if (server.display().empty()) GTEST_SKIP() << server.reason();
  const Outcome headless = zelvo({"--input", kDefaultRecording});
  ASSERT_EQ(headless.status, 0) << headless.err;
  const ShownOn onScreen(server);
  const fs::path take = dir_ / "take.wav";
  program::Started run =
      program::startZelvo({"--input", kDefaultRecording, "--record", take, "--scale", "1"}, dir_ / "home", dir_ / "err");
  KilledUnlessWaited guard{run};
  ASSERT_GE(run.pid, 0);
  // Hidden once the take holds a little of the run.
  const auto recording = [&] {
    std::error_code error;
    return fs::file_size(take, error) > 100'000 && !error;
  };
  for (const auto guardEnd = std::chrono::steady_clock::now() + std::chrono::minutes(1);
       !recording() && std::chrono::steady_clock::now() < guardEnd;)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(recording()) << "the take did not grow within a minute\n" << testsupport::readFileHead(dir_ / "err");
  const unsigned long window = program::hideFirstWindow(server.display(), 60);
  ASSERT_NE(window, 0u) << "no window showed";
  std::this_thread::sleep_for(std::chrono::seconds(3));
  ASSERT_TRUE(program::showWindow(server.display(), window)) << "the window is gone: the run ended while hidden";
  const int status = program::waitZelvoWithin(run.pid, 60);
  run.pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "wait status " << status << " (-1: still running a minute after the window showed)\n"
      << testsupport::readFileHead(dir_ / "err");
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = read(run.out, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
  EXPECT_EQ(program::readMono(take).size(), program::readMono(kDefaultRecording).size());
  // When each note after the recording's first is named first.
  const std::vector<Line> headlessLines = parse(headless.out);
  ASSERT_FALSE(headlessLines.empty());
  const auto firstNamed = [&](const std::string& printed) {
    std::map<std::string, double> first;
    for (const Line& l : parse(printed))
      if (l.note != headlessLines.front().note) first.emplace(l.note, l.time);
    return first;
  };
  const std::map<std::string, double> expected = firstNamed(headless.out), shown = firstNamed(out);
  ASSERT_GE(expected.size(), 5u) << headless.out;
  for (const auto& [note, time] : expected) {
    ASSERT_TRUE(shown.count(note)) << note << " never named in the window\n" << out;
    EXPECT_NEAR(shown.at(note), time, 0.5) << note;
  }
}

// In the window, as a user: zelvo and another app, "Synth" (its one
// trigger, "Tap", counts its presses), joined by zelvo-hub. Zelvo's
// connection panel comes in at the window's right edge; a click on Synth's
// button opens its controls, a click on its trigger presses "Tap" in Synth.
// Turned to landscape, the window takes the turned shape and the panel
// stands at its new right edge. Every wait has a deadline, and whatever
// step a run that went wrong waited for, the hub is stopped and the window
// closed, so that the run ends at once rather than with its recording.
// scripts/interapp-demo with this build's programs: the note is found by
// its pitch however the tuner spells it (Bb4 reads A♯4); a note the tone
// cannot play ends the demo at once with A's own line, before anything
// starts.
TEST_F(ZelvoHubTest, TheDemoFindsTheNoteByItsPitch) {
  const auto demo = [&](const std::string& note) {
    const std::string command = std::string("ZELVO='") + ZELVO_PROGRAM + "' ZELVO_HUB='" + ZELVO_HUB_PROGRAM +
                                "' ZELVO_HUB_NAME='" + nameOfItsOwn("Linkbus demo ") + "' '" + ZELVO_RESOURCES_DIR +
                                "/../scripts/interapp-demo' " + note + " 120 >'" + (dir_ / "out").string() + "' 2>'" +
                                (dir_ / "err").string() + "'";
    const int status = std::system(command.c_str());
    return Outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, testsupport::readFile(dir_ / "out"),
                   testsupport::readFile(dir_ / "err")};
  };
  const Outcome flat = demo("Bb4");
  EXPECT_EQ(flat.status, 0) << flat.out << flat.err;
  EXPECT_NE(flat.out.find("  A\u266F4  "), std::string::npos) << flat.out;
  EXPECT_NE(flat.out.find("B's tuner names A's tone: Bb4\n"), std::string::npos) << flat.out;

  const Outcome low = demo("B3");
  EXPECT_EQ(low.status, 2);
  EXPECT_EQ(low.out, "");
  EXPECT_EQ(low.err.rfind("zelvo: --tone plays notes from C4 up", 0), 0u) << low.err;
}

TEST_F(ZelvoHubTest, InTheWindowThePanelPressesAnotherAppsTrigger) {
  testsupport::Xvfb server;
  if (server.display().empty()) GTEST_SKIP() << server.reason();
  const ShownOn onScreen(server);
  const fs::path discovery = dir_ / "discovery";
  fs::create_directories(discovery / "linkbus");
  testsupport::ScopedEnvironment discoveryDir("ZELVO_DISCOVERY_DIR", discovery.string());
  const fs::path input = dir_ / "a4.wav";
  ASSERT_NO_FATAL_FAILURE(writeLongA4(input));
  const std::string synth = nameOfItsOwn("PanelSynth"), tuner = nameOfItsOwn("PanelTuner");

  fs::create_directories(dir_ / "synth");
  testsupport::SpawnedProgram app = testsupport::spawnProgram(
      LINKBUS_TEST_APP, {synth}, {std::string("ZELVO_HOME=").append((dir_ / "synth").string())});
  HubKilledUnlessFinished appGuard{app};
  ASSERT_GT(app.pid, 0);
  ASSERT_TRUE(testsupport::readLine(app.out, 60).starts_with("ready "));
  // Synth answers each command at once: no answer within the guard means
  // it stopped answering.
  const auto ask = [&](const std::string& command) {
    const std::string line = command + "\n";
    EXPECT_EQ(write(app.in, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    return testsupport::readLine(app.out, 30);
  };

  // The panel as the window's pixels show it (one a point). It draws in
  // greys; an app's icon is the only colour on it.
  const auto light = [](unsigned rgb) {
    return ((rgb >> 16) & 0xFF) >= 0xA8 && ((rgb >> 8) & 0xFF) >= 0xA8 && (rgb & 0xFF) >= 0xA8;
  };
  const auto coloured = [](unsigned rgb) {
    const unsigned r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    return std::max({r, g, b}) - std::min({r, g, b}) >= 0x40;
  };
  // At rest at the right edge, 50 points deep: its grip's body reaches 2
  // points past the inner edge (only once the panel stopped sliding in), and
  // Synth's icon lies under the click.
  const auto atRest = [&](const program::PixelReader& pixel) {
    return light(pixel(272, 200)) && light(pixel(272, 225)) && coloured(pixel(295, 262));
  };
  // Synth's controls open: the panel, grown, has its grip higher up and
  // Synth's icon under it; the controls below hold the switch-to-app arrow
  // and, under the click, the trigger (no icon: a plain grey body).
  const auto controlsOpen = [&](const program::PixelReader& pixel) {
    return light(pixel(272, 140)) && light(pixel(272, 175)) && coloured(pixel(293, 205)) && light(pixel(293, 305)) &&
           light(pixel(293, 320));
  };
  // In the landscape window the open panel stands at the new right edge.
  const auto landscape = [&](const program::PixelReader& pixel) {
    return light(pixel(432, 150)) && light(pixel(432, 170)) && coloured(pixel(453, 125));
  };

  std::string stuck;  // the step a run that went wrong waited for
  std::map<std::string, int> connected, disconnected;
  int hubStatus = -1;
  testsupport::SpawnedProgram hub;
  HubKilledUnlessFinished hubGuard{hub};
  const program::Run run = program::runZelvo(
      {"--input", input, "--scale", "1", "--interapp=" + tuner}, dir_ / "home", dir_ / "stdout", dir_ / "stderr",
      [&] {
        const auto walk = [&]() -> std::string {
          hub = startHub({"connect", synth + ":Zelvo Output", tuner + ":Zelvo Input"});
          if (hub.pid <= 0) return "the hub's start";
          connected = testsupport::readHubStatuses(hub.out, {synth, tuner}, 60);
          if (!program::clickInFirstWindowWhen(server.display(), atRest, 295, 262, 60)) return "the panel at rest";
          if (!program::clickInFirstWindowWhen(server.display(), controlsOpen, 293, 305, 60)) return "Synth's controls";
          // Synth counts the press once its message arrives.
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
          while (ask("presses") != "presses 1\n") {
            if (std::chrono::steady_clock::now() > deadline) return "the press in Synth";
          }
          if (!program::pressKeyUntilWidth(server.display(), "r", 480, 60)) return "the landscape window";
          if (!program::waitForFirstWindow(server.display(), landscape, 60)) return "the panel in landscape";
          return "";
        };
        stuck = walk();
        // Stopped while the tuner still runs, the hub disconnects both apps
        // and ends well.
        if (hub.pid > 0) {
          kill(hub.pid, SIGINT);
          disconnected = testsupport::readHubStatuses(hub.out, {synth, tuner}, 60);
          hubStatus = testsupport::finishProgram(hub, false);
        }
        program::closeFirstWindowWhen(server.display(), [](const program::PixelReader&) { return true; }, 60);
      });
  EXPECT_EQ(stuck, "") << "never came";
  ASSERT_EQ(run.status, 0) << testsupport::readFileHead(dir_ / "stderr");
  const std::map<std::string, int> accepted = {{synth, 0}, {tuner, 0}};
  EXPECT_EQ(connected, accepted);
  EXPECT_EQ(disconnected, accepted);
  EXPECT_EQ(hubStatus, 0);
  EXPECT_EQ(ask("presses"), "presses 1\n");  // and only once
  EXPECT_EQ(ask("quit"), "");
  EXPECT_EQ(testsupport::finishProgram(app, false), 0);
}

// A live device made of files: the test's own ALSA configuration (and
// nothing of the machine's) offers capture devices over ALSA's null device,
// each reading its input from a file, as fast as it is asked for.
class ZelvoLiveTest : public ZelvoProgramTest {
 protected:
  void useDevices(const std::vector<std::pair<std::string, fs::path>>& devices) {
    std::ofstream config(dir_ / "asoundrc");
    for (const auto& [name, infile] : devices) {
      config << "pcm." << name << " { type asym\n"
             << "  capture.pcm { type file slave.pcm { type null } infile \"" << infile.string()
             << "\" file \"/dev/null\" }\n"
             << "  playback.pcm { type null } }\n";
    }
    // One that never opens: the sound library's probe needs one.
    config << "pcm.zelvo_unopenable { type hw card 99 }\n";
    config.close();
    config_.emplace("ALSA_CONFIG_PATH", (dir_ / "asoundrc").string());
  }

  // Raw 32-bit float stereo frames of the tone, `seconds` long; with
  // `rightOnly` the left channel is silent.
  fs::path toneFile(int seconds, bool rightOnly = false) {
    const fs::path path = dir_ / "tone.raw";
    std::ofstream file(path, std::ios::binary);
    const std::vector<float> tone = toneSecond();
    for (int s = 0; s < seconds; ++s) {
      for (float v : tone) {
        const float frame[2] = {rightOnly ? 0.0f : v, v};
        file.write(reinterpret_cast<const char*>(frame), sizeof frame);
      }
    }
    return path;
  }

  testsupport::ScopedEnvironment noJackServer_{"JACK_NO_START_SERVER", "1"};
  std::optional<testsupport::ScopedEnvironment> config_;
};

TEST_F(ZelvoLiveTest, DevicesAreListedAndPickedByName) {
  useDevices({{"zelvo_mic", "/dev/zero"}, {"zelvo_line", toneFile(1)}});
  const Outcome list = zelvo({"--list-devices"});
  EXPECT_EQ(list.status, 0) << list.err;
  // The input page: devices, their audio sources (none here), channels.
  EXPECT_EQ(list.out,
            "Input Devices\n  \u2713 zelvo_mic\n    zelvo_line\n"
            "Audio Source\n"
            "Input Channels\n  \u2713 Channel 1\n    Channel 2\n");
  const Outcome ambiguous = zelvo({"--device", "zelvo"});
  EXPECT_EQ(ambiguous.status, 2);
  EXPECT_NE(ambiguous.err.find("fits several capture devices: \"zelvo_mic\" \"zelvo_line\""), std::string::npos)
      << ambiguous.err;
  // Named with the list, a device is checked as the run would take it; an
  // unknown name is the same mistake as without the list.
  const Outcome named = zelvo({"--list-devices", "--device", "zelvo_line"});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_NE(named.out.find("Input Devices\n    zelvo_mic\n  \u2713 zelvo_line\n"), std::string::npos) << named.out;
  const Outcome unknown = zelvo({"--list-devices", "--device", "nothing"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err, "zelvo: no capture device is called \"nothing\"\nTry 'zelvo --list-devices'.\n");
  EXPECT_EQ(unknown.out, "");

  useDevices({});
  const Outcome none = zelvo({"--list-devices"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "zelvo: no capture device was found\n");
  EXPECT_TRUE(none.out.empty()) << none.out;
}

TEST_F(ZelvoLiveTest, CtrlCOnTheChosenDeviceFinishesTheLineAndStops) {
  // The default device hears silence and would print nothing: lines come
  // only from the device asked for, named in another case.
  useDevices({{"zelvo_mic", "/dev/zero"}, {"zelvo_line", toneFile(5)}});
  expectCleanInterrupt(interruptAfterFirstLine({"--no-window", "--device", "Zelvo_Line"}, dir_));
}

TEST_F(ZelvoLiveTest, TheChannelIsChosenOnTheDeviceAsOnTheInputPage) {
  // Its first channel, which feeds the tuner unless another is chosen, is silent.
  useDevices({{"zelvo_line", toneFile(5, true)}});
  expectCleanInterrupt(interruptAfterFirstLine({"--no-window", "--device", "zelvo_line", "--channel", "2"}, dir_));

  const Outcome beyond = zelvo({"--device", "zelvo_line", "--channel", "3"});
  EXPECT_EQ(beyond.status, 2);
  EXPECT_EQ(beyond.err, "zelvo: there is no channel 3: the capture device has 2 channels\nTry 'zelvo --list-devices'.\n");
}

// A take that reaches its format's bound (lowered to hold about a second)
// ends a run that would go on for a minute or until stopped, heard in real
// time from a file or live from a device: at once, status 1, one line
// naming the take and the bound, and the take reads back up to the bound.
TEST_F(ZelvoLiveTest, ATakeThatReachesItsFormatsBoundEndsTheRun) {
  useDevices({{"zelvo_line", toneFile(60)}});
  const fs::path minute = dir_ / "minute.wav";
  ASSERT_NE(program::writeRecording(minute, kAudioFileWAVEType, program::linearPCM(8000, 1, false), toneSecond(), 1, 60),
            0u);
  const testsupport::ScopedEnvironment bound("ZELVO_TAKE_BOUND_BYTES", "200000");
  struct Case {
    const char* kind;
    std::vector<std::string> args;
  };
  const Case cases[] = {{"real time", {"--no-window", "--tone", "A4", "--input", minute}},
                        {"live", {"--no-window", "--device", "zelvo_line"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const fs::path take = dir_ / "take.wav";
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--record", take});
    // A guard that tells an end from a run that goes on.
    const program::Run run = program::runZelvoWithin(30, args, dir_ / "home", "/dev/null", dir_ / "err");
    EXPECT_EQ(run.status, 1) << "-1: still running after 30 s";
    EXPECT_EQ(testsupport::readFileHead(dir_ / "err"),
              "zelvo: " + take.string() + ": Couldn't write the audio to \"" + take.string() +
                  "\": it reached the 200000 bytes a WAV file holds (0 h 00 min of this audio); a CAF or FLAC "
                  "file holds more\n");
    std::unique_ptr<plat::ExtAudioFile> file;
    ASSERT_EQ(plat::ExtAudioFile::open(take, file), noErr);
    EXPECT_EQ(file->lengthInFrames(), (200000 - 4096) / 4);
  }
}

// A sound library that prints one line in a loop while the stream runs (a
// stand-in for the audio library over ALSA's plug-in to a server killed
// under it) never floods standard error: the run ends with its one line, and
// the library's lines show only with --verbose, a run of one line once with
// its count.
TEST_F(ZelvoLiveTest, ALibraryPrintingInALoopWhileTheStreamRunsNeverFloodsStandardError) {
  // The device captures the tone; the stand-in hooks its playback side.
  useDevices({});
  std::ofstream(dir_ / "asoundrc", std::ios::app)
      << "pcm_hook_type.zelvo_flood { lib \"" << ZELVO_FLOODING_LIBRARY << "\" install \"zelvo_test_flood_install\" }\n"
      << "pcm.zelvo_flood { type asym\n"
      << "  capture.pcm { type file slave.pcm { type null } infile \"" << toneFile(5).string()
      << "\" file \"/dev/null\" }\n"
      << "  playback.pcm { type hooks slave.pcm { type null } hooks.0 { type zelvo_flood } } }\n";
  const fs::path trigger = dir_ / "flood";
  const testsupport::ScopedEnvironment floods("ZELVO_TEST_FLOOD_TRIGGER", trigger.string());
  for (const bool verbose : {false, true}) {
    SCOPED_TRACE(verbose ? "--verbose" : "quiet");
    fs::remove(trigger);
    std::vector<std::string> args{"--no-window", "--device", "zelvo_flood"};
    if (verbose) args.push_back("--verbose");
    program::Started run = program::startZelvo(args, dir_ / "home", dir_ / "err");
    KilledUnlessWaited guard{run};
    ASSERT_GE(run.pid, 0);
    LineReader lines(run.out);
    // Its first reading says the stream runs.
    ASSERT_TRUE(lines.next()) << testsupport::readFileHead(dir_ / "err");
    std::ofstream{trigger};
    if (!verbose) {
      expectRunEndsInOneLine(lines, guard, dir_ / "err");
    } else {
      // Its readings end with the run; a run that goes on is given up on
      // after a minute rather than read for ever.
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
      while (lines.nextBefore(giveUp)) {
      }
      const int status = program::waitZelvoWithin(run.pid, 10);
      run.pid = -1;
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "wait status " << status << " (-1: still running)";
    }
    const auto size = fs::file_size(dir_ / "err");
    EXPECT_LT(size, 4096u) << "standard error took " << size << " bytes";
    if (verbose && size < 65536) {
      const std::string err = testsupport::readFile(dir_ / "err");
      const std::string line = "Expression 'stand-in poll' failed in 'stand-in.c', line: 1";
      size_t shown = 0;
      for (size_t at = err.find(line); at != std::string::npos; at = err.find(line, at + 1)) ++shown;
      EXPECT_EQ(shown, 1u) << err;
      EXPECT_NE(err.find(line + " ("), std::string::npos) << err;
    }
  }
}

// Where the program `name` is installed; empty when it is not.
std::string installedProgram(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"})
    if (fs::exists(fs::path(dir) / name)) return (fs::path(dir) / name).string();
  return {};
}

// A JACK server of the test's own, with its dummy back end at a given rate
// (real time, no sound card), under a name no other test uses; zelvo finds
// it as its live device. The test's own client on it waits for the
// programs' ports and wires them, as jack_connect does. Skipped where jackd
// is not installed.
class JackServer {
 public:
  // What the server does with a cycle that some client has not finished
  // when the next one is due (an xrun). A user's server, by default, goes
  // on without that client's audio: on a machine that keeps it from its
  // cycles (loaded, without real-time scheduling or with cores the host
  // takes back) they are late one after another, and what a client hears
  // jumps at each. One that waits for its clients (jackd's synchronous
  // mode) comes late instead: the audio is delayed, never cut.
  enum class Cycles { dropLate, waitForClients };

  // Under the name of `previous` when one is given (a server started again
  // under its name).
  JackServer(double rate, int period, std::shared_ptr<testsupport::JackServerName> previous = {},
             Cycles cycles = Cycles::dropLate) {
    jackd_ = installedProgram("jackd");
    if (jackd_.empty()) return;
    held_ = previous ? std::move(previous) : std::make_shared<testsupport::JackServerName>();
    if (!held_->held()) return;
    name_ = held_->name();
    std::vector<std::string> args{"-n", name_, "-d", "dummy", "-r", std::to_string(int(rate)), "-p",
                                  std::to_string(period)};
    if (cycles == Cycles::waitForClients) args.insert(args.begin(), "--sync");
    process_ = testsupport::spawnProgram(jackd_, args, {"JACK_NO_START_SERVER=1"});
    if (process_.pid <= 0) return;
    // The server takes a moment to come up; each try to reach it fails at
    // once until then, and between tries the test waits on the server's
    // output (a guard that ends when it prints or dies, not a pace).
    // The library says each failed try on standard error otherwise.
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // A server whose socket is up before its driver runs refuses a client
    // ("Driver is not running"), and the JACK library's refused open now
    // and then leaves a thread of its own on the client it freed: the
    // process that asked crashes or terminates (seen on a loaded two-core
    // machine). A program of its own asks first, until the server takes a
    // client, so that the test's process opens only on a running server.
    if (const std::string lsp = installedProgram("jack_lsp"); !lsp.empty()) {
      for (bool taken = false; !taken && std::chrono::steady_clock::now() < deadline;) {
        // Its words on each refused try go nowhere.
        testsupport::SpawnedProgram probe = testsupport::spawnProgram(
            "/bin/sh", {"-c", "exec \"$0\" -s \"$1\" 2>/dev/null", lsp, name_}, {"JACK_NO_START_SERVER=1"});
        if (probe.pid <= 0) break;
        testsupport::readAll(probe.out);
        const int status = testsupport::finishProgram(probe, false);
        taken = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (taken) break;
        pollfd output{process_.out, POLLIN, 0};
        if (poll(&output, 1, 20) > 0) {
          char buffer[4096];
          if (read(process_.out, buffer, sizeof buffer) <= 0) break;
        }
      }
    }
    while (!client_ && std::chrono::steady_clock::now() < deadline) {
      jack_status_t status{};
      const auto options = static_cast<jack_options_t>(JackNoStartServer | JackServerName);
      client_ = jack_client_open("zelvo-test", options, &status, name_.c_str());
      if (client_) break;
      pollfd output{process_.out, POLLIN, 0};
      if (poll(&output, 1, 20) > 0) {
        char buffer[4096];
        if (read(process_.out, buffer, sizeof buffer) <= 0) break;
      }
    }
    if (!client_) return;
    jack_set_port_registration_callback(client_, &JackServer::registered, this);
    jack_set_client_registration_callback(client_, &JackServer::clientCame, this);
    jack_set_port_connect_callback(client_, &JackServer::connected, this);
    jack_set_xrun_callback(client_, &JackServer::xrun, this);
    if (jack_activate(client_) != 0) {
      jack_client_close(client_);
      client_ = nullptr;
    }
  }
  ~JackServer() {
    thaw();
    if (client_) jack_client_close(client_);
    if (process_.pid > 0) {
      kill(process_.pid, SIGTERM);  // lets it clear its shared memory
      testsupport::finishProgram(process_, false);
    }
  }
  // Waits until `count` clients of others came since the server started (a
  // program's start opens several, one after another); false when they did
  // not come within the guard.
  bool waitForArrivals(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return arrivals_ >= count; });
  }

  // Ends the server as a user's stop does (SIGTERM), the test's client
  // closed first, and waits for it.
  void stop() {
    thaw();
    if (client_) jack_client_close(client_);
    client_ = nullptr;
    if (process_.pid > 0) {
      kill(process_.pid, SIGTERM);
      testsupport::finishProgram(process_, false);
    }
    process_ = testsupport::SpawnedProgram{};
  }
  bool installed() const { return !jackd_.empty(); }
  bool running() const { return client_ != nullptr; }
  const std::string& name() const { return name_; }
  const std::shared_ptr<testsupport::JackServerName>& heldName() const { return held_; }
  pid_t pid() const { return process_.pid; }

  // The client of the first port called "<client>:<port>" registered since
  // the last call whose client is not `other`; empty when none came within
  // the guard.
  std::string nextClientWithPort(const std::string& port, const std::string& other = "") {
    std::unique_lock lock(mutex_);
    std::string found;
    changed_.wait_for(lock, std::chrono::seconds(60), [&] {
      for (const std::string& name : ports_) {
        const std::string client = name.substr(0, name.find(':'));
        if (name == client + ":" + port && client != other && client != "zelvo-test") found = client;
      }
      return !found.empty();
    });
    return found;
  }

  // The client of the last port called "<client>:<port>" registered since
  // the last forget(), now, without waiting; empty when none came.
  std::string clientWithPort(const std::string& port) {
    std::lock_guard lock(mutex_);
    std::string found;
    for (const std::string& name : ports_) {
      const std::string client = name.substr(0, name.find(':'));
      if (name == client + ":" + port && client != "zelvo-test") found = client;
    }
    return found;
  }

  // The clients of every port called "<client>:<port>" that the server
  // has now, but the test's own.
  std::vector<std::string> clientsWithPortNow(const std::string& port) {
    std::vector<std::string> clients;
    if (const char** names = jack_get_ports(client_, nullptr, nullptr, 0)) {
      for (const char** name = names; *name; ++name) {
        const std::string full = *name;
        const std::string client = full.substr(0, full.find(':'));
        if (full == client + ":" + port && client != "zelvo-test") clients.push_back(client);
      }
      jack_free(names);
    }
    return clients;
  }

  // Waits until every port named ("<client>:<port>") is registered: a
  // client registers its ports one by one, and a wiring that names one not
  // yet there fails. False when they did not come within the guard.
  bool waitForPorts(const std::vector<std::string>& names) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] {
      return std::all_of(names.begin(), names.end(), [&](const std::string& name) {
        return std::find(ports_.begin(), ports_.end(), name) != ports_.end();
      });
    });
  }

  // Waits until port `from` feeds port `to` (a stream that started connects
  // its ports to the server's); false when that did not come within the
  // guard.
  bool waitForConnection(const std::string& from, const std::string& to) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] {
      return std::find(connections_.begin(), connections_.end(), std::pair(from, to)) != connections_.end();
    });
  }

  bool connect(const std::string& from, const std::string& to) {
    return jack_connect(client_, from.c_str(), to.c_str()) == 0;
  }

  // A port of the test's own client, as another program's: its full name,
  // empty when it could not be made. Gone again with unregisterPort.
  std::string registerPort(const std::string& name, bool input) {
    jack_port_t* const port =
        jack_port_register(client_, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, input ? JackPortIsInput : JackPortIsOutput, 0);
    if (!port) return {};
    ownPorts_.push_back(port);
    return jack_port_name(port);
  }
  bool unregisterPort(const std::string& name) {
    const auto port = std::find_if(ownPorts_.begin(), ownPorts_.end(),
                                   [&](jack_port_t* p) { return jack_port_name(p) == name; });
    if (port == ownPorts_.end() || jack_port_unregister(client_, *port) != 0) return false;
    ownPorts_.erase(port);
    return true;
  }

  // Waits until no port is called `name` (a stream closed); false when one
  // still was at the guard's end.
  bool waitForPortGone(const std::string& name) {
    for (const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < guard;) {
      if (!jack_port_by_name(client_, name.c_str())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Whether port `from` feeds port `to` now.
  bool connected(const std::string& from, const std::string& to) {
    const jack_port_t* const port = jack_port_by_name(client_, from.c_str());
    return port && jack_port_connected_to(port, to.c_str());
  }

  // Forgets the ports and connections seen so far: a run started after
  // another ended may name its client as that one did.
  void forget() {
    std::lock_guard lock(mutex_);
    ports_.clear();
    connections_.clear();
  }

  // From the first client that comes while the audio library's own JACK
  // client ("PortAudio") is there, the server is frozen (SIGSTOP), as a
  // hung one looks, until thaw(): that is a stream's client (the library
  // probes ALSA's devices, the plug-in among them, before it opens its
  // own), whose next call to the server waits. The test's own client asks
  // nothing of a frozen server.
  void freezeOnStreamClient() {
    std::lock_guard lock(mutex_);
    freezeOnStream_ = true;
  }
  bool frozen() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return frozen_; });
  }
  void thaw() {
    std::lock_guard lock(mutex_);
    if (frozen_) kill(process_.pid, SIGCONT);
    frozen_ = false;
  }

  // The xruns the server reported so far: cycles in which some client did
  // not finish in time, so that audio was dropped or repeated.
  int xruns() const { return xruns_.load(std::memory_order_relaxed); }

  // Leaves the server running, as a test killed before its end does: the
  // test's client goes, and the name is let go with this object.
  testsupport::SpawnedProgram leaveBehind() {
    if (client_) jack_client_close(client_);
    client_ = nullptr;
    return std::exchange(process_, testsupport::SpawnedProgram{});
  }

 private:
  static int xrun(void* self) {
    static_cast<JackServer*>(self)->xruns_.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }

  static void registered(jack_port_id_t id, int added, void* self) {
    auto* server = static_cast<JackServer*>(self);
    if (!added) return;
    const jack_port_t* port = jack_port_by_id(server->client_, id);
    if (!port) return;
    {
      std::lock_guard lock(server->mutex_);
      server->ports_.emplace_back(jack_port_name(port));
    }
    server->changed_.notify_all();
  }

  static void clientCame(const char* name, int came, void* self) {
    auto* server = static_cast<JackServer*>(self);
    const std::string client = name;
    {
      std::lock_guard lock(server->mutex_);
      if (came && client != "zelvo-test") ++server->arrivals_;
      if (client == "PortAudio") {
        server->libraryClient_ = came != 0;
      } else if (came && server->freezeOnStream_ && server->libraryClient_ && !server->frozen_ &&
                 !client.starts_with("zelvo-watch")) {
        server->frozen_ = kill(server->process_.pid, SIGSTOP) == 0;
      }
    }
    server->changed_.notify_all();
  }

  static void connected(jack_port_id_t a, jack_port_id_t b, int connect, void* self) {
    auto* server = static_cast<JackServer*>(self);
    const jack_port_t* from = jack_port_by_id(server->client_, a);
    const jack_port_t* to = jack_port_by_id(server->client_, b);
    if (!connect || !from || !to) return;
    {
      std::lock_guard lock(server->mutex_);
      server->connections_.emplace_back(jack_port_name(from), jack_port_name(to));
    }
    server->changed_.notify_all();
  }

  std::string jackd_, name_;
  std::shared_ptr<testsupport::JackServerName> held_;
  testsupport::SpawnedProgram process_;
  jack_client_t* client_ = nullptr;
  std::vector<jack_port_t*> ownPorts_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> ports_;
  std::vector<std::pair<std::string, std::string>> connections_;
  std::atomic<int> xruns_{0};
  bool freezeOnStream_ = false, libraryClient_ = false, frozen_ = false;
  int arrivals_ = 0;
};

// The live device is the server's: the test's sound library configuration
// holds no device of its own (one that never opens: the library's probe
// needs one).
class ZelvoJackTest : public ZelvoProgramTest {
 protected:
  void SetUp() override {
    ZelvoProgramTest::SetUp();
    std::ofstream(dir_ / "asoundrc") << "pcm.zelvo_unopenable { type hw card 99 }\n";
    config_.emplace("ALSA_CONFIG_PATH", (dir_ / "asoundrc").string());
  }
  void useServer(const JackServer& server) { serverName_.emplace("JACK_DEFAULT_SERVER", server.name()); }
  // Wires the run's tone back to its input once its stream is up: it then
  // hears its own tone.
  // `err`: where the run writes its standard error, when not dir_/err.
  void wireToneBack(JackServer& server, const program::Started& run, fs::path err = {}) {
    if (err.empty()) err = dir_ / "err";
    const std::string client = server.nextClientWithPort("out_0");
    ASSERT_FALSE(client.empty()) << "no stream's port came\n"
                                 << testsupport::readFileHead(err) << program::threadsOf(run.pid);
    ASSERT_TRUE(server.waitForConnection("system:capture_1", client + ":in_0")) << "the stream was not wired";
    ASSERT_TRUE(server.connect(client + ":out_0", client + ":in_0"));
  }
  // The configuration of a desktop with ALSA's plug-ins installed (they
  // come with a PulseAudio that does not run) while JACK holds the card:
  // ALSA's `jack` device plays through the server, and ALSA has no default
  // device of its own.
  void useAlsaPlugInForJack() {
    std::ofstream(dir_ / "asoundrc") << "pcm.jack { type jack\n"
                                        "  playback_ports { 0 system:playback_1 1 system:playback_2 }\n"
                                        "  capture_ports { 0 system:capture_1 1 system:capture_2 } }\n"
                                        "pcm.zelvo_unopenable { type hw card 99 }\n";
  }

  testsupport::ScopedEnvironment noJackServer_{"JACK_NO_START_SERVER", "1"};
  std::optional<testsupport::ScopedEnvironment> config_, serverName_;
};

// Readings of a zelvo that hears another's A4 through a JACK server that
// waits for its clients (its late cycles delay the audio, never cut it):
// every one after the first is A4 within a cent.
void expectSteadyA4(LineReader& lines, const JackServer& server, const fs::path& err) {
  std::string readings;
  int off = 0;
  for (int n = 0; n < 17; ++n) {
    const std::optional<std::string> text = lines.next();
    ASSERT_TRUE(text) << "the tuner stopped reading\n" << readings << testsupport::readFileHead(err);
    // The first reading may come from before the wiring.
    if (n == 0) {
      readings += *text + "\n";
      continue;
    }
    const Line line = parse(*text + "\n").at(0);
    const bool steady = line.note == "A4" && std::abs(line.cents) <= 1.0;
    if (!steady) ++off;
    readings += (steady ? "" : "*") + *text + "\n";
  }
  EXPECT_EQ(off, 0) << "readings more than a cent off A4 (*), the server's cycles late " << server.xruns()
                    << " times:\n"
                    << readings;
  std::cout << server.xruns() << " xruns:\n" << readings;
}

// A zelvo with `--device system` hears another's A4 (played with
// `toneDevice` as its device options) through the JACK server within a
// cent, and both end cleanly at Ctrl-C, their audio library's notes held.
void expectSystemHearsAnotherTone(JackServer& server, const fs::path& dir, const std::vector<std::string>& toneDevice) {
  for (const char* home : {"a/home", "b/home"}) fs::create_directories(dir / home);
  std::vector<std::string> toneArgs{"--no-window", "--tone", "A4"};
  toneArgs.insert(toneArgs.end(), toneDevice.begin(), toneDevice.end());
  program::Started tone = program::startZelvo(toneArgs, dir / "a/home", dir / "a.err");
  KilledUnlessWaited toneGuard{tone};
  ASSERT_GE(tone.pid, 0);
  const std::string a = server.nextClientWithPort("out_0");
  ASSERT_FALSE(a.empty()) << testsupport::readFileHead(dir / "a.err") << program::threadsOf(tone.pid);
  program::Started tuner =
      program::startZelvo({"--no-window", "--device", "system"}, dir / "b/home", dir / "b.err");
  KilledUnlessWaited tunerGuard{tuner};
  ASSERT_GE(tuner.pid, 0);
  const std::string b = server.nextClientWithPort("in_0", a);
  ASSERT_FALSE(b.empty()) << testsupport::readFileHead(dir / "b.err") << program::threadsOf(tuner.pid);
  ASSERT_TRUE(server.waitForPorts({a + ":out_0", a + ":out_1", b + ":in_0", b + ":in_1", b + ":out_0"}));
  ASSERT_TRUE(server.connect(a + ":out_0", b + ":in_0"));
  ASSERT_TRUE(server.connect(a + ":out_1", b + ":in_1"));
  LineReader lines(tuner.out);
  expectSteadyA4(lines, server, dir / "b.err");

  for (program::Started* run : {&tone, &tuner}) kill(run->pid, SIGINT);
  while (lines.next()) {
  }
  for (KilledUnlessWaited* guard : {&toneGuard, &tunerGuard}) {
    const int status = guard->wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "wait status " << status;
  }
  for (const char* err : {"a.err", "b.err"}) {
    const std::string said = testsupport::readFile(dir / err);
    EXPECT_EQ(said.find("zelvo:"), std::string::npos) << said;
    EXPECT_EQ(said.find("Expression"), std::string::npos) << said;
  }
}

// One zelvo plays the reference A4 into a server at 44.1, 48 or 96 kHz, a
// second listens live with its input wired to the first one's output: every
// reading after the first is A4 within a cent, whatever rate the server runs at.
// On a loaded machine the server may report xruns (a cycle some client did
// not finish in time: audio dropped or repeated), which bend the readings
// made over them. The server reports each to the test's client; a reading
// counts as disturbed when one came between the arrival of the sixth line
// before it and that of the line after it (the report may come a little
// late). A reading trails the audio by the tuner's window and smoothing: on
// a loaded machine an xrun was seen to bend the readings of up to three
// lines after the first that arrived after its report, so six lines (about
// 0.6 s) leave a margin. Disturbed readings are set aside and others read in
// their place, up to 16 undisturbed ones (of at most 300 lines), and each
// undisturbed reading must be A4 within a cent, as every reading of a clean
// run must; a run so loaded that fewer than 4 came undisturbed fails. A
// server with a long period (half a second) is as alive as one with a short
// one, also with ALSA's plug-in for JACK beside it: the library's start,
// which probes the plug-in too, waits for several of its cycles, and a
// start allows for them.
// A server that a killed test left under its name is stopped when the
// name is next taken: otherwise the next server could not start under it,
// and that test's programs would meet the old one.
TEST_F(ZelvoJackTest, AServerLeftByAKilledTestIsStoppedWhenItsNameIsTakenAgain) {
  testsupport::SpawnedProgram left;
  std::string name;
  {
    JackServer server(8000, 4096);
    if (!server.installed()) GTEST_SKIP() << "jackd is not installed";
    ASSERT_TRUE(server.running()) << "the JACK server did not start";
    name = server.name();
    left = server.leaveBehind();
  }
  // The tests' servers take turns, each taking the lowest free name: names
  // below this one that other tests' servers freed meanwhile are held
  // aside until this one is taken again.
  std::vector<std::shared_ptr<testsupport::JackServerName>> below;
  std::shared_ptr<testsupport::JackServerName> again;
  while (!again) {
    auto taken = std::make_shared<testsupport::JackServerName>();
    ASSERT_TRUE(taken->held()) << "no JACK server name of the tests' came free";
    ASSERT_LE(taken->name(), name) << "another test's server took " << name << " first";
    (taken->name() == name ? again : below.emplace_back()) = std::move(taken);
  }
  below.clear();
  JackServer next(8000, 4096, again);
  EXPECT_EQ(next.name(), name);
  // Waited for (killed after 30 s), then its pipes closed.
  const int status = program::waitZelvoWithin(left.pid, 10);
  left.pid = 0;
  testsupport::finishProgram(left, false);
  EXPECT_NE(status, -1) << "the server left under " << name << " still ran 10 s after the name was taken again";
  ASSERT_TRUE(next.running()) << "the JACK server did not start";
  EXPECT_EQ(waitpid(next.pid(), nullptr, WNOHANG), 0) << "the new server under " << name << " ended";
}

TEST_F(ZelvoJackTest, AToneFromAnotherZelvoReadsA4AtEveryServerRate) {
  const struct {
    double rate;
    int period;
    bool plugIn;
  } servers[] = {{44100, 512, false}, {48000, 512, false}, {96000, 512, false}, {8000, 4096, true}};
  for (const auto& [rate, period, plugIn] : servers) {
    SCOPED_TRACE(testing::Message() << rate << " Hz, " << period << " frames a cycle");
    if (plugIn) useAlsaPlugInForJack();
    JackServer server(rate, period, {}, JackServer::Cycles::waitForClients);
    if (!server.installed()) GTEST_SKIP() << "jackd is not installed";
    ASSERT_TRUE(server.running()) << "the JACK server did not start";
    useServer(server);
    for (const char* home : {"a/home", "b/home"}) fs::create_directories(dir_ / home);

    program::Started tone = program::startZelvo({"--no-window", "--tone", "A4"}, dir_ / "a/home", dir_ / "a.err");
    KilledUnlessWaited toneGuard{tone};
    ASSERT_GE(tone.pid, 0);
    const std::string a = server.nextClientWithPort("out_0");
    ASSERT_FALSE(a.empty()) << testsupport::readFileHead(dir_ / "a.err") << program::threadsOf(tone.pid);
    program::Started tuner = program::startZelvo({"--no-window"}, dir_ / "b/home", dir_ / "b.err");
    KilledUnlessWaited tunerGuard{tuner};
    ASSERT_GE(tuner.pid, 0);
    const std::string b = server.nextClientWithPort("in_0", a);
    ASSERT_FALSE(b.empty()) << testsupport::readFileHead(dir_ / "b.err") << program::threadsOf(tuner.pid);
    ASSERT_TRUE(server.waitForPorts({a + ":out_0", a + ":out_1", b + ":in_0", b + ":in_1"}));
    ASSERT_TRUE(server.connect(a + ":out_0", b + ":in_0"));
    ASSERT_TRUE(server.connect(a + ":out_1", b + ":in_1"));

    LineReader lines(tuner.out);
    expectSteadyA4(lines, server, dir_ / "b.err");

    kill(tone.pid, SIGINT);
    const int toneStatus = toneGuard.wait();
    EXPECT_TRUE(WIFSIGNALED(toneStatus) && WTERMSIG(toneStatus) == SIGINT) << "wait status " << toneStatus;
    kill(tuner.pid, SIGINT);
    while (lines.next()) {
    }
    const int tunerStatus = tunerGuard.wait();
    EXPECT_TRUE(WIFSIGNALED(tunerStatus) && WTERMSIG(tunerStatus) == SIGINT) << "wait status " << tunerStatus;
  }
}

// A device that takes none of the rates zelvo can convert (a server at
// 4 kHz) ends the run after the engine's attempts with one line that names
// it and says why; the engine's own lines only with --verbose.
TEST_F(ZelvoJackTest, ADeviceRefusedAtEveryRateEndsTheRunInOneLine) {
  JackServer server(4000, 32);
  if (!server.installed()) GTEST_SKIP() << "jackd is not installed";
  ASSERT_TRUE(server.running()) << "the JACK server did not start";
  useServer(server);
  const Outcome run = zelvo({});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "zelvo: cannot start the audio device: \"system\" cannot be opened at any sample rate: "
                     "Invalid sample rate\n");
  EXPECT_EQ(run.out, "");
  const Outcome verbose = zelvo({"--verbose"});
  EXPECT_EQ(verbose.status, 1);
  EXPECT_NE(verbose.err.find("AGEN: Could not recover from system error."), std::string::npos) << verbose.err;
}

// A server restarted at another rate under a running zelvo leaves it no
// stream: the run ends with one line and status 1 rather than go on showing
// its last reading.
TEST_F(ZelvoJackTest, AServerRestartedAtAnotherRateEndsTheRunInOneLine) {
  std::optional<JackServer> server(std::in_place, 44100, 512);
  if (!server->installed()) GTEST_SKIP() << "jackd is not installed";
  ASSERT_TRUE(server->running()) << "the JACK server did not start";
  useServer(*server);
  program::Started run = program::startZelvo({"--no-window", "--tone", "A4"}, dir_ / "home", dir_ / "err");
  KilledUnlessWaited guard{run};
  ASSERT_GE(run.pid, 0);
  // It hears its own tone: once it names it, the run is under way.
  ASSERT_NO_FATAL_FAILURE(wireToneBack(*server, run));
  LineReader lines(run.out);
  const std::optional<std::string> first = lines.next();
  ASSERT_TRUE(first && first->find("A4") != std::string::npos) << testsupport::readFileHead(dir_ / "err");
  const auto name = server->heldName();
  server.reset();
  const JackServer restarted(48000, 512, name);
  ASSERT_TRUE(restarted.running()) << "the JACK server did not start again";
  expectRunEndsInOneLine(lines, guard, dir_ / "err");
}

// A server answers a client's close at its next cycle: with cycles of
// 0.7 s, the close of the program's watching client at the end of its
// listing of devices is slow, not hung, and the run reads on.
TEST_F(ZelvoJackTest, AServerWithLongCyclesIsWaitedForAsTheRunStarts) {
  JackServer server(8000, 5600);
  if (!server.installed()) GTEST_SKIP() << "jackd is not installed";
  ASSERT_TRUE(server.running()) << "the JACK server did not start";
  useServer(server);
  program::Started run = program::startZelvo({"--no-window", "--tone", "A4"}, dir_ / "home", dir_ / "err");
  KilledUnlessWaited guard{run};
  ASSERT_GE(run.pid, 0);
  ASSERT_NO_FATAL_FAILURE(wireToneBack(server, run));
  LineReader lines(run.out);
  const std::optional<std::string> first = lines.next();
  ASSERT_TRUE(first && first->find("A4") != std::string::npos) << testsupport::readFileHead(dir_ / "err");
  kill(run.pid, SIGINT);
  while (lines.next()) {
  }
  const int status = guard.wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "wait status " << status;
  EXPECT_EQ(testsupport::readFileHead(dir_ / "err"), "");
}

// The files a crash leaves in a home (a crash report, the analytics' crash
// note), one a line; empty when there is none.
std::string crashRecordsIn(const fs::path& home) {
  std::string found;
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    std::string name = entry.path().filename().string();
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (name.find("crash") != std::string::npos) found += entry.path().string() + "\n";
  }
  return found;
}

// A logout ends every program at once: SIGTERM to a run and to its server
// in one go. However the server's end meets the run's, the run ends as the
// request asks (by SIGTERM, status 143 in a shell), says nothing and leaves
// no crash record: it does not end its stream under a server that is going
// (the audio library's clean-up of the stream's ports asserts then), and a
// device lost to the same logout does not turn the request into a failure.
TEST_F(ZelvoJackTest, ARunEndedTogetherWithItsServerEndsAsTheRequestAsks) {
  for (int round = 1; round <= 10; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    JackServer server(48000, 512);
    if (!server.installed()) GTEST_SKIP() << "jackd is not installed";
    ASSERT_TRUE(server.running()) << "the JACK server did not start";
    useServer(server);
    const fs::path home = dir_ / ("home-" + std::to_string(round)), err = dir_ / ("err-" + std::to_string(round));
    fs::create_directories(home);
    program::Started run = program::startZelvo({"--no-window", "--tone", "A4"}, home, err);
    KilledUnlessWaited guard{run};
    ASSERT_GE(run.pid, 0);
    // Once it names its own tone, the run is under way.
    ASSERT_NO_FATAL_FAILURE(wireToneBack(server, run));
    LineReader lines(run.out);
    std::optional<std::string> line;
    while ((line = lines.next()) && line->find("A4") == std::string::npos) {
    }
    ASSERT_TRUE(line) << testsupport::readFileHead(err);
    kill(run.pid, SIGTERM);
    kill(server.pid(), SIGTERM);
    while (lines.next()) {
    }
    const int status = program::waitZelvoWithin(run.pid, 30);
    run.pid = -1;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)
        << "wait status " << status << " (-1: still running)\n" << testsupport::readFileHead(err);
    // A start that the loaded machine's server answered too late, and that
    // the engine then recovered, says so before the run reads (the start's
    // failed call, the attempt, the recovery); nothing else is said.
    std::istringstream said(saidBesideAlerts(err));
    std::string others, saidLine, attempt;
    while (std::getline(said, saidLine)) {
      if (saidLine.starts_with("AGEN: Successfully recovered")) {
        attempt.clear();
      } else if (saidLine.starts_with("AGEN: Trying to recover") || saidLine.find("AUGraphStart result") != std::string::npos) {
        attempt += saidLine + "\n";
      } else {
        others += saidLine + "\n";
      }
    }
    EXPECT_EQ(others + attempt, "");
    EXPECT_EQ(crashRecordsIn(home), "");
  }
}

// A server that goes away while programs start on it (a listener, a
// player and a listing, started together) never crashes one: the server's
// end frees, inside the JACK library, every client a program still holds at
// its next open, and none is closed or used after that. Each run ends
// with a line and status 1, or lists its devices; none leaves a crash
// record. The server stops at several points of the starts: once so many
// of their clients came (each start opens several, one after another; a
// loaded machine spreads them over seconds), and a moment later.
TEST_F(ZelvoJackTest, AServerStoppedWhileProgramsStartNeverCrashesThem) {
  struct Program {
    const char* what;
    std::vector<std::string> args;
  };
  const Program programs[] = {
      {"listener", {"--no-window"}}, {"player", {"--no-window", "--tone", "A4"}}, {"listing", {"--list-devices"}}};
  struct StopPoint {
    int arrivals;  // clients of the programs' that came before
    int delayMs;   // and the wait after them
  };
  for (const auto [arrivals, delayMs] : {StopPoint{1, 0}, StopPoint{3, 100}, StopPoint{6, 0}, StopPoint{8, 300}}) {
    for (int round = 1; round <= 3; ++round) {
      SCOPED_TRACE(testing::Message() << "stopped " << delayMs << " ms after " << arrivals << " clients came, round "
                                      << round);
      JackServer server(48000, 1024);
      if (!server.installed()) GTEST_SKIP() << "jackd is not installed";
      ASSERT_TRUE(server.running()) << "the JACK server did not start";
      useServer(server);
      const std::string tag = std::to_string(delayMs) + "-" + std::to_string(round);
      std::array<program::Started, 3> runs;
      KilledUnlessWaited guards[] = {{runs[0]}, {runs[1]}, {runs[2]}};
      for (size_t i = 0; i < runs.size(); ++i) {
        const fs::path home = dir_ / ("home-" + tag + "-" + std::to_string(i));
        fs::create_directories(home);
        runs[i] = program::startZelvo(programs[i].args, home, dir_ / ("err-" + tag + "-" + std::to_string(i)));
        ASSERT_GE(runs[i].pid, 0);
      }
      ASSERT_TRUE(server.waitForArrivals(arrivals)) << "the starts' clients did not come";
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      server.stop();
      for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(programs[i].what);
        const fs::path home = dir_ / ("home-" + tag + "-" + std::to_string(i));
        const fs::path err = dir_ / ("err-" + tag + "-" + std::to_string(i));
        const int status = program::waitZelvoWithin(runs[i].pid, 60);
        runs[i].pid = -1;
        const std::string out = testsupport::readAll(runs[i].out);
        const std::string said = saidBesideAlerts(err) + "(all it said: " + testsupport::readFileHead(err) + ")";
        ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status << " (-1: still running after 60 s)\n" << said;
        // Beside the one line, a start the engine recovered may say so, and
        // the JACK library's metadata database, whose files the stopping
        // server removes under a client still opening, says that it lost
        // them (its own write, outside any output the program holds).
        std::istringstream lines(saidBesideAlerts(err));
        std::string line, others;
        while (std::getline(lines, line))
          if (!line.starts_with("AGEN: ") && line.find("AUGraphStart result") == std::string::npos &&
              line.find("/jack_db-") == std::string::npos)
            others += line + "\n";
        if (WEXITSTATUS(status) == 0) {
          EXPECT_EQ(i, 2u) << "only the listing ends by itself\n" << said;
          EXPECT_NE(out, "") << said;
        } else {
          EXPECT_EQ(WEXITSTATUS(status), 1) << said;
          EXPECT_EQ(std::count(others.begin(), others.end(), '\n'), 1) << said;
          EXPECT_TRUE(others.starts_with("zelvo: ")) << said;
        }
        EXPECT_EQ(crashRecordsIn(home), "");
      }
    }
  }
}

// A server with long cycles takes the clients that come and go one at a
// time, a cycle each: a run started as the last one ends (Ctrl-C, and
// again) meets the server still removing that one's clients, and its first
// open of our client waits behind them (and behind those of ALSA's plug-in
// for JACK, which the audio library's start probes, on a desktop that has
// it). Five runs, each started as the one before was asked to end, hear
// their own tone as A4 and end at Ctrl-C. At cycles of a second the
// engine's messages to the audio thread may time out, which a run then
// notes: what it says is asked only of the shorter cycles.
struct LongCycles {
  int period;        // frames a cycle at 8 kHz
  bool plugIn;       // ALSA's plug-in for JACK is configured
  bool saysNothing;  // the run's standard error stays empty
};

class ZelvoLongCyclesTest : public ZelvoJackTest, public testing::WithParamInterface<LongCycles> {};

TEST_P(ZelvoLongCyclesTest, RunsStartedOneAfterAnotherAreEachHeard) {
  const auto [period, plugIn, saysNothing] = GetParam();
  if (plugIn) useAlsaPlugInForJack();
  JackServer server(8000, period);
  if (!server.installed()) GTEST_SKIP() << "jackd is not installed";
  ASSERT_TRUE(server.running()) << "the JACK server did not start";
  useServer(server);
  std::array<program::Started, 5> runs;
  KilledUnlessWaited guards[] = {{runs[0]}, {runs[1]}, {runs[2]}, {runs[3]}, {runs[4]}};
  const auto err = [&](size_t i) { return dir_ / ("err-" + std::to_string(i + 1)); };
  // The run asked to end is waited for once the next one has started.
  const auto ended = [&](size_t i) {
    SCOPED_TRACE(testing::Message() << "the end of run " << i + 1);
    testsupport::readAll(runs[i].out);
    const int status = guards[i].wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT)
        << "wait status " << status << "\n" << testsupport::readFileHead(err(i));
    if (saysNothing) {
      EXPECT_EQ(saidBesideAlerts(err(i)), "");
    }
  };
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "run " << i + 1);
    server.forget();
    runs[i] = program::startZelvo({"--no-window", "--tone", "A4"}, dir_ / "home", err(i));
    ASSERT_GE(runs[i].pid, 0);
    if (i > 0) ended(i - 1);
    ASSERT_NO_FATAL_FAILURE(wireToneBack(server, runs[i], err(i)));
    LineReader lines(runs[i].out);
    std::optional<std::string> line;
    while ((line = lines.next()) && line->find("A4") == std::string::npos) {
    }
    ASSERT_TRUE(line) << testsupport::readFileHead(err(i));
    kill(runs[i].pid, SIGINT);
  }
  ended(runs.size() - 1);
}

// Half a second's and a second's cycles: the dummy back end takes no longer
// period than 8192 frames.
INSTANTIATE_TEST_SUITE_P(HalfASecondAndASecond, ZelvoLongCyclesTest,
                         testing::Values(LongCycles{4096, true, true}, LongCycles{8192, false, false}),
                         [](const testing::TestParamInfo<LongCycles>& info) {
                           return "Period" + std::to_string(info.param.period);
                         });

// The threads of the running process `pid`; 0 once it is gone.
size_t threadCount(int pid) {
  std::error_code error;
  size_t count = 0;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/task", error), end; !error && it != end;
       it.increment(error))
    ++count;
  return count;
}

// A live window hidden and shown again on a server with cycles of a second:
// neither the stop of its stream nor the new device's start (its library,
// its stream's open and start), each of which waits for several cycles
// there, holds the window. A click on the mode button not chosen is
// answered within seconds of each show, before the device is back (the
// main thread once waited 8-13 s in the stop, then in the start), and a
// click on the other one within seconds of the device's return; then the
// window tunes to another run's A4 again. Hides and shows faster than the
// server takes the clients that come and go leave no pile of closes
// behind: the process's threads come back to their count, and the window
// still tunes. The run goes on to the window's close.
TEST_F(ZelvoJackTest, InTheWindowALiveRunHiddenAndShownAnswersAClickSoonAfterEachShow) {
  testsupport::Xvfb display;
  if (display.display().empty()) GTEST_SKIP() << display.reason();
  const ShownOn onScreen(display);
  JackServer server(8000, 8192);
  if (!server.installed()) GTEST_SKIP() << "jackd is not installed";
  ASSERT_TRUE(server.running()) << "the JACK server did not start";
  useServer(server);
  program::Started run = program::startZelvo({"--scale", "1"}, dir_ / "home", dir_ / "err");
  KilledUnlessWaited guard{run};
  ASSERT_GE(run.pid, 0);
  std::string client = server.nextClientWithPort("in_0");
  ASSERT_FALSE(client.empty()) << "no stream's port came\n" << testsupport::readFileHead(dir_ / "err");
  // The tone the window tunes to.
  fs::create_directories(dir_ / "a/home");
  program::Started player = program::startZelvo({"--no-window", "--tone", "A4"}, dir_ / "a/home", dir_ / "a.err");
  KilledUnlessWaited playerGuard{player};
  ASSERT_GE(player.pid, 0);
  const std::string a = server.nextClientWithPort("out_0", client);
  ASSERT_FALSE(a.empty()) << "the player's port did not come\n" << testsupport::readFileHead(dir_ / "a.err");
  ASSERT_TRUE(server.waitForPorts({a + ":out_0", a + ":in_0"}));
  // Its readings: those before a hide are read and dropped once the window
  // shows again, before its device is back.
  LineReader lines(run.out);
  const auto dropReadings = [&] {
    while (lines.nextBefore(std::chrono::steady_clock::now())) {
    }
  };
  // The player's A4 wired to the window's device `to`: the window reads it
  // within a minute. The window may have wired it again itself (it keeps
  // what was patched into its ports across a hide).
  const auto tunes = [&](const std::string& to) {
    server.connect(a + ":out_0", to + ":in_0");
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    std::optional<std::string> line;
    while ((line = lines.nextBefore(giveUp)) && line->find("A4") == std::string::npos) {
    }
    return line.has_value();
  };
  // The chosen mode's button is filled: the tuner's with yellow, the tone's
  // with blue (one pixel a point).
  const auto tuning = [](const program::PixelReader& pixel) { return pixel(80, 225) == 0xE0BF10u; };
  const auto tone = [](const program::PixelReader& pixel) { return pixel(240, 225) == 0x1085D7u; };
  // A click on the other mode's button, answered within 5 s of `from`.
  const auto answers = [&](bool toTone, std::chrono::steady_clock::time_point from) {
    const auto left = [&] { return 5 - std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count(); };
    const bool clicked =
        program::clickInFirstWindowWhen(display.display(), toTone ? tuning : tone, toTone ? 240 : 80, 218, left());
    const bool answered =
        clicked && program::waitForFirstWindow(display.display(), toTone ? tone : tuning, std::max(left(), 0.0));
    if (!answered)
      std::cout << (clicked ? "the click was not answered\n" : "the window never showed the chosen mode's button\n");
    if (!answered && program::writeFirstWindowPNG(display.display(), dir_ / "shown.png"))
      std::cout << "the window then: " << (dir_ / "shown.png").string() << "\n";
    return answered;
  };
  // The run has begun (a long-cycle server's start takes a while).
  ASSERT_TRUE(program::waitForFirstWindow(display.display(), tuning, 60)) << "the main screen never showed";
  ASSERT_TRUE(tunes(client)) << "the window did not read A4\n" << testsupport::readFileHead(dir_ / "err");
  for (int show = 1; show <= 6; ++show) {
    SCOPED_TRACE(testing::Message() << "show " << show);
    server.forget();
    const unsigned long window = program::hideFirstWindow(display.display(), 60);
    ASSERT_NE(window, 0u) << "no window showed";
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_TRUE(program::showWindow(display.display(), window)) << "the window is gone: the run ended while hidden\n"
                                                                << testsupport::readFileHead(dir_ / "err");
    EXPECT_TRUE(answers(true, std::chrono::steady_clock::now())) << "no answer to a click within 5 s of the show";
    // The hidden stream's close and the new one's start take a dozen
    // cycles: an answer after them would say nothing of the window
    // meanwhile.
    EXPECT_EQ(server.clientWithPort("in_0"), "") << "the device was back before the window answered";
    dropReadings();
    client = server.nextClientWithPort("in_0");
    ASSERT_FALSE(client.empty()) << "the device did not start again\n"
                                 << testsupport::readFileHead(dir_ / "err") << program::threadsOf(run.pid);
    EXPECT_TRUE(answers(false, std::chrono::steady_clock::now()))
        << "no answer to a click within 5 s of the device's return";
    // Its audio is back: the window's start is over.
    ASSERT_TRUE(tunes(client)) << "the window did not read A4\n" << testsupport::readFileHead(dir_ / "err");
  }
  // Twenty hides and shows, faster than the server takes a client: the
  // closes they leave behind come to an end, one after another.
  const size_t threads = threadCount(run.pid);
  for (int pair = 1; pair <= 20; ++pair) {
    SCOPED_TRACE(testing::Message() << "hide and show " << pair);
    const unsigned long window = program::hideFirstWindow(display.display(), 60);
    ASSERT_NE(window, 0u) << "no window showed";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(program::showWindow(display.display(), window)) << "the window is gone: the run ended while hidden\n"
                                                                << testsupport::readFileHead(dir_ / "err");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  const auto lastShow = std::chrono::steady_clock::now();
  size_t now = threadCount(run.pid);
  while (now > threads + 5 && std::chrono::steady_clock::now() - lastShow < std::chrono::seconds(120)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    now = threadCount(run.pid);
  }
  EXPECT_LE(now, threads + 5) << "threads 2 min after the last show, " << threads << " before the hides\n"
                              << program::threadsOf(run.pid);
  // The device the window has now (a stopped one's ports may still be
  // there) gets the A4: the window reads it.
  dropReadings();
  std::set<std::string> wired;
  std::optional<std::string> line;
  for (const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
       !line && std::chrono::steady_clock::now() < giveUp;) {
    for (const std::string& c : server.clientsWithPortNow("in_0"))
      if (c != a && wired.insert(c).second) server.connect(a + ":out_0", c + ":in_0");
    while ((line = lines.nextBefore(std::chrono::steady_clock::now() + std::chrono::seconds(1))) &&
           line->find("A4") == std::string::npos) {
    }
  }
  EXPECT_TRUE(line) << "the window did not read A4 within a minute after the hides\n"
                    << testsupport::readFileHead(dir_ / "err");
  kill(player.pid, SIGINT);
  testsupport::readAll(player.out);
  playerGuard.wait();
  ASSERT_TRUE(program::closeFirstWindowWhen(display.display(), tuning, 60));
  const int status = program::waitZelvoWithin(run.pid, 60);
  run.pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "wait status " << status << " (-1: still running a minute after the close)\n"
      << testsupport::readFileHead(dir_ / "err");
  // The engine may note an exchange that a cycle of a second outlasted;
  // nothing failed.
  const std::string said = testsupport::readFile(dir_ / "err");
  EXPECT_EQ(said.find("zelvo:"), std::string::npos) << said;
}

// Another zelvo's tone wired by hand into a live window's input, as a
// patch bay does, and the window's outputs into two ports of another
// program's: hidden and shown again, the window's new stream (its audio
// library's client and ports are new) is fed by the tone again and reads
// it, and its second output feeds that program again. The first of that
// program's ports went while the window was hidden: it is passed over,
// without a word. (The show once wired the device's own ports alone.)
TEST_F(ZelvoJackTest, InTheWindowAPatchMadeByHandIsMadeAgainWhenShown) {
  testsupport::Xvfb display;
  if (display.display().empty()) GTEST_SKIP() << display.reason();
  const ShownOn onScreen(display);
  JackServer server(48000, 1024, {}, JackServer::Cycles::waitForClients);
  if (!server.installed()) GTEST_SKIP() << "jackd is not installed";
  ASSERT_TRUE(server.running()) << "the JACK server did not start";
  useServer(server);
  for (const char* home : {"a/home", "b/home"}) fs::create_directories(dir_ / home);
  program::Started tone = program::startZelvo({"--no-window", "--tone", "A4"}, dir_ / "a/home", dir_ / "a.err");
  KilledUnlessWaited toneGuard{tone};
  ASSERT_GE(tone.pid, 0);
  const std::string a = server.nextClientWithPort("out_0");
  ASSERT_FALSE(a.empty()) << testsupport::readFileHead(dir_ / "a.err");
  program::Started run = program::startZelvo({"--scale", "1"}, dir_ / "b/home", dir_ / "b.err");
  KilledUnlessWaited runGuard{run};
  ASSERT_GE(run.pid, 0);
  const std::string b = server.nextClientWithPort("in_0", a);
  ASSERT_FALSE(b.empty()) << testsupport::readFileHead(dir_ / "b.err");
  ASSERT_TRUE(server.waitForPorts({a + ":out_0", b + ":in_0", b + ":out_0", b + ":out_1"}));
  ASSERT_TRUE(server.waitForConnection("system:capture_1", b + ":in_0")) << "the stream was not wired";
  const std::string going = server.registerPort("going", true), staying = server.registerPort("staying", true);
  ASSERT_FALSE(going.empty() || staying.empty());
  ASSERT_TRUE(server.connect(a + ":out_0", b + ":in_0"));
  ASSERT_TRUE(server.connect(b + ":out_0", going));
  ASSERT_TRUE(server.connect(b + ":out_1", staying));
  LineReader lines(run.out);
  const auto readsA4 = [&](const char* when) {
    std::string read;
    for (const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(1);;) {
      const std::optional<std::string> text = lines.nextBefore(guard);
      if (!text) break;
      read += *text + "\n";
      // The choice of channel the window offers for the device's second
      // one shows as a line too.
      if (!text->starts_with("alert: ") && parse(*text + "\n").at(0).note == "A4") return;
    }
    ADD_FAILURE() << "the window read no A4 " << when << " within a minute:\n"
                  << read << testsupport::readFileHead(dir_ / "b.err");
  };
  readsA4("once wired");

  server.forget();
  const unsigned long window = program::hideFirstWindow(display.display(), 60);
  ASSERT_NE(window, 0u) << "no window showed";
  ASSERT_TRUE(server.waitForPortGone(b + ":in_0")) << "the hidden window's stream did not close";
  ASSERT_TRUE(server.unregisterPort(going));
  // What the window read before it was hidden.
  while (lines.nextBefore(std::chrono::steady_clock::now() + std::chrono::milliseconds(500))) {
  }
  ASSERT_TRUE(program::showWindow(display.display(), window)) << "the window is gone: the run ended while hidden\n"
                                                              << testsupport::readFileHead(dir_ / "b.err");
  const std::string shown = server.nextClientWithPort("in_0", a);
  ASSERT_FALSE(shown.empty()) << "the device did not start again\n" << testsupport::readFileHead(dir_ / "b.err");
  EXPECT_TRUE(server.waitForConnection(a + ":out_0", shown + ":in_0")) << "the tone was not wired in again";
  EXPECT_TRUE(server.waitForConnection(shown + ":out_1", staying)) << "the second output was not wired out again";
  EXPECT_TRUE(server.connected("system:capture_1", shown + ":in_0")) << "the device's own wiring is missing";
  readsA4("once shown");

  ASSERT_TRUE(program::closeFirstWindowWhen(display.display(), [](const program::PixelReader&) { return true; }, 60));
  while (lines.next()) {
  }
  const int status = program::waitZelvoWithin(run.pid, 60);
  run.pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "wait status " << status << " (-1: still running a minute after the close)\n"
      << testsupport::readFileHead(dir_ / "b.err");
  EXPECT_EQ(saidBesideAlerts(dir_ / "b.err"), "");
  kill(tone.pid, SIGINT);
  const int toneStatus = toneGuard.wait();
  EXPECT_TRUE(WIFSIGNALED(toneStatus) && WTERMSIG(toneStatus) == SIGINT) << "wait status " << toneStatus;
}

// Another zelvo's tone wired into a listening run two seconds after its
// ports came: the run's first reading of it prints the time at which its
// `--record` take holds it, as `zelvo -i` of the take prints it. Both count
// from the run's first frame: the start-up before it (the device starts
// well before the tuner and the take are ready, slowly on a busy machine)
// is neither counted nor recorded.
TEST_F(ZelvoJackTest, ALiveRunPrintsATonesTimeWhereItsTakeHoldsIt) {
  JackServer server(48000, 1024, {}, JackServer::Cycles::waitForClients);
  if (!server.installed()) GTEST_SKIP() << "jackd is not installed";
  ASSERT_TRUE(server.running()) << "the JACK server did not start";
  useServer(server);
  for (const char* home : {"a/home", "b/home"}) fs::create_directories(dir_ / home);
  program::Started tone = program::startZelvo({"--no-window", "--tone", "A4"}, dir_ / "a/home", dir_ / "a.err");
  KilledUnlessWaited toneGuard{tone};
  ASSERT_GE(tone.pid, 0);
  const std::string a = server.nextClientWithPort("out_0");
  ASSERT_FALSE(a.empty()) << testsupport::readFileHead(dir_ / "a.err");
  const fs::path take = dir_ / "take.wav";
  program::Started listener =
      program::startZelvo({"--no-window", "--record", take.string()}, dir_ / "b/home", dir_ / "b.err");
  KilledUnlessWaited listenerGuard{listener};
  ASSERT_GE(listener.pid, 0);
  const std::string b = server.nextClientWithPort("in_0", a);
  ASSERT_FALSE(b.empty()) << testsupport::readFileHead(dir_ / "b.err");
  ASSERT_TRUE(server.waitForPorts({a + ":out_0", b + ":in_0"}));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ASSERT_TRUE(server.connect(a + ":out_0", b + ":in_0"));
  // The first reading of A4 (silence before it reads nothing).
  const auto firstA4 = [](LineReader& lines) -> std::optional<double> {
    for (std::optional<std::string> text; (text = lines.next());) {
      const Line line = parse(*text + "\n").at(0);
      if (line.note == "A4") return line.time;
    }
    return std::nullopt;
  };
  LineReader lines(listener.out);
  const std::optional<double> heard = firstA4(lines);
  ASSERT_TRUE(heard) << "the listener never read A4\n" << testsupport::readFileHead(dir_ / "b.err");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  for (program::Started* run : {&tone, &listener}) kill(run->pid, SIGINT);
  testsupport::readAll(listener.out);
  for (KilledUnlessWaited* guard : {&toneGuard, &listenerGuard}) {
    const int status = guard->wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "wait status " << status;
  }
  const Outcome replay = zelvo({"--input", take.string()});
  ASSERT_EQ(replay.status, 0) << replay.err;
  std::optional<double> replayed;
  for (const Line& line : parse(replay.out)) {
    if (line.note == "A4") {
      replayed = line.time;
      break;
    }
  }
  ASSERT_TRUE(replayed) << "the take holds no A4\n" << replay.out;
  EXPECT_NEAR(*heard, *replayed, 0.3) << "heard at " << *heard << " s, held by the take at " << *replayed << " s";
}

// A patch bay polls the server, opening and closing a client of its own
// twice a second: beside it a server with cycles of a second is always
// busy with a client that comes or goes, and every listing waits behind
// one. Each of five lists the server's own ports.
TEST_F(ZelvoJackTest, BesideAClientThatComesAndGoesAServerWithLongCyclesIsListed) {
  const std::string lsp = installedProgram("jack_lsp");
  JackServer server(8000, 8192);
  if (!server.installed() || lsp.empty()) GTEST_SKIP() << "jackd or jack_lsp is not installed";
  ASSERT_TRUE(server.running()) << "the JACK server did not start";
  useServer(server);
  struct Poller {
    testsupport::SpawnedProgram process;
    ~Poller() {
      if (process.pid > 0) testsupport::finishProgram(process, true);
    }
  } poller{testsupport::spawnProgram("/bin/sh", {"-c", "while :; do \"$0\" >/dev/null 2>&1; sleep 0.5; done", lsp},
                                     {"JACK_DEFAULT_SERVER=" + server.name(), "JACK_NO_START_SERVER=1"})};
  ASSERT_GT(poller.process.pid, 0);
  for (int round = 1; round <= 5; ++round) {
    SCOPED_TRACE(testing::Message() << "list " << round);
    const Outcome list = zelvo({"--list-devices"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("\n  \u2713 system\n"), std::string::npos) << list.out << list.err;
  }
}

// A server that takes the connection and never answers (frozen with
// SIGSTOP) is not waited for on: the start ends in one line, status 1, in
// well under the guard (about 7 s).
TEST_F(ZelvoJackTest, AStartAgainstAFrozenServerEndsInOneLine) {
  JackServer server(48000, 512);
  if (!server.installed()) GTEST_SKIP() << "jackd is not installed";
  ASSERT_TRUE(server.running()) << "the JACK server did not start";
  useServer(server);
  ASSERT_EQ(kill(server.pid(), SIGSTOP), 0);
  struct Thaw {
    pid_t pid;
    ~Thaw() { kill(pid, SIGCONT); }
  } thaw{server.pid()};
  const program::Run run =
      program::runZelvoWithin(30, {"--no-window", "--tone", "A4"}, (dir_ / "home").string(), "/dev/null",
                              (dir_ / "err").string());
  EXPECT_EQ(run.status, 1) << "(-1: still running after 30 s)";
  EXPECT_EQ(saidBesideAlerts(dir_ / "err"),
            "zelvo: no audio input device: The sound server does not answer (it may be stopped or hung).\n");
}

// A server frozen for a few seconds (SIGSTOP, then SIGCONT) is slow, not
// gone: its cycles move again and the run reads on. So does a run that was
// suspended for as long, unless the server dropped its client meanwhile.
TEST_F(ZelvoJackTest, AServerOrARunHeldForAFewSecondsReadsOn) {
  for (const bool suspended : {false, true}) {
    SCOPED_TRACE(suspended ? "the run suspended" : "the server frozen");
    JackServer server(48000, 512);
    if (!server.installed()) GTEST_SKIP() << "jackd is not installed";
    ASSERT_TRUE(server.running()) << "the JACK server did not start";
    useServer(server);
    program::Started run = program::startZelvo({"--no-window", "--tone", "A4"}, dir_ / "home", dir_ / "err");
    KilledUnlessWaited guard{run};
    ASSERT_GE(run.pid, 0);
    ASSERT_NO_FATAL_FAILURE(wireToneBack(server, run));
    LineReader lines(run.out);
    std::optional<std::string> line;
    while ((line = lines.next()) && line->find("A4") == std::string::npos) {
    }
    ASSERT_TRUE(line) << testsupport::readFileHead(dir_ / "err");
    expectReadsOnAfterAHold(
        lines, guard, dir_ / "err",
        [&](bool held) { kill(suspended ? run.pid : server.pid(), held ? SIGSTOP : SIGCONT); }, suspended);
  }
}

// With ALSA's plug-in for JACK beside the server, the server's own ports
// are the default device (checked in the list, the plug-in listed too), and
// naming them captures and plays on them: a zelvo with `--device system`
// hears another's A4 within a cent.
TEST_F(ZelvoJackTest, WithALSAsPlugInForJackTheServersOwnPortsAreTheDefault) {
  useAlsaPlugInForJack();
  JackServer server(48000, 512, {}, JackServer::Cycles::waitForClients);
  if (!server.installed()) GTEST_SKIP() << "jackd is not installed";
  ASSERT_TRUE(server.running()) << "the JACK server did not start";
  useServer(server);
  const Outcome list = zelvo({"--list-devices"});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("\n  \u2713 system\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("\n    jack\n"), std::string::npos) << list.out;

  expectSystemHearsAnotherTone(server, dir_, {});
}

// Through ALSA's plug-in for JACK a stopped server leaves the stream
// waiting in the plug-in for good, without a word, still "active": the
// run ends all the same in the one line once its audio stopped coming, and
// Ctrl-C ends such a run at once. The plug-in refuses the tuner's rate
// first, which the audio library notes on stderr unless held.
TEST_F(ZelvoJackTest, AServerStoppedUnderALSAsPlugInEndsTheRunInOneLineOrAtCtrlC) {
  useAlsaPlugInForJack();
  for (const bool interrupted : {false, true}) {
    SCOPED_TRACE(interrupted ? "Ctrl-C" : "left running");
    std::optional<JackServer> server(std::in_place, 48000, 512);
    if (!server->installed()) GTEST_SKIP() << "jackd is not installed";
    ASSERT_TRUE(server->running()) << "the JACK server did not start";
    useServer(*server);
    program::Started run =
        program::startZelvo({"--no-window", "--device", "jack", "--tone", "A4"}, dir_ / "home", dir_ / "err");
    KilledUnlessWaited guard{run};
    ASSERT_GE(run.pid, 0);
    // The plug-in plays and captures through a client each; it hears its
    // own tone.
    const std::string playback = server->nextClientWithPort("out_000");
    ASSERT_FALSE(playback.empty()) << testsupport::readFileHead(dir_ / "err") << program::threadsOf(run.pid);
    const std::string capture = server->nextClientWithPort("in_000", playback);
    ASSERT_FALSE(capture.empty()) << testsupport::readFileHead(dir_ / "err") << program::threadsOf(run.pid);
    ASSERT_TRUE(server->waitForConnection("system:capture_1", capture + ":in_000"));
    ASSERT_TRUE(server->connect(playback + ":out_000", capture + ":in_000"));
    LineReader lines(run.out);
    std::optional<std::string> line;
    while ((line = lines.next()) && line->find("A4") == std::string::npos) {
    }
    ASSERT_TRUE(line) << testsupport::readFileHead(dir_ / "err");
    // The plug-in refused the tuner's rate before it took the server's:
    // the audio library's own checks stay behind --verbose.
    const std::string said = testsupport::readFile(dir_ / "err");
    EXPECT_EQ(said.find("Expression"), std::string::npos) << said;
    server.reset();
    if (!interrupted) {
      expectRunEndsInOneLine(lines, guard, dir_ / "err");
      continue;
    }
    kill(run.pid, SIGINT);
    const int status = program::waitZelvoWithin(run.pid, 5);
    run.pid = -1;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "wait status " << status << " (-1: still running)";
  }
}

// A server that hangs while a stream opens through ALSA's plug-in for JACK
// (frozen once the plug-in's client for the stream came) leaves the plug-in
// waiting for its answer: the start ends all the same after its bounded
// wait, in one line that says why.
TEST_F(ZelvoJackTest, AServerThatHangsWhileTheStreamOpensEndsTheStartInOneLine) {
  useAlsaPlugInForJack();
  JackServer server(48000, 512);
  if (!server.installed()) GTEST_SKIP() << "jackd is not installed";
  ASSERT_TRUE(server.running()) << "the JACK server did not start";
  useServer(server);
  server.freezeOnStreamClient();
  const auto began = std::chrono::steady_clock::now();
  program::Started run =
      program::startZelvo({"--no-window", "--device", "jack", "--tone", "A4"}, dir_ / "home", dir_ / "err");
  KilledUnlessWaited guard{run};
  ASSERT_GE(run.pid, 0);
  ASSERT_TRUE(server.frozen()) << "no stream's client came\n" << testsupport::readFileHead(dir_ / "err");
  // The wait is the library's: 2 s for a server whose cycles stopped, the
  // whole patience (30 s) where the server refused our own client.
  const int status = program::waitZelvoWithin(run.pid, 45);
  run.pid = -1;
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  server.thaw();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "wait status " << status << " (-1: still running)";
  EXPECT_LT(took, 45.0);
  EXPECT_EQ(saidBesideAlerts(dir_ / "err"),
            "zelvo: cannot start the audio device: The sound server does not answer (it may be stopped or hung).\n");
}

// The sound servers that speak PulseAudio's protocol: PulseAudio itself, and
// PipeWire with its PulseAudio service (and its session manager, on a
// message bus of its own); and PipeWire alone, for its own ALSA plug-in.
enum class SoundServer { PulseAudio, PipeWire, PipeWireAlone };

// A server of the test's own in a runtime folder of its own (so that it
// never meets the user's), with a null sink at a given rate as its default
// sink and the sink's monitor as its default source: a real sound server
// without a sound card. zelvo reaches it as a desktop program does, through
// the system's ALSA configuration, which makes ALSA's default device the
// server's while one runs. Not running where the server is not installed or
// cannot start here. PipeWire alone has a null sink "zelvo_test" as its
// default sink and a virtual source "zelvo_source" that the sink's monitor
// feeds as its default source.
class PulseServer {
 public:
  PulseServer(const fs::path& dir, double rate, SoundServer kind = SoundServer::PulseAudio) : dir_(dir) {
    const std::vector<std::string> names =
        kind == SoundServer::PulseAudio ? std::vector<std::string>{"pulseaudio"}
        : kind == SoundServer::PipeWire
            ? std::vector<std::string>{"dbus-daemon", "pipewire", "wireplumber", "pipewire-pulse", "pactl"}
            : std::vector<std::string>{"dbus-daemon", "pipewire", "wireplumber", "pw-link"};
    std::map<std::string, std::string> programs;
    for (const std::string& name : names)
      if (std::string path = installedProgram(name); !path.empty()) programs[name] = path;
    installed_ = programs.size() == names.size();
    if (!installed_) return;
    fs::create_directories(dir_);
    environment_ = {
        "XDG_RUNTIME_DIR=" + dir_.string(), "HOME=" + dir_.string(), "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir_ / "bus").string(), "PULSE_SERVER=unix:" + socket(),
        "PIPEWIRE_LOG=" + (dir_ / "server.log").string()};
    const std::vector<std::string>& environment = environment_;
    // Each says what it does on standard error, into the server's log (the
    // shell gives way to the program, so a signal reaches the program).
    const auto start = [&](const std::string& name, std::vector<std::string> arguments) {
      const std::string log = "'" + (dir_ / "server.log").string() + "'";
      arguments.insert(arguments.begin(), {"-c", "exec \"$0\" \"$@\" 2>>" + log, programs[name]});
      processes_.push_back(testsupport::spawnProgram("/bin/sh", arguments, environment));
      return processes_.back().pid > 0;
    };
    if (kind == SoundServer::PulseAudio) {
      std::ofstream(dir_ / "server.pa") << "load-module module-native-protocol-unix\n"
                                        << "load-module module-null-sink sink_name=zelvo_test rate=" << int(rate)
                                        << " channels=2\n"
                                        << "set-default-sink zelvo_test\nset-default-source zelvo_test.monitor\n";
      running_ = start("pulseaudio", {"-n", "--daemonize=no", "--exit-idle-time=-1", "--system=false",
                                      "--use-pid-file=false", "-F", (dir_ / "server.pa").string(),
                                      "--log-target=file:" + (dir_ / "server.log").string()}) &&
                 listening(socket());
      return;
    }
    // The graph runs at the rate; the session manager leaves the machine's
    // own sound cards alone.
    const fs::path config = dir_ / "config";
    fs::create_directories(config / "pipewire/pipewire.conf.d");
    std::ofstream conf(config / "pipewire/pipewire.conf.d/zelvo-test.conf");
    conf << "context.properties = { default.clock.rate = " << int(rate) << " default.clock.allowed-rates = [ "
         << int(rate) << " ] }\n";
    if (kind == SoundServer::PipeWireAlone)
      conf << "context.objects = [\n"
              " { factory = adapter args = { factory.name = support.null-audio-sink node.name = \"zelvo_test\"\n"
              "   media.class = \"Audio/Sink\" audio.position = [ FL FR ] object.linger = true\n"
              "   monitor.channel-volumes = true } }\n"
              " { factory = adapter args = { factory.name = support.null-audio-sink node.name = \"zelvo_source\"\n"
              "   media.class = \"Audio/Source/Virtual\" audio.position = [ FL FR ] object.linger = true } } ]\n";
    conf.close();
    fs::create_directories(config / "wireplumber/main.lua.d");
    fs::create_directories(config / "wireplumber/bluetooth.lua.d");
    std::ofstream(config / "wireplumber/main.lua.d/50-alsa-config.lua") << "alsa_monitor.enabled = false\n";
    std::ofstream(config / "wireplumber/main.lua.d/50-v4l2-config.lua") << "v4l2_monitor.enabled = false\n";
    std::ofstream(config / "wireplumber/bluetooth.lua.d/50-bluez-config.lua") << "bluez_monitor.enabled = false\n";
    running_ = start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--address=unix:path=" + (dir_ / "bus").string()}) &&
               listening((dir_ / "bus").string()) && start("pipewire", {}) &&
               listening((dir_ / "pipewire-0").string()) && start("wireplumber", {});
    if (kind == SoundServer::PipeWire) running_ = running_ && start("pipewire-pulse", {}) && listening(socket());
    const std::string tool = kind == SoundServer::PipeWire ? "pactl" : "pw-link";
    const std::vector<std::vector<std::string>> commands =
        kind == SoundServer::PipeWire
            ? std::vector<std::vector<std::string>>{{"load-module", "module-null-sink", "sink_name=zelvo_test",
                                                     "rate=" + std::to_string(int(rate)), "channels=2"},
                                                    {"set-default-sink", "zelvo_test"},
                                                    {"set-default-source", "zelvo_test.monitor"}}
            : std::vector<std::vector<std::string>>{{"zelvo_test:monitor_FL", "zelvo_source:input_FL"},
                                                    {"zelvo_test:monitor_FR", "zelvo_source:input_FR"}};
    for (const std::vector<std::string>& command : commands) {
      // The nodes appear a moment after their module loaded (or the server
      // started): a command that names one fails at once until then, and is
      // tried again.
      bool done = false;
      for (const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
           running_ && !done && std::chrono::steady_clock::now() < guard;) {
        testsupport::SpawnedProgram run = testsupport::spawnProgram(programs[tool], command, environment);
        if (run.pid <= 0) break;
        testsupport::readAll(run.out);  // what it says, read to its end so that it never meets a closed pipe
        done = testsupport::finishProgram(run, false) == 0;
      }
      running_ = running_ && done;
    }
  }
  ~PulseServer() { stop(); }
  // Freezes every process it started (as a hung server looks), or lets
  // them go on.
  void freeze(bool frozen) {
    for (const testsupport::SpawnedProgram& p : processes_) kill(p.pid, frozen ? SIGSTOP : SIGCONT);
  }
  // Stops every process it started, the last first.
  void stop() {
    freeze(false);
    for (auto p = processes_.rbegin(); p != processes_.rend(); ++p) {
      kill(p->pid, SIGTERM);
      testsupport::finishProgram(*p, false);
    }
    processes_.clear();
  }
  bool installed() const { return installed_; }
  bool running() const { return running_; }
  std::string socket() const { return (dir_ / "pulse/native").string(); }
  // Waits until no client plays into the server (a paused program closed
  // its streams); false when one still did after the guard.
  bool waitUntilNobodyPlays() {
    const std::string pactl = installedProgram("pactl");
    for (const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !pactl.empty() && std::chrono::steady_clock::now() < guard;) {
      testsupport::SpawnedProgram list =
          testsupport::spawnProgram(pactl, {"list", "short", "sink-inputs"}, environment_);
      if (list.pid <= 0) return false;
      const std::string inputs = testsupport::readAll(list.out);
      if (testsupport::finishProgram(list, false) == 0 && inputs.empty()) return true;
    }
    return false;
  }
  std::string log() const { return testsupport::readFile(dir_ / "server.log"); }

 private:
  // Waits until the socket at `path` takes a connection. It takes a moment
  // to listen; each try fails at once until then, and between tries the
  // test waits on the last process's output (a guard that ends when it
  // dies, not a pace).
  bool listening(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
      const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
      close(fd);
      if (ok) return true;
      pollfd output{processes_.back().out, POLLIN, 0};
      if (poll(&output, 1, 20) > 0) {
        char buffer[4096];
        if (read(processes_.back().out, buffer, sizeof buffer) <= 0) return false;
      }
    }
    return false;
  }

  fs::path dir_;
  std::vector<std::string> environment_;
  std::vector<testsupport::SpawnedProgram> processes_;
  bool installed_ = false, running_ = false;
};

// The live device is the default one, which the system's sound
// configuration gives to the test's server (and to nothing of the user's).
class ZelvoPulseTest : public ZelvoProgramTest {
 protected:
  fs::path runtime() const { return dir_ / "run"; }
  void toneReadsA4AtEveryRate(SoundServer kind);
  void useServer(const PulseServer& server) {
    server_.emplace("PULSE_SERVER", "unix:" + server.socket());
  }
  testsupport::ScopedEnvironment noAlsaConfig_{"ALSA_CONFIG_PATH", std::nullopt};
  testsupport::ScopedEnvironment runtime_{"XDG_RUNTIME_DIR", runtime().string()};
  testsupport::ScopedEnvironment cookie_{"PULSE_COOKIE", (dir_ / "cookie").string()};
  std::optional<testsupport::ScopedEnvironment> server_;
};

// Reads `count` lines from a listening zelvo; those from its first second
// on must be A4 within a cent (marked * in the answer when not). The count
// of the others is in *off.
std::string readA4(LineReader& lines, int count, int* off) {
  std::string readings;
  *off = 0;
  for (int n = 0; n < count; ++n) {
    const std::optional<std::string> text = lines.next();
    if (!text) return readings + "(the tuner stopped reading)\n";
    const Line line = parse(*text + "\n").at(0);
    const bool steady = line.note == "A4" && std::abs(line.cents) <= 1.0;
    if (line.time >= 1.0 && !steady) ++*off;
    readings += (steady || line.time < 1.0 ? "" : "*") + *text + "\n";
  }
  return readings;
}

// One zelvo plays the reference A4 into the server's default sink at 44.1,
// 48 or 96 kHz, a second listens on the sink's monitor, both at once: every
// reading from the first second on is A4 within a cent, whatever rate the
// server runs at (it resamples both ways). Skipped, saying why, where the
// server cannot start.
void ZelvoPulseTest::toneReadsA4AtEveryRate(SoundServer kind) {
  const char* name = kind == SoundServer::PulseAudio ? "PulseAudio" : "PipeWire";
  for (const double rate : {44100.0, 48000.0, 96000.0}) {
    SCOPED_TRACE(testing::Message() << name << " at " << rate << " Hz");
    fs::remove_all(runtime());
    PulseServer server(runtime(), rate, kind);
    if (!server.installed()) GTEST_SKIP() << name << " is not installed";
    if (!server.running()) GTEST_SKIP() << name << " cannot start here:\n" << server.log();
    useServer(server);
    for (const char* home : {"a/home", "b/home"}) fs::create_directories(dir_ / home);

    program::Started tone = program::startZelvo({"--no-window", "--tone", "A4"}, dir_ / "a/home", dir_ / "a.err");
    KilledUnlessWaited toneGuard{tone};
    ASSERT_GE(tone.pid, 0);
    // Its first reading (of its own tone) says it plays.
    LineReader toneLines(tone.out);
    ASSERT_TRUE(toneLines.next()) << testsupport::readFileHead(dir_ / "a.err");
    program::Started tuner = program::startZelvo({"--no-window"}, dir_ / "b/home", dir_ / "b.err");
    KilledUnlessWaited tunerGuard{tuner};
    ASSERT_GE(tuner.pid, 0);

    LineReader lines(tuner.out);
    int off = 0;
    const std::string readings = readA4(lines, 40, &off);
    EXPECT_EQ(off, 0) << "readings more than a cent off A4 (*):\n" << readings << testsupport::readFileHead(dir_ / "b.err");
    EXPECT_NE(readings.find("Cents"), std::string::npos) << readings << testsupport::readFileHead(dir_ / "b.err");
    std::cout << name << " at " << rate << " Hz:\n" << readings;

    for (program::Started* run : {&tone, &tuner}) kill(run->pid, SIGINT);
    while (toneLines.next()) {
    }
    while (lines.next()) {
    }
    for (KilledUnlessWaited* guard : {&toneGuard, &tunerGuard}) {
      const int status = guard->wait();
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "wait status " << status;
    }
    EXPECT_EQ(testsupport::readFileHead(dir_ / "b.err"), "");
  }
}

TEST_F(ZelvoPulseTest, AToneFromAnotherZelvoReadsA4AtEveryPulseAudioRate) {
  toneReadsA4AtEveryRate(SoundServer::PulseAudio);
}

TEST_F(ZelvoPulseTest, AToneFromAnotherZelvoReadsA4AtEveryPipeWireRate) { toneReadsA4AtEveryRate(SoundServer::PipeWire); }

// A server that stops (or stops and starts again) under a listening zelvo
// leaves it no stream: the run ends with one line and status 1, without an
// abort, rather than go on showing its last reading. What it records is
// kept, and its snapshot written, as at Ctrl-C.
TEST_F(ZelvoPulseTest, AServerStoppedOrRestartedEndsTheRunInOneLine) {
  for (const bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "restarted" : "stopped");
    std::optional<PulseServer> server(std::in_place, runtime(), 48000);
    if (!server->installed()) GTEST_SKIP() << "pulseaudio is not installed";
    if (!server->running()) GTEST_SKIP() << "the PulseAudio server cannot start here:\n" << server->log();
    useServer(*server);
    fs::remove(dir_ / "shot.png");
    // It hears its own tone: once it names it, the run is under way.
    program::Started run = program::startZelvo({"--no-window", "--tone", "A4", "--record", (dir_ / "take.wav").string(),
                                                "--snapshot", (dir_ / "shot.png").string()},
                                               dir_ / "home", dir_ / "err");
    KilledUnlessWaited guard{run};
    ASSERT_GE(run.pid, 0);
    LineReader lines(run.out);
    const std::optional<std::string> first = lines.next();
    ASSERT_TRUE(first && first->find("A4") != std::string::npos) << testsupport::readFileHead(dir_ / "err");
    server.reset();
    if (restart) {
      server.emplace(runtime(), 48000);
      ASSERT_TRUE(server->running()) << "the PulseAudio server did not start again\n" << server->log();
    }
    expectRunEndsInOneLine(lines, guard, dir_ / "err");
    EXPECT_GT(program::readMono(dir_ / "take.wav").size(), 0u);
    EXPECT_TRUE(fs::exists(dir_ / "shot.png")) << "no snapshot";
  }
}

// A frozen server (stopped with SIGSTOP, as a hung one looks) takes the
// connection and never answers: a listening run ends in the one line, and
// a run that starts against it ends after its bounded wait of about 2 s,
// saying why (the bound here leaves room for a checked program's start-up
// on a loaded two-core machine, which took up to 9 s).
TEST_F(ZelvoPulseTest, AFrozenServerEndsTheRunOrItsStartInOneLine) {
  PulseServer server(runtime(), 48000);
  if (!server.installed()) GTEST_SKIP() << "pulseaudio is not installed";
  if (!server.running()) GTEST_SKIP() << "the PulseAudio server cannot start here:\n" << server.log();
  useServer(server);
  program::Started run = program::startZelvo({"--no-window", "--tone", "A4"}, dir_ / "home", dir_ / "err");
  KilledUnlessWaited guard{run};
  ASSERT_GE(run.pid, 0);
  LineReader lines(run.out);
  const std::optional<std::string> first = lines.next();
  ASSERT_TRUE(first && first->find("A4") != std::string::npos) << testsupport::readFileHead(dir_ / "err");
  server.freeze(true);
  expectRunEndsInOneLine(lines, guard, dir_ / "err");

  // A device named is not said to be missing: the server did not list its
  // devices.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--no-window"}, std::vector<std::string>{"--no-window", "--device", "zelvo_test.monitor"}}) {
    SCOPED_TRACE(args.back());
    const auto began = std::chrono::steady_clock::now();
    const program::Run start = program::runZelvoWithin(30, args, dir_ / "home", "/dev/null", dir_ / "err");
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(), 15.0);
    EXPECT_EQ(start.status, 1);
    EXPECT_EQ(testsupport::readFileHead(dir_ / "err"),
              "zelvo: no audio input device: The sound server does not answer (it may be stopped or hung).\n");
  }
  // The list says the same: the server may well have devices.
  const Outcome list = zelvo({"--list-devices"});
  EXPECT_EQ(list.status, 1);
  EXPECT_EQ(list.err, "zelvo: no audio input device: The sound server does not answer (it may be stopped or hung).\n");
  EXPECT_EQ(list.out, "");
}

// A server held for a few seconds (frozen with SIGSTOP, as on a machine
// that swaps, then let go on) is slow, not gone: asked after 2 s without
// audio, it answers once it runs again. A run suspended for as long (Ctrl-Z,
// then fg) did not hear silence while it did not run.
TEST_F(ZelvoPulseTest, AServerOrARunHeldForAFewSecondsReadsOn) {
  for (const bool suspended : {false, true}) {
    SCOPED_TRACE(suspended ? "the run suspended" : "the server frozen");
    PulseServer server(runtime(), 48000);
    if (!server.installed()) GTEST_SKIP() << "pulseaudio is not installed";
    if (!server.running()) GTEST_SKIP() << "the PulseAudio server cannot start here:\n" << server.log();
    useServer(server);
    program::Started run = program::startZelvo({"--no-window", "--tone", "A4"}, dir_ / "home", dir_ / "err");
    KilledUnlessWaited guard{run};
    ASSERT_GE(run.pid, 0);
    LineReader lines(run.out);
    const std::optional<std::string> first = lines.next();
    ASSERT_TRUE(first && first->find("A4") != std::string::npos) << testsupport::readFileHead(dir_ / "err");
    expectReadsOnAfterAHold(lines, guard, dir_ / "err", [&](bool held) {
      if (suspended) {
        kill(run.pid, held ? SIGSTOP : SIGCONT);
      } else {
        server.freeze(held);
      }
    });
  }
}

// A desktop that runs JACK for music beside its PulseAudio server: the
// server's sources stay the default, JACK's own ports and ALSA's plug-in for
// JACK are offered after them in the page's one devices section (ALSA's
// devices that are the PulseAudio plug-in are not), and `--device system`
// hears another zelvo's A4 through JACK within a cent.
TEST_F(ZelvoPulseTest, BesideTheServerJacksPortsAreListedAndHeardByName) {
  PulseServer pulse(runtime(), 48000);
  if (!pulse.installed()) GTEST_SKIP() << "pulseaudio is not installed";
  if (!pulse.running()) GTEST_SKIP() << "the PulseAudio server cannot start here:\n" << pulse.log();
  useServer(pulse);
  JackServer jack(48000, 512, {}, JackServer::Cycles::waitForClients);
  if (!jack.installed()) GTEST_SKIP() << "jackd is not installed";
  ASSERT_TRUE(jack.running()) << "the JACK server did not start";
  const testsupport::ScopedEnvironment jackName("JACK_DEFAULT_SERVER", jack.name());

  const Outcome list = zelvo({"--list-devices"});
  EXPECT_EQ(list.status, 0) << list.err;
  const std::string devices = list.out.substr(0, list.out.find("Audio Source\n"));
  EXPECT_TRUE(devices.starts_with("Input Devices\n  \u2713 ")) << list.out;
  EXPECT_EQ(devices.find("\u2713"), devices.rfind("\u2713")) << "one device is checked\n" << list.out;
  for (const char* offered : {"\n    system\n", "\n    jack\n"}) EXPECT_NE(devices.find(offered), std::string::npos) << list.out;
  for (const char* plugIn : {" default\n", " pulse\n"}) EXPECT_EQ(devices.find(plugIn), std::string::npos) << list.out;

  expectSystemHearsAnotherTone(jack, dir_, {"--device", "system"});
}

// The input page's choice, as the page makes it (in this process, on a
// running I/O unit that captures), with both servers running: from the
// PulseAudio server's source to JACK's `system`, the stream moves (a client
// of ours comes to JACK, nothing of ours plays into the server any more)
// before the route names it; back on the server, a choice that can no
// longer be opened (JACK stopped) leaves the server's source heard and the
// route as it was.
TEST_F(ZelvoPulseTest, AnInputChosenWhileRunningMovesBetweenTheServers) {
  PulseServer pulse(runtime(), 48000);
  if (!pulse.installed()) GTEST_SKIP() << "pulseaudio is not installed";
  if (!pulse.running()) GTEST_SKIP() << "the PulseAudio server cannot start here:\n" << pulse.log();
  useServer(pulse);
  std::optional<JackServer> jack(std::in_place, 48000, 512);
  if (!jack->installed()) GTEST_SKIP() << "jackd is not installed";
  ASSERT_TRUE(jack->running()) << "the JACK server did not start";
  const testsupport::ScopedEnvironment jackName("JACK_DEFAULT_SERVER", jack->name());
  const testsupport::ScopedEnvironment noJackStart("JACK_NO_START_SERVER", "1");
  plat::AudioSession& session = plat::AudioSession::shared();
  session.reset();
  plat::AudioBackend backend;
  backend.kind = plat::AudioBackend::Kind::Live;
  ASSERT_EQ(plat::AudioBackend::select(backend), noErr) << plat::AudioBackend::lastError();
  const plat::AudioSessionPort source = session.currentRoute().inputs.at(0);
  const auto offered = session.availableInputs();
  const auto system = std::find_if(offered.begin(), offered.end(), [](const auto& p) { return p.name == "system"; });
  ASSERT_NE(system, offered.end()) << "JACK's ports are not offered";

  plat::AudioGraph graph;
  AUNode node;
  plat::AudioUnit* io = nullptr;
  const AudioStreamBasicDescription format = program::linearPCM(44100, 2, true);
  const auto heard = [](void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32,
                        AudioBufferList*) -> OSStatus { return noErr; };
  const auto played = [](void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32,
                         AudioBufferList* data) -> OSStatus {
    for (UInt32 c = 0; c < data->mNumberBuffers; ++c) std::memset(data->mBuffers[c].mData, 0, data->mBuffers[c].mDataByteSize);
    return noErr;
  };
  ASSERT_EQ(graph.addNode({kAudioUnitType_Output, kAudioUnitSubType_RemoteIO, kAudioUnitManufacturer_System, 0, 0}, &node),
            noErr);
  ASSERT_EQ(graph.open(), noErr);
  ASSERT_EQ(graph.nodeInfo(node, nullptr, &io), noErr);
  ASSERT_EQ(io->setEnableIO(plat::Scope::Input, 1, true), noErr);
  ASSERT_EQ(io->setStreamFormat(plat::Scope::Output, 1, format), noErr);
  ASSERT_EQ(io->setStreamFormat(plat::Scope::Input, 0, format), noErr);
  ASSERT_EQ(io->setInputCallback(heard, nullptr), noErr);
  ASSERT_EQ(graph.setNodeInputCallback(node, 0, played, nullptr), noErr);
  ASSERT_EQ(graph.initialize(), noErr);
  ASSERT_EQ(graph.start(), noErr) << plat::AudioBackend::lastError();

  ASSERT_EQ(session.setPreferredInput(*system), noErr) << plat::AudioBackend::lastError();
  EXPECT_EQ(session.currentRoute().inputs.at(0).name, "system");
  EXPECT_FALSE(jack->nextClientWithPort("in_0").empty()) << "no stream came to JACK";
  EXPECT_TRUE(pulse.waitUntilNobodyPlays()) << "the stream on the PulseAudio server went on";

  ASSERT_EQ(session.setPreferredInput(source), noErr) << plat::AudioBackend::lastError();
  EXPECT_EQ(session.currentRoute().inputs.at(0).name, source.name);
  jack.reset();
  EXPECT_NE(session.setPreferredInput(*system), noErr);
  EXPECT_EQ(session.currentRoute().inputs.at(0).name, source.name);
  EXPECT_TRUE(graph.isRunning()) << "the device heard before the failed choice does not run";
  EXPECT_EQ(graph.stop(), noErr);
  plat::AudioBackend::select({});
  session.reset();
}

// In the window: hidden, the program pauses its audio; its server stopped
// meanwhile, the window shown again cannot restart it, and the run ends
// after the engine's attempts with the one line of a failed start, rather
// than go on showing its last reading. A frozen server (SIGSTOP, as a hung
// one looks) holds the window no longer than one bounded wait for it: the
// engine does not try again a server that does not answer, and tries once
// per return to the foreground.
TEST_F(ZelvoPulseTest, InTheWindowAServerStoppedWhileHiddenEndsTheRunWhenShown) {
  testsupport::Xvfb display;
  if (display.display().empty()) GTEST_SKIP() << display.reason();
  const ShownOn onScreen(display);
  for (const bool frozen : {false, true}) {
    SCOPED_TRACE(frozen ? "frozen" : "stopped");
    std::optional<PulseServer> server(std::in_place, runtime(), 48000);
    if (!server->installed()) GTEST_SKIP() << "pulseaudio is not installed";
    if (!server->running()) GTEST_SKIP() << "the PulseAudio server cannot start here:\n" << server->log();
    useServer(*server);
    program::Started run = program::startZelvo({"--tone", "A4", "--scale", "1"}, dir_ / "home", dir_ / "err");
    KilledUnlessWaited guard{run};
    ASSERT_GE(run.pid, 0);
    LineReader lines(run.out);
    const std::optional<std::string> first = lines.next();
    ASSERT_TRUE(first && first->find("A4") != std::string::npos) << testsupport::readFileHead(dir_ / "err");
    const unsigned long window = program::hideFirstWindow(display.display(), 60);
    ASSERT_NE(window, 0u) << "no window showed";
    ASSERT_TRUE(server->waitUntilNobodyPlays()) << "the hidden program's audio went on";
    if (frozen) {
      server->freeze(true);
    } else {
      server.reset();
    }
    ASSERT_TRUE(program::showWindow(display.display(), window));
    const auto shownAt = std::chrono::steady_clock::now();
    const auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - shownAt).count(); };
    // The run says why it ends soon after the window is shown (one bounded
    // wait for the server, not one per attempt: the engine's tests hold
    // that; the bound here leaves room for a loaded machine).
    while (testsupport::readFile(dir_ / "err").find('\n') == std::string::npos && since() < 10)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_LT(since(), 10.0) << "no line within 10 s of showing the window";
    for (int after = 0; lines.next() && ++after < 100;) {
    }
    const int status = program::waitZelvoWithin(run.pid, std::max(10 - since(), 0.0));
    run.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "wait status " << status << " (-1: still running)";
    const std::string err = testsupport::readFile(dir_ / "err");
    EXPECT_TRUE(err.starts_with("zelvo: cannot start the audio device: ")) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

// --learn-a4: the concert-pitch page learns from the recording and stores
// what it learnt, or refuses.
// PipeWire's own ALSA plug-in as ALSA's default device, as a desktop whose
// PipeWire ships it has it: the plug-in is taken from its package (not
// installed) into the test's folder, and the test's ALSA configuration,
// nothing of the machine's, names it.
class ZelvoPipeWireAlsaTest : public ZelvoPulseTest {
 protected:
  // The plug-in's folder; empty, with the reason in *why, when its package
  // cannot be had here.
  fs::path fetchPlugIn(std::string* why) {
    const fs::path folder = dir_ / "pipewire-alsa";
    fs::create_directories(folder);
    // Bounded: a registry that does not answer is a reason to skip.
    testsupport::SpawnedProgram fetch = testsupport::spawnProgram(
        "/usr/bin/timeout", {"-s", "KILL", "120", "/bin/sh", "-c",
                             "cd \"$0\" && apt-get download -q pipewire-alsa 2>&1 && dpkg-deb -x pipewire-alsa_*.deb .",
                             folder.string()},
        {});
    const std::string said = fetch.pid > 0 ? testsupport::readAll(fetch.out) : "cannot start a shell";
    const int status = fetch.pid > 0 ? testsupport::finishProgram(fetch, false) : -1;
    const fs::path lib = folder / "usr/lib/x86_64-linux-gnu/alsa-lib";
    if (status != 0 || !fs::exists(lib / "libasound_module_pcm_pipewire.so")) {
      *why = said;
      return {};
    }
    return lib;
  }
  void usePlugIn(const fs::path& lib) {
    std::ofstream(dir_ / "asoundrc") << "pcm_type.pipewire { lib \"" << (lib / "libasound_module_pcm_pipewire.so").string()
                                     << "\" }\n"
                                     << "ctl_type.pipewire { lib \"" << (lib / "libasound_module_ctl_pipewire.so").string()
                                     << "\" }\n"
                                     << "pcm.!default { type pipewire playback_node \"-1\" capture_node \"-1\" }\n"
                                     << "ctl.!default { type pipewire }\n";
    config_.emplace("ALSA_CONFIG_PATH", (dir_ / "asoundrc").string());
  }
  testsupport::ScopedEnvironment noPulseServer_{"PULSE_SERVER", std::nullopt};
  std::optional<testsupport::ScopedEnvironment> config_;
};

// Through the plug-in, a zelvo hears another's A4 as well at 48 kHz, where
// the plug-in converts the rate, as at 44.1 kHz, where it does not: the
// stream asks for a buffer the plug-in keeps up with (its cycle stays 512
// frames), and 30 s of listening give at least 85 % as many readings as at
// 44.1 kHz. With the library's low latency of 12 ms the plug-in ran dry
// again and again: about 65 %.
TEST_F(ZelvoPipeWireAlsaTest, AToneIsHeardWithoutGapsAtTheServersRate) {
  std::string why;
  const fs::path lib = fetchPlugIn(&why);
  if (lib.empty()) GTEST_SKIP() << "PipeWire's ALSA plug-in cannot be had here:\n" << why;
  usePlugIn(lib);
  std::map<double, int> readings;
  for (const double rate : {44100.0, 48000.0}) {
    SCOPED_TRACE(testing::Message() << "PipeWire at " << rate << " Hz");
    fs::remove_all(runtime());
    PulseServer server(runtime(), rate, SoundServer::PipeWireAlone);
    if (!server.installed()) GTEST_SKIP() << "PipeWire is not installed";
    if (!server.running()) GTEST_SKIP() << "PipeWire cannot start here:\n" << server.log();
    for (const char* home : {"a/home", "b/home"}) fs::create_directories(dir_ / home);

    program::Started tone = program::startZelvo({"--no-window", "--tone", "A4"}, dir_ / "a/home", dir_ / "a.err");
    KilledUnlessWaited toneGuard{tone};
    ASSERT_GE(tone.pid, 0);
    LineReader toneLines(tone.out);
    ASSERT_TRUE(toneLines.next()) << testsupport::readFileHead(dir_ / "a.err");
    program::Started tuner = program::startZelvo({"--no-window", "--verbose"}, dir_ / "b/home", dir_ / "b.err");
    KilledUnlessWaited tunerGuard{tuner};
    ASSERT_GE(tuner.pid, 0);
    LineReader lines(tuner.out);
    ASSERT_TRUE(lines.next()) << testsupport::readFileHead(dir_ / "b.err");
    int& count = readings[rate];
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30); lines.nextBefore(end);) ++count;

    for (program::Started* run : {&tone, &tuner}) kill(run->pid, SIGINT);
    while (toneLines.next()) {
    }
    while (lines.next()) {
    }
    for (KilledUnlessWaited* guard : {&toneGuard, &tunerGuard}) {
      const int status = guard->wait();
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "wait status " << status;
    }
    // The stream, as --verbose shows it: the plug-in's buffer, at the
    // session's rate and block, whatever the server's rate.
    const std::string said = testsupport::readFile(dir_ / "b.err");
    const std::string opened = "Live stream on \"default\" at 44100 Hz, 512 frames a cycle, buffers of ";
    const std::size_t at = said.find(opened);
    ASSERT_NE(at, std::string::npos) << testsupport::head(said);
    const double buffer = std::atof(said.c_str() + at + opened.size());
    EXPECT_GE(buffer, 0.1) << testsupport::head(said);
    std::cout << "PipeWire at " << rate << " Hz through its ALSA plug-in: " << count << " readings in 30 s\n";
  }
  EXPECT_GE(readings[48000.0], 0.85 * readings[44100.0])
      << readings[48000.0] << " readings at 48 kHz, " << readings[44100.0] << " at 44.1 kHz";
}

TEST_F(ZelvoProgramTest, LearningATakesASteadyNoteAndNothingOutsideTheRange) {
  auto tone = [&](const std::string& name, double hz) {
    const fs::path path = dir_ / name;
    std::vector<float> samples(static_cast<size_t>(4 * program::kSampleRate));
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.5f * std::sin(2 * M_PI * hz * i / program::kSampleRate);
    EXPECT_NE(program::writeRecording(path, kAudioFileWAVEType, program::linearPCM(program::kSampleRate, 1, false),
                                      samples, 1),
              0u);
    return path.string();
  };
  const Outcome learnt = zelvo({"--learn-a4", "--input", tone("a4.wav", 442.3)});
  ASSERT_EQ(learnt.status, 0) << learnt.err << learnt.out;
  EXPECT_NE(learnt.out.find(" Hz\n"), std::string::npos);  // readings while it listened
  EXPECT_NE(learnt.out.find("A4 442.3 Hz stored\n"), std::string::npos) << learnt.out;
  const plat::Value settings = plat::readPropertyList(settingsFile());
  EXPECT_NEAR(settings["cA4"].realValue(), 442.3, 1e-4);

  // A home that cannot take it: learnt for this run only, and said so.
  const std::string input = tone("a444.wav", 444);
  writable(dir_ / "home", false);
  const program::Run readOnly = program::runZelvoHeldToPermissions({"--no-window", "--learn-a4", "--input", input},
                                                                   dir_ / "home", dir_ / "out", dir_ / "err");
  writable(dir_ / "home", true);
  EXPECT_EQ(readOnly.status, 1);
  EXPECT_NE(testsupport::readFile(dir_ / "out")
                .find("A4 444.0 Hz for this run only: cannot store it: " + settingsFile().string() +
                      ": cannot create a temporary file: Permission denied\n"),
            std::string::npos)
      << testsupport::readFileHead(dir_ / "out");
  EXPECT_NEAR(plat::readPropertyList(settingsFile())["cA4"].realValue(), 442.3, 1e-4);

  const Outcome high = zelvo({"--learn-a4", "--input", tone("high.wav", 495)});
  EXPECT_EQ(high.status, 1);
  EXPECT_NE(high.out.find("no steady A heard; A4 stays 442.3 Hz\n"), std::string::npos) << high.out;

  const Outcome alone = zelvo({"--learn-a4"});
  EXPECT_EQ(alone.status, 2);
  EXPECT_NE(alone.err.find("--learn-a4 learns from a recording"), std::string::npos);
}

// What the settings file holds after a run (the absent recording makes each
// run stop right after the settings are stored).
class ZelvoSettingsTest : public ZelvoProgramTest {
 protected:
  plat::Value stored() { return plat::readPropertyList(settingsFile()); }
  Outcome store(std::vector<std::string> args) {
    args.insert(args.end(), {"--input", dir_ / "absent.wav"});
    return zelvo(args);
  }
};

TEST_F(ZelvoSettingsTest, AMistakeStoresNoneOfTheOptions) {
  store({"--a4", "442"});
  EXPECT_EQ(zelvo({"--a4", "445", "--temperament", "unknown"}).status, 2);
  EXPECT_EQ(zelvo({"--a4", "445", "--device", "nosuch"}).status, 2);
  EXPECT_EQ(zelvo({"--a4", "445", "--channel", "2", "--input", kDefaultRecording}).status, 2);
  EXPECT_EQ(stored()["cA4"].realValue(), 442);
}

// A home that cannot take the settings (a folder without write permission,
// a file given as the home): the options are said not to be stored, in one
// line naming the settings file and the reason, and the run reads with
// them all the same and ends with status 1, the settings file as it was.
// What else cannot be written there is said once, not at every write.
TEST_F(ZelvoSettingsTest, OptionsThatCannotBeStoredAreSaidAndFailTheRun) {
  ASSERT_EQ(zelvo({"--a4", "440", "--input", kDefaultRecording}).status, 0);
  const std::string before = testsupport::readFile(settingsFile());
  testsupport::writeFile(dir_ / "file", "");
  struct Home {
    fs::path root;
    bool readOnly;
    std::string reason;
  };
  // The read-only home last: a machine whose root cannot be held to
  // permissions skips it.
  const Home homes[] = {{dir_ / "file", false, "Not a directory"}, {dir_ / "home", true, "Permission denied"}};
  for (const Home& home : homes) {
    SCOPED_TRACE(home.root);
    const std::vector<std::string> args = {"--no-window", "--a4", "445", "--input", kDefaultRecording};
    program::Run run;
    if (home.readOnly) {
      writable(home.root, false);
      run = program::runZelvoHeldToPermissions(args, home.root, dir_ / "out", dir_ / "err");
      writable(home.root, true);
      if (run.status == program::kCannotHoldToPermissions) GTEST_SKIP() << "root here cannot give up its overrides";
    } else {
      run = program::runZelvo(args, home.root, dir_ / "out", dir_ / "err");
    }
    EXPECT_EQ(run.status, 1);
    const std::string err = testsupport::readFile(dir_ / "err");
    const std::string settings = (home.root / "Library/Preferences/com.quorvel.zelvo.plist").string();
    EXPECT_NE(err.find("zelvo: cannot store the settings: " + settings + ": cannot create a temporary file: " +
                       home.reason + "; the options given hold for this run only\n"),
              std::string::npos)
        << err;
    std::istringstream lines(err);
    std::set<std::string> said;
    for (std::string line; std::getline(lines, line);) {
      EXPECT_TRUE(said.insert(line).second) << "said again: " << line;
      // The program's line in place of the writer's own.
      EXPECT_EQ(line.find(settings) != std::string::npos, line.starts_with("zelvo: cannot store the settings: "))
          << line;
    }
    const auto notes = steadyNotes(parse(testsupport::readFile(dir_ / "out")));
    ASSERT_EQ(notes.size(), 6u);
    EXPECT_NEAR(notes[1].second, 4 - 19.56, 1.5) << "A2 read at another A4";
  }
  EXPECT_EQ(testsupport::readFile(settingsFile()), before);
}

TEST_F(ZelvoSettingsTest, NamesMatchWithoutRegardToCase) {
  store({"--temperament", "Werckmeister III", "--notation", "German"});
  const plat::Value exact = stored();
  store({"--temperament", "equal temperament", "--notation", "sharps"});
  EXPECT_NE(stored()["cTemperament"], exact["cTemperament"]);
  EXPECT_EQ(store({"--temperament", "WERCKMEISTER iii", "--notation", "gErMaN"}).status, 1);
  EXPECT_EQ(stored()["cTemperament"], exact["cTemperament"]);
  EXPECT_EQ(stored()["cNotation"], exact["cNotation"]);
}

TEST_F(ZelvoSettingsTest, StoredValuesOutOfRangeAreReset) {
  struct Case {
    const char* key;
    plat::Value value, repaired;
  };
  const Case cases[] = {
      {"cTransposition", plat::Value(int64_t{99}), plat::Value(int64_t{0})},
      {"cTransposition", plat::Value(int64_t{7}), plat::Value(int64_t{0})},
      {"cTransposition", plat::Value(int64_t{-7}), plat::Value(int64_t{0})},
      {"cA4", plat::Value(1000.0), plat::Value(440.0)},
      {"cA4", plat::Value(std::nan("")), plat::Value(440.0)},
      {"cA4", plat::Value(-HUGE_VAL), plat::Value(440.0)},
      {"cA4", plat::Value("442"), plat::Value(440.0)},
  };
  for (const Case& c : cases) {
    store({});
    plat::Value settings = stored();
    settings.set(c.key, c.value);
    ASSERT_TRUE(plat::writePropertyList(settingsFile(), settings));
    const Outcome first = store({});
    EXPECT_EQ(std::count(first.err.begin(), first.err.end(), '\n'), 2) << first.err;  // the warning, the input
    EXPECT_NE(first.err.find("warning: the stored"), std::string::npos) << first.err;
    EXPECT_EQ(stored()[c.key].realValue(), c.repaired.realValue()) << c.key;
    EXPECT_EQ(store({}).err.find("warning"), std::string::npos);
  }
  // In range is left alone.
  store({"--transposition", "-6"});
  EXPECT_EQ(store({}).err.find("warning"), std::string::npos);
  EXPECT_EQ(stored()["cTransposition"].integerValue(), -6);
}

// Own temperaments whose offsets no tuner can use, written into the table
// by hand: each keeps its place, in the file and in the list. Chosen (a
// stored choice) it is said in one line and the tuner reads in equal
// temperament; named with --temperament it ends the run with that line,
// status 1, storing nothing. The row after them keeps its place and its
// offsets.
TEST_F(ZelvoSettingsTest, TemperamentRowsWithBadOffsetsKeepTheirPlacesAndTuneInEqualTemperament) {
  const fs::path a4 = dir_ / "a4.wav";
  writeA4(a4, 3);
  ASSERT_EQ(zelvo({"--input", a4}).status, 0);  // makes the home's table
  const fs::path tablePath = dir_ / "home/Documents/TemperamentTable.plist";
  const auto offsets = [](size_t at, plat::Value v, size_t n = 12) {
    plat::Value::Array temp(n, plat::Value(0.0));
    if (at < n) temp[at] = std::move(v);
    return temp;
  };
  struct Row {
    std::string name;
    plat::Value::Array temp;
    std::string fault;
  };
  const std::string range = ", not a number of cents from -100 to 100";
  const std::vector<Row> rows = {
      {"Nan C", offsets(0, plat::Value(std::nan(""))), "its offset for C is nan" + range},
      {"Nan A", offsets(9, plat::Value(std::nan(""))), "its offset for A is nan" + range},
      {"Inf E", offsets(4, plat::Value(HUGE_VAL)), "its offset for E is inf" + range},
      {"Huge G", offsets(7, plat::Value(1e308)), "its offset for G is 1e+308" + range},
      {"Far A", offsets(9, plat::Value(1000.0)), "its offset for A is 1000" + range},
      {"Short", offsets(12, {}, 11), "it holds 11 cent offsets, not 12"},
      {"Text D", offsets(2, plat::Value("ten")), "its offset for D is text" + range},
  };
  plat::Value table = plat::readPropertyList(tablePath);
  plat::Value::Array own;
  for (const Row& row : rows) {
    plat::Value record;
    record.set("Name", row.name);
    record.set("Temp", row.temp);
    own.push_back(std::move(record));
  }
  plat::Value goodRow;
  goodRow.set("Name", "Good");
  goodRow.set("Temp", offsets(9, plat::Value(10.0)));  // A ten cents sharp
  own.push_back(goodRow);
  plat::Value groups = table["Temperament"];
  groups.mutableArray()[0] = plat::Value(std::move(own));
  table.set("Temperament", std::move(groups));
  ASSERT_TRUE(plat::writePropertyList(tablePath, table));
  ASSERT_TRUE(std::isnan(plat::readPropertyList(tablePath)["Temperament"][0][0]["Temp"][0].realValue()));
  const std::string written = testsupport::readFile(tablePath);

  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    const std::string said = "temperament \"" + row.name + "\" (My Temperaments, row " + std::to_string(i + 1) +
                             ") cannot be used: " + row.fault;
    // Named on the command line: the file is at fault, nothing is stored.
    const plat::Value before = stored()["cTemperament"];
    const Outcome named = zelvo({"--temperament", row.name, "--input", a4});
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(named.out, "");
    EXPECT_TRUE(named.err.starts_with("zelvo: " + said + " (in ")) << named.err;
    EXPECT_EQ(std::count(named.err.begin(), named.err.end(), '\n'), 1) << named.err;
    EXPECT_EQ(stored()["cTemperament"], before);
    // Chosen and stored, as the list stores it: one line, equal temperament.
    plat::Value settings = stored();
    plat::Value choice;
    choice.set("sec", int64_t{0});
    choice.set("row", static_cast<int64_t>(i));
    settings.set("cTemperament", choice);
    ASSERT_TRUE(plat::writePropertyList(settingsFile(), settings));
    const Outcome chosen = zelvo({"--input", a4});
    EXPECT_EQ(chosen.status, 0);
    EXPECT_EQ(chosen.err, said + "; tuning in equal temperament\n");
    const auto notes = steadyNotes(parse(chosen.out));
    ASSERT_EQ(notes.size(), 1u) << chosen.out;
    EXPECT_EQ(notes[0].first, "A4");
    EXPECT_NEAR(notes[0].second, 0, 0.5);
    EXPECT_EQ(stored()["cTemperament"], choice);  // still the choice
  }
  // The row after them is where it was, with its offsets.
  const Outcome good = zelvo({"--temperament", "Good", "--input", a4});
  EXPECT_EQ(good.status, 0);
  EXPECT_EQ(good.err, "");
  const auto notes = steadyNotes(parse(good.out));
  ASSERT_EQ(notes.size(), 1u) << good.out;
  EXPECT_NEAR(notes[0].second, -10, 0.5);
  EXPECT_EQ(stored()["cTemperament"]["row"].integerValue(), static_cast<int64_t>(rows.size()));
  EXPECT_EQ(testsupport::readFile(tablePath), written);
}

// A stored tile choice that names no tile, or none at all, still gives a
// tile on that very start: the needle, with its lines and on the screen; a
// choice that names one gives that one.
TEST_F(ZelvoSettingsTest, EveryStoredTileChoiceShowsATileFromTheFirstStart) {
  const auto choice = [](plat::Value sec, plat::Value row) {
    plat::Value tiles;
    if (!sec.isNull()) tiles.set("sec", std::move(sec));
    tiles.set("row", std::move(row));
    return tiles;
  };
  struct Case {
    const char* name;
    plat::Value tiles;  // null: no choice stored
    const char* shown;
  };
  const Case cases[] = {
      {"row -1", choice(plat::Value(int64_t{0}), plat::Value(int64_t{-1})), "needle"},
      {"section 1, row -4", choice(plat::Value(int64_t{1}), plat::Value(int64_t{-4})), "needle"},
      {"row 2^32 - 1", choice(plat::Value(), plat::Value(int64_t{4294967295})), "needle"},
      {"row 1e300", choice(plat::Value(), plat::Value(1e300)), "needle"},
      {"the strobe", choice(plat::Value(int64_t{0}), plat::Value(int64_t{2})), "strobe"},
      {"none", plat::Value(), "needle"},
  };
  // What each tile prints and shows when chosen on the command line.
  std::map<std::string, std::pair<std::string, plat::Image>> expected;
  for (const char* tile : {"needle", "strobe"}) {
    const fs::path png = dir_ / (std::string(tile) + ".png");
    const Outcome run = zelvo({"--input", kDefaultRecording, "--tile", tile, "--snapshot", png.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_FALSE(parse(run.out).empty());
    expected.emplace(tile, std::make_pair(run.out, plat::Image::fromFile(png.string(), 2.0)));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plat::Value settings = stored();
    settings.remove("cTiles");
    if (!c.tiles.isNull()) settings.set("cTiles", c.tiles);
    ASSERT_TRUE(plat::writePropertyList(settingsFile(), settings));
    const fs::path png = dir_ / "screen.png";
    const Outcome run = zelvo({"--input", kDefaultRecording, "--snapshot", png.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto& [out, picture] = expected.at(c.shown);
    EXPECT_EQ(run.out, out);
    const plat::Image shown = plat::Image::fromFile(png.string(), 2.0);
    ASSERT_EQ(shown.pixelWidth(), picture.pixelWidth());
    ASSERT_EQ(shown.pixelHeight(), picture.pixelHeight());
    int differing = 0;
    for (int y = 0; y < shown.pixelHeight(); y += 2) {
      for (int x = 0; x < shown.pixelWidth(); x += 2) {
        const plat::Color a = shown.pixel(x, y), b = picture.pixel(x, y);
        differing += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) > 0.05;
      }
    }
    EXPECT_EQ(differing, 0) << "the screen differs from the " << c.shown << " tile's";
  }
}

// `depth` binary arrays each holding the next (offsets and references four
// bytes wide), the innermost empty.
std::string nestedBinary(uint32_t depth) {
  const auto bigEndian = [](std::string* out, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out->push_back(char(v >> (8 * i)));
  };
  std::string out = "bplist00";
  std::vector<uint64_t> offsets;
  for (uint32_t i = 0; i < depth; ++i) {
    offsets.push_back(out.size());
    out.push_back(i + 1 == depth ? '\xA0' : '\xA1');
    if (i + 1 < depth) bigEndian(&out, i + 1, 4);
  }
  const uint64_t table = out.size();
  for (uint64_t offset : offsets) bigEndian(&out, offset, 4);
  out.append(6, '\0');
  out += "\x04\x04";
  bigEndian(&out, depth, 8);
  bigEndian(&out, 0, 8);
  bigEndian(&out, table, 8);
  return out;
}

// Files a start must survive, made here when large.
struct DamagedFile {
  const char* name;
  std::function<void(const fs::path&)> write;
};

const std::vector<DamagedFile>& damagedFiles() {
  static const std::vector<DamagedFile> files = {
      {"a key holding U+0000",
       [](const fs::path& path) {
         fs::copy_file(std::string(ZELVO_FIXTURES_DIR) + "/property_list/utf16-nul-key.bplist", path,
                       fs::copy_options::overwrite_existing);
       }},
      {"binary nested 100,000 deep", [](const fs::path& path) { testsupport::writeFile(path, nestedBinary(100'000)); }},
      {"XML nested 1,000,000 deep",
       [](const fs::path& path) {
         std::ofstream out(path, std::ios::binary | std::ios::trunc);
         out << "<plist>";
         for (int i = 0; i < 1'000'000; ++i) out << "<array>";
         for (int i = 0; i < 1'000'000; ++i) out << "</array>";
         out << "</plist>";
       }},
  };
  return files;
}

TEST_F(ZelvoSettingsTest, ADamagedSettingsFileIsMovedAsideAndTheNextStartIsClean) {
  std::vector<DamagedFile> cases = damagedFiles();
  // A well-formed file of 100 MB, far past the size settings are read at.
  cases.push_back({"100 MB", [](const fs::path& path) {
                     std::ofstream out(path, std::ios::binary | std::ios::trunc);
                     out << "<plist><dict><key>cA4</key><real>415</real><key>filler</key><string>";
                     const std::string block(1 << 20, 'x');
                     for (int i = 0; i < 100; ++i) out << block;
                     out << "</string></dict></plist>";
                   }});
  const fs::path aside = settingsFile().string() + ".damaged";
  for (const DamagedFile& c : cases) {
    SCOPED_TRACE(c.name);
    c.write(settingsFile());
    const uintmax_t size = fs::file_size(settingsFile());
    const Outcome first = store({"--a4", "442"});
    EXPECT_EQ(first.status, 1) << first.err;  // the absent recording, after the settings are stored
    EXPECT_NE(first.err.find("moved aside"), std::string::npos) << first.err;
    ASSERT_TRUE(fs::exists(aside));
    EXPECT_EQ(fs::file_size(aside), size);
    EXPECT_EQ(stored()["cA4"].realValue(), 442);
    const Outcome next = store({});
    EXPECT_EQ(next.status, 1) << next.err;
    EXPECT_EQ(next.err.find("moved aside"), std::string::npos) << next.err;
    EXPECT_EQ(stored()["cA4"].realValue(), 442);
    fs::remove(aside);
  }
}

// Binary lists of 1 KB to 8 MB whose shared objects would expand to
// gigabytes, as the settings file and as a delivered presets table: each
// is refused with the reader's line and moved aside, the run staying
// within 1 GB of memory.
TEST_F(ZelvoSettingsTest, SharedObjectListsAreRefusedWithinAMemoryLimit) {
  const struct {
    int depth;
    size_t pad;
  } shapes[] = {{20, 1000}, {23, 1'100'000}, {25, 8'000'000}};
  const fs::path presets = dir_ / "home/Library/Caches/config/Presets.plist";
  const struct {
    fs::path file;
    std::string said;
  } places[] = {{settingsFile(), settingsFile().string() + ": shared objects expand past 262144 copied nodes"},
                {presets, presets.string() + " is damaged; kept as "}};
  for (const auto& shape : shapes) {
    for (const auto& place : places) {
      SCOPED_TRACE(place.file.string() + " " + std::to_string(shape.depth));
      fs::create_directories(place.file.parent_path());
      const std::string list = testsupport::sharedArraysList(shape.depth, shape.pad);
      testsupport::writeFile(place.file, list);
      const Outcome run = zelvoWithin({"--input", dir_ / "absent.wav"}, 1024);
      EXPECT_EQ(run.status, 1) << run.err;  // the absent recording, after the start
      EXPECT_NE(run.err.find(place.said), std::string::npos) << run.err;
      // Kept aside as it was; a settings file of the defaults took its place.
      int kept = 0;
      for (const fs::directory_entry& entry : fs::directory_iterator(place.file.parent_path())) {
        if (entry.path().filename().string().find("damaged") == std::string::npos) continue;
        EXPECT_TRUE(testsupport::readFile(entry.path()) == list);
        fs::remove(entry.path());
        ++kept;
      }
      EXPECT_EQ(kept, 1);
      EXPECT_FALSE(fs::exists(place.file) && testsupport::readFile(place.file) == list);
    }
  }
}

// A settings file near the reader's 8 MB cap reads; written again it would
// pass the cap (the writer indents every line and writes each ">" of a
// text as an entity), and the next start would move it aside with every
// setting in it. It is not written: the old file stays as it was, and the
// run says the options given were not stored.
TEST_F(ZelvoSettingsTest, ASettingsFileNearTheCapIsNeverReplacedByOneOverIt) {
  fs::create_directories(settingsFile().parent_path());
  {
    std::ofstream out(settingsFile(), std::ios::binary | std::ios::trunc);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
           "<key>cA4</key><real>442</real><key>note</key><string>"
        << std::string(plat::kMaxPropertyListBytes - 4096, '>') << "</string></dict></plist>";
  }
  const std::string before = testsupport::readFile(settingsFile());
  ASSERT_LE(before.size(), plat::kMaxPropertyListBytes);

  const Outcome run = zelvo({"--a4", "445", "--input", kDefaultRecording});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err.find("moved aside"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("zelvo: cannot store the settings: " + settingsFile().string() +
                         ": written out past the 8 MB a reader takes; the options given hold for this run only\n"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(testsupport::readFile(settingsFile()) == before);
  // The run read at the A4 it was given, and the next one reads the file.
  const auto notes = steadyNotes(parse(run.out));
  ASSERT_EQ(notes.size(), 6u) << run.out;
  EXPECT_NEAR(notes[1].second, 4 - 19.56, 1.5) << "A2 read at another A4";
  const Outcome next = store({});
  EXPECT_EQ(next.err.find("moved aside"), std::string::npos) << next.err;
  EXPECT_EQ(stored()["cA4"].realValue(), 442);
}

TEST_F(ZelvoSettingsTest, ADamagedDownloadedPresetsTableIsMovedAsideAndTheNextStartIsClean) {
  const fs::path config = dir_ / "home/Library/Caches/config";
  fs::create_directories(config);
  for (const DamagedFile& c : damagedFiles()) {
    SCOPED_TRACE(c.name);
    c.write(config / "Presets.plist");
    const uintmax_t size = fs::file_size(config / "Presets.plist");
    const Outcome first = store({});
    EXPECT_EQ(first.status, 1) << first.err;
    EXPECT_FALSE(fs::exists(config / "Presets.plist"));
    ASSERT_TRUE(fs::exists(config / "Presets.damaged.plist"));
    EXPECT_EQ(fs::file_size(config / "Presets.damaged.plist"), size);
    const Outcome next = store({});
    EXPECT_EQ(next.status, 1) << next.err;
    EXPECT_EQ(next.err.find("damaged"), std::string::npos) << next.err;
    fs::remove(config / "Presets.damaged.plist");
  }
}

// The settings file is replaced by renaming a new one over it: each such
// rename is one write.
class SettingsWrites {
 public:
  explicit SettingsWrites(const fs::path& file) : name_(file.filename()) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) inotify_add_watch(fd_, file.parent_path().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
  }
  ~SettingsWrites() {
    if (fd_ >= 0) close(fd_);
  }
  bool watching() const { return fd_ >= 0; }
  // The writes since the last count.
  int count() {
    int writes = 0;
    alignas(inotify_event) char buffer[64 * 1024];
    ssize_t got = 0;
    while ((got = read(fd_, buffer, sizeof buffer)) > 0) {
      for (char* at = buffer; at < buffer + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->len > 0 && name_ == event->name) ++writes;
        at += sizeof(inotify_event) + event->len;
      }
    }
    return writes;
  }

 private:
  std::string name_;
  int fd_ = -1;
};

TEST_F(ZelvoSettingsTest, AStartStoresItsSettingsInOneWrite) {
  const fs::path input = dir_ / "a4.wav";
  ASSERT_NO_FATAL_FAILURE(writeA4(input, 1));
  SettingsWrites writes(settingsFile());
  ASSERT_TRUE(writes.watching());
  // A whole run writes twice: once at the end of the start-up, once for
  // what the services record on leaving. A first start stores every
  // default, a later one the options.
  fs::remove(settingsFile());
  writes.count();
  EXPECT_EQ(zelvo({"--input", input}).status, 0);
  EXPECT_EQ(writes.count(), 2);
  EXPECT_FALSE(stored()["version"].isNull());
  EXPECT_EQ(zelvo({"--a4", "443", "--tile", "strobe", "--input", input}).status, 0);
  EXPECT_EQ(writes.count(), 2);
  EXPECT_EQ(stored()["cA4"].realValue(), 443);
  // A start that fails after storing the settings still stores them, once.
  fs::remove(settingsFile());
  writes.count();
  EXPECT_EQ(store({"--a4", "441"}).status, 1);
  EXPECT_EQ(writes.count(), 1);
  EXPECT_EQ(stored()["cA4"].realValue(), 441);
}

// In the window, as a user: the Settings button, the advanced face, the
// tile-set page and the strobe set, back, the wave page and the triangle,
// back, Done: the strobe tile shows, and both choices are kept.
TEST_F(ZelvoSettingsTest, InTheWindowTheSettingsRoundTripShowsTheStrobeTile) {
  testsupport::Xvfb server;
  if (server.display().empty()) GTEST_SKIP() << server.reason();
  const ShownOn onScreen(server);
  const fs::path input = dir_ / "a4.wav", png = dir_ / "screen.png";
  ASSERT_NO_FATAL_FAILURE(writeLongA4(input));
  // Each click waits until a pixel shows its screen settled in place (one
  // pixel a point): a colour found only there, never half-way through a
  // slide or a fade. The deadlines only end a run that went wrong.
  struct Step {
    const char* waitingFor;
    int x, y;
    unsigned rgb;
    int clickX, clickY;
  };
  const Step steps[] = {
      {"the main screen after the intro", 80, 225, 0xE0BF10, 32, 458},  // Settings
      {"the settings' presets face", 78, 22, 0x007AFF, 236, 22},         // Advanced
      {"the advanced face", 40, 100, 0xFFFFFF, 160, 84},                 // Tuning Units
      {"the tile-set page's strobe picture", 70, 440, 0xD8B811, 200, 440},  // the strobe set
      {"the strobe set checked", 303, 440, 0x1386D7, 30, 22},               // Back
      {"the advanced face again", 236, 22, 0x007AFF, 160, 455},             // Reference Tone
      {"the wave page, sine checked", 303, 84, 0x1085D7, 160, 172},        // Triangle
      {"the triangle checked", 303, 172, 0x1085D7, 30, 22},                 // Back
      {"the advanced face once more", 236, 22, 0x007AFF, 282, 22},          // Done
  };
  std::string stuck = "no step";
  const program::Run run = program::runZelvo(
      {"--input", input, "--scale", "1", "--snapshot", png}, dir_ / "home", dir_ / "stdout", dir_ / "stderr", [&] {
        for (const Step& s : steps) {
          stuck = s.waitingFor;
          if (!program::clickInFirstWindowWhen(server.display(), s.x, s.y, s.rgb, s.clickX, s.clickY, 60)) return;
        }
        // The run ends once the strobe's grey card stands where the needle's
        // screen is near black, in a corner no moving part of the tile crosses.
        stuck = "the strobe tile";
        if (program::closeFirstWindowWhen(server.display(), 300, 180, 0x3B3E42, 60)) stuck.clear();
      });
  ASSERT_EQ(run.status, 0) << testsupport::readFileHead(dir_ / "stderr");
  ASSERT_EQ(stuck, "") << "never showed";
  const plat::Value tiles = stored()["cTiles"];
  EXPECT_EQ(tiles["sec"].integerValue(), 0);
  EXPECT_EQ(tiles["row"].integerValue(), 2);
  EXPECT_EQ(stored()["cWave"].integerValue(), 2);
  // The strobe's grey card, where the needle's screen is near black.
  const plat::Image picture = plat::Image::fromFile(png.string(), 1.0);
  ASSERT_EQ(picture.pixelWidth(), 320);
  const plat::Color card = picture.pixel(300, 180);
  EXPECT_NEAR(card.r * 255, 0x3B, 2);
  EXPECT_NEAR(card.g * 255, 0x3E, 2);
  EXPECT_NEAR(card.b * 255, 0x42, 2);
}

// In the window, on the first start of the version: what's new comes up
// and its arrow pages on; its last page shows the tone generator, which is
// stored as the mode. On another first start, Escape closes it on its first
// page.
TEST_F(ZelvoSettingsTest, InTheWindowWhatsNewPagesOnTheFirstStartAndEscapeClosesIt) {
  testsupport::Xvfb server;
  if (server.display().empty()) GTEST_SKIP() << server.reason();
  const ShownOn onScreen(server);
  fs::remove(settingsFile());  // a new home
  const fs::path input = dir_ / "a4.wav";
  ASSERT_NO_FATAL_FAILURE(writeLongA4(input));
  int pages = 0;
  bool closed = false;
  // Once the step panel has slid up to the bottom of the screen (its grey
  // at its top edge, one pixel a point), click its right arrow.
  const program::Run run = program::runZelvo(
      {"--input", input, "--scale", "1"}, dir_ / "home", dir_ / "stdout", dir_ / "stderr", [&] {
        while (pages < 2 && program::clickInFirstWindowWhen(server.display(), 10, 412, 0x1E1E1E, 296, 443, 60)) ++pages;
        // The run ends once the last page has stored the tone mode (the
        // settings file is written through at once).
        closed = program::closeFirstWindowWhen(
            server.display(), [&](const program::PixelReader&) { return stored()["cCurrentMode"].integerValue() == 1; },
            60);
      });
  ASSERT_EQ(run.status, 0) << testsupport::readFileHead(dir_ / "stderr");
  ASSERT_EQ(pages, 2) << "no step panel showed";
  EXPECT_TRUE(closed) << "the tone mode never showed";
  EXPECT_EQ(stored()["cCurrentMode"].integerValue(), 1);
  EXPECT_FALSE(stored()["version"].isNull());

  // Escape on the first page; the tile chooser that page opened goes with
  // it, so the selected "Chromatic Tuning" button shows in its own yellow.
  fs::remove(settingsFile());
  bool pressed = false, undimmed = false;
  const program::Run escaped = program::runZelvo(
      {"--input", input, "--scale", "1"}, dir_ / "home", dir_ / "stdout", dir_ / "stderr", [&] {
        pressed = program::pressKeyInFirstWindowWhen(
            server.display(), [](const program::PixelReader& pixel) { return pixel(10, 412) == 0x1E1E1E; }, "Escape",
            60);
        undimmed = pressed && program::closeFirstWindowWhen(server.display(), 80, 225, 0xE0BF10, 60);
      });
  ASSERT_EQ(escaped.status, 0) << testsupport::readFileHead(dir_ / "stderr");
  ASSERT_TRUE(pressed) << "no step panel showed";
  EXPECT_TRUE(undimmed) << "what's new stayed over the screen";
}

// The desktop's query about the schemes the services open (mail, web
// pages) runs many programs, about a second of CPU each: a run in a window
// asks it ahead as it starts, one without a window, which draws no link,
// never.
TEST_F(ZelvoSettingsTest, OnlyARunInAWindowAsksTheDesktopAheadAboutLinks) {
  const fs::path bin = dir_ / "bin", asked = dir_ / "asked";
  fs::create_directories(bin);
  testsupport::writeFile(bin / "xdg-mime", "#!/bin/sh\necho \"$3\" >> '" + asked.string() + "'\n");
  fs::permissions(bin / "xdg-mime", fs::perms::owner_all);
  testsupport::ScopedEnvironment path("PATH", bin.string() + ":" + std::getenv("PATH"));
  const Outcome unseen = zelvo({"--input", kDefaultRecording});
  ASSERT_EQ(unseen.status, 0) << unseen.err;
  EXPECT_FALSE(fs::exists(asked)) << testsupport::readFile(asked);

  testsupport::Xvfb server;
  if (server.display().empty()) GTEST_SKIP() << server.reason();
  const ShownOn onScreen(server);
  const fs::path input = dir_ / "a4.wav";
  ASSERT_NO_FATAL_FAILURE(writeLongA4(input));
  const auto schemes = [&] {
    std::istringstream lines(testsupport::readFile(asked));  // empty until the first ask
    std::set<std::string> said;
    for (std::string line; std::getline(lines, line);) said.insert(line);
    return said;
  };
  const std::set<std::string> links{"x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/mailto"};
  bool closed = false;
  const program::Run shown =
      program::runZelvo({"--input", input, "--scale", "1"}, dir_ / "home", dir_ / "stdout", dir_ / "stderr", [&] {
        closed = program::closeFirstWindowWhen(
            server.display(), [&](const program::PixelReader&) { return schemes() == links; }, 60);
      });
  ASSERT_EQ(shown.status, 0) << testsupport::readFileHead(dir_ / "stderr");
  EXPECT_TRUE(closed) << "within 60 s the run in a window asked the desktop about only:\n"
                      << testsupport::readFile(asked);
}

// The close button ends the run whenever it comes: the moment the window
// shows (the rest of the start-up still under way), and right after or a
// moment after each transition (the settings page and its Done, the
// feedback form, the tone generator, what's new), with busy threads beside
// the program as on a loaded desktop. Every run ends with status 0. The
// bound, from the close, only tells an end from a hang: a sanitized build on
// a loaded machine may still take seconds to finish starting and to exit,
// while a lost close runs on through the ten-minute recording.
TEST_F(ZelvoSettingsTest, InTheWindowACloseAtAnyMomentEndsTheRun) {
  testsupport::Xvfb server;
  if (server.display().empty()) GTEST_SKIP() << server.reason();
  const ShownOn onScreen(server);
  const fs::path input = dir_ / "a4.wav";
  ASSERT_NO_FATAL_FAILURE(writeLongA4(input));
  // Each click waits for a pixel that shows its screen settled (one pixel a
  // point), as in the round trip above.
  struct Click {
    int x, y;
    unsigned rgb;
    int clickX, clickY;
  };
  const Click settings{80, 225, 0xE0BF10, 32, 458}, done{78, 22, 0x007AFF, 282, 22},
      feedback{78, 22, 0x007AFF, 160, 378}, tone{80, 225, 0xE0BF10, 240, 218},
      whatsNewArrow{10, 412, 0x1E1E1E, 296, 443};
  struct Case {
    const char* after;
    bool firstStart;
    std::vector<Click> clicks;
  };
  const Case cases[] = {
      {"the start", false, {}},
      {"Settings", false, {settings}},
      {"Settings, Done", false, {settings, done}},
      {"Feedback", false, {settings, feedback}},
      {"the tone generator", false, {tone}},
      {"what's new", true, {}},
      {"what's new paged on", true, {whatsNewArrow}},
  };
  testsupport::BusyThreads busy;
  // The start at both moments; the transitions take turns, right after and
  // a moment after, which keeps the runs few enough for a two-core machine.
  for (const Case& c : cases) {
    const bool start = c.clicks.empty() && !c.firstStart;
    const std::vector<double> offsets =
        start ? std::vector<double>{0.0, 0.3} : std::vector<double>{(&c - cases) % 2 != 0 ? 0.3 : 0.0};
    for (const double offset : offsets) {
      SCOPED_TRACE(std::string("a close ") + std::to_string(offset) + " s after " + c.after);
      // Each run from the same settings: the tone generator's mode, stored,
      // would open the next run's screen in it.
      if (c.firstStart) {
        fs::remove(settingsFile());
      } else {
        ASSERT_NO_FATAL_FAILURE(startedThisVersionBefore());
      }
      bool clicked = true, closed = false;
      const program::Run run = program::runZelvoEndingWithin(
          {"--input", input, "--scale", "1"}, dir_ / "home", dir_ / "stdout", dir_ / "stderr",
          [&] {
            for (const Click& k : c.clicks) {
              clicked = clicked && program::clickInFirstWindowWhen(server.display(), k.x, k.y, k.rgb, k.clickX,
                                                                   k.clickY, 60);
            }
            // The moment of the close is the point of the case: it is timed
            // from the last transition, not waited for.
            std::this_thread::sleep_for(std::chrono::duration<double>(offset));
            closed = program::closeFirstWindowWhen(
                server.display(), [](const program::PixelReader&) { return true; }, 60);
          },
          60);
      EXPECT_TRUE(clicked) << "a screen never showed";
      EXPECT_TRUE(closed) << "no window showed";
      ASSERT_NE(run.status, program::kStillRunning) << "the close was lost";
      ASSERT_EQ(run.status, 0) << testsupport::readFileHead(dir_ / "stderr");
    }
  }
}

// A close while the main thread is held (the first key holds it ten
// seconds) ends the run well before the hold would: the window's watch finds
// the close waiting and the run is ended for it, status 0 as a close, with
// the take it was making said to be cut, in one line naming it.
TEST_F(ZelvoSettingsTest, InTheWindowACloseWhileTheMainThreadIsHeldEndsTheRun) {
  testsupport::Xvfb server;
  if (server.display().empty()) GTEST_SKIP() << server.reason();
  const ShownOn onScreen(server);
  testsupport::ScopedEnvironment hold("ZELVO_HOLD_ON_KEY", "10");
  const fs::path input = dir_ / "a4.wav", take = dir_ / "take.wav";
  ASSERT_NO_FATAL_FAILURE(writeLongA4(input));
  bool pressed = false, closed = false;
  const program::Run run = program::runZelvoEndingWithin(
      {"--input", input, "--scale", "1", "--record", take}, dir_ / "home", dir_ / "stdout", dir_ / "stderr",
      [&] {
        // Once the intro has filled the selected mode button with its yellow.
        pressed = program::pressKeyInFirstWindowWhen(
            server.display(), [](const program::PixelReader& pixel) { return pixel(80, 225) == 0xE0BF10; }, "x", 60);
        closed = pressed && program::closeFirstWindowWhen(
                                server.display(), [](const program::PixelReader&) { return true; }, 60);
      },
      5);
  ASSERT_TRUE(pressed) << "the main screen never showed";
  EXPECT_TRUE(closed) << "the window went before the close";
  ASSERT_NE(run.status, program::kStillRunning) << "the held run outlived the close by 5 s";
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(testsupport::readFileHead(dir_ / "stderr"),
            "zelvo: " + take.string() + ": the recording was cut short by the window's close\n");
}

// In the window, as a user: a long paste into a one-line field (a log's
// 200,000 characters into the feedback's subject, as many of Latin mixed
// with Arabic, Hebrew and Chinese into a new temperament's name), thirty
// keys at a person's pace, and the close right after the last: the run ends
// within seconds, status 0, with no line (a field that laid out the whole
// text for each key held the window for minutes).
TEST_F(ZelvoSettingsTest, InTheWindowACloseRightAfterKeysTypedAfterALongPasteEndsTheRun) {
  testsupport::Xvfb server;
  if (server.display().empty()) GTEST_SKIP() << server.reason();
  const ShownOn onScreen(server);
  const fs::path input = dir_ / "a4.wav";
  ASSERT_NO_FATAL_FAILURE(writeLongA4(input));
  std::string log;
  for (int i = 0; log.size() < 200000; ++i) log += "line " + std::to_string(100000 + i) + " of a pasted log\n";
  log.resize(200000);
  std::string mixed;
  const std::string piece =
      "Tune A4 \u0645\u0631\u062D\u0628\u0627 440 Hz \u05E9\u05DC\u05D5\u05DD \u4E2D\u6587\u5B57 ok; ";
  for (size_t characters = 0; characters < 200000;) {
    for (size_t at = 0; at < piece.size() && characters < 200000; ++at) {
      characters += (static_cast<unsigned char>(piece[at]) & 0xC0) != 0x80;
      mixed += piece[at];
      while (at + 1 < piece.size() && (static_cast<unsigned char>(piece[at + 1]) & 0xC0) == 0x80) mixed += piece[++at];
    }
  }
  // Each click waits for a pixel that shows its screen settled (one pixel a
  // point); the last brings the field the paste goes into.
  struct Click {
    const char* waitingFor;
    std::function<bool(const program::PixelReader&)> shows;
    int x, y;
  };
  auto pixelIs = [](int x, int y, unsigned rgb) {
    return [=](const program::PixelReader& pixel) { return pixel(x, y) == rgb; };
  };
  struct Case {
    const char* field;
    const std::string* paste;
    std::vector<Click> clicks;
    // What shows the field focused, ready for the paste.
    std::function<bool(const program::PixelReader&)> ready;
  };
  const Click settings{"the main screen", pixelIs(80, 225, 0xE0BF10), 32, 458};
  const Case cases[] = {
      {"the feedback's subject",
       &log,
       {settings,
        {"the settings", pixelIs(78, 22, 0x007AFF), 160, 378},  // Feedback
        {"the feedback page with its keyboard",
         [](const program::PixelReader& pixel) { return pixel(12, 60) == 0xE61E1E && pixel(5, 300) == 0xD1D4D9; },
         160, 143}},  // the subject
       [](const program::PixelReader&) { return true; }},  // the click focuses it before the paste comes
      {"a new temperament's name",
       &mixed,
       {settings,
        {"the settings", pixelIs(78, 22, 0x007AFF), 236, 22},           // Advanced
        {"the advanced face", pixelIs(236, 22, 0x007AFF), 160, 210},    // Temperament
        {"the temperament list", pixelIs(292, 18, 0x007AFF), 288, 22},  // Edit
        {"the list being edited", pixelIs(2, 17, 0x007AFF), 298, 22}},  // +
       [](const program::PixelReader& pixel) { return pixel(270, 22) == 0x007AFF && pixel(5, 300) == 0xD1D4D9; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    ASSERT_NO_FATAL_FAILURE(startedThisVersionBefore());
    program::ClipboardText clipboard(server.display(), *c.paste);
    ASSERT_TRUE(clipboard.held()) << "the clipboard could not be taken";
    std::string stuck = "no step";
    const program::Run run = program::runZelvoEndingWithin(
        {"--input", input, "--scale", "1"}, dir_ / "home", dir_ / "stdout", dir_ / "stderr",
        [&] {
          for (const Click& k : c.clicks) {
            stuck = k.waitingFor;
            if (!program::clickInFirstWindowWhen(server.display(), k.shows, k.x, k.y, 60)) break;
          }
          if (stuck == c.clicks.back().waitingFor) {
            stuck = "the field ready for the paste";
            const bool asked = program::pasteInFirstWindowWhen(server.display(), c.ready, 60);
            if (asked) stuck = "the paste";
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (asked && clipboard.handedOver() == 0 && std::chrono::steady_clock::now() < deadline) {
              std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (clipboard.handedOver() > 0) {
              stuck = "the keys";
              const std::string typed = "thekeysofaslowtypistgoonandon.";
              if (program::typeInFirstWindow(server.display(), typed, 0.1, 60)) stuck.clear();
            }
          }
          // Closed in any case, so that a run that went wrong ends now.
          program::closeFirstWindowWhen(server.display(), [](const program::PixelReader&) { return true; }, 60);
        },
        // A fifth of a second on a quiet machine, under a second beside
        // two busy loops a core; a field that laid out the whole text for
        // each key took minutes.
        15);
    EXPECT_EQ(stuck, "") << "never came";
    ASSERT_NE(run.status, program::kStillRunning) << "the run outlived the close by 15 s";
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(testsupport::readFileHead(dir_ / "stderr"), "");
  }
}

// In the window, with a home whose own temperament of 200,000 characters (a
// pasted log of short lines, one line without breaks) is the chosen one:
// the main screen answers a click on Settings within seconds of the
// window's first frame, and the temperament list opens within seconds of
// its click (a label that laid out the whole name held the window for half
// a minute at each). The run ends with status 0 and writes no line of the name.
TEST_F(ZelvoSettingsTest, InTheWindowALongChosenTemperamentNameHoldsNoScreen) {
  testsupport::Xvfb server;
  if (server.display().empty()) GTEST_SKIP() << server.reason();
  const ShownOn onScreen(server);
  const fs::path input = dir_ / "a4.wav";
  ASSERT_NO_FATAL_FAILURE(writeLongA4(input));
  std::string log, line;
  for (int i = 0; log.size() < 200000; ++i) log += "line " + std::to_string(100000 + i) + " of a pasted log\n";
  while (line.size() < 200000) line += "tuning fork 440 Hz ";
  auto pixelIs = [](int x, int y, unsigned rgb) {
    return [=](const program::PixelReader& pixel) { return pixel(x, y) == rgb; };
  };
  for (const std::string* name : {&log, &line}) {
    SCOPED_TRACE(name == &log ? "a log" : "one line");
    ASSERT_NO_FATAL_FAILURE(startedThisVersionBefore());
    plat::Value settings = plat::readPropertyList(settingsFile().string());
    settings.set("HasUpdateForTemperament", true);
    settings.set("cTemperament", plat::Value::Dictionary{{"sec", plat::Value(int64_t(0))}, {"row", plat::Value(int64_t(0))}});
    ASSERT_TRUE(plat::writePropertyList(settingsFile().string(), settings));
    plat::Value table = plat::readPropertyList(std::string(ZELVO_RESOURCES_DIR) + "/TemperamentTable.plist");
    plat::Value record;
    record.set("Name", *name);
    record.set("Temp", plat::Value::Array(12, plat::Value(0.0)));
    plat::Value groups = table["Temperament"];
    groups.mutableArray()[0] = plat::Value(plat::Value::Array{record});
    table.set("Temperament", std::move(groups));
    fs::create_directories(dir_ / "home/Documents");
    ASSERT_TRUE(plat::writePropertyList((dir_ / "home/Documents/TemperamentTable.plist").string(), table));
    using Clock = std::chrono::steady_clock;
    std::optional<double> toSettings, toList;
    std::string stuck = "the first frame";
    const program::Run run = program::runZelvoEndingWithin(
        {"--input", input, "--scale", "1"}, dir_ / "home", dir_ / "stdout", dir_ / "stderr",
        [&] {
          [&] {
            if (!program::waitForFirstWindow(server.display(), [](const program::PixelReader&) { return true; }, 60)) {
              return;
            }
            const auto first = Clock::now();
            stuck = "the main screen";
            if (!program::clickInFirstWindowWhen(server.display(), pixelIs(80, 225, 0xE0BF10), 32, 458, 60)) return;
            stuck = "the settings";
            if (!program::clickInFirstWindowWhen(server.display(), pixelIs(78, 22, 0x007AFF), 236, 22, 60)) return;
            toSettings = std::chrono::duration<double>(Clock::now() - first).count();
            stuck = "the advanced face";
            if (!program::clickInFirstWindowWhen(server.display(), pixelIs(236, 22, 0x007AFF), 160, 210, 60)) return;
            const auto clicked = Clock::now();
            stuck = "the temperament list";
            if (!program::waitForFirstWindow(server.display(), pixelIs(292, 18, 0x007AFF), 60)) return;
            toList = std::chrono::duration<double>(Clock::now() - clicked).count();
            stuck.clear();
          }();
          // Closed in any case, so that a run that went wrong ends now.
          program::closeFirstWindowWhen(server.display(), [](const program::PixelReader&) { return true; }, 60);
        },
        60);
    EXPECT_EQ(stuck, "") << "never came";
    ASSERT_TRUE(toSettings && toList);
    // Loose bounds for a loaded machine under the sanitizers: a label that
    // laid the whole name out held each of them for half a minute.
    EXPECT_LT(*toSettings, 15.0) << "the settings showed " << *toSettings << " s after the first frame";
    EXPECT_LT(*toList, 15.0) << "the list showed " << *toList << " s after its click";
    EXPECT_NE(run.status, program::kStillRunning);
    EXPECT_EQ(run.status, 0);
    EXPECT_LT(testsupport::readFile(dir_ / "stderr").size(), 4096u);
  }
}

// In the window: the "Tone Generator" button switches to the tone mode, and
// the R key turns the device to landscape.
TEST_F(ZelvoSettingsTest, InTheWindowTheToneButtonAndTheTurningKeyWork) {
  testsupport::Xvfb server;
  if (server.display().empty()) GTEST_SKIP() << server.reason();
  const ShownOn onScreen(server);
  const fs::path input = dir_ / "a4.wav";
  ASSERT_NO_FATAL_FAILURE(writeLongA4(input));
  bool clicked = false, turned = false, closed = false;
  // Once the intro has filled the selected "Chromatic Tuning" button with
  // its yellow, click "Tone Generator" beside it; one pixel a point.
  const program::Run run = program::runZelvo(
      {"--input", input, "--scale", "1"}, dir_ / "home", dir_ / "stdout", dir_ / "stderr", [&] {
        clicked = program::clickInFirstWindowWhen(server.display(), 80, 225, 0xE0BF10, 240, 218, 60);
        turned = clicked && program::pressKeyUntilWidth(server.display(), "r", 480, 60);
        closed = program::closeFirstWindowWhen(server.display(), [](const program::PixelReader&) { return true; }, 60);
      });
  ASSERT_EQ(run.status, 0) << testsupport::readFileHead(dir_ / "stderr");
  ASSERT_TRUE(clicked) << "no window showed the mode buttons";
  EXPECT_EQ(stored()["cCurrentMode"].integerValue(), 1);
  EXPECT_TRUE(turned);
  EXPECT_TRUE(closed);
}

}  // namespace
