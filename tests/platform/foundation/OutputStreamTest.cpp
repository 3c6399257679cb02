/*
 * Checks output streams that write to memory or to a file: when they accept data, what their
 * properties report, and how errors surface. A stream must be opened before it takes bytes, and
 * its properties can still be read after it is closed.
 */
#include "foundation/OutputStream.h"

#include <gtest/gtest.h>

#include "testsupport/TempDir.h"

namespace {

using plat::OutputStream;

// Expects the whole text to be taken by one write, so a short count fails the test as well as an
// error.
void writeAll(OutputStream& stream, std::string_view text) {
  EXPECT_EQ(stream.write(reinterpret_cast<const uint8_t*>(text.data()), text.size()), static_cast<long>(text.size()));
}

TEST(OutputStream, MemoryStreamKeepsWhatWasWrittenAfterClosingAndRewinds) {
  auto stream = OutputStream::toMemory();
  EXPECT_FALSE(stream->hasSpaceAvailable());  // not open yet
  stream->open();
  ASSERT_TRUE(stream->hasSpaceAvailable());
  writeAll(*stream, "abc");
  writeAll(*stream, "de");
  stream->close();
  const plat::Value written = stream->propertyForKey(plat::kStreamDataWrittenToMemoryStreamKey);
  EXPECT_EQ(std::string(written.dataValue().begin(), written.dataValue().end()), "abcde");
  EXPECT_TRUE(stream->propertyForKey(plat::kStreamFileCurrentOffsetKey).isNull());
  EXPECT_EQ(stream->write(reinterpret_cast<const uint8_t*>("x"), 1), -1);  // closed
  // Rewinding works even on the closed stream and drops the bytes kept so far.
  EXPECT_TRUE(stream->rewind());
  EXPECT_EQ(stream->propertyForKey(plat::kStreamDataWrittenToMemoryStreamKey).size(), 0u);
}

TEST(OutputStream, FileStreamReplacesOrAppendsAndTracksItsOffset) {
  testsupport::TempDir dir;
  const std::string path = dir / "body";
  testsupport::writeFile(path, "old contents");
  auto replace = OutputStream::toFile(path, false);
  replace->open();
  writeAll(*replace, "0123");
  replace->close();
  EXPECT_EQ(testsupport::readFile(path), "0123");

  auto append = OutputStream::toFile(path, true);
  append->open();
  // Appending starts at the end of the four bytes already there, so two more bring the offset to
  // 6.
  EXPECT_EQ(append->propertyForKey(plat::kStreamFileCurrentOffsetKey).integerValue(), 4);
  writeAll(*append, "45");
  EXPECT_EQ(append->propertyForKey(plat::kStreamFileCurrentOffsetKey).integerValue(), 6);
  // Rewinding an appending file stream empties the file too: the next write leaves just "x", and
  // the offset, still readable after closing, is 1.
  EXPECT_TRUE(append->rewind());
  writeAll(*append, "x");
  append->close();
  EXPECT_EQ(testsupport::readFile(path), "x");
  EXPECT_EQ(append->propertyForKey(plat::kStreamFileCurrentOffsetKey).integerValue(), 1);
}

TEST(OutputStream, FileStreamReportsTheSystemError) {
  // On Linux this device opens normally and fails each write with ENOSPC, so the error arises in
  // write and not in open.
  auto full = OutputStream::toFile("/dev/full", false);
  full->open();
  ASSERT_TRUE(full->hasSpaceAvailable());
  EXPECT_EQ(full->write(reinterpret_cast<const uint8_t*>("x"), 1), -1);
  ASSERT_TRUE(full->streamError());
  EXPECT_EQ(full->streamError()->domain(), plat::kPOSIXErrorDomain);
  EXPECT_EQ(full->streamError()->code(), ENOSPC);
  EXPECT_FALSE(full->hasSpaceAvailable());

  testsupport::TempDir dir;
  // The folders are not created on the way, so open itself fails and leaves the stream in the
  // Error state with ENOENT.
  auto missing = OutputStream::toFile(dir / "no/such/dir/file", false);
  missing->open();
  EXPECT_EQ(missing->streamStatus(), plat::StreamStatus::Error);
  EXPECT_EQ(missing->streamError()->code(), ENOENT);
}

}  // namespace
