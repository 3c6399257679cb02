/*
 * Forks a child that runs a given body in step with its parent over two pipes: go_ carries the
 * byte that releases the child, words_ brings its one-character words back. The child waits for
 * that byte before its body starts, and the body's result becomes its exit status. The destructor
 * kills and reaps a child whose end was not collected.
 */
#include "testsupport/ForkedChild.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace testsupport {

ForkedChild::ForkedChild(std::function<int(ForkedChild&)> body) {
  if (::pipe(go_) != 0 || ::pipe(words_) != 0) {
    ADD_FAILURE() << "no pipes for the child";
    return;
  }
  pid_ = ::fork();
  if (pid_ < 0) {
    ADD_FAILURE() << "cannot fork";
    return;
  }
  if (pid_ == 0) {
    // Status 126 tells that no go came within 20 s. _exit keeps the child from running the
    // parent's exit handlers and from flushing its copied buffers a second time.
    if (!awaitGo(20)) ::_exit(126);
    ::_exit(body(*this));
  }
}

ForkedChild::~ForkedChild() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  for (int fd : {go_[0], go_[1], words_[0], words_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

void ForkedChild::go() {
  if (::write(go_[1], "g", 1) != 1) ADD_FAILURE() << "cannot tell the child to go";
}

bool ForkedChild::awaitGo(double boundSeconds) {
  pollfd ready{go_[0], POLLIN, 0};
  char byte = 0;
  return ::poll(&ready, 1, int(boundSeconds * 1000)) == 1 && ::read(go_[0], &byte, 1) == 1;
}

void ForkedChild::say(char word) {
  if (::write(words_[1], &word, 1) != 1) ::_exit(125);
}

std::optional<char> ForkedChild::awaitWord(const char* what, double boundSeconds) {
  pollfd ready{words_[0], POLLIN, 0};
  char byte = 0;
  if (::poll(&ready, 1, int(boundSeconds * 1000)) != 1 || ::read(words_[0], &byte, 1) != 1) {
    ADD_FAILURE() << "the child said nothing within " << boundSeconds << " s: " << what;
    return std::nullopt;
  }
  return byte;
}

std::optional<int> ForkedChild::awaitExit(double boundSeconds) {
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(boundSeconds);
  int status = 0;
  pid_t ended = 0;
  while ((ended = ::waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (ended != pid_) {
    ADD_FAILURE() << "the child did not end within " << boundSeconds << " s";
    return std::nullopt;  // the destructor kills it
  }
  // Once reaped, the number may pass to another process, which the destructor must not kill. A
  // second awaitExit returns nothing.
  pid_ = -1;
  if (!WIFEXITED(status)) {
    ADD_FAILURE() << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return std::nullopt;
  }
  return WEXITSTATUS(status);
}

}  // namespace testsupport
