#include "ZelvoRenderProgram.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "ZelvoInterrupt.h"
#include "audio_engine/AGAudioController.h"
#include "music_tools/KOVMusicToolsChordCalls.h"
#include "tuner/KOVMIDIGenerator.h"
#include "tuner/KOVSamplerPreset.h"
#include "tuner/KOVSoundEngine.h"
#include "tuner/KOVTab.h"
#include "tuner/KOVTabChart.h"
#include "tuner/KOVTunerSettings.h"
#include "audio/AudioBackend.h"
#include "audio/AudioGraph.h"
#include "audio/AudioSession.h"
#include "foundation/Bundle.h"
#include "foundation/Files.h"
#include "foundation/PropertyList.h"
#include "foundation/SystemLog.h"
#include "midi/MusicPlayer.h"
#include "midi/MusicSequence.h"
#include "midi/SamplerUnit.h"

namespace {

constexpr double kSampleRate = 44100;
constexpr double kTailSeconds = 1.0;  // for the last release
// The longest render. An hour of 16-bit stereo at 44.1 kHz is 635 MB, well
// inside the 4 GB that a WAV or AIFF file can describe; nobody asks for
// longer on purpose, while a stray event far out in a MIDI file would
// otherwise fill the disk.
constexpr double kMaxSeconds = 3600;
// The largest MIDI file or chart read, the bound every property list here
// shares: real ones are a few kilobytes, and each is read whole.
constexpr uintmax_t kMaxInputBytes = plat::kMaxPropertyListBytes;

constexpr const char* kUsage =
    "usage: zelvo-render [--bank NAME] (--notes N,N,... | --midi FILE | --chart CHART.plist) [--a4 HZ]\n"
    "                    [--seconds S] [--verbose] -o OUTPUT\n";

constexpr const char* kHelp =
    "\n"
    "Plays MIDI notes one after another, a Standard MIDI File or a chord chart's\n"
    "accompaniment on the bundle's sound banks and writes the sound to OUTPUT: WAV\n"
    "(.wav), AIFF (.aif, .aiff), CAF (.caf), FLAC (.flac) or AAC (.m4a), by the\n"
    "extension; any other name is refused.\n"
    "\n"
    "  --bank NAME       the sound bank of --notes and --midi (default Piano3)\n"
    "  --notes N,N,...   MIDI note numbers, 0 to 127, each sounding S seconds\n"
    "  --midi FILE       a Standard MIDI File, at most 8 MB\n"
    "  --chart FILE      a chord chart, at most 8 MB; its drum, guitar and bass\n"
    "                    accompaniment\n"
    "  --a4 HZ           concert pitch A4, 300 to 600 (default 440)\n"
    "  --seconds S       seconds per note of --notes, above 0 and at most 60 (default 1.5)\n"
    "  -o OUTPUT         the audio file to write\n"
    "  -v, --verbose     also print the libraries' log (engine steps, sound banks)\n"
    "  -h, --help        this text\n"
    "\n"
    "A render lasts until the last note ends, plus a second; one longer than an hour\n"
    "is refused before anything is written, and so is one in which no note falls in\n"
    "a zone of its sound bank. Ctrl-C, a termination request or a hang-up stops a\n"
    "render where it is: its output is closed readable and named.\n"
    "Exit status: 0 written, 1 the input could not be read or the render failed or\n"
    "was refused, 2 a mistake on the command line, an unknown bank or output file\n"
    "type among them.\n";

// The signal that cut the render, 0 before one came. Release by the
// signals' thread, acquire by the render's wait.
std::atomic<int> gInterrupt{0};

// The output of the run, for whoever must remove it: a refusal before the
// device began writing it (when the run made it), or the end of an
// interrupted render that did not stop in time. Guarded by gOutputMutex.
struct Output {
  std::string path;
  bool made = false;     // it did not exist before the run
  bool started = false;  // the device is writing it
  bool closed = false;   // the device stopped: it is readable
};
std::mutex gOutputMutex;
std::condition_variable gOutputClosed;  // notified when `closed` is set
Output gOutput;

void outputChosen(const std::string& path, bool made) {
  std::lock_guard lock(gOutputMutex);
  gOutput = {path, made, false, false};
}

void outputStarted() {
  std::lock_guard lock(gOutputMutex);
  gOutput.started = true;
}

void outputClosed() {
  {
    std::lock_guard lock(gOutputMutex);
    gOutput.closed = true;
  }
  gOutputClosed.notify_all();
}

// A failed run leaves no output it made before any sound reached it.
void discardUnstartedOutput() {
  std::lock_guard lock(gOutputMutex);
  if (!gOutput.path.empty() && gOutput.made && !gOutput.started) ::unlink(gOutput.path.c_str());
  gOutput = {};
}

// How long a cut render may take to close its output readable, then how
// long the program may take to say its line and end.
constexpr std::chrono::seconds kStopGrace{2};
constexpr std::chrono::seconds kAfterCloseGrace{1};

// The program ends by `signal`; an output the render has not closed by now
// holds a header that says nothing of its sound, and is removed.
[[noreturn]] void endNow(int signal) {
  std::string line;
  {
    std::lock_guard lock(gOutputMutex);
    if (!gOutput.path.empty() && (gOutput.started || gOutput.made) && !gOutput.closed &&
        ::unlink(gOutput.path.c_str()) == 0)
      line = "zelvo-render: interrupted; the unfinished " + gOutput.path + " was removed\n";
  }
  if (!line.empty()) {
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());  // one write
  }
  endByInterrupt(signal);
}

// A request, on the signals' thread (a hang-up that came again never
// reaches here). The render stops at its next wait and closes its output;
// one that does not in time, or a second request, is ended here.
bool takeRequest(int signal) {
  int first = 0;
  if (!gInterrupt.compare_exchange_strong(first, signal, std::memory_order_acq_rel)) endNow(signal);
  std::thread([signal] {
    std::unique_lock lock(gOutputMutex);
    const bool closed = gOutputClosed.wait_for(lock, kStopGrace, [] { return gOutput.closed; });
    lock.unlock();
    // Closed: its line is being said and the program is ending.
    if (closed) std::this_thread::sleep_for(kAfterCloseGrace);
    endNow(signal);
  }).detach();
  return true;
}

struct Options {
  std::string bank = "Piano3";
  std::vector<int> notes;
  std::string midi;
  std::string chart;
  double a4 = 440;
  double seconds = 1.5;
  std::string output;
  bool help = false;
  bool verbose = false;
};

std::optional<double> number(const std::string& s) {
  try {
    size_t used = 0;
    const double v = std::stod(s, &used);
    if (used == s.size() && std::isfinite(v)) return v;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

std::optional<std::vector<int>> noteList(const std::string& s) {
  std::vector<int> notes;
  std::stringstream in(s);
  for (std::string part; std::getline(in, part, ',');) {
    const auto v = number(part);
    if (!v || *v < 0 || *v > 127 || *v != std::floor(*v)) return std::nullopt;
    notes.push_back(static_cast<int>(*v));
  }
  if (notes.empty()) return std::nullopt;
  return notes;
}

std::optional<Options> parse(const std::vector<std::string>& args, std::ostream& err) {
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (!hasValue && (a == "--bank" || a == "--notes" || a == "--midi" || a == "--chart" || a == "--a4" || a == "--seconds" || a == "-o")) {
      err << "zelvo-render: " << a << " needs a value\n";
      return std::nullopt;
    }
    if (a == "-h" || a == "--help") {
      o.help = true;
      return o;
    } else if (a == "-v" || a == "--verbose") {
      o.verbose = true;
    } else if (a == "--bank") {
      o.bank = args[++i];
    } else if (a == "--notes") {
      const auto notes = noteList(args[++i]);
      if (!notes) {
        err << "zelvo-render: notes are MIDI numbers 0 to 127, separated by commas\n";
        return std::nullopt;
      }
      o.notes = *notes;
    } else if (a == "--midi") {
      o.midi = args[++i];
    } else if (a == "--chart") {
      o.chart = args[++i];
    } else if (a == "--a4" || a == "--seconds") {
      const auto v = number(args[++i]);
      const bool ok = v && (a == "--a4" ? (*v >= 300 && *v <= 600) : (*v > 0 && *v <= 60));
      if (!ok) {
        err << "zelvo-render: " << a << (a == "--a4" ? " is 300 to 600 Hz\n" : " is above 0 and at most 60\n");
        return std::nullopt;
      }
      (a == "--a4" ? o.a4 : o.seconds) = *v;
    } else if (a == "-o") {
      o.output = args[++i];
    } else {
      err << "zelvo-render: unknown argument " << a << "\n";
      return std::nullopt;
    }
  }
  const int sources = !o.notes.empty() + !o.midi.empty() + !o.chart.empty();
  if (o.output.empty() || sources != 1) {
    err << kUsage << "Try 'zelvo-render --help'.\n";
    return std::nullopt;
  }
  // A bank is one of the bundle's, named as it is (Piano3, not piano3).
  if (plat::Bundle::mainBundle().pathForResource(o.bank, "aupreset").empty()) {
    err << "zelvo-render: --bank takes one of";
    const char* separator = " ";
    for (const std::string& name : KOVSamplerPresetNames()) {
      err << separator << name;
      separator = ", ";
    }
    err << "; not \"" << o.bank << "\"\n";
    return std::nullopt;
  }
  // Any other name would get a WAV file under a name that says otherwise.
  if (plat::AudioBackend::outputFileType(o.output) == 0) {
    err << "zelvo-render: -o takes a " << plat::AudioBackend::outputFileExtensions() << " file name, not \""
        << o.output << "\"\n";
    return std::nullopt;
  }
  // The input is read whole before the output is made, but a render onto it
  // would leave only the render; a sound bank's samples are read as it plays.
  std::string clash;
  for (const std::string& input : {o.midi, o.chart}) {
    if (!input.empty() && plat::sameFile(o.output, input)) clash = "the input " + input;
  }
  if (const std::string own = plat::Bundle::mainBundle().fileSameAs(o.output); clash.empty() && !own.empty()) {
    clash = "the program's own " + own;
  }
  if (!clash.empty()) {
    err << "zelvo-render: -o " << o.output << " would write over " << clash << "; give another file\n";
    return std::nullopt;
  }
  return o;
}

// An input file whole, or nullopt after one line saying why not: only a
// regular file of at most kMaxInputBytes is read, so that a device or an
// endless pipe cannot exhaust the memory (the chart layer's reader keeps
// the same bound).
std::optional<std::string> readInput(const std::string& path, std::ostream& err) {
  std::string why;
  std::optional<std::string> bytes = plat::readRegularFile(path, kMaxInputBytes, &why);
  if (!bytes) err << "zelvo-render: cannot read " << path << ": " << why << "\n";
  return bytes;
}

// Refuses a render too long to be wanted, before anything is written.
bool checkLength(const std::string& what, double seconds, std::ostream& err) {
  if (seconds <= kMaxSeconds) return true;
  char hours[32];
  std::snprintf(hours, sizeof hours, "%.1f", seconds / 3600);
  err << "zelvo-render: " << what << " would last " << hours << " hours; a render lasts at most an hour\n";
  return false;
}

// The output can be made: said here, with the system's reason, rather than
// by the device that fails to start on it.
bool checkOutput(const std::string& path, std::ostream& err) {
  // A FIFO would hold the render until a reader came, a folder or socket
  // can never take it: refused by a look, before anything is opened.
  if (const std::string refusal = plat::outputFileRefusal(path); !refusal.empty()) {
    err << "zelvo-render: cannot write " << path << ": " << refusal << "\n";
    return false;
  }
  // Never waits, should a FIFO have come since the look.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) {
    err << "zelvo-render: cannot write " << path << ": " << std::strerror(errno) << "\n";
    return false;
  }
  ::close(fd);
  return true;
}

// Why the file back end failed, or `fallback` when it said nothing.
std::string deviceFailure(const std::string& fallback) {
  const std::string why = plat::AudioBackend::lastError();
  return why.empty() ? fallback : why;
}

// Renders into `path` on the file back end, `seconds` long.
bool selectFileOutput(const std::string& path, double seconds, std::ostream& err) {
  struct stat before {};
  const bool existed = ::lstat(path.c_str(), &before) == 0;
  if (!checkOutput(path, err)) return false;
  outputChosen(path, !existed);
  plat::AudioSession::shared().reset();
  plat::AudioBackend backend;
  backend.kind = plat::AudioBackend::Kind::File;
  backend.outputFile = path;
  backend.maxFrames = static_cast<uint64_t>(seconds * kSampleRate);
  if (plat::AudioBackend::select(backend) == noErr) return true;
  err << "zelvo-render: " << plat::AudioBackend::lastError() << "\n";
  return false;
}

enum class Waited { Finished, Interrupted, TimedOut };

// Waits for the file back end to finish the render, at most
// `timeoutSeconds`, and at once when an interrupt cut it.
Waited waitForRender(double timeoutSeconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  for (;;) {
    if (gInterrupt.load(std::memory_order_acquire) != 0) return Waited::Interrupted;
    if (plat::AudioBackend::waitUntilFinished(0.05)) return Waited::Finished;
    if (std::chrono::steady_clock::now() >= end) return Waited::TimedOut;
  }
}

// After the device stopped on an interrupt: the output is closed and
// readable, and said in one line.
int interrupted(const std::string& output, std::ostream& err) {
  outputClosed();
  err << "zelvo-render: interrupted; " << output << " holds what was rendered until then\n";
  return 1;
}

// Once the device stopped: whether the file holds the whole render, else
// one line saying why not (a full disk), with the system's reason.
bool outputComplete(std::ostream& err) {
  const std::string why = plat::AudioBackend::outputFailure();
  if (!why.empty()) err << "zelvo-render: " << why << "\n";
  return why.empty();
}

// Whether any track holds a note: a file of none (no track, a track count
// of 0 over real tracks, tracks of tempo or program changes only) would
// render a second of silence.
bool holdsANote(const plat::MusicSequence& sequence) {
  for (UInt32 i = 0; i < sequence.trackCount(); ++i) {
    const std::vector<plat::MusicEvent>& events = sequence.track(i)->events();
    if (std::any_of(events.begin(), events.end(),
                    [](const plat::MusicEvent& e) { return e.type == plat::MusicEventType::MIDINoteMessage; })) {
      return true;
    }
  }
  return false;
}

// Whether a note of the sequence falls in a zone of `sampler`: a render of
// none would be silence.
bool anyNoteSounds(const plat::MusicSequence& sequence, const plat::SamplerUnit& sampler) {
  for (UInt32 i = 0; i < sequence.trackCount(); ++i) {
    for (const plat::MusicEvent& e : sequence.track(i)->events())
      if (e.type == plat::MusicEventType::MIDINoteMessage && sampler.coversKey(e.note.note)) return true;
  }
  return false;
}

// Where the longest track ends, in beats: the render lasts that long, plus a tail.
double longestTrackBeats(const plat::MusicSequence& sequence) {
  double beats = 0;
  for (UInt32 i = 0; i < sequence.trackCount(); ++i) beats = std::max(beats, sequence.track(i)->length());
  return beats;
}

int render(const Options& o, std::ostream& out, std::ostream& err) {
  const std::string presetPath = plat::Bundle::mainBundle().pathForResource(o.bank, "aupreset");
  std::unique_ptr<plat::MusicSequence> sequence;
  if (!o.midi.empty()) {
    const std::optional<std::string> bytes = readInput(o.midi, err);
    if (!bytes) return 1;
    OSStatus status = noErr;
    sequence = plat::MusicSequence::fromSMF(std::vector<uint8_t>(bytes->begin(), bytes->end()), false, &status);
    if (!sequence) {
      err << "zelvo-render: " << o.midi << " is not a Standard MIDI File\n";
      return 1;
    }
    if (!holdsANote(*sequence)) {
      err << "zelvo-render: the MIDI file " << o.midi << " has nothing to play\n";
      return 1;
    }
  } else {
    sequence = std::make_unique<plat::MusicSequence>();
    sequence->tempoTrack().newExtendedTempoEvent(0, 60.0);  // a beat a second
    plat::MusicTrack* track = sequence->newTrack();
    for (size_t k = 0; k < o.notes.size(); ++k)
      track->newMIDINoteEvent(k * o.seconds, {0, uint8_t(o.notes[k]), 100, 0, float(o.seconds * 0.9)});
  }
  const double seconds = sequence->secondsForBeats(longestTrackBeats(*sequence)) + kTailSeconds;
  if (!checkLength(o.midi.empty() ? "the notes" : o.midi, seconds, err)) return 1;

  if (!selectFileOutput(o.output, seconds, err)) return 1;
  plat::AudioGraph graph;
  AUNode io = 0, samplerNode = 0;
  plat::AudioUnit* ioUnit = nullptr;
  plat::AudioUnit* unit = nullptr;
  const auto format = makeLinearPCMFormat(kSampleRate, 2, 32,
                                          kAudioFormatFlagsNativeFloatPacked | kAudioFormatFlagIsNonInterleaved);
  OSStatus status = graph.addNode({kAudioUnitType_Output, kAudioUnitSubType_RemoteIO, kAudioUnitManufacturer_System, 0, 0}, &io);
  if (status == noErr) status = graph.addNode(KOVSamplerDescription(), &samplerNode);
  if (status == noErr) status = graph.open();
  if (status == noErr) status = graph.nodeInfo(io, nullptr, &ioUnit);
  if (status == noErr) status = graph.nodeInfo(samplerNode, nullptr, &unit);
  auto* sampler = dynamic_cast<plat::SamplerUnit*>(unit);
  if (status == noErr && sampler) status = sampler->setStreamFormat(plat::Scope::Output, 0, format);
  if (status == noErr) status = ioUnit->setStreamFormat(plat::Scope::Input, 0, format);
  if (status == noErr) status = graph.connectNodeInput(samplerNode, 0, io, 0);
  if (status == noErr) {
    // Read here rather than through the app's preset loader: an unreadable
    // bank must fail the render, not leave it silent.
    std::string why;
    const plat::Value preset = plat::readPropertyList(presetPath, &why);
    status = sampler->setClassInfo(preset, std::filesystem::path(presetPath).parent_path().string());
    if (status != noErr) {
      if (!preset.isNull()) why = sampler->loadError();
      err << "zelvo-render: the sound bank " << o.bank << " did not load: " << why << "\n";
      return 1;
    }
    if (!anyNoteSounds(*sequence, *sampler)) {
      err << "zelvo-render: no note of " << (o.midi.empty() ? "--notes" : o.midi)
          << " falls in a zone of the sound bank " << o.bank << "; nothing was written\n";
      return 1;
    }
  }
  if (status == noErr) {
    KOVTuneSampler(sampler, static_cast<float>(o.a4));
    status = graph.initialize();
  }
  plat::MusicPlayer player;
  sequence->setAUGraph(&graph);
  if (status == noErr) status = player.setSequence(sequence.get());
  if (status == noErr) status = player.start();
  if (status == noErr) status = graph.start();
  if (status != noErr) {
    err << "zelvo-render: rendering failed: " << deviceFailure("status " + std::to_string(status)) << "\n";
    return 1;
  }
  outputStarted();
  const Waited waited = waitForRender(seconds * 4 + 30);
  player.stop();
  graph.stop();
  player.setSequence(nullptr);
  if (!outputComplete(err)) return 1;
  if (waited == Waited::Interrupted) return interrupted(o.output, err);
  if (waited != Waited::Finished) {
    err << "zelvo-render: rendering did not finish\n";
    return 1;
  }
  out << "zelvo-render: wrote " << o.output << " (" << o.bank << ", " << seconds << " s, A4 " << o.a4 << " Hz)\n";
  return 0;
}

// A chord chart's accompaniment played by the sound engine's samplers and
// player on a controller of its own, on the file back end.
int renderChart(const Options& o, std::ostream& out, std::ostream& err) {
  static_assert(KOVTab::kLongestPieceSeconds == kMaxSeconds, "a chart may describe what a render may last");
  // The reason names the chart and why it cannot be read or played.
  std::string why;
  if (!KOVTab::openTab(o.chart, &why)) {
    err << "zelvo-render: cannot read the chart " << why << "\n";
    return 1;
  }
  KOVBindMusicToolsChordCalls();
  KOVTunerSettings::sharedTunerSettings().setA4(static_cast<float>(o.a4));
  KOVMIDIGenerator& generator = KOVMIDIGenerator::sharedKOVMIDIGenerator();
  // The copy of the sequence in Documents/test.mid is written only once the
  // render has started: a chart refused below leaves the last one as it was.
  const std::shared_ptr<plat::MusicPlayer> player =
      generator.generatePlayerWithCurrentTab(&why, KOVMIDIGenerator::SequenceCopy::Leave);
  if (!player) {
    err << "zelvo-render: cannot play the chart " << o.chart << ": " << why << "\n";
    return 1;
  }
  const std::shared_ptr<plat::MusicSequence> sequence = generator.musicSequence();
  generator.clean();  // the engine holds them from here
  const double beats = longestTrackBeats(*sequence);
  if (beats <= 0) {
    err << "zelvo-render: the chart " << o.chart << " has nothing to play\n";
    return 1;
  }
  const double seconds = sequence->secondsForBeats(beats) + kTailSeconds;
  if (!checkLength(o.chart, seconds, err)) return 1;

  if (!selectFileOutput(o.output, seconds, err)) return 1;
  Waited waited = Waited::TimedOut;
  std::string copy, copyFailure;
  {
    AGAudioController controller(AGAudioController::nonInterleaved16BitStereoAudioDescription(), false);
    KOVSoundEngine engine(controller, false);
    engine.setChartSource(&KOVTabChart::shared());
    // Samplers join before the start, the drums thinned to what the chart plays.
    if (!engine.loadSamplerWithCurrentTab(&why)) {
      err << "zelvo-render: cannot play the chart " << o.chart << ": " << why << "\n";
      return 1;
    }
    engine.setMusicSequence(sequence);
    engine.setMusicPlayer(player);
    engine.setupPlayer();
    if (!engine.sequenceSounds()) {
      err << "zelvo-render: no note of the chart " << o.chart
          << " falls in a zone of its tracks' sound banks; nothing was written\n";
      return 1;
    }
    // Made before the start, so that the copy follows the start at once.
    const std::vector<uint8_t> smf = sequence->toSMF();
    // The file back end renders as fast as it can from the start, so the
    // player starts first: otherwise the song's opening is lost.
    engine.playMIDI();
    if (!engine.midiIsPlaying()) {
      err << "zelvo-render: the accompaniment did not start\n";
      return 1;
    }
    plat::Error error;
    if (!controller.start(&error)) {
      err << "zelvo-render: rendering failed: " << deviceFailure(error.localizedDescription()) << "\n";
      engine.stopPlayintMIDIFile();
      return 1;
    }
    outputStarted();
    // The render has started (an interrupted one too): the copy is its
    // chart's, named on the render's line only when this run wrote it.
    generator.writeSequenceCopy(smf);
    copy = generator.sequenceCopyPath();
    copyFailure = generator.sequenceCopyFailure();
    waited = waitForRender(seconds * 4 + 30);
    engine.stopPlayintMIDIFile();
    controller.stop();
  }
  if (!outputComplete(err)) return 1;
  if (waited == Waited::Interrupted) return interrupted(o.output, err);
  if (waited != Waited::Finished) {
    err << "zelvo-render: rendering did not finish\n";
    return 1;
  }
  out << "zelvo-render: wrote " << o.output << " (" << o.chart << ", " << seconds << " s, A4 " << o.a4 << " Hz); ";
  if (copyFailure.empty())
    out << "the sequence is in " << copy << "\n";
  else
    out << "the sequence could not be written to " << copy << ": " << copyFailure << "\n";
  return 0;
}

}  // namespace

int runZelvoRender(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const std::optional<Options> options = parse(args, err);
  if (!options) return 2;
  if (options->help) {
    out << kUsage << kHelp;
    return 0;
  }
  // The program says what failed itself; the libraries' own lines (engine
  // steps, banks loaded, the device's view of a failure) only when asked.
  std::optional<plat::SystemLogHandler> previous;
  if (!options->verbose) previous = plat::silenceSystemLog();
  const int status = options->chart.empty() ? render(*options, out, err) : renderChart(*options, out, err);
  if (status != 0) discardUnstartedOutput();
  outputChosen("", false);
  if (previous) plat::setSystemLogHandler(std::move(*previous));
  return status;
}

void watchRenderInterrupts() { onInterruptBeforeRun(takeRequest); }
