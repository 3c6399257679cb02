#include "foundation/StandardOutput.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <streambuf>

namespace plat {

namespace {

void brokenPipe(int) {}

// Gathers what is written and hands each run of ended lines to descriptor
// 2 in one write (a pipe takes up to PIPE_BUF bytes whole).
class LineBuffer final : public std::streambuf {
 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    xsputn(&ch, 1);
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard lock(mutex_);
    text_.append(s, std::size_t(n));
    const std::size_t end = text_.rfind('\n');
    if (end != std::string::npos) writeOut(end + 1);
    return n;
  }
  int sync() override {
    std::lock_guard lock(mutex_);
    writeOut(text_.size());
    return 0;
  }

 private:
  // With the lock held.
  void writeOut(std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::write(STDERR_FILENO, text_.data() + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // nowhere else to say it
      done += std::size_t(n);
    }
    text_.erase(0, size);
  }

  std::mutex mutex_;
  std::string text_;
};

}  // namespace

std::ostream& standardErrorLines() {
  static auto* const stream = new std::ostream(new LineBuffer);  // lives for the process
  return *stream;
}

void keepRunningOnClosedOutput() {
  struct sigaction action {};
  action.sa_handler = brokenPipe;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGPIPE, &action, nullptr);
}

std::string standardOutputFailure() {
  // std::cout hands its text to stdio as it is written, so stdio holds
  // whatever is still unwritten.
  std::cout.flush();
  errno = 0;
  if (std::fflush(stdout) != 0) return std::strerror(errno);
  if (!standardOutputFailed()) return {};
  // A failure met earlier: stdio dropped what it could not write, and the
  // reason with it. A pipe or socket without a reader still says so.
  pollfd output{STDOUT_FILENO, POLLOUT, 0};
  if (::poll(&output, 1, 0) == 1 && (output.revents & POLLERR) != 0) return std::strerror(EPIPE);
  return "a write failed";
}

bool standardOutputFailed() { return std::ferror(stdout) != 0 || !std::cout; }

int finishStandardOutput(const char* program, int status) {
  const std::string failure = standardOutputFailure();
  if (failure.empty() || status != 0) return status;
  std::fprintf(stderr, "%s: cannot write the output: %s\n", program, failure.c_str());
  return 1;
}

}  // namespace plat
