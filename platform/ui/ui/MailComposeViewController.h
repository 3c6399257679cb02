#pragma once
// The mail form: a sheet holding recipients, a subject and a body. There is
// no mail account here: once on screen, the form hands the message to the
// desktop's mail program as a "mailto:" link (through the URL opener) and
// finishes as saved, since the message then waits there, unsent; as failed
// when nothing took the link. Whoever shows it may also finish it.

#include <memory>
#include <string>
#include <vector>

#include "ui/UIViewController.h"

namespace plat {

class MailComposeViewController;

enum class MailComposeResult { Cancelled, Saved, Sent, Failed };

class MailComposeDelegate {
 public:
  virtual ~MailComposeDelegate() = default;
  virtual void mailComposeControllerDidFinish(MailComposeViewController& controller, MailComposeResult result) = 0;
};

class MailComposeViewController : public UIViewController {
 public:
  // Whether mail can go out here: whether some program opens "mailto:".
  static bool canSendMail();
  // The message as a "mailto:" link: the recipients, then the subject and
  // the body, percent-encoded, line breaks as CR LF.
  std::string mailtoURL() const;

  const std::vector<std::string>& toRecipients() const { return to_; }
  void setToRecipients(std::vector<std::string> to) { to_ = std::move(to); }
  const std::string& subject() const { return subject_; }
  void setSubject(std::string subject) { subject_ = std::move(subject); }
  const std::string& messageBody() const { return body_; }
  bool isBodyHTML() const { return html_; }
  void setMessageBody(std::string body, bool isHTML) { body_ = std::move(body), html_ = isHTML; }

  // Not owned: a delegate gone before the form finishes hears nothing.
  void setMailComposeDelegate(std::weak_ptr<MailComposeDelegate> delegate) { delegate_ = std::move(delegate); }
  // The user is done with the form; it hands nothing over after this.
  void finish(MailComposeResult result);

  // The first appearance of a form not yet finished hands the link over;
  // the result follows on the main loop, so that the presentation is
  // complete when the delegate takes the form away.
  void viewDidAppear(bool animated) override;

 private:
  bool done_ = false;
  std::vector<std::string> to_;
  std::string subject_, body_;
  bool html_ = false;
  std::weak_ptr<MailComposeDelegate> delegate_;
};

}  // namespace plat
