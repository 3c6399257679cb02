// Damaged and random report files: each one must either decode (and then
// print) or be refused with an invalid-report error carrying one of the
// reader's messages. The sanitizers of the checked build catch the rest:
// reads out of bounds, undefined behaviour, leaks. Seeds and counts are
// fixed, so every run tries the same inputs.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "foundation/SystemLog.h"
#include "crash_reporter/RPCrashReporterError.h"
#include "crash_reporter/ZephraRPCrashReport.h"
#include "crash_reporter/ZephraRPCrashReportTextFormatter.h"
#include "support/CrashReportSamples.h"

namespace {

const std::set<std::string> kMessages = {
    "Could not decode truncated crash log",
    "Could not decode invalid crash log header",
    "An unknown error occured decoding the crash report",
    "Report UUID value is not a standard 16 bytes",
    "Crash report is missing System Information section",
    "Crash report is missing System Information OS version field",
    "Crash report is missing processor info section",
    "Crash report is missing Machine Information section",
    "Crash report is missing Application Information section",
    "Crash report is missing Application Information app identifier field",
    "Crash report is missing Application Information app version field",
    "Crash report is missing Process Information section",
    "Crash report is missing symbol information",
    "Crash report is missing stack frame information",
    "Crash report is missing thread state information",
    "Missing register name in register value",
    "Crash report is missing binary image information",
    "Missing image name in image record",
    "Crash report is missing Exception Information section",
    "Crash report is missing exception name field",
    "Crash report is missing exception reason field",
    "Crash report is missing Signal Information section",
    "Crash report is missing signal name field",
    "Crash report is missing signal code field",
    "Crash report is missing Mach Exception Information section",
    "Crash report includes too many Mach Exception codes",
};
constexpr std::string_view kVersionMessage = "Could not decode unsupported crash report version: ";

class Outcomes {
 public:
  // Damaged symbols make the formatter talk; nobody needs to hear it here.
  Outcomes() : previousLog_(plat::setSystemLogHandler([](std::string_view) {})) {}
  ~Outcomes() { plat::setSystemLogHandler(previousLog_); }
  Outcomes(const Outcomes&) = delete;
  Outcomes& operator=(const Outcomes&) = delete;

  void check(const std::string& bytes) {
    plat::Error error;
    const auto report = ZephraRPCrashReport::createWithData(bytes, &error);
    if (report) {
      ++decoded_;
      const ZephraRPCrashReportTextFormatter formatter(ZephraRPCrashReportTextFormatter::TextFormatiOS,
                                                       ZephraRPCrashReportTextFormatter::StringEncoding::UTF8);
      const auto text = formatter.formatReport(*report, nullptr);
      ASSERT_TRUE(text);
      ASSERT_TRUE(text->starts_with("Incident Identifier: "));
      ASSERT_TRUE(text->find("Binary Images:\n") != std::string::npos);
      return;
    }
    ++refused_;
    ASSERT_EQ(error.domain(), RPCrashReporterErrorDomain);
    ASSERT_EQ(error.code(), RPCrashReporterErrorCrashReportInvalid);
    const std::string message = error.localizedDescription();
    if (message.starts_with(kVersionMessage)) {
      const int version = std::stoi(message.substr(kVersionMessage.size()));
      ASSERT_TRUE(version >= 0 && version <= 255 && version != 1) << message;
    } else {
      ASSERT_TRUE(kMessages.contains(message)) << message;
    }
  }

  int decoded() const { return decoded_; }
  int refused() const { return refused_; }

 private:
  plat::SystemLogHandler previousLog_;
  int decoded_ = 0;
  int refused_ = 0;
};

const std::string& sample() {
  static const std::string bytes = crashtest::packReport(crashtest::arm64Sample());
  return bytes;
}

}  // namespace

TEST(CrashReportFuzz, EveryTruncationIsDecodedOrRefused) {
  Outcomes outcomes;
  for (size_t length = 0; length <= sample().size(); ++length) {
    SCOPED_TRACE(length);
    outcomes.check(sample().substr(0, length));
    if (HasFatalFailure()) return;
  }
  // The whole file decodes; most of its prefixes cannot.
  EXPECT_GT(outcomes.decoded(), 0);
  EXPECT_GT(outcomes.refused(), 0);
}

TEST(CrashReportFuzz, BitFlipsAreDecodedOrRefused) {
  std::mt19937_64 random(0x5eed0001);
  Outcomes outcomes;
  for (int i = 0; i < 20000; ++i) {
    std::string bytes = sample();
    const int flips = 1 + int(random() % 4);
    for (int f = 0; f < flips; ++f) {
      const size_t bit = random() % (bytes.size() * 8);
      bytes[bit / 8] = char(bytes[bit / 8] ^ (1 << (bit % 8)));
    }
    SCOPED_TRACE(i);
    outcomes.check(bytes);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(outcomes.decoded(), 0);
  EXPECT_GT(outcomes.refused(), 0);
}

// Fields with random numbers, wire types, varints and lengths (often longer
// or shorter than what follows), behind a good header; nested sections are
// sometimes taken from the sample so that decoding gets past the top level.
TEST(CrashReportFuzz, RandomFieldsBehindAGoodHeaderAreDecodedOrRefused) {
  std::mt19937_64 random(0x5eed0002);
  auto pick = [&](uint64_t n) { return random() % n; };
  auto randomVarint = [&]() -> uint64_t {
    switch (pick(4)) {
      case 0:
        return pick(4);
      case 1:
        return pick(300);
      case 2:
        return random() >> pick(64);
      default:
        return ~uint64_t(0) - pick(3);
    }
  };
  const std::string body = sample().substr(8);
  Outcomes outcomes;
  for (int i = 0; i < 20000; ++i) {
    std::string message;
    const int fields = 1 + int(pick(12));
    for (int f = 0; f < fields; ++f) {
      const uint32_t number = 1 + uint32_t(pick(10));
      switch (pick(4)) {
        case 0:
          message += crashtest::varintField(number, randomVarint());
          break;
        case 1: {  // a length that need not match what follows
          std::string payload(pick(24), '\0');
          for (auto& c : payload) c = char(random());
          message += crashtest::varint((uint64_t(number) << 3) | 2) +
                     crashtest::varint(pick(3) ? payload.size() : randomVarint());
          message += payload;
          break;
        }
        case 2: {  // a slice of the sample's own bytes
          const size_t from = pick(body.size());
          message += crashtest::bytesField(number, body.substr(from, pick(body.size() - from + 1)));
          break;
        }
        default:  // a random tag of any wire type, then a varint
          message += crashtest::varint(randomVarint()) + crashtest::varint(randomVarint());
          break;
      }
    }
    // Half of the inputs keep the sample's sections in front, so that the
    // random fields overwrite or extend a report that could decode.
    const std::string bytes = std::string("rpcrash\x01") + (pick(2) ? body : std::string()) + message;
    SCOPED_TRACE(i);
    outcomes.check(bytes);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(outcomes.decoded(), 0);
  EXPECT_GT(outcomes.refused(), 0);
}
