/*
 * Builds the crash report bytes that tests feed to a reader. The sample functions describe fixed
 * reports as plain Sample values, and packReport turns such a value into protobuf-c messages and
 * serializes them behind a short header. The messages refer to each other and to the sample by
 * bare pointers, so everything they point to has to stay in place until packing is done. The
 * helpers at the end encode single protobuf fields by hand, without the generated code.
 */
#include "CrashReportSamples.h"

#include <cstring>
#include <deque>

#include "crash_reporter/internal/crash_report.pb-c.h"

namespace crashtest {
namespace {

using FrameMessage = Rpcrash__CrashReport__Thread__StackFrame;

// Owns the C messages of one report while it is packed; the C structures
// point into the sample's strings, which outlive the packing.
class Packer {
 public:
  // Fills the message tree from the top down and packs it last. A part the sample lacks keeps the
  // null pointer from its INIT value and so is left out of the bytes.
  std::string pack(const Sample& s) {
    Rpcrash__CrashReport report = RPCRASH__CRASH_REPORT__INIT;

    // Declared outside the if, as are the other optional parts, because report keeps its address
    // until the pack call.
    Rpcrash__CrashReport__ReportInfo info = RPCRASH__CRASH_REPORT__REPORT_INFO__INIT;
    if (s.reportUuid) {
      // Optional fields that are not pointers are written only when their has_ flag is set; for
      // strings and submessages a null pointer means absent.
      info.has_uuid = true;
      info.uuid = binary(*s.reportUuid);
      report.report_info = &info;
    }

    Rpcrash__CrashReport__SystemInfo system = RPCRASH__CRASH_REPORT__SYSTEM_INFO__INIT;
    system.has_operating_system = true;
    setEnum(system.operating_system, s.os);
    system.os_version = text(s.osVersion);
    system.os_build = s.osBuild ? text(*s.osBuild) : nullptr;
    setEnum(system.architecture, s.architecture);
    system.timestamp = s.timestamp;
    report.system_info = &system;

    Rpcrash__CrashReport__MachineInfo machine = RPCRASH__CRASH_REPORT__MACHINE_INFO__INIT;
    if (s.machine) {
      machine.model = s.machine->model ? text(*s.machine->model) : nullptr;
      machine.processor = processor(s.machine->cpu);
      machine.processor_count = s.machine->processorCount;
      machine.logical_processor_count = s.machine->logicalProcessorCount;
      report.machine_info = &machine;
    }

    Rpcrash__CrashReport__ApplicationInfo application = RPCRASH__CRASH_REPORT__APPLICATION_INFO__INIT;
    application.identifier = text(s.appIdentifier);
    application.version = text(s.appVersion);
    report.application_info = &application;

    Rpcrash__CrashReport__ProcessInfo process = RPCRASH__CRASH_REPORT__PROCESS_INFO__INIT;
    if (s.process) {
      const Process& p = *s.process;
      process.process_name = p.name ? text(*p.name) : nullptr;
      process.process_id = p.pid;
      process.process_path = p.path ? text(*p.path) : nullptr;
      process.parent_process_name = p.parentName ? text(*p.parentName) : nullptr;
      process.parent_process_id = p.parentPid;
      process.native = p.native;
      process.has_start_time = p.startTime.has_value();
      process.start_time = p.startTime.value_or(0);
      report.process_info = &process;
    }

    // Holds the pointer array that report.threads refers to, so it must live until packing.
    std::vector<Rpcrash__CrashReport__Thread*> threads;
    for (const Thread& t : s.threads) {
      auto& thread = threads_.emplace_back();
      rpcrash__crash_report__thread__init(&thread);
      thread.thread_number = t.number;
      thread.crashed = t.crashed;
      // Moving the finished vector into frameLists_ keeps its array alive after this iteration;
      // thread.frames points straight into it.
      auto& frames = frameLists_.emplace_back(frameMessages(t.frames));
      thread.n_frames = frames.size();
      thread.frames = frames.data();
      auto& registers = registerLists_.emplace_back();
      for (const auto& [name, value] : t.registers) {
        auto& reg = registers_.emplace_back();
        rpcrash__crash_report__thread__register_value__init(&reg);
        reg.name = text(name);
        reg.value = value;
        registers.push_back(&reg);
      }
      thread.n_registers = registers.size();
      // Taken after the loop, since push_back may move the array while it grows.
      thread.registers = registers.data();
      threads.push_back(&thread);
    }
    report.n_threads = threads.size();
    report.threads = threads.data();

    std::vector<Rpcrash__CrashReport__BinaryImage*> images;
    for (const Image& i : s.images) {
      auto& image = images_.emplace_back();
      rpcrash__crash_report__binary_image__init(&image);
      image.base_address = i.base;
      image.size = i.size;
      image.name = text(i.path);
      if (i.uuid) {
        image.has_uuid = true;
        image.uuid = binary(*i.uuid);
      }
      // Without a cpu the code type stays null and the image is packed without one.
      if (i.cpu) image.code_type = processor(*i.cpu);
      images.push_back(&image);
    }
    report.n_binary_images = images.size();
    report.binary_images = images.data();

    Rpcrash__CrashReport__Exception exception = RPCRASH__CRASH_REPORT__EXCEPTION__INIT;
    if (s.exception) {
      exception.name = text(s.exception->name);
      exception.reason = text(s.exception->reason);
      // These frames go into the same list store as the threads' frames, but only the exception
      // points to them.
      auto& frames = frameLists_.emplace_back(frameMessages(s.exception->frames));
      exception.n_frames = frames.size();
      exception.frames = frames.data();
      report.exception = &exception;
    }

    Rpcrash__CrashReport__Signal signal = RPCRASH__CRASH_REPORT__SIGNAL__INIT;
    signal.name = text(s.signal.name);
    signal.code = text(s.signal.code);
    signal.address = s.signal.address;
    Rpcrash__CrashReport__Signal__MachException mach = RPCRASH__CRASH_REPORT__SIGNAL__MACH_EXCEPTION__INIT;
    // A copy, because the message wants a pointer to mutable codes and the sample is const. The
    // codes are used only when a Mach type is given.
    std::vector<uint64_t> codes = s.signal.machCodes;
    if (s.signal.machType) {
      mach.type = *s.signal.machType;
      mach.n_codes = codes.size();
      mach.codes = codes.data();
      signal.mach_exception = &mach;
    }
    report.signal = &signal;

    // The header is eight bytes: the seven letters and a byte of value 1. The message follows
    // directly.
    std::string bytes = "rpcrash";
    bytes += char(1);
    const size_t header = bytes.size();
    // The pack call does not check the room it has, so the string is first grown to the exact
    // size: a message of 100 bytes makes 108 in all.
    bytes.resize(header + rpcrash__crash_report__get_packed_size(&report));
    rpcrash__crash_report__pack(&report, reinterpret_cast<uint8_t*>(bytes.data() + header));
    return bytes;
  }

 private:
  // Any int32 may stand in an enumeration field, also unlisted ones.
  template <typename Enum>
  static void setEnum(Enum& field, int32_t value) {
    // The copy overwrites the whole field, so both must be equally wide. Copying the bytes avoids
    // converting a number the enumeration does not list.
    static_assert(sizeof(Enum) == sizeof value);
    std::memcpy(&field, &value, sizeof value);
  }
  // The cast only satisfies the C structure's field type; packing reads the characters. The
  // pointer is good as long as the sample's string is neither changed nor destroyed.
  static char* text(const std::string& s) { return const_cast<char*>(s.c_str()); }
  // Carries its length, so zero bytes survive: uuidBytes(0x01) ends in one.
  static ProtobufCBinaryData binary(const std::string& s) {
    return {s.size(), reinterpret_cast<uint8_t*>(const_cast<char*>(s.data()))};
  }

  // Makes a new message on each call and returns a pointer to it, owned by this Packer.
  Rpcrash__CrashReport__Processor* processor(const Cpu& cpu) {
    auto& p = processors_.emplace_back();
    rpcrash__crash_report__processor__init(&p);
    p.has_encoding = true;
    // Tells the reader to take type and subtype as Mach CPU numbers.
    p.encoding = RPCRASH__CRASH_REPORT__PROCESSOR__TYPE_ENCODING__TYPE_ENCODING_MACH;
    p.type = cpu.type;
    p.subtype = cpu.subtype;
    return &p;
  }

  // The returned pointers refer to elements of frames_ and symbols_. A frame without a symbol
  // keeps a null symbol pointer, and its symbolStart is ignored.
  std::vector<FrameMessage*> frameMessages(const std::vector<Frame>& list) {
    std::vector<FrameMessage*> result;
    for (const Frame& f : list) {
      auto& frame = frames_.emplace_back();
      rpcrash__crash_report__thread__stack_frame__init(&frame);
      frame.pc = f.pc;
      if (f.symbol) {
        auto& symbol = symbols_.emplace_back();
        rpcrash__crash_report__symbol__init(&symbol);
        symbol.name = text(*f.symbol);
        symbol.start_address = f.symbolStart;
        frame.symbol = &symbol;
      }
      result.push_back(&frame);
    }
    return result;
  }

  // Deques, because emplace_back at the end leaves references to the existing elements valid; a
  // vector could move them and break the pointers already stored in other messages.
  std::deque<Rpcrash__CrashReport__Thread> threads_;
  std::deque<FrameMessage> frames_;
  std::deque<Rpcrash__CrashReport__Symbol> symbols_;
  std::deque<Rpcrash__CrashReport__Thread__RegisterValue> registers_;
  std::deque<Rpcrash__CrashReport__BinaryImage> images_;
  std::deque<Rpcrash__CrashReport__Processor> processors_;
  std::deque<std::vector<FrameMessage*>> frameLists_;
  std::deque<std::vector<Rpcrash__CrashReport__Thread__RegisterValue*>> registerLists_;
};

// Sixteen distinct bytes in steps of 0x11, cut to eight bits: 0x0a gives 0a, 1b, 2c and so on up
// to f8, then 09, as 0x0a + 0xff is 0x109.
std::string uuidBytes(uint8_t first) {
  std::string bytes;
  for (uint8_t i = 0; i < 16; ++i) bytes += char(first + i * 0x11);
  return bytes;
}

// The value of kArm, 12, with bit 24 set in addition.
constexpr uint64_t kArm64 = 0x100000c;
constexpr uint64_t kArm = 12;
constexpr const char* kAppPath = "/var/apps/4F0C/Zelvo.app/Zelvo";

}  // namespace

// A new Packer for each report, since its stores only ever grow. The returned string holds its own
// bytes and needs neither the Packer nor the sample.
std::string packReport(const Sample& sample) { return Packer().pack(sample); }

// The fullest sample, with machine, process and exception, but no Mach exception.
Sample arm64Sample() {
  Sample s;
  s.reportUuid = uuidBytes(0x0a);
  s.os = 1;
  s.osVersion = "7.1.2";
  s.osBuild = "11D257";
  s.architecture = 6;
  s.timestamp = 1404216000;  // 2014-07-01 12:00:00 UTC
  s.machine = Machine{"ZL6,2", {kArm64, 1}, 2, 2};
  // The start time lies 1000 seconds before the report's timestamp.
  s.process = Process{"Zelvo", 412, kAppPath, "zinit", 1, true, 1404215000};
  s.signal = {"SIGABRT", "#0", 0x19a2c1234, std::nullopt, {}};
  // Frame addresses are written as image base plus offset, so they fall inside the images listed
  // below. The crashed thread's last frame, 0x10, is the exception: it lies in no image.
  const uint64_t app = 0x100040000;
  const uint64_t core = 0x1971b0000;
  const uint64_t loader = 0x120000000;
  s.exception = Exception{"ZLRangeException",
                          "index 3 beyond bounds [0 .. 1]",
                          {{core + 0x2a6c, "___zl_raise", core + 0x2a00}, {app + 0x12c4, std::nullopt, 0}}};
  s.threads = {
      Thread{0,
             true,
             {{core + 0x1e0, "_pthread_kill", core + 0x1d8},
              {app + 0x1f30, "_main", app + 0x1f24},
              {0x10, std::nullopt, 0}},
             {{"x0", 0}, {"x1", 0}, {"x2", 0x16fdff0a0}, {"x3", 0x1}, {"fp", 0x16fdff1d0}, {"lr", 0x1971b01f0}}},
      Thread{1, false, {{core + 0x4c8, "_zl_wait", core + 0x4c0}, {loader + 0x38, "start", loader}}, {}},
  };
  // Listed out of address order: the log sorts them.
  s.images = {
      Image{core, 0x2c000, "/usr/lib/system/libzcore.dylib", uuidBytes(0x30), Cpu{kArm64, 13}},
      Image{app, 0x8000, kAppPath, uuidBytes(0x01), Cpu{kArm64, 0}},
      Image{loader, 0x40000, "/usr/lib/zloader", std::nullopt, Cpu{kArm64, 0}},
  };
  return s;
}

// A 32-bit report without report UUID, OS build, machine model, process or exception, but with a
// Mach exception. The first frame repeats the pc register; the second, 0x9c0a0, is lr with its
// lowest bit cleared and lies 0xc0a0 into the application image. The loader image starts at
// address 0, so a zero base has to be accepted as a real one.
Sample arm32Sample() {
  Sample s;
  s.os = 1;
  s.osVersion = "6.1.4";
  s.architecture = 5;
  s.timestamp = 1370000000;
  s.machine = Machine{std::nullopt, {kArm, 9}, 1, 1};
  s.signal = {"SIGSEGV", "SEGV_ACCERR", 0x4, 1, {1, 4}};
  s.threads = {Thread{0,
                      true,
                      {{0x2f1c, "_zl_fail", 0x2f00}, {0x9c0a0, std::nullopt, 0}},
                      {{"r0", 0x1},
                       {"r1", 0x2fd3c},
                       {"r2", 0},
                       {"r3", 0x4},
                       {"r12", 0x3b0f1000},
                       {"sp", 0x2fdff0c8},
                       {"lr", 0x9c0a1},
                       {"pc", 0x2f1c},
                       {"cpsr", 0x20000010}}}};
  s.images = {
      Image{0x90000, 0x20000, "/var/apps/77/Zelvo.app/Zelvo", uuidBytes(0x05), Cpu{kArm, 11}},
      Image{0, 0x8000, "/usr/lib/zloader", uuidBytes(0x07), Cpu{kArm, 9}},
  };
  return s;
}

// One crashed thread with a single frame and no registers, and one image without a UUID. The frame
// sits on the image's first byte, offset 0; everything else keeps the defaults of Sample.
Sample minimalSample() {
  Sample s;
  s.threads = {Thread{0, true, {{0x1000, std::nullopt, 0}}, {}}};
  s.images = {Image{0x1000, 0x100, "/app/Zelvo", std::nullopt, Cpu{kArm64, 0}}};
  return s;
}

// Protobuf's base-128 form: seven bits a byte, lowest group first, with the top bit set while more
// follow. 300 becomes ac 02. The loop tests at its end, so that 0 still yields one byte.
std::string varint(uint64_t value) {
  std::string bytes;
  do {
    uint8_t byte = value & 0x7F;
    value >>= 7;
    if (value) byte |= 0x80;
    bytes += char(byte);
  } while (value);
  return bytes;
}

// The key is the field number shifted by three, leaving wire type 0 for a varint: field 1 with
// value 5 gives 08 05.
std::string varintField(uint32_t number, uint64_t value) { return varint(uint64_t(number) << 3) + varint(value); }

// Wire type 2 puts the length before the content, so this serves strings, byte fields and nested
// messages alike. Field 2 with "ab" gives 12 02 61 62.
std::string bytesField(uint32_t number, std::string_view bytes) {
  return varint((uint64_t(number) << 3) | 2) + varint(bytes.size()) + std::string(bytes);
}

}  // namespace crashtest
