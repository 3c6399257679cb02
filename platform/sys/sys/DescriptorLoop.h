#pragma once
// A loop that waits on file descriptors (epoll) and calls a handler for
// each one that has data to read, until stopped.
//
// One thread runs the loop. Handlers run on that thread and may add and
// remove descriptors, their own included. stop() is safe from any thread,
// also before run() begins (the run then ends at once): it wakes the loop
// through an eventfd.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace plat {

class DescriptorLoop {
 public:
  using Handler = std::function<void()>;
  using Token = uint64_t;

  DescriptorLoop();
  ~DescriptorLoop();
  DescriptorLoop(const DescriptorLoop&) = delete;
  DescriptorLoop& operator=(const DescriptorLoop&) = delete;

  // Calls `handler` whenever `fd` is readable (level-triggered). Before run()
  // or on the loop's thread. 0 when the descriptor cannot be watched.
  Token add(int fd, Handler handler);
  // Calls `handler` once, `seconds` from now (monotonic clock), unless
  // removed first. Before run() or on the loop's thread. 0 when no timer
  // can be made.
  Token after(double seconds, Handler handler);
  // Stops watching (or cancels a timer); a removed handler is not called
  // again, even for an event already collected. Before run() or on the
  // loop's thread.
  void remove(Token token);

  // Waits and dispatches until stop().
  void run();
  void stop();

 private:
  struct Watch {
    int fd;
    std::shared_ptr<Handler> handler;
    bool ownsFd = false;  // a timer's descriptor, closed with the watch
  };
  // Watches `fd` under `token`; false when it cannot be watched.
  bool watch(Token token, int fd, Handler handler, bool ownsFd);

  int epoll_;
  int wake_;
  Token next_ = 1;
  std::map<Token, Watch> watches_;
};

}  // namespace plat
