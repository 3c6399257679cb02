/*
 * Plays the mailing-list API on loopback and redirects the client's API and login hosts to the
 * server's port. Each API call is recorded, waits while holding_ is set, then is counted and
 * answered with the current reply. The test's calls and the handler share this state under mutex_.
 */
#include "support/MailingListService.h"

#include "services/social/MaildrumKit.h"

namespace servicestest {

MailingListService::MailingListService() {
  const std::string port = std::to_string(server_.port());
  MaildrumKit::setApiHost(std::string(kApiHost).append(":").append(port));
  MaildrumKit::setLoginHost(std::string(kLoginHost).append(":").append(port));
  server_.handle(kApiPath, [this](const testsupport::RecordedRequest& request) {
    std::unique_lock lock(mutex_);
    calls_.push_back(request);
    // Waiting gives up the mutex, so calls(), answer() and release() still work during a hold. The
    // reply is read after the wait, so a held call gets the latest one set.
    released_.wait(lock, [this] { return !holding_; });
    ++answered_;
    return reply_;
  });
}

MailingListService::~MailingListService() {
  // Handlers still held must be let go before server_ is destroyed, since nothing else would wake
  // them.
  release();
  MaildrumKit::setApiHost(MaildrumKit::kDefaultApiHost);
  MaildrumKit::setLoginHost(MaildrumKit::kDefaultLoginHost);
  MaildrumKit::setTimeout(10);
}

void MailingListService::answer(int status, std::string body) {
  std::lock_guard lock(mutex_);
  reply_ = testsupport::Reply(status, std::move(body), "application/json");
}

void MailingListService::hold() {
  std::lock_guard lock(mutex_);
  holding_ = true;
}

void MailingListService::release() {
  {
    std::lock_guard lock(mutex_);
    holding_ = false;
  }
  released_.notify_all();
}

std::vector<testsupport::RecordedRequest> MailingListService::calls() {
  std::lock_guard lock(mutex_);
  return calls_;
}

int MailingListService::answered() {
  std::lock_guard lock(mutex_);
  return answered_;
}

std::string MailingListService::unescaped(const std::string& body) {
  std::string out;
  for (size_t i = 0; i < body.size(); ++i) {
    // "a%40b" becomes "a@b": the two digits are read as hex 40 and skipped. A '%' with fewer than
    // two characters after it is copied as it stands, and '+' is left alone.
    if (body[i] == '%' && i + 2 < body.size()) {
      out += char(std::stoi(body.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += body[i];
    }
  }
  return out;
}

}  // namespace servicestest
