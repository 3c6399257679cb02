/*
 * Runs a check in a forked child that has given up root for another user's ids, and brings its yes
 * or no back as the exit status.
 */
#include "testsupport/AnotherUser.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace testsupport {

std::string whyNoOtherUser() {
  if (::geteuid() != 0) return "only root can run a check as another user";
  return {};
}

std::optional<bool> asAnotherUser(const std::function<bool()>& check) {
  if (!whyNoOtherUser().empty()) return std::nullopt;
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    // Groups go before the user id, since a process that is no longer root may not change them.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kAnotherUser, kAnotherUser, kAnotherUser) != 0 ||
        ::setresuid(kAnotherUser, kAnotherUser, kAnotherUser) != 0)
      ::_exit(2);
    ::_exit(check() ? 0 : 1);
  }
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  // Status 2 is a failed change of ids: it and a death by signal give no answer, not false.
  if (waited != child || !WIFEXITED(status) || WEXITSTATUS(status) > 1) return std::nullopt;
  return WEXITSTATUS(status) == 0;
}

}  // namespace testsupport
