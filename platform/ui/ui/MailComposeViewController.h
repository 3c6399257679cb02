#pragma once
// The mail form: a sheet holding recipients, a subject and a body. There is
// no mail account here, so the form only keeps what it was given until
// whoever shows it (a test, a window) finishes it with a result.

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
  const std::vector<std::string>& toRecipients() const { return to_; }
  void setToRecipients(std::vector<std::string> to) { to_ = std::move(to); }
  const std::string& subject() const { return subject_; }
  void setSubject(std::string subject) { subject_ = std::move(subject); }
  const std::string& messageBody() const { return body_; }
  bool isBodyHTML() const { return html_; }
  void setMessageBody(std::string body, bool isHTML) { body_ = std::move(body), html_ = isHTML; }

  // Not owned: a delegate gone before the form finishes hears nothing.
  void setMailComposeDelegate(std::weak_ptr<MailComposeDelegate> delegate) { delegate_ = std::move(delegate); }
  // The user is done with the form.
  void finish(MailComposeResult result);

 private:
  std::vector<std::string> to_;
  std::string subject_, body_;
  bool html_ = false;
  std::weak_ptr<MailComposeDelegate> delegate_;
};

}  // namespace plat
