/*
 * Watches are kept under tokens that epoll hands back with each event, so dispatch finds a handler
 * by token and not by descriptor. add() and after() both register through watch(), which records a
 * watch only once epoll has taken the descriptor, and run() calls the handlers it then looks up.
 * Token 0 is the wake eventfd inside epoll and failure towards callers, which is why next_ starts
 * at 1. The map has no lock; stop() touches only the eventfd.
 */
#include "sys/DescriptorLoop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace plat {

namespace {

// The eventfd's token; no watch gets it.
constexpr DescriptorLoop::Token kWakeToken = 0;

}  // namespace

DescriptorLoop::DescriptorLoop() : epoll_(epoll_create1(EPOLL_CLOEXEC)), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (epoll_ < 0 || wake_ < 0) {
    std::fprintf(stderr, "descriptor loop: cannot create: %s\n", std::strerror(errno));
    return;
  }
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kWakeToken;
  epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);
}

DescriptorLoop::~DescriptorLoop() {
  // Descriptors passed to add() stay open, as they remain the caller's; only timers are closed
  // here.
  for (const auto& [token, watch] : watches_)
    if (watch.ownsFd) ::close(watch.fd);
  if (wake_ >= 0) ::close(wake_);
  if (epoll_ >= 0) ::close(epoll_);
}

DescriptorLoop::Token DescriptorLoop::add(int fd, Handler handler) {
  // A token is not used twice, so one kept after its watch is gone cannot reach a newer watch,
  // even when the kernel gives out the same descriptor number again.
  const Token token = next_++;
  return watch(token, fd, std::move(handler), false) ? token : 0;
}

bool DescriptorLoop::watch(Token token, int fd, Handler handler, bool ownsFd) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = token;
  if (epoll_ < 0 || epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) return false;
  watches_.emplace(token, Watch{fd, std::make_shared<Handler>(std::move(handler)), ownsFd});
  return true;
}

DescriptorLoop::Token DescriptorLoop::after(double seconds, Handler handler) {
  const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (timer < 0) return 0;
  itimerspec when{};
  // 2.5 becomes 2 s and 500000000 ns. A delay of zero or less leaves both fields at zero and gets
  // the 1 ns set below, so it fires almost at once.
  if (seconds > 0) {
    when.it_value.tv_sec = time_t(seconds);
    when.it_value.tv_nsec = long((seconds - double(when.it_value.tv_sec)) * 1e9);
  }
  if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;  // zero disarms
  const Token token = next_++;
  const bool watched = timerfd_settime(timer, 0, &when, nullptr) == 0 &&
                       watch(token, timer, [this, token, handler = std::move(handler)] {
                         // Once only; the loop holds this handler while it runs.
                         remove(token);
                         handler();
                       }, true);
  if (!watched) {
    ::close(timer);
    return 0;
  }
  return token;
}

void DescriptorLoop::remove(Token token) {
  const auto found = watches_.find(token);
  if (found == watches_.end()) return;
  epoll_ctl(epoll_, EPOLL_CTL_DEL, found->second.fd, nullptr);
  if (found->second.ownsFd) ::close(found->second.fd);
  watches_.erase(found);
}

void DescriptorLoop::run() {
  if (epoll_ < 0 || wake_ < 0) return;
  epoll_event events[16];
  for (;;) {
    const int count = epoll_wait(epoll_, events, 16, -1);
    if (count < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "descriptor loop: wait failed: %s\n", std::strerror(errno));
      return;
    }
    for (int i = 0; i < count; ++i) {
      const Token token = events[i].data.u64;
      if (token == kWakeToken) {
        uint64_t value;
        // Reading sets the eventfd's counter back to zero, so several stops before this point end
        // one run and a later run() waits again. Events left in the batch are reported anew then,
        // while their descriptors stay readable.
        [[maybe_unused]] const ssize_t read = ::read(wake_, &value, sizeof value);
        return;
      }
      const auto found = watches_.find(token);
      if (found == watches_.end()) continue;  // removed by an earlier handler of this batch
      // Held here so that a handler can remove its own watch while it runs.
      const auto handler = found->second.handler;
      (*handler)();
    }
  }
}

void DescriptorLoop::stop() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
}

}  // namespace plat
