/*
 * Turns the recipients, subject and body into one percent-encoded link and hands it to the URL
 * opener when the form first appears while presented. The hand-over and finish both set done_, so
 * a form finished beforehand opens nothing and a later appearance doesn't open the link again. The
 * opener's answer is taken at once but reaches the delegate through finish in a task posted to the
 * main loop.
 */
#include "ui/MailComposeViewController.h"

#include "foundation/RunLoop.h"
#include "foundation/URLOpener.h"

namespace plat {

namespace {

constexpr const char* kMailto = "mailto:";

// Percent-encodes all but letters, digits, "-._~" and the bytes in `keep`.
std::string encoded(const std::string& text, std::string_view keep = {}) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    // Unsigned, so that a byte above 127 gives table indexes of 0 to 15 and not negative ones: the
    // bytes C3 A9 come out as "%C3%A9".
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || keep.find(ch) != std::string_view::npos;
    if (plain) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Line breaks of any kind as CR LF, as a mail body wants them.
std::string crlf(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      // A CR LF pair is one break: skipping its LF keeps "a\r\nb" from getting two.
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out.append("\r\n");
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

bool MailComposeViewController::canSendMail() { return URLOpener::shared().canOpenURL(kMailto); }

std::string MailComposeViewController::mailtoURL() const {
  std::string url = kMailto;
  for (size_t i = 0; i < to_.size(); ++i) {
    if (i > 0) url.push_back(',');
    // "@" stays as it is, while a comma within a recipient becomes "%2C" and can't pass for the
    // separator.
    url.append(encoded(to_[i], "@"));
  }
  url.append("?subject=").append(encoded(crlf(subject_)));
  url.append("&body=").append(encoded(crlf(body_)));
  return url;
}

void MailComposeViewController::finish(MailComposeResult result) {
  done_ = true;
  if (auto delegate = delegate_.lock()) delegate->mailComposeControllerDidFinish(*this, result);
}

void MailComposeViewController::viewDidAppear(bool animated) {
  UIViewController::viewDidAppear(animated);
  // Taken away before it was in place: nothing to hand over.
  if (done_ || presentingViewController() == nullptr) return;
  done_ = true;
  const bool taken = URLOpener::shared().openURL(mailtoURL());
  // Held weakly, so a form released before the task runs reports nothing.
  std::weak_ptr<UIViewController> self = weak_from_this();
  RunLoop::main().post([self, taken] {
    if (auto form = std::static_pointer_cast<MailComposeViewController>(self.lock())) {
      form->finish(taken ? MailComposeResult::Saved : MailComposeResult::Failed);
    }
  });
}

}  // namespace plat
