#pragma once
// Runs a check as another user of the machine: in a forked child that has
// become user and group nobody (65534) without supplementary groups, so
// tests can show what a stranger's process may and may not do to ours.
//
// Only root can become another user; elsewhere the check does not run and
// the test says why it skipped. The child shares the parent's memory as it
// was at the fork and ends without running exit-time code; a check should
// keep to plain system calls (other threads' locks may be held at the fork).

#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

namespace testsupport {

inline constexpr uid_t kAnotherUser = 65534;

// Why checks as another user cannot run here, or empty when they can.
std::string whyNoOtherUser();
// The check's outcome in the child; none when the child could not become
// the other user or ended otherwise.
std::optional<bool> asAnotherUser(const std::function<bool()>& check);

}  // namespace testsupport
