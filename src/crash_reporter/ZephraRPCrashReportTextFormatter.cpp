/*
 * Turns a decoded crash report into a plain-text log. stringValueForCrashReport() settles the code
 * type first, because its lp64 flag sets the address width in the backtraces, the registers and
 * the image list, and then appends the sections in a fixed order to one string. Each frame passes
 * through formatStackFrame(), which looks up the image and the symbol; a single flag shared by all
 * frames of a report limits its warning to one. formatReport() wraps that text and, for ASCII
 * output, replaces characters as a last step.
 */
#include "crash_reporter/ZephraRPCrashReportTextFormatter.h"

#include <cxxabi.h>

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "crash_reporter/ZephraRPCrashReport.h"
#include "foundation/Format.h"
#include "foundation/SystemLog.h"
#include "sys/DarwinNumbers.h"

namespace darwin = plat::darwin;

namespace {

constexpr const char* kUnknown = "???";
// Counted in UTF-16 units, as utf16Length() measures; a longer name is not cut and pushes the rest
// of its line to the right.
constexpr size_t kImageNameWidth = 35;
constexpr size_t kRegistersPerLine = 4;

// Returns a reference, so the fallback is a static that outlives the call. The optional passed in
// must live as long as the result is used.
const std::string& orUnknown(const std::optional<std::string>& text) {
  static const std::string unknown = kUnknown;
  return text ? *text : unknown;
}

// The length of UTF-8 text counted as the platform's strings count it, in
// UTF-16 units: characters beyond the basic plane take two.
size_t utf16Length(std::string_view text) {
  size_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
    // Bytes from 0xF0 up begin four-byte sequences, which need a surrogate pair in UTF-16: an
    // emoji counts 2, while "é" counts 1.
    units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

// The text after the last "/", trailing slashes ignored; "/" stays "/".
std::string lastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return std::string(path);
  const size_t slash = path.rfind('/');
  // Without a slash the whole text is the component: "/usr/lib/libz.dylib" gives "libz.dylib" and
  // "main" stays "main".
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string dateDescription(const std::optional<std::chrono::sys_seconds>& date) {
  // A missing date prints as an absent object prints.
  if (!date) return "(null)";
  // The qualifier matters: without it the call would convert the date back to an optional and
  // recurse into this function.
  const std::string text = plat::dateDescription(*date);
  return text.empty() ? "(null)" : text;
}

std::string uuidText(const ZephraRPCrashReport::UUID& uuid) {
  std::string text;
  for (size_t i = 0; i < uuid.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the usual 8-4-4-4-12 grouping, since each byte
    // prints as two digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += plat::format("%02X", unsigned(uuid[i]));
  }
  return text;
}

std::string operatingSystemName(int32_t os) {
  switch (os) {
    case darwin::kOSMacOSX:
    case darwin::kOSiPhoneSimulator:
      return "Mac OS X";
    case darwin::kOSiPhoneOS:
      return "iPhone OS";
    default:
      // The number is printed as well, so a value outside the list can still be identified from
      // the log.
      return plat::format("Unknown (%d)", os);
  }
}

// The name for the header, and whether addresses get the wide layout of a 64-bit process.
struct CodeType {
  std::string name;
  bool lp64;
};

// From the first image with a known Mach CPU type, else from the legacy
// architecture of the system section.
CodeType codeTypeOf(const ZephraRPCrashReport& report) {
  for (const auto& image : report.images()) {
    const auto& code = image.codeType();
    // An image without a processor, or with another type encoding, is passed over so that a later
    // image can still decide.
    if (!code || code->typeEncoding() != darwin::kTypeEncodingMach) continue;
    switch (code->type()) {
      case darwin::kCpuTypeARM64:
        return {"ARM-64", true};
      case darwin::kCpuTypeX86_64:
        return {"X86-64", true};
      case darwin::kCpuTypeX86:
        return {"X86", false};
      case darwin::kCpuTypeARM:
        return {"ARM", false};
      case darwin::kCpuTypePowerPC:
        return {"PPC", false};
      default:
        // Leaves just the switch, so an unlisted CPU type also moves the loop on to the next
        // image.
        break;
    }
  }
  switch (const int32_t architecture = report.systemInfo().architecture()) {
    case darwin::kArchitectureX86_32:
      return {"X86", false};
    case darwin::kArchitectureX86_64:
      return {"X86-64", true};
    case darwin::kArchitectureARMV6:
    case darwin::kArchitectureARMV7:
      return {"ARM", false};
    case darwin::kArchitecturePPC:
      return {"PPC", false};
    default:
      // The printed widths are minimums, so a wrong guess of true here spoils the columns but
      // drops no digits.
      return {plat::format("Unknown (%d)", architecture), true};
  }
}

// Names the architecture of a single image, where codeTypeOf() speaks for the whole report. The
// subtype matters for the two ARM types alone, and an unlisted one there still yields the family,
// as in "arm-unknown".
std::string architectureName(const std::optional<ZephraRPCrashReportProcessorInfo>& code) {
  if (!code || code->typeEncoding() != darwin::kTypeEncodingMach) return kUnknown;
  switch (code->type()) {
    case darwin::kCpuTypeARM64:
      if (code->subtype() == darwin::kCpuSubtypeARM64All) return "arm64";
      if (code->subtype() == darwin::kCpuSubtypeARM64V8) return "armv8";
      return "arm64-unknown";
    case darwin::kCpuTypeX86_64:
      return "x86_64";
    case darwin::kCpuTypeX86:
      return "i386";
    case darwin::kCpuTypeARM:
      if (code->subtype() == darwin::kCpuSubtypeARMV6) return "armv6";
      if (code->subtype() == darwin::kCpuSubtypeARMV7) return "armv7";
      if (code->subtype() == darwin::kCpuSubtypeARMV7S) return "armv7s";
      return "arm-unknown";
    case darwin::kCpuTypePowerPC:
      return "powerpc";
    default:
      return kUnknown;
  }
}

// ARM's r12 is the intra-procedure scratch register, named ip in logs.
bool machineIsARM(const ZephraRPCrashReport& report) {
  // Reads the machine section and not the images, so without a processor there r12 keeps its name
  // even when codeTypeOf() reports ARM.
  if (!report.machineInfo() || !report.machineInfo()->processorInfo()) return false;
  const auto& processor = *report.machineInfo()->processorInfo();
  // The mask is applied before the comparison, so a type that differs from kCpuTypeARM only in
  // bits outside the mask matches too.
  return processor.typeEncoding() == darwin::kTypeEncodingMach &&
         (processor.type() & darwin::kCpuFamilyMask) == darwin::kCpuTypeARM;
}

void appendRegisters(std::string& text, const ZephraRPCrashReportThreadInfo& thread, const CodeType& codeType,
                     const ZephraRPCrashReport& report) {
  text +=
      plat::format("Thread %" PRId64 " crashed with %s Thread State:\n", thread.threadNumber(), codeType.name.c_str());
  const bool renameR12 = machineIsARM(report);
  size_t count = 0;
  for (const auto& reg : thread.registers()) {
    // Mixing a temporary and a reference in the conditional makes a temporary string; binding it
    // to a const reference keeps it alive until the end of this iteration.
    const std::string& name = renameR12 && reg.registerName() == "r12" ? std::string("ip") : reg.registerName();
    const auto value = static_cast<unsigned long long>(reg.registerValue());
    text += codeType.lp64 ? plat::format("%6s: 0x%016llx ", name.c_str(), value)
                          : plat::format("%6s: 0x%08llx ", name.c_str(), value);
    // Breaks the line after every fourth register. The check after the loop ends a partly filled
    // line, so 6 registers make lines of 4 and 2, while 8 make two lines with no blank one added.
    if (++count % kRegistersPerLine == 0) text += '\n';
  }
  if (count % kRegistersPerLine != 0) text += '\n';
  text += '\n';
}

void appendImages(std::string& text, const ZephraRPCrashReport& report, bool lp64) {
  text += "Binary Images:\n";
  std::vector<const ZephraRPCrashReportBinaryImageInfo*> images;
  for (const auto& image : report.images()) images.push_back(&image);
  // Sorts pointers because the report is const and keeps its own image order. Images with equal
  // base addresses stay in that order.
  std::stable_sort(images.begin(), images.end(),
                   [](const auto* a, const auto* b) { return a->imageBaseAddress() < b->imageBaseAddress(); });
  const std::optional<std::string> processPath =
      report.processInfo() ? report.processInfo()->processPath() : std::nullopt;
  for (const auto* image : images) {
    const uint64_t base = image->imageBaseAddress();
    // The printed end is inclusive: base 0x1000 with size 0x200 ends at 0x11ff. A size of 0 prints
    // the base twice, where the subtraction would give an end below the start.
    const uint64_t end = image->imageSize() == 0 ? base : base + image->imageSize() - 1;
    const char* marker = processPath && *processPath == image->imageName() ? "+" : " ";
    const auto b = static_cast<unsigned long long>(base);
    const auto e = static_cast<unsigned long long>(end);
    text += lp64 ? plat::format("%#18llx - %#18llx ", b, e) : plat::format("%#10llx - %#10llx ", b, e);
    text += plat::format("%s%s %s  <%s> %s\n", marker, lastPathComponent(image->imageName()).c_str(),
                         architectureName(image->codeType()).c_str(), orUnknown(image->imageUUID()).c_str(),
                         image->imageName().c_str());
  }
}

void appendFrames(std::string& text, const std::vector<ZephraRPCrashReportStackFrameInfo>& frames,
                  const ZephraRPCrashReport& report, bool lp64, bool* prefixRuleLogged) {
  // Local to the call, so the numbering starts again at 0 for each backtrace.
  int64_t index = 0;
  for (const auto& frame : frames) {
    text += ZephraRPCrashReportTextFormatter::formatStackFrame(frame, index++, report, lp64, prefixRuleLogged);
  }
}

// A C++ name as its source spells it; none for any other name.
std::optional<std::string> demangledName(const std::string& name) {
  // Itanium C++ symbols begin with "_Z". Other names are turned away first because __cxa_demangle
  // also accepts bare type encodings and would turn a C function named "i" into "int".
  if (!name.starts_with("_Z")) return std::nullopt;
  int status = 0;
  char* text = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  std::optional<std::string> demangled;
  if (status == 0 && text != nullptr) demangled = text;
  // __cxa_demangle returns malloc memory that the caller owns; the text has been copied by now,
  // and free() accepts the null of a failed call.
  free(text);
  return demangled;
}

}  // namespace

std::optional<std::string> ZephraRPCrashReportTextFormatter::formatReport(const ZephraRPCrashReport& report,
                                                                          plat::Error*) const {
  std::string text = stringValueForCrashReport(report, textFormat_);
  if (stringEncoding_ == StringEncoding::UTF8) return text;
  // Lossy: one "?" for every character outside ASCII.
  std::string ascii;
  ascii.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Lead bytes produce the output and continuation bytes match neither branch, so the two bytes
    // of "é" become a single "?".
    if (byte < 0x80) {
      ascii += c;
    } else if ((byte & 0xC0) != 0x80) {
      ascii += '?';
    }
  }
  return ascii;
}

std::string ZephraRPCrashReportTextFormatter::stringValueForCrashReport(const ZephraRPCrashReport& report, int32_t) {
  const CodeType codeType = codeTypeOf(report);
  const auto& process = report.processInfo();
  const auto& system = report.systemInfo();
  std::string text;
  // Said once per report, not once per frame.
  bool prefixRuleLogged = false;

  // The pointer from uuidText()'s temporary stays valid until the end of this full expression,
  // which includes the format call.
  text += plat::format("Incident Identifier: %s\n", report.uuidRef() ? uuidText(*report.uuidRef()).c_str() : kUnknown);
  text += "CrashReporter Key:   TODO\n";
  text += plat::format("Hardware Model:      %s\n",
                       report.machineInfo() ? orUnknown(report.machineInfo()->modelName()).c_str() : kUnknown);
  if (process) {
    text += plat::format("Process:         %s [%" PRIu64 "]\n", orUnknown(process->processName()).c_str(),
                         process->processID());
    text += plat::format("Path:            %s\n", orUnknown(process->processPath()).c_str());
  } else {
    // The id has no number to print here, so it takes a %s where the branch above prints digits.
    text += plat::format("Process:         %s [%s]\n", kUnknown, kUnknown);
    text += plat::format("Path:            %s\n", kUnknown);
  }
  text += plat::format("Identifier:      %s\n", report.applicationInfo().applicationIdentifier().c_str());
  text += plat::format("Version:         %s\n", report.applicationInfo().applicationVersion().c_str());
  text += plat::format("Code Type:       %s\n", codeType.name.c_str());
  if (process) {
    text += plat::format("Parent Process:  %s [%" PRIu64 "]\n", orUnknown(process->parentProcessName()).c_str(),
                         process->parentProcessID());
  } else {
    text += plat::format("Parent Process:  %s [%s]\n", kUnknown, kUnknown);
  }
  text += "\n";
  text += plat::format("Date/Time:       %s\n", dateDescription(system.timestamp()).c_str());
  text += plat::format("OS Version:      %s %s (%s)\n", operatingSystemName(system.operatingSystem()).c_str(),
                       system.operatingSystemVersion().c_str(), orUnknown(system.operatingSystemBuild()).c_str());
  text += "Report Version:  104\n";
  text += "\n";

  const auto& signal = report.signalInfo();
  text += plat::format("Exception Type:  %s\n", signal.name().c_str());
  text += plat::format("Exception Codes: %s at 0x%llx\n", signal.code().c_str(),
                       static_cast<unsigned long long>(signal.address()));
  const auto& threads = report.threads();
  const auto firstCrashed = std::find_if(threads.begin(), threads.end(), [](const auto& t) { return t.crashed(); });
  if (firstCrashed != threads.end()) {
    text += plat::format("Crashed Thread:  %" PRId64 "\n", firstCrashed->threadNumber());
  }
  text += "\n";

  if (const auto& exception = report.exceptionInfo()) {
    text += "Application Specific Information:\n";
    text += plat::format("*** Terminating app due to uncaught exception '%s', reason: '%s'\n",
                         exception->exceptionName().c_str(), exception->exceptionReason().c_str());
    text += "\n";
    // Covers both none and an empty list, so the heading is not written without frames under it.
    if (exception->stackFrames() && !exception->stackFrames()->empty()) {
      text += "Last Exception Backtrace:\n";
      appendFrames(text, *exception->stackFrames(), report, codeType.lp64, &prefixRuleLogged);
      text += "\n";
    }
  }

  // Ends as the last thread marked crashed, the one whose registers are printed; when none is
  // marked it stays null and the register section is left out.
  const ZephraRPCrashReportThreadInfo* lastCrashed = nullptr;
  for (const auto& thread : threads) {
    if (thread.crashed()) {
      text += plat::format("Thread %" PRId64 " Crashed:\n", thread.threadNumber());
      lastCrashed = &thread;
    } else {
      text += plat::format("Thread %" PRId64 ":\n", thread.threadNumber());
    }
    appendFrames(text, thread.stackFrames(), report, codeType.lp64, &prefixRuleLogged);
    text += "\n";
  }
  if (lastCrashed) appendRegisters(text, *lastCrashed, codeType, report);

  appendImages(text, report, codeType.lp64);
  return text;
}

std::string ZephraRPCrashReportTextFormatter::formatStackFrame(const ZephraRPCrashReportStackFrameInfo& frame,
                                                               int64_t frameIndex, const ZephraRPCrashReport& report,
                                                               bool lp64, bool* prefixRuleLogged) {
  const uint64_t pc = frame.instructionPointer();
  std::string imageName = kUnknown;
  uint64_t base = 0;
  uint64_t offset = 0;
  if (const auto* image = report.imageForAddress(pc)) {
    imageName = lastPathComponent(image->imageName());
    base = image->imageBaseAddress();
    offset = pc - base;
  }

  std::string symbolText;
  if (const auto& symbol = frame.symbolInfo()) {
    std::string name = symbol->symbolName();
    // Demangling comes first, on the untouched name: with its underscore removed, "_ZN3foo3barEv"
    // would no longer start with "_Z" and demangledName() would refuse it.
    if (std::optional<std::string> demangled = demangledName(name)) {
      name = std::move(*demangled);
    } else if (name.size() >= 2 && name.front() == '_') {
      // Every platform the reports come from prefixes C symbols with "_".
      if (report.systemInfo().operatingSystem() < darwin::kOSUnknown) {
        // Turns "_main" into "main"; the length check above keeps a lone "_" from becoming an
        // empty name.
        name.erase(0, 1);
      } else if (prefixRuleLogged == nullptr || !*prefixRuleLogged) {
        // The name keeps its underscore in this case. With a null flag there is nowhere to
        // remember the message, so it is logged again for each such frame.
        plat::systemLog("Symbol prefix rules are unknown for this OS!");
        if (prefixRuleLogged != nullptr) *prefixRuleLogged = true;
      }
    }
    // Printed as signed, so an address 16 bytes below the symbol's start shows as -16 rather than
    // as a huge unsigned number.
    symbolText = plat::format("%s + %lld", name.c_str(), static_cast<long long>(pc - symbol->startAddress()));
  } else {
    symbolText = plat::format("0x%llx + %lld", static_cast<unsigned long long>(base), static_cast<long long>(offset));
  }

  // The image name is padded by UTF-16 units, as the platform's strings
  // count characters.
  const size_t units = utf16Length(imageName);
  // Done by hand because a printf field width counts bytes and would give a name with "é" one
  // space too few.
  if (units < kImageNameWidth) imageName.append(kImageNameWidth - units, ' ');
  // The 0* width takes its digits from lp64: 0x1f40 prints as 0x0000000000001f40 or as 0x00001f40.
  return plat::format("%-4" PRId64 "%s 0x%0*llx %s\n", frameIndex, imageName.c_str(), lp64 ? 16 : 8,
                      static_cast<unsigned long long>(pc), symbolText.c_str());
}
