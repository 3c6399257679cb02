#pragma once
// A second process for a test of what two processes do to one store: the
// test process forked, waiting for the test's word before it runs its
// body, able to send one-byte words back, ending with the body's status
// (and no exit-time code). Every wait has a bound and fails the test with
// what it waited for.

#include <sys/types.h>

#include <functional>
#include <optional>

namespace testsupport {

class ForkedChild {
 public:
  // The body runs in the child once go() is called; it may call say().
  explicit ForkedChild(std::function<int(ForkedChild&)> body);
  ~ForkedChild();  // kills a child still running
  ForkedChild(const ForkedChild&) = delete;
  ForkedChild& operator=(const ForkedChild&) = delete;

  // Starts the body; later calls are words the body may await.
  void go();
  // In the child: sends one byte to the test; waits for the test's next
  // go() (false when none came within the bound).
  void say(char word);
  bool awaitGo(double boundSeconds = 10);
  // The next byte the child said; nothing, with a failure naming `what`,
  // when none came within the bound.
  std::optional<char> awaitWord(const char* what, double boundSeconds = 10);
  // The child's exit status; nothing, with a failure, when it did not end
  // within the bound (it is killed then) or ended by a signal.
  std::optional<int> awaitExit(double boundSeconds = 10);

 private:
  pid_t pid_ = -1;
  int go_[2] = {-1, -1};
  int words_[2] = {-1, -1};
};

}  // namespace testsupport
