/*
 * Checks how the bytes of a crash report are decoded or refused. Samples or hand-built protobuf
 * fields are packed into bytes and passed to createWithData, and then the accessors of the result,
 * or the error it filled in, are compared. A report is seven magic characters, a version byte and
 * a protobuf body, so the damaged inputs swap the eight-byte header, cut the bytes short or change
 * the sample before packing. One test points the main bundle at a temporary directory and resets
 * the path before it checks anything, because the message lookup depends on that shared setting.
 */
#include <gtest/gtest.h>

#include "crash_reporter/RPCrashReporterError.h"
#include "crash_reporter/ZephraRPCrashReport.h"
#include "crash_reporter/internal/crash_report.pb-c.h"
#include "foundation/Bundle.h"
#include "support/CrashReportSamples.h"
#include "sys/DarwinNumbers.h"
#include "testsupport/TempDir.h"

using crashtest::bytesField;
using crashtest::packReport;
using crashtest::varintField;

namespace {

// The version is appended as a raw byte, not as a digit: header(2) ends in the byte 0x02. Seven
// letters and this byte make eight, which is why substr(8) below yields the body alone.
std::string header(char version = 1) { return std::string("rpcrash") + version; }

std::string errorText(const plat::Error& error) { return error.userInfo()[plat::kErrorDescriptionKey].stringValue(); }

}  // namespace

TEST(ZephraRPCrashReportTest, DecodesEverySection) {
  plat::Error error;
  const auto report = ZephraRPCrashReport::createWithData(packReport(crashtest::arm64Sample()), &error);
  ASSERT_TRUE(report) << errorText(error);

  ASSERT_TRUE(report->uuidRef());
  EXPECT_EQ((*report->uuidRef())[0], 0x0a);
  // The sum is an int, 10 + 255 = 265, and the cast wraps it to the stored byte 0x09. First and
  // last byte together show that all sixteen arrived in order.
  EXPECT_EQ((*report->uuidRef())[15], uint8_t(0x0a + 15 * 0x11));
  const auto& system = report->systemInfo();
  EXPECT_EQ(system.operatingSystem(), plat::darwin::kOSiPhoneOS);
  EXPECT_EQ(system.operatingSystemVersion(), "7.1.2");
  EXPECT_EQ(system.operatingSystemBuild(), "11D257");
  // The system section may leave the architecture unknown even for an arm64 sample; the CPU is
  // then told by the processor info checked below.
  EXPECT_EQ(system.architecture(), plat::darwin::kArchitectureUnknown);
  ASSERT_TRUE(system.timestamp());
  // count() is in the clock's own unit, so this also fixes that the time is kept in seconds.
  EXPECT_EQ(system.timestamp()->time_since_epoch().count(), 1404216000);

  ASSERT_TRUE(report->hasMachineInfo());
  EXPECT_EQ(report->machineInfo()->modelName(), "ZL6,2");
  ASSERT_TRUE(report->machineInfo()->processorInfo());
  EXPECT_EQ(report->machineInfo()->processorInfo()->type(), plat::darwin::kCpuTypeARM64);
  EXPECT_EQ(report->machineInfo()->logicalProcessorCount(), 2u);
  EXPECT_EQ(report->applicationInfo().applicationIdentifier(), "com.quorvel.zelvo");

  ASSERT_TRUE(report->hasProcessInfo());
  const auto& process = *report->processInfo();
  EXPECT_EQ(process.processName(), "Zelvo");
  EXPECT_EQ(process.processID(), 412u);
  EXPECT_EQ(process.parentProcessID(), 1u);
  ASSERT_TRUE(process.processStartTime());
  EXPECT_EQ(process.processStartTime()->time_since_epoch().count(), 1404215000);

  EXPECT_EQ(report->signalInfo().name(), "SIGABRT");
  EXPECT_EQ(report->signalInfo().address(), 0x19a2c1234u);
  EXPECT_FALSE(report->machExceptionInfo());

  ASSERT_EQ(report->threads().size(), 2u);
  const auto& crashed = report->threads()[0];
  EXPECT_TRUE(crashed.crashed());
  ASSERT_EQ(crashed.stackFrames().size(), 3u);
  ASSERT_TRUE(crashed.stackFrames()[1].symbolInfo());
  EXPECT_EQ(crashed.stackFrames()[1].symbolInfo()->symbolName(), "_main");
  EXPECT_EQ(crashed.stackFrames()[1].symbolInfo()->endAddress(), 0u);
  // A frame without a symbol has an empty symbolInfo, so callers must test it before reading a
  // name.
  EXPECT_FALSE(crashed.stackFrames()[2].symbolInfo());
  ASSERT_EQ(crashed.registers().size(), 6u);
  EXPECT_EQ(crashed.registers()[5].registerName(), "lr");
  EXPECT_EQ(report->threads()[1].threadNumber(), 1);
  EXPECT_TRUE(report->threads()[1].registers().empty());

  ASSERT_EQ(report->images().size(), 3u);
  EXPECT_EQ(report->images()[1].imageUUID(), "0112233445566778899aabbccddeef00");
  EXPECT_FALSE(report->images()[2].hasImageUUID());

  ASSERT_TRUE(report->hasExceptionInfo());
  EXPECT_EQ(report->exceptionInfo()->exceptionName(), "ZLRangeException");
  // The frames are optional as a whole, hence the check before they are dereferenced on the next
  // line.
  ASSERT_TRUE(report->exceptionInfo()->stackFrames());
  EXPECT_EQ(report->exceptionInfo()->stackFrames()->size(), 2u);
}

TEST(ZephraRPCrashReportTest, OptionalSectionsMayBeAbsent) {
  crashtest::Sample sample = crashtest::minimalSample();
  sample.exception = crashtest::Exception{"E", "R", {}};
  sample.signal.machType = 1;
  // 255 codes is the largest count accepted; the next test shows that 256 is refused.
  sample.signal.machCodes.assign(255, 7);
  const auto report = ZephraRPCrashReport::createWithData(packReport(sample));
  ASSERT_TRUE(report);
  EXPECT_FALSE(report->hasMachineInfo());
  EXPECT_FALSE(report->hasProcessInfo());
  EXPECT_FALSE(report->uuidRef());
  EXPECT_FALSE(report->systemInfo().timestamp());  // 0 means unknown
  EXPECT_FALSE(report->systemInfo().operatingSystemBuild());
  // An exception without frames has none, not an empty list.
  ASSERT_TRUE(report->hasExceptionInfo());
  EXPECT_FALSE(report->exceptionInfo()->stackFrames());
  ASSERT_TRUE(report->machExceptionInfo());
  // Parentheses matter here: they make 255 sevens, while braces would make a list of the two
  // numbers 255 and 7.
  EXPECT_EQ(report->machExceptionInfo()->codes(), std::vector<uint64_t>(255, 7));
}

TEST(ZephraRPCrashReportTest, RefusesDamagedReportsWithAPreciseMessage) {
  const std::string good = packReport(crashtest::minimalSample());
  // The body without its header, ready to be put behind a header with another version.
  const std::string body = good.substr(8);
  // Starts from a fresh minimal sample for each call, so a case differs from a good report in just
  // the one change it makes.
  auto modified = [](auto change) {
    crashtest::Sample sample = crashtest::minimalSample();
    change(sample);
    return packReport(sample);
  };
  // A system section without its required OS version: the message refuses
  // it while unpacking.
  const std::string systemWithoutVersion = bytesField(1, varintField(3, 6) + varintField(4, 0));
  // These two sections are complete, which leaves the missing version as what stops the unpacking.
  // The bytes hold no thread or image either, yet the expected text is the unpacking one, so the
  // content checks come later.
  const std::string applicationSection = bytesField(2, bytesField(1, "a") + bytesField(2, "1"));
  const std::string signalSection = bytesField(6, bytesField(1, "S") + bytesField(2, "C") + varintField(3, 0));

  // The rows follow the decoder inward: length, magic, version, protobuf, content. A header with
  // nothing behind it still counts as truncated, so a report needs at least nine bytes. Version
  // 255 shows that the byte is read as unsigned; as a signed char it would print -1.
  const struct {
    const char* what;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"empty", "", "Could not decode truncated crash log"},
      {"header only", header(), "Could not decode truncated crash log"},
      {"short header", "rpc", "Could not decode truncated crash log"},
      {"bad magic", "rpcrasH" + good.substr(7), "Could not decode invalid crash log header"},
      {"version 2", header(2) + body, "Could not decode unsupported crash report version: 2"},
      {"version 255", header(char(0xff)) + body, "Could not decode unsupported crash report version: 255"},
      {"garbage", header() + "\xff\xff\xff", "An unknown error occured decoding the crash report"},
      {"no os version", header() + systemWithoutVersion + applicationSection + signalSection,
       "An unknown error occured decoding the crash report"},
      {"no thread", modified([](auto& s) { s.threads.clear(); }), "Crash report is missing thread state information"},
      {"no image", modified([](auto& s) { s.images.clear(); }), "Crash report is missing binary image information"},
      {"15-byte report UUID", modified([](auto& s) { s.reportUuid = std::string(15, 'u'); }),
       "Report UUID value is not a standard 16 bytes"},
      {"256 Mach codes", modified([](auto& s) {
         s.signal.machType = 1;
         s.signal.machCodes.assign(256, 0);
       }),
       "Crash report includes too many Mach Exception codes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Made anew for each case, so an error left by the previous row can't satisfy the checks.
    plat::Error error;
    EXPECT_FALSE(ZephraRPCrashReport::createWithData(c.bytes, &error));
    EXPECT_EQ(error.domain(), RPCrashReporterErrorDomain);
    // Every refusal in the table shares this domain and code; the text alone tells them apart.
    EXPECT_EQ(error.code(), 2);
    EXPECT_EQ(errorText(error), c.text);
  }
}

TEST(ZephraRPCrashReportTest, MessagesPassThroughTheBundlesStringTable) {
  testsupport::TempDir dir;
  // The lookup key is the untranslated format with its %d still in place. The table also
  // translates the UUID message, so the last check proves that this message skips the table rather
  // than missing an entry.
  testsupport::writeFile(dir / "en.lproj/Localizable.strings", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>Could not decode unsupported crash report version: %d</key><string>Version %d is not supported</string>
<key>Report UUID value is not a standard 16 bytes</key><string>translated</string>
</dict></plist>)");
  plat::Bundle::setMainBundlePath(dir.path());
  const std::string body = packReport(crashtest::minimalSample()).substr(8);
  crashtest::Sample badUuid = crashtest::minimalSample();
  // Five bytes instead of sixteen.
  badUuid.reportUuid = "short";
  plat::Error version;
  plat::Error uuid;
  ZephraRPCrashReport::createWithData(header(3) + body, &version);
  ZephraRPCrashReport::createWithData(packReport(badUuid), &uuid);
  // Reset before the checks, since the directory is deleted at the end of the test and later tests
  // in this process expect untranslated messages.
  plat::Bundle::setMainBundlePath("");
  // The number is filled in after the translation is found, so the translated format must keep its
  // %d.
  EXPECT_EQ(errorText(version), "Version 3 is not supported");
  // This one is never translated.
  EXPECT_EQ(errorText(uuid), "Report UUID value is not a standard 16 bytes");
}

TEST(ZephraRPCrashReportTest, WireFieldsDecodeAsTheMessageDeclares) {
  // A frame numbers its pc 3 (tag 0x18), not 1.
  const uint8_t frame[] = {0x18, 0xb4, 0x24};
  const auto* descriptor = &rpcrash__crash_report__thread__stack_frame__descriptor;
  // The cast works because a generated message begins with its base member. The null allocator
  // selects the default one, and the free call below must be given the same.
  auto* decoded = reinterpret_cast<Rpcrash__CrashReport__Thread__StackFrame*>(
      protobuf_c_message_unpack(descriptor, nullptr, sizeof frame, frame));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->pc, 0x1234u);
  EXPECT_FALSE(decoded->symbol);
  protobuf_c_message_free_unpacked(&decoded->base, nullptr);
  const uint8_t fieldOne[] = {0x08, 0xb4, 0x24};
  // The same value under tag 0x08, field 1, leaves the frame without its pc, so unpacking returns
  // null and there is nothing to free.
  EXPECT_FALSE(protobuf_c_message_unpack(descriptor, nullptr, sizeof fieldOne, fieldOne));

  // Absent enumerations take their declared defaults, not 0.
  const std::string processor = varintField(2, 7) + varintField(3, 3);
  const std::string system = bytesField(2, "7.0") + varintField(3, 1) + varintField(4, 0);
  // Written by hand with one thread and one image, because a report lacking either is refused
  // before its values could be looked at.
  const std::string report =
      bytesField(1, system) + bytesField(2, bytesField(1, "a") + bytesField(2, "1")) +
      bytesField(3, varintField(1, 0) + varintField(3, 1)) +
      bytesField(4, varintField(1, 0) + varintField(2, 16) + bytesField(3, "/x") + bytesField(5, processor)) +
      bytesField(6, bytesField(1, "S") + bytesField(2, "C") + varintField(3, 0));
  plat::Error error;
  const auto decodedReport = ZephraRPCrashReport::createWithData(header() + report, &error);
  ASSERT_TRUE(decodedReport) << errorText(error);
  // A zero here would be mistaken for a real system: the text formatter prints 0 as Mac OS X.
  EXPECT_EQ(decodedReport->systemInfo().operatingSystem(),
            RPCRASH__CRASH_REPORT__SYSTEM_INFO__OPERATING_SYSTEM__OS_UNKNOWN);
  EXPECT_EQ(decodedReport->systemInfo().architecture(), plat::darwin::kArchitectureX86_64);
  ASSERT_TRUE(decodedReport->images()[0].codeType());
  EXPECT_EQ(decodedReport->images()[0].codeType()->typeEncoding(),
            RPCRASH__CRASH_REPORT__PROCESSOR__TYPE_ENCODING__TYPE_ENCODING_UNKNOWN);
  EXPECT_EQ(decodedReport->images()[0].codeType()->type(), 7u);
}

TEST(ZephraRPCrashReportTest, ImageUUIDIsLowerCaseHexInByteOrder) {
  std::string bytes;
  // Bytes 0 to 15 have a zero as their first hex digit, so a conversion that drops leading zeros
  // would give a shorter string.
  for (char i = 0; i < 16; ++i) bytes += i;
  const ZephraRPCrashReportBinaryImageInfo image(std::nullopt, 0, 1, "/x", bytes);
  EXPECT_TRUE(image.hasImageUUID());
  EXPECT_EQ(image.imageUUID(), "000102030405060708090a0b0c0d0e0f");
  EXPECT_FALSE(ZephraRPCrashReportBinaryImageInfo(std::nullopt, 0, 1, "/x", "").hasImageUUID());
}

TEST(ZephraRPCrashReportTest, ImageForAddressFindsTheFirstImageHoldingIt) {
  crashtest::Sample sample = crashtest::minimalSample();
  const uint64_t top = 0xFFFFFFFFFFFFF000u;
  // The first two images overlap from 0x1080 to 0x10ff, so their order in this list decides who
  // owns those addresses.
  sample.images = {
      {0x1000, 0x100, "/a", std::nullopt, std::nullopt},
      {0x1080, 0x100, "/b", std::nullopt, std::nullopt},
      {0x3000, 0, "/empty", std::nullopt, std::nullopt},
      // Ends past the top of the address space: base + size wraps.
      {top, 0x2000, "/top", std::nullopt, std::nullopt},
  };
  const auto report = ZephraRPCrashReport::createWithData(packReport(sample));
  ASSERT_TRUE(report);
  // An end is exclusive: 0x10ff is in /a and 0x1100 is not. The size-0 image doesn't hold even its
  // own base. For /top, base + size wraps to 0x1000, so comparing with that end would miss top +
  // 0x800. Subtracting alone is not enough either: 0x800 - top wraps to 0x1800, which is below the
  // size 0x2000, so the address must also be compared with the base.
  const struct {
    uint64_t address;
    const char* image;
  } cases[] = {
      {0x1000, "/a"},    {0x1080, "/a"},   {0x10ff, "/a"},    {0x1100, "/b"},        {0x117f, "/b"},
      {0x1180, nullptr}, {0xfff, nullptr}, {0x3000, nullptr}, {top + 0x800, "/top"}, {0x800, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const auto* image = report->imageForAddress(c.address);
    if (c.image) {
      ASSERT_TRUE(image);
      EXPECT_EQ(image->imageName(), c.image);
    } else {
      EXPECT_FALSE(image);
    }
  }
}
