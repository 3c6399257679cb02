/*
 * Verifies multipart bodies from the form that collects the parts, through the stream that lays
 * them out, to the copy that writes them to a sink. Expected bodies are spelled out byte for byte
 * or taken from a copy of the stream, since reading a stream uses it up. Small streams and sinks
 * defined here fail, take little or run full on purpose. The rule behind these cases is that a
 * body arrives whole or the failure is reported, never cut short unnoticed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "networking/NKHTTPRequestSerializer.h"
#include "networking/NKMultipartBodyStream.h"
#include "networking/NKStreamingMultipartFormData.h"
#include "foundation/OutputStream.h"
#include "foundation/RunLoop.h"
#include "sys/HostTime.h"
#include "testsupport/RunLoopWait.h"
#include "testsupport/TempDir.h"

namespace {

using plat::Value;
using namespace std::string_literals;

// The first boundary has no line break before it, while later ones and the closing one start with
// CRLF. In bytes, kField is 50, kFile 99 and kClose 9, so the one-field body is 59 long and the
// two-part body 158.
const std::string kField = "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1";
const std::string kFile =
    "\r\n--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"x.txt\"\r\nContent-Type: text/plain\r\n\r\nf";
const std::string kClose = "\r\n--B--\r\n";

// Reads the whole body in reads of `chunk` bytes.
std::string readAll(plat::InputStream& stream, size_t chunk) {
  std::string body;
  std::vector<uint8_t> buffer(chunk);
  stream.open();
  // The cap keeps a stream that never ends from hanging the test.
  for (int reads = 0; reads < 100000; ++reads) {
    const long got = stream.read(buffer.data(), chunk);
    // End (0) and failure (-1) both stop the loop, so a caller that cares about the difference has
    // to read the stream itself or compare the bytes.
    if (got <= 0) break;
    body.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(got));
  }
  return body;
}

// Gives its bytes, then fails instead of ending.
class FailingStream : public plat::InputStream {
 public:
  explicit FailingStream(std::string bytes) : bytes_(std::move(bytes)) {}
  void open() override { setStatus(plat::StreamStatus::Open); }
  void close() override { setStatus(plat::StreamStatus::Closed); }
  long read(uint8_t* buffer, size_t length) override {
    // Fails only once everything has been handed out: with "abc" and a 7-byte buffer the first
    // read returns 3 and the second returns -1.
    if (given_ == bytes_.size()) {
      fail(plat::Error("test.stream", 5));
      return -1;
    }
    const size_t count = std::min(length, bytes_.size() - given_);
    std::copy_n(bytes_.data() + given_, count, buffer);
    given_ += count;
    return static_cast<long>(count);
  }

 private:
  std::string bytes_;
  size_t given_ = 0;
};

// Takes at most three bytes per write.
class NarrowOutput : public plat::OutputStream {
 public:
  void open() override { setStatus(plat::StreamStatus::Open); }
  void close() override { setStatus(plat::StreamStatus::Closed); }
  bool hasSpaceAvailable() override { return streamStatus() == plat::StreamStatus::Open; }
  long write(const uint8_t* bytes, size_t length) override {
    // A short count is not an error, so the writer has to offer the remaining bytes again.
    // Ignoring the return value would lose everything after the third byte of each write.
    const size_t count = std::min<size_t>(length, 3);
    std::lock_guard lock(mutex_);
    written.append(reinterpret_cast<const char*>(bytes), count);
    return static_cast<long>(count);
  }
  std::string written;  // guarded by mutex_
};

// A sink that takes whole writes until it holds `capacity` bytes or more,
// then says it has no space, without an error, as a full device may.
class FullOutput : public plat::OutputStream {
 public:
  explicit FullOutput(size_t capacity) : capacity_(capacity) {}
  void open() override { setStatus(plat::StreamStatus::Open); }
  void close() override { setStatus(plat::StreamStatus::Closed); }
  bool hasSpaceAvailable() override {
    std::lock_guard lock(mutex_);
    // Reads status_ directly because mutex_ is already held here.
    return status_ == plat::StreamStatus::Open && written.size() < capacity_;
  }
  long write(const uint8_t* bytes, size_t length) override {
    std::lock_guard lock(mutex_);
    // Room is checked before the write and not against its length, so the write that crosses the
    // capacity is still taken whole and written can end up larger than capacity_. From then on a
    // write returns 0 and no error is set.
    if (written.size() >= capacity_) return 0;
    written.append(reinterpret_cast<const char*>(bytes), length);
    return static_cast<long>(length);
  }
  std::string written;  // guarded by mutex_

 private:
  const size_t capacity_;
};

TEST(NKStreamingMultipartFormData, LaysOutPartsByteForByteWhateverTheReadSize) {
  struct Case {
    const char* name;
    bool twoParts;
    std::string body;
  };
  const Case cases[] = {{"one field", false, kField + kClose}, {"field and file", true, kField + kFile + kClose}};
  for (const Case& c : cases) {
    NKStreamingMultipartFormData form(plat::URLRequest("http://h/up"), "B");
    form.appendPartWithFormData("1", "a");
    if (c.twoParts) form.appendPartWithFileData("f", "file", "x.txt", "text/plain");
    plat::URLRequest request = form.requestByFinalizingMultipartFormData();
    EXPECT_EQ(request.valueForHTTPHeaderField("Content-Type"), "multipart/form-data; boundary=B") << c.name;
    // The announced length must equal the bytes that are really sent: 59 for the first case and
    // 158 for the second.
    EXPECT_EQ(request.valueForHTTPHeaderField("Content-Length"), std::to_string(c.body.size())) << c.name;
    ASSERT_TRUE(request.httpBodyStream()) << c.name;
    auto& stream = static_cast<NKMultipartBodyStream&>(*request.httpBodyStream());
    // Read sizes from 1 to 40 make reads end at many different places inside boundaries, headers
    // and content, where a stream that lost its position would drop or repeat bytes. Each size
    // gets its own copy, leaving the original unread for the check after the loop.
    for (size_t chunk = 1; chunk <= 40; ++chunk) {
      auto fresh = stream.copy();
      EXPECT_EQ(readAll(*fresh, chunk), c.body) << c.name << ", reads of " << chunk;
    }
    // After the last byte the stream stays open and reads give nothing.
    EXPECT_EQ(readAll(stream, 4096), c.body) << c.name;
    uint8_t byte;
    EXPECT_EQ(stream.read(&byte, 1), 0);
    EXPECT_TRUE(stream.hasBytesAvailable());
  }

  // A form without parts leaves the request as it was: finalizing adds neither a body stream nor a
  // Content-Type.
  NKStreamingMultipartFormData empty(plat::URLRequest("http://h/up"));
  plat::URLRequest request = empty.requestByFinalizingMultipartFormData();
  EXPECT_FALSE(request.httpBodyStream());
  EXPECT_FALSE(request.valueForHTTPHeaderField("Content-Type"));
  // The real boundary: a fixed prefix and 64 random bits in hexadecimal.
  EXPECT_EQ(empty.boundary().size(), 25u);
  EXPECT_EQ(empty.boundary().rfind("Boundary+", 0), 0u);
  EXPECT_NE(empty.boundary(), NKStreamingMultipartFormData(plat::URLRequest()).boundary());
}

// A line break would end the header early and let the rest pass as a header of its own, as
// "X-Evil: 1" would in the first row. The append returns false, the form records an error and no
// part is added.
TEST(NKStreamingMultipartFormData, RefusesLineBreaksInPartHeadersAndEscapesQuotes) {
  struct Case {
    const char* name;
    std::function<bool(NKStreamingMultipartFormData&)> append;
  };
  const Case cases[] = {
      {"CR in a field name", [](auto& f) { return f.appendPartWithFormData("x", "a\r\nX-Evil: 1"); }},
      {"LF in a file name", [](auto& f) { return f.appendPartWithFileData("x", "a", "b\n.txt", "text/plain"); }},
      {"CR in a MIME type", [](auto& f) { return f.appendPartWithFileData("x", "a", "b", "text/plain\r"); }},
      {"LF in a header",
       [](auto& f) {
         return f.appendPartWithHeaders({{"X-Note", "a\nb"}}, "x");
       }},
  };
  for (const Case& c : cases) {
    NKStreamingMultipartFormData form(plat::URLRequest("http://h/up"), "B");
    EXPECT_FALSE(c.append(form)) << c.name;
    EXPECT_TRUE(form.error()) << c.name;
    EXPECT_TRUE(form.bodyStream().isEmpty()) << c.name;
  }

  NKStreamingMultipartFormData form(plat::URLRequest("http://h/up"), "B");
  ASSERT_TRUE(form.appendPartWithFileData("x", "a\"b", "c\".txt", "text/plain"));
  // A quote would close the quoted name, so it is written as %22 instead of being refused.
  EXPECT_EQ(form.bodyStream().HTTPBodyParts()[0]->headers()[0].second,
            "form-data; name=\"a%22b\"; filename=\"c%22.txt\"");

  // Through the serializer: a parameter name with a CR gives no request.
  NKHTTPRequestSerializer serializer;
  plat::Error error;
  // Parameters go through the same checks as parts added by hand, and one refused name gives up
  // the entire request. No form block is needed for that.
  EXPECT_FALSE(serializer.multipartFormRequestWithMethod("POST", "http://h/up", Value::Dictionary{{"a\rb", 1}}, nullptr,
                                                         &error));
  EXPECT_EQ(error.domain(), NKNetworkingErrorDomain);
}

TEST(NKStreamingMultipartFormData, ParametersAndFilesBecomeParts) {
  testsupport::TempDir dir;
  testsupport::writeFile(dir / "notes.txt", "hello");
  testsupport::writeFile(dir / "blob.zzzunknown", "??");
  NKHTTPRequestSerializer serializer;
  plat::Error error;
  // Null becomes an empty part, data goes in as raw bytes, a number as its decimal text, and an
  // array element under the name "tags[]".
  auto request = serializer.multipartFormRequestWithMethod(
      "POST", "http://h/up",
      Value::Dictionary{{"n", nullptr}, {"d", Value::Data{0, 255}}, {"i", 440}, {"tags", Value::Array{"x"}}},
      [&](NKStreamingMultipartFormData& form) {
        EXPECT_TRUE(form.appendPartWithFileURL("file://" + (dir / "notes.txt"), "notes"));
        EXPECT_TRUE(form.appendPartWithFileURL("file://" + (dir / "blob.zzzunknown"), "blob"));
        plat::Error fileError;
        // A bare path is refused even though the file exists, because a file URL is required.
        // These refusals are reported through the error argument and do not spoil the form: the
        // request is still built from the other parts.
        EXPECT_FALSE(form.appendPartWithFileURL(dir / "notes.txt", "plain", &fileError));
        EXPECT_EQ(fileError.localizedFailureReason(), "Expected URL to be a file URL");
        EXPECT_FALSE(form.appendPartWithFileURL("file://" + (dir / "gone.txt"), "gone", &fileError));
        EXPECT_EQ(fileError.localizedFailureReason(), "File URL not reachable.");
        EXPECT_EQ(fileError.code(), -1000);
      },
      &error);
  ASSERT_TRUE(request);
  const std::string body = readAll(*request->httpBodyStream(), 4096);
  EXPECT_EQ(std::to_string(body.size()), request->valueForHTTPHeaderField("Content-Length"));
  // The first piece uses the s suffix because it contains a zero byte; built from a plain C string
  // it would stop there and the search would prove less. The last two show the content type
  // following the file extension, with application/octet-stream for an unknown one.
  for (const std::string& piece : {
           "name=\"d\"\r\n\r\n\x00\xff\r\n"s,
           std::string("name=\"i\"\r\n\r\n440\r\n"),
           std::string("name=\"n\"\r\n\r\n\r\n"),
           std::string("name=\"tags[]\"\r\n\r\nx\r\n"),
           std::string("filename=\"notes.txt\"\r\nContent-Type: text/plain\r\n\r\nhello\r\n"),
           std::string("filename=\"blob.zzzunknown\"\r\nContent-Type: application/octet-stream\r\n\r\n??\r\n"),
       }) {
    EXPECT_NE(body.find(piece), std::string::npos) << piece;
  }
}

TEST(NKMultipartBodyStream, AFailingPartFailsTheBody) {
  testsupport::TempDir dir;
  testsupport::writeFile(dir / "later.txt", "soon gone");
  struct Case {
    const char* name;
    std::function<void(NKStreamingMultipartFormData&)> append;
  };
  const Case cases[] = {
      {"a stream that fails",
       [](auto& f) {
         f.appendPartWithInputStream(std::make_shared<FailingStream>("abc"), "s", "s.bin", 10, "application/x-test");
       }},
      {"a file removed before the upload",
       [&](auto& f) {
         f.appendPartWithFileURL("file://" + (dir / "later.txt"), "f");
         // Removed only after the append, since appending a file that is already gone is refused.
         // The failure then has to surface while the body is being read.
         std::remove((dir / "later.txt").c_str());
       }},
  };
  for (const Case& c : cases) {
    NKStreamingMultipartFormData form(plat::URLRequest("http://h/up"), "B");
    form.appendPartWithFormData("1", "a");
    c.append(form);
    // A part after the failing one shows that the stream does not skip ahead and finish normally.
    form.appendPartWithFormData("2", "z");
    NKMultipartBodyStream& stream = form.bodyStream();
    stream.open();
    long last = 0;
    std::vector<uint8_t> buffer(7);
    // The loop keeps the last result, so that a body which ended early (0) can be told from one
    // that failed (-1). The count bounds a stream that does neither.
    for (int reads = 0; reads < 1000 && (last = stream.read(buffer.data(), buffer.size())) > 0; ++reads) {
    }
    EXPECT_EQ(last, -1) << c.name;
    EXPECT_EQ(stream.streamStatus(), plat::StreamStatus::Error) << c.name;
    EXPECT_TRUE(stream.streamError()) << c.name;
  }
}

TEST(NKMultipartBodyStream, APacketLimitEndsAReadAfterThePartThatReachesIt) {
  NKStreamingMultipartFormData form(plat::URLRequest("http://h/up"), "B");
  for (int i = 0; i < 20; ++i) form.appendPartWithFormData(std::string(30, 'x'), "p");
  // The first part takes 79 bytes and the next 81, so a read that goes on until it has reached 100
  // ends at 160, below the 180 checked in the loop.
  form.throttleBandwidthWithPacketSize(100, 0);
  form.requestByFinalizingMultipartFormData();
  NKMultipartBodyStream& stream = form.bodyStream();
  const uint64_t total = stream.contentLength();
  stream.open();
  std::vector<uint8_t> buffer(4096);
  uint64_t read = 0;
  int reads = 0;
  for (long got; (got = stream.read(buffer.data(), buffer.size())) > 0; ++reads) {
    read += static_cast<uint64_t>(got);
    EXPECT_LT(got, 100 + 80);  // one part past the limit at most
  }
  EXPECT_EQ(read, total);
  // The body has 1627 bytes, and 1627 / 180 is 9, so at least ten reads are required. Without the
  // limit, the 4096-byte buffer could take everything in one.
  EXPECT_GT(reads, static_cast<int>(total / 180));
}

TEST(NKHTTPRequestSerializerBodyFile, WritesTheWholeBodyHoweverLittleEachWriteTakes) {
  NKStreamingMultipartFormData form(plat::URLRequest("http://h/up"), "B");
  form.appendPartWithFormData("1", "a");
  form.appendPartWithFileData(std::string(5000, 'f'), "file", "x.txt", "text/plain");
  plat::URLRequest request = form.requestByFinalizingMultipartFormData();
  // Taken from a copy so that the request's own stream is still unread when writeBody gets it.
  const std::string expected = readAll(*static_cast<NKMultipartBodyStream&>(*request.httpBodyStream()).copy(), 64);

  auto narrow = std::make_shared<NarrowOutput>();
  // The outer optional tells whether the handler has run, the inner one whether it got an error.
  // Assigning an empty inner value still fills the outer, so has_value() is also true after a
  // success.
  std::optional<std::optional<plat::Error>> outcome;
  NKHTTPRequestSerializer::writeBody(request.httpBodyStream(), narrow, [&](const auto& error) { outcome = error; });
  ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return outcome.has_value(); }, 20));
  EXPECT_FALSE(*outcome);
  // The body is 5157 bytes, so at three bytes a time it takes at least 1719 writes to get here.
  EXPECT_EQ(narrow->written, expected);

  // Into a file, through the serializer; a failing part reaches the handler.
  testsupport::TempDir dir;
  NKHTTPRequestSerializer serializer;
  auto again = form.bodyStream().copy();
  plat::URLRequest withStream("http://h/up");
  withStream.setHTTPBodyStream(again);
  outcome.reset();
  plat::URLRequest left =
      serializer.requestWithMultipartFormRequest(withStream, dir / "body", [&](const auto& error) { outcome = error; });
  // The returned request has given up its stream, as the body now goes to the file.
  EXPECT_FALSE(left.httpBodyStream());
  ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return outcome.has_value(); }, 20));
  EXPECT_FALSE(*outcome);
  EXPECT_EQ(testsupport::readFile(dir / "body"), expected);

  NKStreamingMultipartFormData failing(plat::URLRequest("http://h/up"), "B");
  failing.appendPartWithInputStream(std::make_shared<FailingStream>("abc"), "s", "s.bin", 10, "application/x-test");
  outcome.reset();
  serializer.requestWithMultipartFormRequest(failing.requestByFinalizingMultipartFormData(), dir / "failed",
                                             [&](const auto& error) { outcome = error; });
  ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return outcome.has_value(); }, 20));
  ASSERT_TRUE(*outcome);
  // The handler receives the part's own error, not a general one put in its place.
  EXPECT_EQ((*outcome)->domain(), "test.stream");

  // Without a body stream there is nothing to write and nobody to tell.
  bool called = false;
  plat::URLRequest plain = serializer.requestWithMultipartFormRequest(plat::URLRequest("http://h/p"), dir / "none",
                                                                      [&](const auto&) { called = true; });
  EXPECT_EQ(plain.url(), "http://h/p");
  // Lets the main loop finish what is queued first, because a handler posted there would not have
  // run yet and the check would pass too early.
  while (plat::RunLoop::main().runOnce(0)) {
  }
  EXPECT_FALSE(called);
}

// A sink that runs full without setting an error could be mistaken for a finished copy, so
// writeBody has to report ENOSPC itself while bytes remain.
TEST(NKHTTPRequestSerializerBodyFile, ASinkWithoutSpaceFailsTheCopyInsteadOfCuttingTheBody) {
  NKStreamingMultipartFormData form(plat::URLRequest("http://h/up"), "B");
  form.appendPartWithFileData(std::string(5000, 'f'), "file", "x.txt", "text/plain");
  plat::URLRequest request = form.requestByFinalizingMultipartFormData();
  const std::string expected = readAll(*static_cast<NKMultipartBodyStream&>(*request.httpBodyStream()).copy(), 64);
  struct Case {
    const char* name;
    size_t capacity;
    bool whole;
  };
  // The body is 5105 bytes, so the second sink is full from 2552 on. The third has no space left
  // once the last byte is in, but nothing remains to be written, so that copy must count as a
  // success.
  const Case cases[] = {{"full after the first write", 1, false},
                        {"full halfway", expected.size() / 2, false},
                        {"full with the last byte", expected.size(), true}};
  for (const Case& c : cases) {
    auto sink = std::make_shared<FullOutput>(c.capacity);
    std::optional<std::optional<plat::Error>> outcome;
    // Each sink gets a new copy of the body, so the rows don't depend on how far an earlier one
    // was read.
    NKHTTPRequestSerializer::writeBody(form.bodyStream().copy(), sink, [&](const auto& error) { outcome = error; });
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return outcome.has_value(); }, 20)) << c.name;
    if (c.whole) {
      EXPECT_FALSE(*outcome) << c.name;
      EXPECT_EQ(sink->written, expected) << c.name;
      continue;
    }
    ASSERT_TRUE(*outcome) << c.name;
    EXPECT_EQ((*outcome)->domain(), plat::kPOSIXErrorDomain) << c.name;
    EXPECT_EQ((*outcome)->code(), ENOSPC) << c.name;
  }
}

}  // namespace
