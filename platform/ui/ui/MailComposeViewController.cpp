#include "ui/MailComposeViewController.h"

namespace plat {

void MailComposeViewController::finish(MailComposeResult result) {
  if (auto delegate = delegate_.lock()) delegate->mailComposeControllerDidFinish(*this, result);
}

}  // namespace plat
