// Tickets sent to a help desk started here over HTTPS (the test authority
// trusted for the run), and what its replies mean.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "foundation/Exception.h"
#include "foundation/RunLoop.h"
#include "services/social/TickoraInbox.h"
#include "support/HelpDesk.h"
#include "sys/HostTime.h"
#include "testsupport/LoopbackServer.h"
#include "testsupport/RunLoopWait.h"

namespace {

// Counts the calls an inbox makes to its delegate and keeps the last error. A failure may come
// without an error object, so failed and error are checked separately.
struct SubmissionEvents : TickoraInboxDelegate {
  int connected = 0, received = 0, failed = 0;
  std::optional<plat::Error> error;
  void submissionConnectedToServer(TickoraInbox&) override { ++connected; }
  void submissionDidFinishLoading(TickoraInbox&) override { ++received; }
  void submissionDidFailWithError(TickoraInbox&, const std::optional<plat::Error>& e) override {
    ++failed;
    error = e;
  }
  // Either outcome ends the wait; connecting alone does not, since the reply is still to come.
  bool ended() const { return received + failed > 0; }
};

// The inbox tests run against a desk of their own, in real time because they wait for network
// replies.
class HelpDesk : public ::testing::Test {
 protected:
  void SetUp() override { plat::Clock::useRealTime(); }
  void answer(int status, std::string body, std::string type = "application/json") {
    desk_.answer(status, std::move(body), std::move(type));
  }
  std::vector<testsupport::RecordedRequest> tickets() { return desk_.tickets(); }

  servicestest::HelpDesk desk_;
  // Refers to the server inside desk_, so it has to be declared after it.
  testsupport::LoopbackServer& server_ = desk_.server();
};

TEST_F(HelpDesk, ATicketArrivesByteForByte) {
  answer(201, "{\"ok\":true}");
  SubmissionEvents heard;
  TickoraInbox inbox(&heard);
  // Holds reserved signs, a space, a two-byte letter and the marks "-", "~", "_" and ".", to pin
  // down which of them are escaped.
  const std::string awkward = "a!*'();:@&=+$,/?%#[]-b \xc3\xa9~_.";
  inbox.submitWithEmail("me+1@example.org", awkward, "Line one\nline two", std::string("zelvo ios problem"));
  ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return heard.ended(); }, 20));
  EXPECT_EQ(heard.received, 1);
  EXPECT_EQ(heard.connected, 1);
  EXPECT_FALSE(inbox.isSubmitting());

  const auto arrived = tickets();
  ASSERT_EQ(arrived.size(), 1u);
  EXPECT_EQ(arrived[0].method, "POST");
  EXPECT_EQ(arrived[0].header("X-Tickora-Mobile-API"), std::optional<std::string>("1.0"));
  // The fields come in a fixed order. A space becomes %20, a line break %0A and the accented
  // letter its two bytes %C3%A9. The hyphen is escaped as %2D, while "~", "_" and "." stay, and
  // the tags go out with plain spaces.
  EXPECT_EQ(arrived[0].body,
            "set_tags=zelvo ios problem&description=Line%20one%0Aline%20two&email=me%2B1%40example.org"
            "&subject=a%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D%2Db%20%C3%A9~_."
            "&via_id=17&commit=");
  EXPECT_EQ(TickoraInbox::encodeStringForPost(std::nullopt), "");

  // Without tags the ticket is tagged "ios".
  inbox.submitWithEmail("a@b.cd", "s", "d", std::nullopt);
  ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return heard.received == 2; }, 20));
  EXPECT_EQ(tickets().back().body.rfind("set_tags=ios&description=d&", 0), 0u);
}

TEST_F(HelpDesk, RepliesMeanWhatTheySay) {
  struct Case {
    int status;
    const char* body;
    const char* type;
    bool received;
    std::optional<int64_t> code;  // of the error object, when there is one
  };
  // An "error" entry in JSON means failure even with status 200, and its text picks the code:
  // where it names both description and email, the email code wins. The 422 reply fails without an
  // error object. Plain text or JSON without an error counts as received at 200, and for 500 and
  // 502 the status itself is the code.
  const Case cases[] = {
      {200, R"({"error":"The subject is missing"})", "application/json", false, TickoraInbox::kSubjectErrorCode},
      {200, R"({"error":"description and email are wrong"})", "application/json", false, TickoraInbox::kEmailErrorCode},
      {200, R"({"error":"description too short"})", "application/json", false, TickoraInbox::kDescriptionErrorCode},
      {422, R"({"error":"Email looks odd"})", "application/json", false, std::nullopt},
      {200, "Thanks, we got it", "text/plain", true, std::nullopt},
      {200, R"({"id":7})", "application/json", true, std::nullopt},
      {500, "<html><body>Internal Server Error</body></html>", "text/html", false, 500},
      {502, "", "text/html", false, 502},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    answer(c.status, c.body, c.type);
    // A fresh listener and inbox for each case keep counts and errors from one reply out of the
    // next.
    SubmissionEvents heard;
    TickoraInbox inbox(&heard);
    inbox.submitWithEmail("a@b.cd", "s", "d", std::nullopt);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return heard.ended(); }, 20));
    EXPECT_EQ(heard.received == 1, c.received);
    // Whether an error object exists is compared first; the codes are read only when both sides
    // have one.
    EXPECT_EQ(heard.error.has_value(), c.code.has_value());
    if (heard.error && c.code) {
      EXPECT_EQ(heard.error->code(), *c.code);
    }
    // The same reading without the network.
    const TickoraInbox::Outcome outcome = TickoraInbox::readReply(c.status, c.body);
    EXPECT_EQ(outcome.received, c.received);
  }
  // The error carries the desk's own words as its description, ready to be shown to the user.
  const auto subject = TickoraInbox::readReply(200, R"({"error":"The subject is missing"})");
  EXPECT_EQ(subject.error->domain(), "NSCocoaErrorDomain");
  EXPECT_EQ(subject.error->localizedDescription(), "The subject is missing");
}

TEST_F(HelpDesk, WithoutAHostNoInboxIsMadeAndAGoneInboxHearsNothing) {
  desk_.unnamed();
  try {
    // The constructor throws when no host is set, so FAIL is reached only if an inbox was made
    // after all.
    TickoraInbox inbox;
    FAIL() << "made an inbox without a host";
  } catch (const plat::Exception& e) {
    EXPECT_EQ(e.name(), TickoraInbox::kTKURLDoesNotExist);
    // This reason is also the title of the alert the feedback form shows for a missing host.
    EXPECT_EQ(e.reason(), "TKURL is not set in Info.plist file");
  }

  desk_.named();
  desk_.setDelay(0.3);
  SubmissionEvents heard;
  {
    // The inbox lives only in this block and is destroyed with its ticket under way. Waiting for
    // the hit makes sure the request has reached the server, while the delay of 0.3 holds the
    // answer back until the inbox is gone.
    TickoraInbox inbox(&heard);
    inbox.submitWithEmail("a@b.cd", "s", "d", std::nullopt);
    ASSERT_TRUE(
        testsupport::runMainLoopUntil([&] { return server_.hits(servicestest::HelpDesk::kTicketPath) == 1; }, 20));
  }
  // Give a late answer every chance to arrive: none does.
  SubmissionEvents other;
  // The second ticket is sent later and waits out the same delay, so by the time it has ended the
  // answer to the first would have come too. The first listener is still alive and must have heard
  // nothing of an end.
  TickoraInbox next(&other);
  next.submitWithEmail("a@b.cd", "s", "d", std::nullopt);
  ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return other.ended(); }, 20));
  EXPECT_FALSE(heard.ended());
}

}  // namespace
