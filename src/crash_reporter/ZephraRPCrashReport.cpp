/*
 * Turns the bytes of a report file into a report object, and finds the image that covers an
 * address. createWithData first has the header checked and the protobuf message unpacked, then
 * passes the sections one by one to a single SectionReader, which builds the model objects. A step
 * that fails records its message in the caller's error and answers nothing, and its caller returns
 * at once, so no later step can overwrite that message. The unpacked message is freed when
 * createWithData returns.
 */
#include "crash_reporter/ZephraRPCrashReport.h"

#include <cstring>
#include <memory>
#include <string>

#include "crash_reporter/RPCrashReporterError.h"
#include "crash_reporter/internal/crash_report.pb-c.h"
#include "foundation/Bundle.h"

namespace {

using Report = Rpcrash__CrashReport;
using StackFrame = Rpcrash__CrashReport__Thread__StackFrame;

constexpr std::string_view kMagic = "rpcrash";
constexpr uint8_t kVersion = 1;
// Seven characters and the version byte make 8, so the protobuf message starts at offset 8.
constexpr size_t kHeaderSize = kMagic.size() + 1;
// A Mach exception carries a handful of codes; 256 or more means damage.
constexpr size_t kMaxMachCodes = 255;

// An enumeration field as the number on the wire: the runtime stores any
// int32 there, also values the enumeration does not list, so it is read as
// an int32 rather than as the enumeration type.
template <typename Enum>
int32_t enumValue(const Enum& field) {
  // The copy below moves exactly four bytes, so a build that gives enumerations another size must
  // stop here.
  static_assert(sizeof(Enum) == sizeof(int32_t));
  int32_t value = 0;
  std::memcpy(&value, &field, sizeof value);
  return value;
}

// The null allocator selects protobuf-c's default one and has to match the null given to unpack in
// decodeCrashData.
struct FreeUnpacked {
  void operator()(Report* report) const { rpcrash__crash_report__free_unpacked(report, nullptr); }
};

// Messages of the string table pass through the main bundle's translation;
// the others are used as they are.
std::string localized(std::string_view text) { return plat::Bundle::mainBundle().localizedStringForKey(text); }

// Reads the sections of one unpacked report; the first failure is kept in
// the caller's error (when given) and every later step is skipped.
class SectionReader {
 public:
  // The error is borrowed, may be null, and must outlive the reader.
  explicit SectionReader(plat::Error* error) : error_(error) {}

  // Every failure of a report's content has the same code.
  std::nullopt_t fail(const std::string& message) {
    // Without an error object the message is dropped, but the step still fails.
    if (error_) *error_ = RPCrashReporterMakeError(RPCrashReporterErrorCrashReportInvalid, message);
    // nullopt converts to whatever optional the calling method returns, so callers can record the
    // failure and leave in one return statement.
    return std::nullopt;
  }
  // The text doubles as the lookup key, so a changed wording here also needs a changed entry in
  // the string table.
  std::nullopt_t failLocalized(std::string_view message) { return fail(localized(message)); }

  std::optional<ZephraRPCrashReportSystemInfo> systemInfo(const Rpcrash__CrashReport__SystemInfo* section) {
    if (!section) return failLocalized("Crash report is missing System Information section");
    if (!section->os_version) return failLocalized("Crash report is missing System Information OS version field");
    std::optional<ZephraRPCrashReportSystemInfo::Date> timestamp;
    // Zero counts as no timestamp and leaves the date empty; any other value is taken as whole
    // seconds.
    if (section->timestamp != 0)
      timestamp = ZephraRPCrashReportSystemInfo::Date(std::chrono::seconds(section->timestamp));
    return ZephraRPCrashReportSystemInfo(enumValue(section->operating_system), section->os_version,
                                         optionalText(section->os_build),
                                         enumValue(section->architecture), timestamp);
  }

  std::optional<ZephraRPCrashReportProcessorInfo> processorInfo(const Rpcrash__CrashReport__Processor* section) {
    // Both callers test the pointer beforehand, because for a machine and for an image a missing
    // processor is no failure.
    if (!section) return failLocalized("Crash report is missing processor info section");
    return ZephraRPCrashReportProcessorInfo(enumValue(section->encoding), section->type, section->subtype);
  }

  // An absent processor is allowed; a failing one fails the machine.
  std::optional<ZephraRPCrashReportMachineInfo> machineInfo(const Rpcrash__CrashReport__MachineInfo* section) {
    if (!section) return failLocalized("Crash report is missing Machine Information section");
    std::optional<ZephraRPCrashReportProcessorInfo> processor;
    if (section->processor) {
      processor = processorInfo(section->processor);
      if (!processor) return std::nullopt;
    }
    return ZephraRPCrashReportMachineInfo(optionalText(section->model), processor, section->processor_count,
                                          section->logical_processor_count);
  }

  std::optional<ZephraRPCrashReportApplicationInfo> applicationInfo(
      const Rpcrash__CrashReport__ApplicationInfo* section) {
    if (!section) return failLocalized("Crash report is missing Application Information section");
    if (!section->identifier)
      return failLocalized("Crash report is missing Application Information app identifier field");
    if (!section->version) return failLocalized("Crash report is missing Application Information app version field");
    return ZephraRPCrashReportApplicationInfo(section->identifier, section->version);
  }

  std::optional<ZephraRPCrashReportProcessInfo> processInfo(const Rpcrash__CrashReport__ProcessInfo* section) {
    if (!section) return failLocalized("Crash report is missing Process Information section");
    std::optional<ZephraRPCrashReportProcessInfo::Date> start;
    // Presence is decided by the flag and not by the value, so a recorded start time of 0 still
    // gives a date, unlike the system timestamp.
    if (section->has_start_time) {
      start = ZephraRPCrashReportProcessInfo::Date(std::chrono::seconds(static_cast<int64_t>(section->start_time)));
    }
    return ZephraRPCrashReportProcessInfo(
        optionalText(section->process_name), section->process_id, optionalText(section->process_path), start,
        optionalText(section->parent_process_name), section->parent_process_id, section->native);
  }

  // A symbol without an end address is passed on with 0 as its end.
  std::optional<ZephraRPCrashReportSymbolInfo> symbolInfo(const Rpcrash__CrashReport__Symbol* symbol) {
    if (!symbol) return failLocalized("Crash report is missing symbol information");
    // The name is required by the message, so unpacking has already refused
    // a symbol without one; an empty name stays empty.
    return ZephraRPCrashReportSymbolInfo(symbol->name ? symbol->name : "", symbol->start_address,
                                         symbol->has_end_address ? symbol->end_address : 0);
  }

  std::optional<ZephraRPCrashReportStackFrameInfo> stackFrameInfo(const StackFrame* frame) {
    if (!frame) return failLocalized("Crash report is missing stack frame information");
    std::optional<ZephraRPCrashReportSymbolInfo> symbol;
    // A frame without a symbol is kept with its pc alone; a symbol that is there but cannot be
    // read fails the frame.
    if (frame->symbol) {
      symbol = symbolInfo(frame->symbol);
      if (!symbol) return std::nullopt;
    }
    return ZephraRPCrashReportStackFrameInfo(frame->pc, std::move(symbol));
  }

  // Used for threads and exceptions alike. The order of the message is kept, one unreadable frame
  // discards the whole list, and a count of 0 succeeds with an empty list.
  std::optional<std::vector<ZephraRPCrashReportStackFrameInfo>> stackFrames(StackFrame* const* frames, size_t count) {
    std::vector<ZephraRPCrashReportStackFrameInfo> result;
    result.reserve(count);
    for (size_t i = 0; i < count; ++i) {
      auto frame = stackFrameInfo(frames[i]);
      if (!frame) return std::nullopt;
      result.push_back(std::move(*frame));
    }
    return result;
  }

  // The thread must not be null; threads() checks that before calling. A thread without frames or
  // registers is accepted.
  std::optional<ZephraRPCrashReportThreadInfo> threadInfo(const Rpcrash__CrashReport__Thread* thread) {
    auto frames = stackFrames(thread->frames, thread->n_frames);
    if (!frames) return std::nullopt;
    std::vector<ZephraRPCrashReportRegisterInfo> registers;
    registers.reserve(thread->n_registers);
    for (size_t i = 0; i < thread->n_registers; ++i) {
      const auto* value = thread->registers[i];
      // This text goes out as it stands, without a lookup in the string table.
      if (!value || !value->name) return fail("Missing register name in register value");
      registers.emplace_back(value->name, value->value);
    }
    return ZephraRPCrashReportThreadInfo(thread->thread_number, std::move(*frames), thread->crashed,
                                         std::move(registers));
  }

  std::optional<std::vector<ZephraRPCrashReportThreadInfo>> threads(const Report& report) {
    // Refusing an empty list here, and likewise in images(), is what lets a finished report
    // promise at least one of each.
    if (report.n_threads == 0) return failLocalized("Crash report is missing thread state information");
    std::vector<ZephraRPCrashReportThreadInfo> result;
    result.reserve(report.n_threads);
    for (size_t i = 0; i < report.n_threads; ++i) {
      if (!report.threads[i]) return failLocalized("Crash report is missing thread state information");
      auto thread = threadInfo(report.threads[i]);
      if (!thread) return std::nullopt;
      result.push_back(std::move(*thread));
    }
    return result;
  }

  std::optional<ZephraRPCrashReportBinaryImageInfo> imageInfo(const Rpcrash__CrashReport__BinaryImage* image) {
    if (!image || !image->name) return fail("Missing image name in image record");
    std::optional<ZephraRPCrashReportProcessorInfo> codeType;
    if (image->code_type) {
      codeType = processorInfo(image->code_type);
      if (!codeType) return std::nullopt;
    }
    std::optional<std::string_view> uuid;
    // A UUID that is flagged present but has no bytes is treated as absent. Other lengths are
    // passed on unchanged, whereas the report's own UUID must have 16 bytes.
    if (image->has_uuid && image->uuid.len > 0) {
      // The view points into the unpacked message and is built with an explicit length, since the
      // bytes are binary and may contain zeros.
      uuid = std::string_view(reinterpret_cast<const char*>(image->uuid.data), image->uuid.len);
    }
    return ZephraRPCrashReportBinaryImageInfo(codeType, image->base_address, image->size, image->name, uuid);
  }

  std::optional<std::vector<ZephraRPCrashReportBinaryImageInfo>> images(const Report& report) {
    if (report.n_binary_images == 0) return failLocalized("Crash report is missing binary image information");
    std::vector<ZephraRPCrashReportBinaryImageInfo> result;
    result.reserve(report.n_binary_images);
    for (size_t i = 0; i < report.n_binary_images; ++i) {
      auto image = imageInfo(report.binary_images[i]);
      if (!image) return std::nullopt;
      result.push_back(std::move(*image));
    }
    return result;
  }

  std::optional<ZephraRPCrashReportExceptionInfo> exceptionInfo(const Rpcrash__CrashReport__Exception* section) {
    if (!section) return failLocalized("Crash report is missing Exception Information section");
    if (!section->name) return failLocalized("Crash report is missing exception name field");
    if (!section->reason) return failLocalized("Crash report is missing exception reason field");
    std::optional<ZephraRPCrashReportExceptionInfo::Frames> frames;
    // With no frames recorded the optional stays empty, so the model sees "no stack" and not an
    // empty list.
    if (section->n_frames > 0) {
      frames = stackFrames(section->frames, section->n_frames);
      if (!frames) return std::nullopt;
    }
    return ZephraRPCrashReportExceptionInfo(section->name, section->reason, std::move(frames));
  }

  std::optional<ZephraRPCrashReportSignalInfo> signalInfo(const Rpcrash__CrashReport__Signal* section) {
    if (!section) return failLocalized("Crash report is missing Signal Information section");
    if (!section->name) return failLocalized("Crash report is missing signal name field");
    // The signal code is text in the message, so null is how a missing one shows.
    if (!section->code) return failLocalized("Crash report is missing signal code field");
    return ZephraRPCrashReportSignalInfo(section->name, section->code, section->address);
  }

  std::optional<ZephraRPCrashReportMachExceptionInfo> machExceptionInfo(
      const Rpcrash__CrashReport__Signal__MachException* section) {
    if (!section) return failLocalized("Crash report is missing Mach Exception Information section");
    // Checked before the copy, so a damaged count cannot cause a large allocation: 255 codes pass,
    // 256 fail.
    if (section->n_codes > kMaxMachCodes) return failLocalized("Crash report includes too many Mach Exception codes");
    return ZephraRPCrashReportMachExceptionInfo(
        section->type, std::vector<uint64_t>(section->codes, section->codes + section->n_codes));
  }

 private:
  // Keeps a missing field apart from an empty one: null gives no value, "" gives an empty string.
  static std::optional<std::string> optionalText(const char* text) {
    if (!text) return std::nullopt;
    return std::string(text);
  }

  plat::Error* error_;
};

// Checks the header and unpacks the message; null with the reason in the
// reader's error when either fails.
std::unique_ptr<Report, FreeUnpacked> decodeCrashData(std::string_view data, SectionReader& reader) {
  // At least one message byte must follow the header: 8 bytes are refused as truncated, 9 go on.
  // The reads of the magic and the version byte below rely on this.
  if (data.size() <= kHeaderSize) {
    reader.failLocalized("Could not decode truncated crash log");
    return nullptr;
  }
  if (data.substr(0, kMagic.size()) != kMagic) {
    reader.failLocalized("Could not decode invalid crash log header");
    return nullptr;
  }
  // char may be signed; the cast makes a byte of 0xFF read as version 255 and not -1.
  if (const auto version = static_cast<uint8_t>(data[kMagic.size()]); version != kVersion) {
    std::string message = localized("Could not decode unsupported crash report version: %d");
    // The number is put in by hand after translation, so version 2 ends the message with "2". A
    // translation without the placeholder is used unchanged.
    if (const size_t at = message.find("%d"); at != std::string::npos) {
      message.replace(at, 2, std::to_string(version));
    }
    reader.fail(message);
    return nullptr;
  }
  // Only the bytes after the header are handed over. Unpacking answers null for malformed input,
  // and the pointer then frees nothing.
  std::unique_ptr<Report, FreeUnpacked> report(rpcrash__crash_report__unpack(
      nullptr, data.size() - kHeaderSize, reinterpret_cast<const uint8_t*>(data.data() + kHeaderSize)));
  if (!report) reader.failLocalized("An unknown error occured decoding the crash report");
  return report;
}

}  // namespace

// The sections are read in a fixed order, which decides the error reported when several are
// damaged: a bad UUID is named before a missing system section, and that before a missing signal.
std::optional<ZephraRPCrashReport> ZephraRPCrashReport::createWithData(std::string_view data, plat::Error* error) {
  SectionReader reader(error);
  const auto unpacked = decodeCrashData(data, reader);
  if (!unpacked) return std::nullopt;
  const Report& message = *unpacked;

  std::optional<UUID> uuid;
  if (message.report_info && message.report_info->has_uuid) {
    const ProtobufCBinaryData& bytes = message.report_info->uuid;
    // The length has to be checked before the copy, which always reads 16 bytes. A wrong length
    // fails the whole report, while a missing UUID is accepted.
    if (bytes.len != UUID().size()) {
      return reader.fail("Report UUID value is not a standard 16 bytes");
    }
    uuid.emplace();
    std::memcpy(uuid->data(), bytes.data, uuid->size());
  }

  auto system = reader.systemInfo(message.system_info);
  if (!system) return std::nullopt;
  std::optional<ZephraRPCrashReportMachineInfo> machine;
  // Machine, process, Mach exception and exception sections may be absent and then stay empty; one
  // that is present but unreadable fails the report.
  if (message.machine_info) {
    machine = reader.machineInfo(message.machine_info);
    if (!machine) return std::nullopt;
  }
  auto application = reader.applicationInfo(message.application_info);
  if (!application) return std::nullopt;
  std::optional<ZephraRPCrashReportProcessInfo> process;
  if (message.process_info) {
    process = reader.processInfo(message.process_info);
    if (!process) return std::nullopt;
  }
  auto signal = reader.signalInfo(message.signal);
  if (!signal) return std::nullopt;
  std::optional<ZephraRPCrashReportMachExceptionInfo> machException;
  // message.signal can be followed here only because signalInfo has already refused a null signal,
  // so this step must stay after it.
  if (message.signal->mach_exception) {
    machException = reader.machExceptionInfo(message.signal->mach_exception);
    if (!machException) return std::nullopt;
  }
  auto threads = reader.threads(message);
  if (!threads) return std::nullopt;
  auto images = reader.images(message);
  if (!images) return std::nullopt;
  std::optional<ZephraRPCrashReportExceptionInfo> exception;
  if (message.exception) {
    exception = reader.exceptionInfo(message.exception);
    if (!exception) return std::nullopt;
  }

  // Built only once every section has been read, so no caller gets a half-filled report. The
  // constructor takes the three required single sections; the rest are moved in afterwards.
  ZephraRPCrashReport report(std::move(*system), std::move(*application), std::move(*signal));
  report.machineInfo_ = std::move(machine);
  report.processInfo_ = std::move(process);
  report.machExceptionInfo_ = std::move(machException);
  report.threads_ = std::move(*threads);
  report.images_ = std::move(*images);
  report.exceptionInfo_ = std::move(exception);
  report.uuid_ = uuid;
  return report;
}

// A linear search, so overlapping images resolve to the earlier one. With base 0x1000 and size
// 0x200, 0x11FF is inside and 0x1200 is not; an image of size 0 holds no address. The result
// points into images_ and is valid only as long as this report keeps that vector.
const ZephraRPCrashReportBinaryImageInfo* ZephraRPCrashReport::imageForAddress(uint64_t address) const {
  for (const auto& image : images_) {
    // One subtraction: base + size may wrap, this cannot.
    if (address >= image.imageBaseAddress() && address - image.imageBaseAddress() < image.imageSize()) return &image;
  }
  return nullptr;
}
