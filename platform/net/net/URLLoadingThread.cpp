/*
 * Drives libcurl transfers and posted blocks from one thread in a loop: run the blocks, let curl
 * work, finish what completed, expire what is overdue, then sleep in curl_multi_poll. Other
 * threads reach the loop through the posted list and the stopping flag, both guarded by the mutex,
 * followed by curl_multi_wakeup, which ends the sleep. On stopping, the loop first runs the blocks
 * already posted, then discards the loads left.
 */
#include "net/URLLoadingThread.h"

#include "net/CurlLoop.h"
#include "sys/Thread.h"

namespace plat {

namespace {

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

URLLoadingThread::URLLoadingThread(std::string name) : loop_(std::make_unique<Loop>()) {
  initCurlOnce();
  loop_->multi = curl_multi_init();
  thread_ = std::thread([loop = loop_.get(), name = std::move(name)] { loop->run(name); });
}

// Must run on another thread, as a thread cannot join itself. The multi handle is freed after the
// join because the loop uses it until it returns.
URLLoadingThread::~URLLoadingThread() {
  {
    std::lock_guard lock(loop_->mutex);
    loop_->stopping = true;
  }
  curl_multi_wakeup(loop_->multi);
  thread_.join();
  curl_multi_cleanup(loop_->multi);
}

void URLLoadingThread::post(std::function<void()> block) { loop_->post(std::move(block)); }

void URLLoadingThread::Loop::post(std::function<void()> block) {
  {
    std::lock_guard lock(mutex);
    posted.push_back(std::move(block));
  }
  curl_multi_wakeup(multi);
}

void URLLoadingThread::Loop::run(const std::string& name) {
  setCurrentThreadName(name);
  for (;;) {
    std::vector<std::function<void()>> blocks;
    {
      std::lock_guard lock(mutex);
      // Swapped out so the blocks run without the mutex: a block may post another, which runs on
      // the next turn.
      blocks.swap(posted);
      if (stopping && blocks.empty()) break;
    }
    for (auto& block : blocks) block();
    blocks.clear();

    performing = true;
    int running = 0;
    curl_multi_perform(multi, &running);
    performing = false;

    // Results are copied before finish runs, since a message does not outlive the removal of its
    // easy handle.
    std::vector<std::pair<CURL*, CURLcode>> done;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg == CURLMSG_DONE) done.emplace_back(message->easy_handle, message->data.result);
    }
    for (auto [easy, result] : done) {
      URLConnection::Transfer* transfer = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, reinterpret_cast<char**>(&transfer));
      if (transfer) finish(transfer, result);
    }
    // A load's deadline is the loop's to keep: curl's own total time-out
    // would count a paused load's pause.
    const long due = expireOverdue();

    {
      std::lock_guard lock(mutex);
      if (!posted.empty() || stopping) continue;
    }
    long timeout = -1;
    curl_multi_timeout(multi, &timeout);
    if (timeout < 0 || timeout > 1000) timeout = 1000;
    if (due >= 0 && due < timeout) timeout = due;
    if (timeout > 0) curl_multi_poll(multi, nullptr, 0, static_cast<int>(timeout), nullptr);
  }
  // Whatever still loads is dropped without a word: nobody waits for it now.
  for (URLConnection::Transfer* transfer : std::set(live)) {
    if (transfer->connection) transfer->connection->transfer_ = nullptr;
    transfer->connection = nullptr;
    discard(transfer);
  }
}

}  // namespace plat
