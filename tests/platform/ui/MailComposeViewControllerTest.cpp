/*
 * Drives a mail form against a scripted URL opener and checks the link it builds, whether mail can
 * go out, and what its delegate hears. A test presents the form on the window's root controller,
 * runs the clock, then reads the links in `opened` and the delegate's results in the recorder. The
 * opener's callbacks read `mailProgram` at the moment of the call, so a test changes the answer by
 * setting the flag. Closing a finished form is the recorder's job.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/URLOpener.h"
#include "support/UITestSupport.h"
#include "ui/MailComposeViewController.h"

namespace plat {
namespace {

// The URL opener is scripted: "mailto:" is taken while `mailProgram` is
// set, and every link handed over is recorded.
struct MailFormTest : uitest::UITest {
  void SetUp() override {
    UITest::SetUp();
    URLOpener::shared().setBackend(
        {[this](const std::string& url) { return mailProgram && url.rfind("mailto:", 0) == 0; },
         [this](const std::string& url) {
           opened.push_back(url);
           return mailProgram;
         }});
    window->setRootViewController(root);
  }
  void TearDown() override {
    // The callbacks hold this fixture's pointer and the opener is shared, so they are taken out
    // before the fixture goes.
    URLOpener::shared().setBackend({});
    UITest::TearDown();
  }

  struct Recorder : MailComposeDelegate {
    void mailComposeControllerDidFinish(MailComposeViewController& form, MailComposeResult result) override {
      results.push_back(result);
      form.dismissViewController(true);
    }
    std::vector<MailComposeResult> results;
  };

  bool mailProgram = true;
  std::vector<std::string> opened;
  std::shared_ptr<UIViewController> root = std::make_shared<UIViewController>();
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(MailFormTest, TheLinkCarriesRecipientsSubjectAndBodyEncoded) {
  struct Case {
    std::vector<std::string> to;
    std::string subject, body, url;
  };
  // Line breaks of all three kinds become %0D%0A, and \r\n gives one pair, not two. Recipients are
  // joined by a plain comma and keep their @, while a space becomes %20. Subject and body keep
  // their keys even when empty.
  const Case cases[] = {
      {{}, "", "", "mailto:?subject=&body="},
      {{"help@quorvel.example"},
       "Zelvo rocks!",
       "Try it",
       "mailto:help@quorvel.example?subject=Zelvo%20rocks%21&body=Try%20it"},
      {{"a@x.example", "b c@y.example"},
       "a&b=c?",
       "one\ntwo\r\nthree\rfour",
       "mailto:a@x.example,b%20c@y.example?subject=a%26b%3Dc%3F&body=one%0D%0Atwo%0D%0Athree%0D%0Afour"},
      {{}, "caf\u00e9 #1", "100% \u266F", "mailto:?subject=caf%C3%A9%20%231&body=100%25%20%E2%99%AF"},
  };
  for (const Case& c : cases) {
    MailComposeViewController form;
    form.setToRecipients(c.to);
    form.setSubject(c.subject);
    form.setMessageBody(c.body, false);
    EXPECT_EQ(form.mailtoURL(), c.url);
  }
}

TEST_F(MailFormTest, MailCanGoOutOnlyWhereAProgramTakesMailtoLinks) {
  EXPECT_TRUE(MailComposeViewController::canSendMail());
  mailProgram = false;
  EXPECT_FALSE(MailComposeViewController::canSendMail());
}

TEST_F(MailFormTest, AShownFormHandsItsLinkOverOnceAndFinishesSavedOrFailed) {
  for (const bool taken : {true, false}) {
    SCOPED_TRACE(taken ? "taken" : "refused");
    mailProgram = taken;
    opened.clear();
    recorder->results.clear();
    auto form = std::make_shared<MailComposeViewController>();
    form->setToRecipients({"help@quorvel.example"});
    form->setSubject("Hi");
    form->setMessageBody("Body", false);
    form->setMailComposeDelegate(recorder);
    root->presentViewController(form, true);
    EXPECT_TRUE(opened.empty());  // not before it is on screen
    run(0.35);
    // The opener records a link before it answers, so a refused one is listed too; the answer
    // alone decides between Saved and Failed below.
    EXPECT_EQ(opened, std::vector<std::string>{"mailto:help@quorvel.example?subject=Hi&body=Body"});
    EXPECT_EQ(recorder->results,
              std::vector<MailComposeResult>{taken ? MailComposeResult::Saved : MailComposeResult::Failed});
    run(0.5);
    EXPECT_EQ(root->presentedViewController(), nullptr);

    // Shown again, it has nothing more to hand over.
    root->presentViewController(form, false);
    run(0.5);
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(recorder->results.size(), 1u);
    // No second result came, so the recorder did not close the form; the test does, which leaves
    // the root free for the next pass.
    root->dismissViewController(false);
  }

  // Finished while still sliding in: nothing goes out.
  mailProgram = true;
  opened.clear();
  recorder->results.clear();
  auto form = std::make_shared<MailComposeViewController>();
  form->setMailComposeDelegate(recorder);
  root->presentViewController(form, true);
  // No time has run since the form was presented, so its link has not been handed over yet.
  form->finish(MailComposeResult::Cancelled);
  run(1);
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(recorder->results, std::vector<MailComposeResult>{MailComposeResult::Cancelled});
  EXPECT_EQ(root->presentedViewController(), nullptr);
}

}  // namespace
}  // namespace plat
