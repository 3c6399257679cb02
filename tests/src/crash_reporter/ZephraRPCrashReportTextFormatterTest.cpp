/*
 * Checks the text log printed for a decoded report. A sample is packed, decoded again and
 * formatted, and then either the whole log is compared with a committed file or single lines are
 * picked out by their prefix. Most tests change a few fields of the minimal sample so that one
 * printing rule shows. The two tests about symbol prefixes also install a system log handler to
 * collect messages, and put the previous handler back before they check the lines.
 */
#include <gtest/gtest.h>

#include "foundation/SystemLog.h"
#include "crash_reporter/ZephraRPCrashReport.h"
#include "crash_reporter/ZephraRPCrashReportTextFormatter.h"
#include "support/CrashReportSamples.h"
#include "testsupport/TempDir.h"

using Formatter = ZephraRPCrashReportTextFormatter;

namespace {

const std::string kSamples = std::string(ZELVO_FIXTURES_DIR) + "/crash_reporter/";

// Goes through the packed bytes, so the formatter gets what a reader of a stored report would get.
// The check is an EXPECT because ASSERT can't be used in a function that returns a value; a
// refused sample gives an empty log.
std::string logOf(const crashtest::Sample& sample) {
  const auto report = ZephraRPCrashReport::createWithData(crashtest::packReport(sample));
  EXPECT_TRUE(report);
  return report ? Formatter::stringValueForCrashReport(*report, Formatter::TextFormatiOS) : std::string();
}

// The line of `text` that starts with `prefix`, without its newline.
std::string lineStartingWith(const std::string& text, std::string_view prefix) {
  for (size_t at = 0; at < text.size();) {
    // On a last line without a newline, end is npos; the length is then cut to what is left, and
    // the loop stops after testing that line.
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    if (line.starts_with(prefix)) return line;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  // A visible text instead of an empty one, so a failed comparison says that the line was missing.
  return "(no line)";
}

}  // namespace

// The committed samples are what the sample builders make, and they print
// as their committed logs (scripts/make-crash-samples regenerates both).
TEST(ZephraRPCrashReportTextFormatterTest, SamplesPrintAsTheirGoldenLogs) {
  const struct {
    const char* name;
    crashtest::Sample sample;
  } samples[] = {{"arm64", crashtest::arm64Sample()}, {"arm32", crashtest::arm32Sample()}};
  const Formatter formatter(Formatter::TextFormatiOS, Formatter::StringEncoding::UTF8);
  for (const auto& s : samples) {
    SCOPED_TRACE(s.name);
    const std::string bytes = testsupport::readFile(kSamples + s.name + ".rpcrash");
    // Compared before formatting, so an outdated fixture is told apart from a change in the
    // printed text.
    EXPECT_EQ(bytes, crashtest::packReport(s.sample)) << "run scripts/make-crash-samples";
    const auto report = ZephraRPCrashReport::createWithData(bytes);
    ASSERT_TRUE(report);
    EXPECT_EQ(formatter.formatReport(*report, nullptr), testsupport::readFile(kSamples + s.name + ".txt"));
  }
}

TEST(ZephraRPCrashReportTextFormatterTest, CodeTypeComesFromTheFirstKnownImageElseTheArchitecture) {
  // A 64-bit CPU type is the 32-bit one plus 0x1000000: 7 prints as X86 and 0x1000007 as X86-64,
  // and likewise 12 is the 32-bit form of this one.
  const uint64_t arm64 = 0x100000c;
  const crashtest::Cpu unknownCpu{99, 0};
  // In the first row the unknown image is skipped and the second wins over architecture 3, which
  // alone would give PPC. The second row shows that the first known image wins even when a later
  // one and the architecture are 64-bit. The code type also sets the address width: eight digits
  // for the 32-bit types, sixteen for X86-64 and for an unknown architecture.
  const struct {
    std::optional<crashtest::Cpu> first;
    std::optional<crashtest::Cpu> second;
    int32_t architecture;
    const char* codeType;
    const char* frameAddress;
  } cases[] = {
      {unknownCpu, crashtest::Cpu{0x1000007, 3}, 3, "X86-64", "0x0000000000001000"},
      {crashtest::Cpu{7, 3}, crashtest::Cpu{arm64, 0}, 1, "X86", "0x00001000"},
      {crashtest::Cpu{18, 0}, std::nullopt, 1, "PPC", "0x00001000"},
      {unknownCpu, std::nullopt, 0, "X86", "0x00001000"},
      {std::nullopt, std::nullopt, 1, "X86-64", "0x0000000000001000"},
      {std::nullopt, std::nullopt, 2, "ARM", "0x00001000"},
      {std::nullopt, std::nullopt, 5, "ARM", "0x00001000"},
      {std::nullopt, std::nullopt, 3, "PPC", "0x00001000"},
      {std::nullopt, std::nullopt, 4, "Unknown (4)", "0x0000000000001000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codeType);
    crashtest::Sample sample = crashtest::minimalSample();
    sample.architecture = c.architecture;
    sample.images[0].cpu = c.first;
    // Lies well away from the frame at 0x1000, so it can affect the code type but not the frame's
    // line.
    sample.images.push_back({0x8000, 0x10, "/other", std::nullopt, c.second});
    const std::string log = logOf(sample);
    EXPECT_EQ(lineStartingWith(log, "Code Type:"), std::string("Code Type:       ") + c.codeType);
    // The address starts at column 40: four for the index, 35 for the padded image name and one
    // space. A wrong width is caught although just the expected length is compared, since the
    // first ten characters of the long form are 0x00000000, not 0x00001000.
    EXPECT_EQ(lineStartingWith(log, "0   ").substr(40, std::string(c.frameAddress).size()), c.frameAddress);
  }
}

TEST(ZephraRPCrashReportTextFormatterTest, NamesImageArchitectures) {
  // The type picks the family and the subtype the exact ARM name. An unlisted subtype keeps its
  // family, as in arm-unknown, while an unlisted type or no CPU at all gives three question marks.
  const struct {
    std::optional<crashtest::Cpu> cpu;
    const char* name;
  } cases[] = {
      {crashtest::Cpu{0x100000c, 0}, "arm64"},
      {crashtest::Cpu{0x100000c, 13}, "armv8"},
      {crashtest::Cpu{0x100000c, 1}, "arm64-unknown"},
      {crashtest::Cpu{0x1000007, 8}, "x86_64"},
      {crashtest::Cpu{7, 3}, "i386"},
      {crashtest::Cpu{12, 6}, "armv6"},
      {crashtest::Cpu{12, 9}, "armv7"},
      {crashtest::Cpu{12, 11}, "armv7s"},
      {crashtest::Cpu{12, 5}, "arm-unknown"},
      {crashtest::Cpu{18, 100}, "powerpc"},
      {crashtest::Cpu{42, 0}, "???"},
      {std::nullopt, "???"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    crashtest::Sample sample = crashtest::minimalSample();
    sample.images[0].cpu = c.cpu;
    const std::string log = logOf(sample);
    EXPECT_NE(log.find(std::string("0x10ff  Zelvo ") + c.name + "  <\?\?\?> /app/Zelvo\n"), std::string::npos) << log;
  }
}

TEST(ZephraRPCrashReportTextFormatterTest, OperatingSystemDecidesNameAndSymbolPrefix) {
  // Name and prefix rule are decided separately. Both 3 and -1 print as unknown, yet -1 still
  // drops the leading underscore without a message, while 3 keeps it and logs.
  const struct {
    int32_t os;
    const char* name;
    const char* symbol;
    bool logged;
  } cases[] = {
      {0, "Mac OS X", "main + 12", false},      {1, "iPhone OS", "main + 12", false},
      {2, "Mac OS X", "main + 12", false},      {3, "Unknown (3)", "_main + 12", true},
      {-1, "Unknown (-1)", "main + 12", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    crashtest::Sample sample = crashtest::minimalSample();
    sample.os = c.os;
    // Offsets are counted from the symbol's start and printed in decimal: 0x100c - 0x1000 is 12.
    sample.threads[0].frames = {{0x100c, "_main", 0x1000}, {0x1008, "_", 0x1000}};
    std::vector<std::string> lines;
    const auto previous = plat::setSystemLogHandler([&](std::string_view line) { lines.emplace_back(line); });
    const std::string log = logOf(sample);
    // Restored before the checks, because the handler refers to the local list and must not
    // outlive it.
    plat::setSystemLogHandler(previous);
    EXPECT_EQ(lineStartingWith(log, "OS Version:"), std::string("OS Version:      ") + c.name + " 7.0 (\?\?\?)");
    EXPECT_EQ(lineStartingWith(log, "0   "),
              std::string("0   Zelvo                               0x000000000000100c ") + c.symbol);
    // A lone "_" is a name of its own.
    EXPECT_EQ(lineStartingWith(log, "1   "), "1   Zelvo                               0x0000000000001008 _ + 8");
    EXPECT_EQ(lines, c.logged ? std::vector<std::string>{"Symbol prefix rules are unknown for this OS!"}
                              : std::vector<std::string>{});
  }
}

TEST(ZephraRPCrashReportTextFormatterTest, CppNamesAreDemangledAndAnUnknownPrefixIsLoggedOnce) {
  crashtest::Sample sample = crashtest::minimalSample();
  sample.os = 3;  // a system without a prefix rule, as this one
  // The last name begins like a mangled one but can't be demangled, so it has to be printed
  // unchanged.
  sample.threads[0].frames = {{0x100c, "_ZN9crashtest4Deep5innerEPVi", 0x1000},
                              {0x1010, "_ZN9crashtest4Deep5outerEv", 0x1008},
                              {0x1014, "_start", 0x1010},
                              {0x1018, "__libc_start_main", 0x1010},
                              {0x101c, "_Znot a mangled name", 0x1010}};
  std::vector<std::string> lines;
  const auto previous = plat::setSystemLogHandler([&](std::string_view line) { lines.emplace_back(line); });
  const std::string log = logOf(sample);
  plat::setSystemLogHandler(previous);
  const std::pair<const char*, const char*> expected[] = {
      {"0   ", "crashtest::Deep::inner(int volatile*) + 12"},
      {"1   ", "crashtest::Deep::outer() + 8"},
      {"2   ", "_start + 4"},
      {"3   ", "__libc_start_main + 8"},
      {"4   ", "_Znot a mangled name + 12"},
  };
  for (const auto& [index, symbol] : expected) {
    const std::string line = lineStartingWith(log, index);
    // The leading space makes the whole symbol match, so extra characters in front of a name would
    // fail.
    EXPECT_TRUE(line.ends_with(std::string(" ") + symbol)) << line;
  }
  // Five frames but one message: the log must not repeat it for each frame.
  EXPECT_EQ(lines, std::vector<std::string>{"Symbol prefix rules are unknown for this OS!"});
}

TEST(ZephraRPCrashReportTextFormatterTest, WithoutACrashedThreadThereIsNoCrashLineAndNoRegisters) {
  crashtest::Sample sample = crashtest::minimalSample();
  sample.threads[0].crashed = false;
  // Registers are given on purpose, so their absence from the log is due to the crashed flag and
  // not to missing data.
  sample.threads[0].registers = {{"x0", 1}};
  const std::string log = logOf(sample);
  EXPECT_EQ(log.find("Crashed"), std::string::npos);
  EXPECT_EQ(log.find("Thread State"), std::string::npos);
  EXPECT_NE(log.find("Thread 0:\n"), std::string::npos);
}

TEST(ZephraRPCrashReportTextFormatterTest, RegistersComeFromTheLastCrashedThreadFourToALine) {
  crashtest::Sample sample = crashtest::minimalSample();
  // The minimal sample's thread 0 is marked as crashed too. The heading names the first such
  // thread, and the register block takes the last.
  sample.threads.push_back({7, true, {}, {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}}});
  const std::string log = logOf(sample);
  EXPECT_EQ(lineStartingWith(log, "Crashed Thread:"), "Crashed Thread:  0");
  // Names are right-aligned to six columns and each value is followed by a space, so the row ends
  // in a space before its newline.
  EXPECT_NE(log.find("Thread 7 crashed with ARM-64 Thread State:\n"
                     "     a: 0x0000000000000001      b: 0x0000000000000002      c: 0x0000000000000003      d: "
                     "0x0000000000000004 \n\nBinary Images:\n"),
            std::string::npos);
}

TEST(ZephraRPCrashReportTextFormatterTest, ImageNamesArePaddedByUTF16Units) {
  crashtest::Sample sample = crashtest::minimalSample();
  // é is one unit in two bytes; the clef is two units in four bytes.
  sample.images[0].path = "/app/Z\xC3\xA9lvo\xF0\x9D\x84\x9E";
  const std::string log = logOf(sample);
  // Five letters of one unit and a clef of two make seven units, hence 28 spaces. Counting bytes
  // would give 10 and 25 spaces, counting characters 6 and 29. A frame without a symbol shows the
  // image base and the offset.
  EXPECT_EQ(lineStartingWith(log, "0   "),
            "0   Z\xC3\xA9lvo\xF0\x9D\x84\x9E" + std::string(35 - 7, ' ') + " 0x0000000000001000 0x1000 + 0");
  const auto report = ZephraRPCrashReport::createWithData(crashtest::packReport(sample));
  ASSERT_TRUE(report);
  const auto ascii =
      Formatter(Formatter::TextFormatiOS, Formatter::StringEncoding::ASCII).formatReport(*report, nullptr);
  ASSERT_TRUE(ascii);
  // Each character outside ASCII becomes a single question mark, the clef too, but the padding
  // still counts seven units. The address column therefore sits one place further left than in the
  // UTF-8 log.
  EXPECT_EQ(lineStartingWith(*ascii, "0   "),
            "0   Z?lvo?" + std::string(35 - 7, ' ') + " 0x0000000000001000 0x1000 + 0");
}
