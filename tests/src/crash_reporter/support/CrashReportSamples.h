#pragma once
// Crash reports for tests, described as plain data and packed into report
// files through protobuf-c, plus a few helpers for writing wire bytes by hand.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace crashtest {

struct Frame {
  uint64_t pc = 0;
  std::optional<std::string> symbol;
  uint64_t symbolStart = 0;
};

struct Thread {
  uint32_t number = 0;
  bool crashed = false;
  std::vector<Frame> frames;
  std::vector<std::pair<std::string, uint64_t>> registers;
};

// A Mach type and subtype.
struct Cpu {
  uint64_t type = 0;
  uint64_t subtype = 0;
};

struct Image {
  uint64_t base = 0;
  uint64_t size = 0;
  std::string path;
  std::optional<std::string> uuid;  // raw bytes
  std::optional<Cpu> cpu;
};

struct Machine {
  std::optional<std::string> model;
  Cpu cpu;
  uint32_t processorCount = 0;
  uint32_t logicalProcessorCount = 0;
};

struct Process {
  std::optional<std::string> name;
  uint32_t pid = 0;
  std::optional<std::string> path;
  std::optional<std::string> parentName;
  uint32_t parentPid = 0;
  bool native = true;
  std::optional<uint64_t> startTime;
};

struct Exception {
  std::string name;
  std::string reason;
  std::vector<Frame> frames;
};

struct Signal {
  std::string name = "SIGSEGV";
  std::string code = "SEGV_MAPERR";
  uint64_t address = 0;
  std::optional<uint64_t> machType;
  std::vector<uint64_t> machCodes;
};

struct Sample {
  std::optional<std::string> reportUuid;  // raw bytes
  int32_t os = 1;
  std::string osVersion = "7.0";
  std::optional<std::string> osBuild;
  int32_t architecture = 6;
  int64_t timestamp = 0;
  std::optional<Machine> machine;
  std::string appIdentifier = "com.quorvel.zelvo";
  std::string appVersion = "1.0";
  std::optional<Process> process;
  std::vector<Thread> threads;
  std::vector<Image> images;
  std::optional<Exception> exception;
  Signal signal;
};

// The report file: "rpcrash", version 1 and the packed message.
std::string packReport(const Sample& sample);

// The 64-bit arm64 sample: an exception with frames, two threads, six
// registers, the process's own image, an image without UUID, a frame
// outside every image, "_main" on iPhone OS.
Sample arm64Sample();
// The 32-bit ARM sample: no process or exception section, r12 among the
// registers, an image at base 0.
Sample arm32Sample();
// The smallest report the reader accepts: one thread, one image.
Sample minimalSample();

// Wire bytes by hand.
std::string varint(uint64_t value);
std::string varintField(uint32_t number, uint64_t value);
std::string bytesField(uint32_t number, std::string_view bytes);

}  // namespace crashtest
