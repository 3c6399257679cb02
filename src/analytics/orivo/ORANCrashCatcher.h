#pragma once
// The client's crash catcher: an uncaught exception or one of six fatal
// signals (SIGABRT, SIGILL, SIGSEGV, SIGFPE, SIGBUS, SIGPIPE) leaves a small
// crash note, and the next run's first launch mark turns the note into an
// error record and the crashed period's terminate record in the job file.
//
// At the crash only async-signal-safe work runs, on the crashing thread:
// the note is assembled in memory prepared at install (image facts,
// version, the period's launch time and session id) with the return
// addresses of backtrace(), written with open and write to a temporary
// name and renamed to the note's name, both fixed at install and of this
// process's own (its id and start time, so two runs that crash at once
// leave two notes and no lock is needed), and the signal goes on down the process's signal chain (so a
// handler installed earlier still runs) to the default action; records
// held only in memory are lost with the process. An uncaught exception,
// outside any signal handler, writes the same note and then the records in
// memory to the job file (when no other thread holds the client's lock),
// calls the terminate handler installed before, and aborts; the abort only
// passes through our signal handler.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Value.h"

class ORANCrashCatcher {
 public:
  // Largest note read back.
  static constexpr size_t kMaxNoteBytes = 64 * 1024;

  // Reads the executable's facts, fixes the note's path and installs the
  // handlers. Once per process; later calls do nothing.
  static void install();
  static bool installed();

  // The facts of the program's executable: "image_name",
  // "image_base_address", "binary_slide_address", "binary_uuid",
  // "cpu_arch"; empty when the loader lists no image.
  static plat::Value imageFacts();
  // "cpu_arch" of an ELF machine.
  static std::string cpuArchForMachine(uint16_t machine);

  // Keeps the active period's launch time and session id where the crash
  // path reads them.
  static void setPeriod(double launchTime, const std::string& sessionId);

  // The one note name of a home that earlier versions used; still taken.
  static std::string notePath();
  // This process's note name (fixed at install).
  static std::string processNotePath();
  // Every note in the home, by name: this process's form and the old one;
  // temporary names are left alone.
  static std::vector<std::string> notePaths();

  // A note read back.
  struct Note {
    std::string reason;  // "Application received signal SIGSEGV", or the exception's text
    std::string version;
    // Seconds since 1970; 0 when the note gave none, or one no date can be
    // made of (not a number, before 1970, after the year 9999).
    double launchTime = 0;
    double crashTime = 0;
    std::string sessionId;
    std::vector<std::string> frames;  // return addresses, "0x..."
    plat::Value facts = plat::Value::Dictionary{};
  };
  // Nullopt for bytes that are not a note.
  static std::optional<Note> parseNote(std::string_view bytes);
  // The error record's context for a note.
  static std::string errorContext(const Note& note);

  // At a launch mark: every note left by a crashed run becomes its records
  // in the job file and "ORAppVersion"; each note is read, filed and
  // deleted in one hold of the job file's lock, so none is filed twice and
  // one written meanwhile waits for the next launch (an unreadable one is
  // deleted with a log line).
  static void recordCrashNote();
};
