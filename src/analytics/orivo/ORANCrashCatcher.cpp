#include "analytics/orivo/ORANCrashCatcher.h"

#include <execinfo.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <ctime>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sys/ProcessInstance.h"
#include "analytics/internal/orivo/ORANLog.h"
#include "analytics/orivo/ORANError.h"
#include "analytics/orivo/ORANTerminate.h"
#include "analytics/orivo/ORANUtil.h"
#include "analytics/orivo/OrivoAgent.h"
#include "analytics/orivo/OrivoAgentInternal.h"
#include "crash_reporter/ZephraRPCrashSignalHandler.h"
#include "foundation/Bundle.h"
#include "foundation/Home.h"
#include "foundation/TextEncoding.h"
#include "foundation/UserDefaults.h"
#include "sys/DarwinNumbers.h"
#include "sys/LoadedImages.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSignals[] = {SIGABRT, SIGILL, SIGSEGV, SIGFPE, SIGBUS, SIGPIPE};
constexpr int kMaxFrames = 64;
// The end of the year 9999, in seconds since 1970: the latest time a
// record's date can be written of.
constexpr double kLatestNoteTime = 253402300799.0;

// A launch or crash time as a note writes it: seconds since 1970 within
// what a date can be made of, else 0, which the records take as not known.
double noteTime(const std::string& text) {
  const double at = std::strtod(text.c_str(), nullptr);
  return at > 0 && at <= kLatestNoteTime ? at : 0;
}

// Ready before any crash: read by the handlers without locks or the heap.
struct CrashMemory {
  char path[1024];
  char temporaryPath[1040];
  char fixed[4096];  // "version", facts: lines prepared at install
  size_t fixedLength;
  char session[128];
  char launchTime[32];
  void* frames[kMaxFrames];
  char buffer[8192];
};
CrashMemory gMemory;
std::atomic<bool> gInstalled{false};
std::atomic<bool> gCrashing{false};
std::terminate_handler gPreviousTerminate = nullptr;  // set once at install

const char* signalName(int signo) {
  switch (signo) {
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGSEGV: return "SIGSEGV";
    case SIGTRAP: return "SIGTRAP";
    case SIGPIPE: return "SIGPIPE";
    default: return "SIGNAL";
  }
}

// Async-signal-safe text building into gMemory.buffer.
struct Writer {
  size_t length = 0;
  void text(const char* s) { bytes(s, std::strlen(s)); }
  void bytes(const char* s, size_t n) {
    for (size_t i = 0; i < n && length + 1 < sizeof gMemory.buffer; ++i) {
      const char c = s[i];
      gMemory.buffer[length++] = (c == '\n' || c == '\r') ? ' ' : c;  // a value stays on its line
    }
  }
  void raw(const char* s, size_t n) {
    for (size_t i = 0; i < n && length + 1 < sizeof gMemory.buffer; ++i) gMemory.buffer[length++] = s[i];
  }
  void line(const char* key, const char* value) {
    raw(key, std::strlen(key));
    raw("=", 1);
    text(value);
    raw("\n", 1);
  }
  void hex(uintptr_t value) {
    char digits[2 + 2 * sizeof value];
    size_t n = 0;
    do {
      digits[n++] = "0123456789abcdef"[value & 0xF];
      value >>= 4;
    } while (value != 0);
    raw("0x", 2);
    while (n > 0) raw(&digits[--n], 1);
  }
  void decimal(long long value) {
    char digits[24];
    size_t n = 0;
    const bool negative = value < 0;
    unsigned long long v = negative ? 0ULL - static_cast<unsigned long long>(value) : value;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    if (negative) raw("-", 1);
    while (n > 0) raw(&digits[--n], 1);
  }
};

// Writes the note for `reason` (one or two parts). Async-signal-safe.
void writeNote(const char* reasonStart, const char* reasonRest) {
  if (gCrashing.exchange(true)) return;  // a second crash meets the default handling
  Writer w;
  w.raw("orivo-crash-note 1\n", 19);
  w.raw("reason=", 7);
  w.text(reasonStart);
  if (reasonRest != nullptr) w.text(reasonRest);
  w.raw("\n", 1);
  w.raw(gMemory.fixed, gMemory.fixedLength);
  w.line("session", gMemory.session);
  w.line("launch", gMemory.launchTime);
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  w.raw("crash=", 6);
  w.decimal(now.tv_sec);
  w.raw("\n", 1);
  const int count = backtrace(gMemory.frames, kMaxFrames);
  for (int i = 0; i < count; ++i) {
    w.raw("frame=", 6);
    w.hex(reinterpret_cast<uintptr_t>(gMemory.frames[i]));
    w.raw("\n", 1);
  }
  // Whole or not at all: a launch mark never reads half a note.
  const int fd = open(gMemory.temporaryPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  size_t done = 0;
  while (done < w.length) {
    const ssize_t n = write(fd, gMemory.buffer + done, w.length - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  if (done == w.length) {
    rename(gMemory.temporaryPath, gMemory.path);
  } else {
    unlink(gMemory.temporaryPath);
  }
}

bool onSignal(int signo, siginfo_t* info, void* uap, void*, const rpcrash_signal_next* next) {
  // A broken pipe ends the process only when nobody before takes it (a
  // program that ignores it goes on, and then nothing crashed).
  if (signo == SIGPIPE) {
    if (rpcrash_signal_forward(next, signo, info, uap)) return true;
    writeNote("Application received signal ", signalName(signo));
    return false;
  }
  writeNote("Application received signal ", signalName(signo));
  // Handlers installed before this one still hear the signal; when none
  // handles it, the chain sets the default action and raises it again.
  return rpcrash_signal_forward(next, signo, info, uap);
}

[[noreturn]] void onTerminate() {
  std::string text = "Uncaught exception";
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& exception) {
      text = std::string("Uncaught exception: ") + exception.what();
    } catch (...) {
    }
  }
  // Not a signal context: the note keeps the crash, and the records held in
  // memory go to the job file, unless another thread holds one of the
  // client's locks (then they are lost, as with a signal).
  writeNote(text.c_str(), nullptr);
  if (OrivoAgentInternal* internal = OrivoAgentInternal::current()) internal->jobToFileUnlessBusy();
  // The handler installed before ours (another crash reporter's, or the
  // library's own) hears the exception too; the abort then goes down the
  // signal chain, where ours only passes it on.
  if (gPreviousTerminate != nullptr) gPreviousTerminate();
  std::abort();
}

void copyInto(char* to, size_t size, const std::string& from) {
  const size_t n = std::min(size - 1, from.size());
  std::memcpy(to, from.data(), n);
  to[n] = '\0';
}

std::string hexFormat(const char* format, unsigned long long value) {
  char text[40];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string sanitized(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace

std::string ORANCrashCatcher::cpuArchForMachine(uint16_t machine) {
  switch (machine) {
    case 62: return "x86_64";  // EM_X86_64 -> x86-64's Mach type
    case 3: return "i386";     // EM_386
    case 20: return "powerpc";  // EM_PPC
    case 40: return "arm-unknown";  // EM_ARM: the subtype is not known here
    default: return "???";  // 64-bit ARM included
  }
}

plat::Value ORANCrashCatcher::imageFacts() {
  const std::vector<plat::LoadedImage> images = plat::loadedImages();
  if (images.empty()) return plat::Value::Dictionary{};
  const plat::LoadedImage& image = images.front();  // the loader lists the program first
  plat::Value facts = plat::Value::Dictionary{};
  facts.set("image_name", fs::path(image.path).filename().string());
  facts.set("image_base_address", hexFormat("0x%08llx", image.headerAddress));
  facts.set("binary_slide_address", hexFormat("0x%08llx", image.textStart - image.loadBias));
  if (image.buildID.size() >= 16) {
    std::string uuid;
    for (size_t i = 0; i < 16; ++i) {
      if (i == 4 || i == 6 || i == 8 || i == 10) uuid += '-';
      uuid += hexFormat("%02llX", image.buildID[i]);
    }
    facts.set("binary_uuid", uuid);
  }
  facts.set("cpu_arch", cpuArchForMachine(image.machine));
  return facts;
}

namespace {

std::string noteStem() {
  const std::string identifier =
      plat::Bundle::mainBundle().objectForInfoDictionaryKey("CFBundleIdentifier").stringValue();
  return "." + identifier + "_orivo";
}

}  // namespace

std::string ORANCrashCatcher::notePath() { return plat::cachesDirectory() + "/" + noteStem() + ".crash"; }

std::string ORANCrashCatcher::processNotePath() {
  return plat::cachesDirectory() + "/" + noteStem() + "." + plat::processInstanceName() + ".crash";
}

std::vector<std::string> ORANCrashCatcher::notePaths() {
  const std::string stem = noteStem() + ".";
  std::vector<std::string> paths;
  std::error_code error;
  for (fs::directory_iterator it(plat::cachesDirectory(), error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.size() > stem.size() + 5 && name.rfind(stem, 0) == 0 && name.ends_with(".crash")) {
      paths.push_back(it->path().string());
    }
  }
  if (fs::exists(notePath(), error)) paths.push_back(notePath());
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

void ORANCrashCatcher::setPeriod(double launchTime, const std::string& sessionId) {
  copyInto(gMemory.session, sizeof gMemory.session, sessionId);
  copyInto(gMemory.launchTime, sizeof gMemory.launchTime, std::to_string(static_cast<long long>(launchTime)));
}

bool ORANCrashCatcher::installed() { return gInstalled.load(); }

void ORANCrashCatcher::install() {
  if (gInstalled.exchange(true)) return;
  const std::string path = processNotePath();
  copyInto(gMemory.path, sizeof gMemory.path, path);
  copyInto(gMemory.temporaryPath, sizeof gMemory.temporaryPath, path + ".tmp");
  std::string fixed = "version=" + sanitized(ORANUtil::appVersionString()) + "\n";
  const plat::Value facts = imageFacts();
  for (const auto& [key, value] : facts.dictionaryValue()) {
    fixed += "fact." + key + "=" + sanitized(value.stringValue()) + "\n";
  }
  copyInto(gMemory.fixed, sizeof gMemory.fixed, fixed);
  gMemory.fixedLength = std::strlen(gMemory.fixed);
  // The first backtrace loads what it needs; later ones allocate nothing.
  backtrace(gMemory.frames, kMaxFrames);
  gPreviousTerminate = std::set_terminate(onTerminate);
  ZephraRPCrashSignalHandler& chain = ZephraRPCrashSignalHandler::sharedHandler();
  for (const int signo : kSignals) {
    plat::Error error;
    if (!chain.registerHandlerForSignal(signo, onSignal, nullptr, &error)) {
      ORANLog("the crash catcher could not take signal %d", signo);
    }
  }
}

std::optional<ORANCrashCatcher::Note> ORANCrashCatcher::parseNote(std::string_view bytes) {
  if (bytes.size() > kMaxNoteBytes || bytes.rfind("orivo-crash-note 1\n", 0) != 0) return std::nullopt;
  Note note;
  bool sawReason = false;
  std::string_view rest = bytes.substr(19);
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    // Bytes that are not UTF-8 (a reason cut off mid-character) become
    // U+FFFD, so that the records made of the note can be stored.
    const std::string text = plat::utf16ToUtf8(plat::utf8ToUtf16(rest.substr(0, end)));
    const std::string_view line = text;
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, equals);
    const std::string value(line.substr(equals + 1));
    if (key == "reason") {
      note.reason = value;
      sawReason = true;
    } else if (key == "version") {
      note.version = value;
    } else if (key == "session") {
      note.sessionId = value;
    } else if (key == "launch") {
      note.launchTime = noteTime(value);
    } else if (key == "crash") {
      note.crashTime = noteTime(value);
    } else if (key == "frame") {
      if (note.frames.size() < static_cast<size_t>(kMaxFrames)) note.frames.push_back(value);
    } else if (key.rfind("fact.", 0) == 0 && key.size() > 5) {
      note.facts.set(std::string(key.substr(5)), value);
    }
  }
  if (!sawReason) return std::nullopt;
  return note;
}

std::string ORANCrashCatcher::errorContext(const Note& note) {
  std::string stack = "(";
  for (size_t i = 0; i < note.frames.size(); ++i) {
    stack += (i == 0 ? "\n    " : ",\n    ") + note.frames[i];
  }
  stack += "\n)";
  auto fact = [&](const char* key) {
    const plat::Value* value = note.facts.find(key);
    return value != nullptr ? value->stringValue() : std::string("(null)");
  };
  std::string context = note.reason;
  context += "\n(null)\n";
  context += stack;
  context += "\n\ndSYM UUID: " + fact("binary_uuid") + "\nCPU Type: " + fact("cpu_arch") +
             "\nSlide Address: " + fact("binary_slide_address") + "\nBinary Image: " + fact("image_name") +
             "\nBase Address: " + fact("image_base_address") + "\n";
  return context;
}

namespace {

// The records of a note's crash: the error and the crashed period's
// terminate record.
std::pair<plat::Value, plat::Value> crashRecords(const ORANCrashCatcher::Note& note) {
  ORANError record;
  record.setContext(ORANCrashCatcher::errorContext(note));
  ORANLog("%s", record.context().c_str());
  ORANTerminate terminate;
  if (note.crashTime > 0) {
    terminate.setTs(note.crashTime);
    terminate.setDate(ORANUtil::dateString(note.crashTime));
    terminate.setTime(ORANUtil::timeString(note.crashTime));
  }
  double duration = note.launchTime > 0 ? std::max(0.0, note.crashTime - note.launchTime) : 0;
  if (duration > 7200) duration = 60;
  terminate.setDuration(duration);
  if (!note.sessionId.empty()) terminate.setSession_id(note.sessionId);
  return {record.attributes(), terminate.attributes()};
}

// The process instance a note is named for; "0-0" (no process that runs)
// for the note of an earlier version, named for none.
std::string noteInstance(const std::string& path) {
  const std::string name = fs::path(path).stem().string();
  const size_t dot = name.rfind('.');
  const std::string instance = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  const size_t dash = instance.find('-');
  const bool named = dash != std::string::npos && dash != 0 && dash + 1 < instance.size() &&
                     instance.find_first_not_of("0123456789-") == std::string::npos &&
                     instance.find('-', dash + 1) == std::string::npos;
  return named ? instance : "0-0";
}

std::string readNote(const std::string& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  if (error || size > ORANCrashCatcher::kMaxNoteBytes) return {};
  std::ifstream in(path, std::ios::binary);
  std::ostringstream read;
  read << in.rdbuf();
  return read.str();
}

}  // namespace

void ORANCrashCatcher::recordCrashNote() {
  OrivoAgentInternal* internal = OrivoAgentInternal::current();
  if (internal == nullptr) return;
  std::vector<std::string> taken;
  std::optional<std::string> version;  // the last filed note's
  // Each note becomes the pending file of the run that crashed (beside any
  // records that run kept there), then goes, in one hold of the job file's
  // lock; the next hold merges that file as any ended run's, once. A kill
  // between the two leaves the note, whose records then replace their
  // equals in that file rather than join them twice.
  const bool filed = internal->changeJobFile(
      [&](ORANJobData&) {
        // Listed under the lock: a note renamed into place after this is
        // left for the next launch mark.
        for (const std::string& path : notePaths()) {
          const std::optional<Note> note = parseNote(readNote(path));
          if (!note) {
            taken.push_back(path);
            ORANSystemLog("Orivo: an unreadable crash note was removed");
            continue;
          }
          auto [error, terminate] = crashRecords(*note);
          if (!internal->keepForEndedRun(noteInstance(path), std::move(error), std::move(terminate))) continue;
          taken.push_back(path);
          version = note->version;
        }
        return false;
      },
      [&] {
        std::error_code error;
        for (const std::string& path : taken) fs::remove(path, error);
      });
  // Another program keeping the lock leaves the notes for the next launch
  // mark.
  if (!filed || !version) return;
  // Into the job file now, as the launch mark's read expects.
  internal->changeJobFile([](ORANJobData&) { return false; });
  plat::UserDefaults& defaults = plat::UserDefaults::standardUserDefaults();
  defaults.setString(*version, kOrivoAppVersionKey);
  defaults.synchronize();
}
