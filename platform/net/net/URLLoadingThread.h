#pragma once
// A thread that loads URL connections: one libcurl multi handle driven by
// an event loop, which also runs blocks posted to it.
//
// Every connection callback of the connections started on it runs on this
// thread. post() is safe from any thread and wakes the loop. Destroying the
// thread cancels what still loads and joins it.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace plat {

class URLLoadingThread {
 public:
  explicit URLLoadingThread(std::string name);
  ~URLLoadingThread();
  URLLoadingThread(const URLLoadingThread&) = delete;
  URLLoadingThread& operator=(const URLLoadingThread&) = delete;

  void post(std::function<void()> block);
  bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  friend class URLConnection;
  struct Loop;
  std::unique_ptr<Loop> loop_;
  std::thread thread_;
};

}  // namespace plat
