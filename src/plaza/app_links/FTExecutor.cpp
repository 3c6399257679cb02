/*
 * Supplies the ready-made executors and wraps queues as new ones, each being a closure that
 * decides where a block runs. The default executor counts its nested inline blocks in a
 * thread-local depth and moves to the global queue at the limit.
 */
#include "plaza/app_links/FTExecutor.h"

#include "foundation/DispatchQueue.h"
#include "foundation/OperationQueue.h"
#include "foundation/RunLoop.h"
#include "sys/Thread.h"

namespace {

thread_local int tTaskDepth = 0;

// Puts the depth back however the block leaves.
class DepthScope {
 public:
  // Saving the old depth makes nested scopes unwind in step, also when a block throws.
  DepthScope() : previous_(tTaskDepth) { tTaskDepth = previous_ + 1; }
  ~DepthScope() { tTaskDepth = previous_; }
  DepthScope(const DepthScope&) = delete;
  DepthScope& operator=(const DepthScope&) = delete;

 private:
  int previous_;
};

}  // namespace

int FTExecutor::currentTaskDepth() { return tTaskDepth; }

const std::shared_ptr<FTExecutor>& FTExecutor::defaultExecutor() {
  static const std::shared_ptr<FTExecutor> executor = executorWithBlock([](Block block) {
    // Depths 0 to 20 run inline, so 21 blocks can nest and the next one goes to the queue. There
    // it runs without a DepthScope, and blocks nested in it count from that thread's own depth.
    if (tTaskDepth >= kMaxTaskDepth) {
      plat::DispatchQueue::global().async(std::move(block));
      return;
    }
    DepthScope scope;
    block();
  });
  return executor;
}

const std::shared_ptr<FTExecutor>& FTExecutor::immediateExecutor() {
  static const std::shared_ptr<FTExecutor> executor = executorWithBlock([](Block block) { block(); });
  return executor;
}

const std::shared_ptr<FTExecutor>& FTExecutor::mainThreadExecutor() {
  static const std::shared_ptr<FTExecutor> executor = executorWithBlock([](Block block) {
    if (plat::isMainThread()) {
      block();
    } else {
      // The caller does not wait for a posted block, while on the main thread the block has
      // finished before execute() returns.
      plat::RunLoop::main().post(std::move(block));
    }
  });
  return executor;
}

std::shared_ptr<FTExecutor> FTExecutor::executorWithBlock(ExecuteBlock block) {
  return std::make_shared<FTExecutor>(std::move(block));
}

std::shared_ptr<FTExecutor> FTExecutor::executorWithDispatchQueue(plat::DispatchQueue& queue) {
  return executorWithBlock([&queue](Block block) { queue.async(std::move(block)); });
}

std::shared_ptr<FTExecutor> FTExecutor::executorWithOperationQueue(std::shared_ptr<plat::OperationQueue> queue) {
  return executorWithBlock([queue = std::move(queue)](Block block) { queue->addOperationWithBlock(std::move(block)); });
}
