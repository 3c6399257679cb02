/*
 * Installs crash handlers for the process, writes a report when one fires and manages the stored
 * report. enableCrashReporter() fills the global gContext in advance, so crashSignalCallback()
 * finds its path and writer state ready. For an uncaught exception the terminate handler first
 * records the details in that writer state, and the abort that follows brings in the signal path
 * to write them. Live reports use a writer state of their own and a temporary file. Both kinds
 * read one shared image list, which a timer refreshes once a reporter is enabled.
 */
#include "crash_reporter/ZephraRPCrashReporter.h"

#include <cxxabi.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>

#include "crash_reporter/RPCrashAsyncResult.h"
#include "crash_reporter/RPCrashImageList.h"
#include "crash_reporter/RPCrashLogWriter.h"
#include "crash_reporter/RPCrashMachException.h"
#include "crash_reporter/RPCrashReporterError.h"
#include "crash_reporter/RPCrashThreadState.h"
#include "crash_reporter/ZephraRPCrashSignalHandler.h"
#include "foundation/Bundle.h"
#include "foundation/Exception.h"
#include "foundation/Files.h"
#include "foundation/Home.h"
#include "foundation/PropertyList.h"
#include "foundation/RunLoop.h"
#include "foundation/SystemLog.h"
#include "foundation/Timer.h"

namespace {

constexpr const char* kReporterException = "RPCrashReporterException";
constexpr size_t kReportLimit = ZephraRPCrashReporter::kReportByteLimit;
// Registered one by one in BSD mode, and put back to the default action as the first step of
// handling a crash.
constexpr int kMonitoredSignals[] = {SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGTRAP};

// Everything the crash-time handlers use, prepared at enable time; plain
// memory, reached without a lock.
struct HandlerContext {
  rpcrash::WriterState writer;
  // A fixed array, so the crash path needs no string object. enableCrashReporter() refuses a path
  // that does not fit with its terminator, which leaves 4095 characters at most.
  char reportPath[4096];
  // The exception ports registered before ours: none here.
  rpcrash::mach::PortSetRecord previousPorts;
  std::atomic<void*> callbackContext{nullptr};
  std::atomic<void (*)(siginfo_t*, void*, void*)> postCrash{nullptr};
};

// The process has this one context, which is why a second reporter cannot be enabled beside the
// first.
HandlerContext gContext;
// The terminate handler installed before ours, run after ours as the
// signal chain runs the earlier signal handlers.
std::atomic<std::terminate_handler> gPreviousTerminate{nullptr};
std::mutex gEnableLock;
bool gEnableCalled = false;  // guarded by gEnableLock

rpcrash::ImageList& sharedImageList() {
  // Allocated once and never deleted, so the list still exists if the process crashes while static
  // objects are being destroyed at exit.
  static rpcrash::ImageList* const list = new rpcrash::ImageList;
  return *list;
}

// The first reporter of the process builds the image list.
void initializeClass() {
  static std::once_flag once;
  std::call_once(once, [] { sharedImageList().refresh(); });
}

// The kernel's thread id, which is not the same thing as a pthread_t; the writer is told by this
// number which thread crashed.
pid_t currentThreadID() { return static_cast<pid_t>(syscall(SYS_gettid)); }

std::string processName() {
  const char* name = program_invocation_short_name;
  return name != nullptr ? name : "";
}

std::string directoryName(std::string identifier) {
  for (char& c : identifier) {
    // A slash would otherwise split the identifier into nested directories: "a/b" becomes "a_b".
    if (c == '/') c = '_';
  }
  return identifier;
}

// The crash-time write to the pending report path. No allocation, no lock.
int writeCrashReport(pid_t crashedThread, const rpcrash::ThreadState* currentState, const rpcrash::SignalInfo& signal) {
  // O_TRUNC empties a report still pending from an earlier crash, so at most the latest one is
  // kept.
  const int fd = open(gContext.reportPath, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return rpcrash::kInternal;
  rpcrash::BufferedFile file;
  rpcrash::bufferedFileInit(&file, fd, kReportLimit);
  int result = rpcrash::rpcrash_log_writer_write(&gContext.writer, crashedThread, &sharedImageList(), &file, signal,
                                                 currentState);
  // A failed close counts only if the writing went well, so the first error is the one returned.
  if (!rpcrash::bufferedFileClose(&file) && result == rpcrash::kOK) result = rpcrash::kInternal;
  // A partial report would only be refused at the next start.
  if (result != rpcrash::kOK) unlink(gContext.reportPath);
  return result;
}

bool crashSignalCallback(int signo, siginfo_t* info, void* uap, void*, const rpcrash_signal_next* next) {
  // A fault inside the reporter ends in the default action.
  for (int monitored : kMonitoredSignals) {
    // Repeated for the whole list before any other work, because a fault during the write may
    // raise a different signal from the one being handled.
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(monitored, &fallback, nullptr);
  }
  rpcrash::ThreadState state;
  // The registers come from the interrupted context in uap; captured here, they would describe
  // this handler instead of the crash.
  rpcrash::threadStateFromMachineContext(&state, uap);
  rpcrash::SignalInfo signal;
  signal.number = signo;
  signal.code = info->si_code;
  signal.address = reinterpret_cast<uintptr_t>(info->si_addr);
  // The client's callback runs only after a report was written successfully; a failed write goes
  // straight on to the earlier handlers.
  if (writeCrashReport(currentThreadID(), &state, signal) == rpcrash::kOK) {
    if (auto postCrash = gContext.postCrash.load()) postCrash(info, uap, gContext.callbackContext.load());
  }
  // The handlers installed before ours (another crash catcher, a
  // sanitizer) see the signal too; unhandled, the signal is raised again
  // and the default action ends the process.
  return rpcrash_signal_forward(next, signo, info, uap);
}

// Records the exception for the report that SIGABRT is about to write.
[[noreturn]] void uncaughtExceptionHandler() {
  std::string name = "std::exception";
  std::string reason;
  // Null when terminate() was reached without an active exception, for example by a direct call;
  // the default name and an empty reason are then recorded.
  if (const std::type_info* type = abi::__cxa_current_exception_type()) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    // The assignment copies the text, so the buffer can be freed on the next line. A
    // plat::Exception replaces this type name with its own name below.
    name = status == 0 && demangled != nullptr ? demangled : type->name();
    free(demangled);
  }
  if (auto current = std::current_exception()) {
    try {
      // Rethrown so that the handlers can sort it by type. A thrown int, for instance, lands in
      // the last one and leaves the reason empty.
      std::rethrow_exception(current);
    } catch (const plat::Exception& e) {
      name = e.name();
      reason = e.reason();
    } catch (const std::exception& e) {
      reason = e.what();
    } catch (...) {
    }
  }
  // Zeroed: whatever earlier calls left in this stack space would read as
  // frame records to the crash-time walk through abort below.
  void* frames[rpcrash::kMaxReportFrames] = {};
  const int count = backtrace(frames, static_cast<int>(std::size(frames)));
  uint64_t addresses[rpcrash::kMaxReportFrames] = {};
  for (int i = 0; i < count; ++i) addresses[i] = reinterpret_cast<uintptr_t>(frames[i]);
  // The first exception recorded stays: a later pass through this handler does not overwrite it.
  if (!gContext.writer.uncaughtException.hasException) {
    rpcrash::rpcrash_log_writer_set_exception(&gContext.writer, name.c_str(), reason.c_str(), addresses,
                                              count > 0 ? static_cast<size_t>(count) : 0);
  }
  // The earlier handler ends the process itself (the default one says what
  // was thrown, then aborts); should it return, the abort follows here.
  if (const std::terminate_handler previous = gPreviousTerminate.load()) previous();
  abort();
}

// Keeps the image list current while a reporter is enabled.
void scheduleImageListRefresh() {
  // Posted so that the timer is created on the main run loop. The static holds a reference that
  // keeps it alive and is initialised once, so running the block again adds no second timer.
  plat::RunLoop::main().post([] {
    static std::shared_ptr<plat::Timer> timer =
        plat::Timer::schedule(1.0, true, [](plat::Timer&) { ZephraRPCrashReporter::refreshImageList(); });
  });
}

// Carries the writer's arguments through the single void* of the capture call and brings the
// result back to generateLiveReportWithThread().
struct LiveReportContext {
  rpcrash::WriterState* writer;
  rpcrash::BufferedFile* file;
  const rpcrash::SignalInfo* signal;
  int result;
};

int writeLiveReportWithCapturedState(rpcrash::ThreadState* state, void* context) {
  auto* live = static_cast<LiveReportContext*>(context);
  live->result = rpcrash::rpcrash_log_writer_write(live->writer, currentThreadID(), &sharedImageList(), live->file,
                                                   *live->signal, state);
  return live->result;
}

std::string temporaryDirectory() {
  const char* tmp = getenv("TMPDIR");
  // An empty TMPDIR counts as unset; taken as it is, it would place the file in the root
  // directory.
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

}  // namespace

ZephraRPCrashReporter& ZephraRPCrashReporter::sharedReporter() {
  // Never deleted, so references handed out stay valid until the process ends.
  static ZephraRPCrashReporter* const reporter =
      new ZephraRPCrashReporter(plat::Bundle::mainBundle(), ZephraRPCrashReporterConfig::defaultConfiguration());
  return *reporter;
}

ZephraRPCrashReporter::ZephraRPCrashReporter(const ZephraRPCrashReporterConfig& config)
    : ZephraRPCrashReporter(plat::Bundle::mainBundle(), config) {}

namespace {

std::string bundleIdentifierOrProcessName(const plat::Bundle& bundle) {
  const plat::Value identifier = bundle.objectForInfoDictionaryKey("CFBundleIdentifier");
  if (identifier.isString() && !identifier.stringValue().empty()) return identifier.stringValue();
  const std::string name = processName();
  // The identifier names the report directory; an empty one would put the reports straight into
  // the folder that the applications' directories share.
  if (name.empty()) {
    throw plat::Exception(kReporterException, "Can not determine process identifier or process name");
  }
  plat::systemLogf("[RPCrashReporter] Warning -- bundle identifier, using process name %s", name.c_str());
  return name;
}

// A missing version gives a warning and an empty string, not an exception as a missing identifier
// can, since no path is built from it.
std::string bundleVersion(const plat::Bundle& bundle) {
  const plat::Value version = bundle.objectForInfoDictionaryKey("CFBundleVersion");
  if (version.isString()) return version.stringValue();
  plat::systemLog("[RPCrashReporter] Warning -- bundle version unavailable");
  return "";
}

}  // namespace

ZephraRPCrashReporter::ZephraRPCrashReporter(const plat::Bundle& bundle, const ZephraRPCrashReporterConfig& config)
    : ZephraRPCrashReporter(bundleIdentifierOrProcessName(bundle), bundleVersion(bundle), config) {}

// The other constructors here delegate to this one. It makes sure the image list is built and
// works out the report directory's path, but leaves creating that directory to
// enableCrashReporter().
ZephraRPCrashReporter::ZephraRPCrashReporter(std::string applicationIdentifier, std::string applicationVersion,
                                             const ZephraRPCrashReporterConfig& config)
    : config_(config),
      applicationIdentifier_(std::move(applicationIdentifier)),
      applicationVersion_(std::move(applicationVersion)) {
  initializeClass();
  crashReportDirectory_ = plat::cachesDirectory() + "/" + kDataDirectoryIdentifier + "/" +
                          directoryName(applicationIdentifier_);
}

std::string ZephraRPCrashReporter::queuedCrashReportDirectory() const {
  return crashReportDirectory_ + "/" + kQueueDirectoryName;
}

std::string ZephraRPCrashReporter::crashReportPath() const {
  return crashReportDirectory_ + "/" + kPendingReportFileName;
}

bool ZephraRPCrashReporter::hasPendingCrashReport() const {
  std::error_code ec;
  // The error_code form makes a failed lookup answer false instead of throwing.
  return std::filesystem::exists(crashReportPath(), ec);
}

std::optional<ZephraRPCrashReporter::Data> ZephraRPCrashReporter::loadPendingCrashReportData(plat::Error* error) const {
  // Only a regular file (a folder in its place would throw from a stream's
  // read); a report is far smaller than the bound.
  errno = 0;
  const std::optional<std::string> bytes = plat::readRegularFile(crashReportPath(), plat::kMaxPropertyListBytes);
  if (!bytes) {
    // errno was cleared before the read, so a refusal that sets no errno is reported as EIO and
    // not with a stale value.
    if (error) *error = RPCrashReporterMakePOSIXError("The pending crash report could not be read", errno ? errno : EIO);
    return std::nullopt;
  }
  return Data(bytes->begin(), bytes->end());
}

bool ZephraRPCrashReporter::purgePendingCrashReport(plat::Error* error) const {
  // With no pending report unlink() fails, so purging twice returns false with ENOENT the second
  // time.
  if (unlink(crashReportPath().c_str()) == 0) return true;
  if (error) *error = RPCrashReporterMakePOSIXError("The pending crash report could not be removed", errno);
  return false;
}

bool ZephraRPCrashReporter::populateCrashReportDirectory(plat::Error* error) const {
  for (const std::string& path : {crashReportDirectory_, queuedCrashReportDirectory()}) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) {
      if (error) *error = RPCrashReporterMakePOSIXError("Failed to create the crash report directory", ec.value());
      return false;
    }
    // Sets the mode explicitly because the umask limits what create_directories() gives; a
    // directory that already existed gets it too.
    chmod(path.c_str(), 0755);
  }
  return true;
}

// Tests each flag by itself, so both may be set: the result lies between 0 and 3, and other bits
// of the strategy are dropped.
uint32_t ZephraRPCrashReporter::mapToAsyncSymbolicationStrategy(uint64_t strategy) {
  uint32_t bits = 0;
  if ((strategy & ZephraRPCrashReporterConfig::kSymbolicationStrategySymbolTable) != 0) bits |= 1;
  if ((strategy & ZephraRPCrashReporterConfig::kSymbolicationStrategyObjC) != 0) bits |= 2;
  return bits;
}

void ZephraRPCrashReporter::refreshImageList() { sharedImageList().refresh(); }

bool ZephraRPCrashReporter::enableCrashReporter(plat::Error* error) {
  {
    // Holds the lock just for the test and set of the flag, so of two threads calling together one
    // goes on and the other gets the busy error.
    std::lock_guard lock(gEnableLock);
    if (gEnableCalled) {
      if (error) {
        *error = RPCrashReporterMakeError(RPCrashReporterErrorResourceBusy,
                                          "A RPCrashReporter instance has already been enabled");
      }
      return false;
    }
    // Nothing resets this flag, so a call that fails further down still uses up the process's one
    // attempt.
    gEnableCalled = true;
  }
  if (enabled_) throw plat::Exception(kReporterException, "The crash reporter has alread been enabled");
  if (!populateCrashReportDirectory(error)) return false;

  const std::string path = crashReportPath();
  if (path.size() >= sizeof gContext.reportPath) {
    if (error) *error = RPCrashReporterMakePOSIXError("Failed to create the crash report directory", ENAMETOOLONG);
    return false;
  }
  std::memcpy(gContext.reportPath, path.c_str(), path.size() + 1);
  // The path, the image list and the writer are prepared before the first handler is registered,
  // because from that moment a crash may read them.
  refreshImageList();
  const int prepared = rpcrash::rpcrash_log_writer_init(&gContext.writer, applicationIdentifier_.c_str(),
                                                        applicationVersion_.c_str(),
                                                        mapToAsyncSymbolicationStrategy(config_.symbolicationStrategy()),
                                                        false);
  if (prepared == rpcrash::kNoMemory) {
    if (error) *error = RPCrashReporterMakePOSIXError("Failed to prepare the crash log writer", ENOMEM);
    return false;
  }
  gContext.previousPorts = {};

  auto& handler = ZephraRPCrashSignalHandler::sharedHandler();
  switch (config_.signalHandlerType()) {
    case ZephraRPCrashReporterConfig::kSignalHandlerTypeBSD:
      for (int signo : kMonitoredSignals) {
        if (!handler.registerHandlerForSignal(signo, crashSignalCallback, &gContext, error)) return false;
      }
      break;
    case ZephraRPCrashReporterConfig::kSignalHandlerTypeMach: {
      if (!handler.registerHandlerForSignal(SIGABRT, crashSignalCallback, &gContext, error)) return false;
      // No exception ports exist here to receive the task's exceptions.
      if (error) {
        // The precise cause is wrapped as the underlying error of a more general one, so a caller
        // can examine either.
        plat::Error inner = RPCrashReporterMakePOSIXError("Mach exception ports do not exist on this system", ENOTSUP);
        plat::Value::Dictionary userInfo{
            {plat::kErrorDescriptionKey, plat::Value(std::string("Failed to instantiate the Mach exception server."))},
            {plat::kErrorUnderlyingKey, inner.toValue()}};
        *error = plat::Error(RPCrashReporterErrorDomain, RPCrashReporterErrorOperatingSystem,
                             plat::Value(std::move(userInfo)));
      }
      // This handler type ends here with false, before the terminate handler, the refresh timer
      // and enabled_ are set.
      return false;
    }
    default:
      break;
  }
  // Comes after the signal handlers, since uncaughtExceptionHandler() only records the exception
  // and relies on the SIGABRT handler to write it.
  gPreviousTerminate.store(std::set_terminate(uncaughtExceptionHandler));
  scheduleImageListRefresh();
  enabled_ = true;
  return true;
}

void ZephraRPCrashReporter::setCrashCallbacks(const ZephraRPCrashCallbacks& callbacks) {
  // Callbacks have to be set before this reporter is enabled.
  if (enabled_) throw plat::Exception(kReporterException, "The crash reporter has alread been enabled");
  // Version 0 is the one layout read here; another value ends the process before any field is
  // used.
  if (callbacks.version != 0) abort();
  // The context is stored before the function, so a handler that loads the new function also finds
  // its context.
  gContext.callbackContext.store(callbacks.context);
  gContext.postCrash.store(callbacks.handleSignal);
}

std::optional<ZephraRPCrashReporter::Data> ZephraRPCrashReporter::generateLiveReport(plat::Error* error) {
  return generateLiveReportWithThread(currentThreadID(), error);
}

std::optional<ZephraRPCrashReporter::Data> ZephraRPCrashReporter::generateLiveReportWithThread(pid_t thread,
                                                                                             plat::Error* error) {
  std::string path = temporaryDirectory() + "/live_crash_report.XXXXXX";
  // mkstemp() replaces the six X characters inside path itself, so path then names the real file
  // for the reading and the deletion below.
  const int fd = mkstemp(path.data());
  if (fd < 0) {
    if (error) {
      *error = RPCrashReporterMakePOSIXError(
          plat::Bundle::mainBundle().localizedStringForKey("Failed to create temporary path", ""), errno);
    }
    return std::nullopt;
  }
  refreshImageList();
  // Separate from the state in gContext, so a live report leaves the one prepared for a real crash
  // untouched.
  rpcrash::WriterState writer;
  rpcrash::rpcrash_log_writer_init(&writer, applicationIdentifier_.c_str(), applicationVersion_.c_str(),
                                   mapToAsyncSymbolicationStrategy(config_.symbolicationStrategy()), true);
  rpcrash::BufferedFile file;
  rpcrash::bufferedFileInit(&file, fd, kReportLimit);
  rpcrash::SignalInfo signal;
  // No signal was raised, so a trace trap stands in for one, with the address this call will
  // return to.
  signal.number = SIGTRAP;
  signal.code = TRAP_TRACE;
  signal.address = reinterpret_cast<uintptr_t>(__builtin_return_address(0));

  int result;
  // For the calling thread the capture passes its registers to the callback. For another thread
  // the writer gets a null state instead.
  if (thread == currentThreadID()) {
    LiveReportContext live{&writer, &file, &signal, rpcrash::kOK};
    rpcrash_thread_capture(writeLiveReportWithCapturedState, &live);
    result = live.result;
  } else {
    result = rpcrash::rpcrash_log_writer_write(&writer, thread, &sharedImageList(), &file, signal, nullptr);
  }
  // The file is closed before it is read back, so that no bytes are still waiting in the buffer.
  // An earlier write error is kept over a failed close.
  if (!rpcrash::bufferedFileClose(&file) && result == rpcrash::kOK) result = rpcrash::kOutputError;

  std::optional<Data> data;
  if (result != rpcrash::kOK) {
    plat::systemLogf("Write failed with error %s", rpcrash::resultText(result));
    if (error) *error = RPCrashReporterMakeError(RPCrashReporterErrorUnknown, "Failed to write the crash report to disk");
  } else {
    if (const std::optional<std::string> bytes = plat::readRegularFile(path, plat::kMaxPropertyListBytes))
      data.emplace(bytes->begin(), bytes->end());
    if (!data) {
      if (error) {
        *error = RPCrashReporterMakeError(
            RPCrashReporterErrorUnknown,
            plat::Bundle::mainBundle().localizedStringForKey("Unable to open live crash report for reading", ""));
      }
    }
  }
  // Success and failure both pass through here, so the writer state is released and the temporary
  // file removed either way.
  rpcrash::rpcrash_log_writer_free(&writer);
  if (unlink(path.c_str()) != 0) {
    // A failed deletion is logged and nothing more; a report already read is still returned.
    plat::systemLogf("Failure occured deleting live crash report: %s", strerror(errno));
  }
  return data;
}
