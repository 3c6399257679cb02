#pragma once
// Executors decide where a task's continuation runs.
//
// The default executor runs a block inline while the calling thread's task
// depth is below 21 and hands it to the shared concurrent queue otherwise, so
// that continuations completing further tasks inline cannot nest without
// bound on one stack. The depth is per thread and restored after the block
// returns or throws.

#include <functional>
#include <memory>

namespace plat {
class DispatchQueue;
class OperationQueue;
}  // namespace plat

class FTExecutor {
 public:
  using Block = std::function<void()>;
  using ExecuteBlock = std::function<void(Block)>;

  // The deepest inline nesting the default executor allows on one thread.
  static constexpr int kMaxTaskDepth = 21;

  explicit FTExecutor(ExecuteBlock block) : block_(std::move(block)) {}

  static const std::shared_ptr<FTExecutor>& defaultExecutor();
  // Always inline on the calling thread.
  static const std::shared_ptr<FTExecutor>& immediateExecutor();
  // Inline on the main thread, else posted to the main run loop.
  static const std::shared_ptr<FTExecutor>& mainThreadExecutor();

  static std::shared_ptr<FTExecutor> executorWithBlock(ExecuteBlock block);
  // The queue is not owned: the caller keeps it alive as long as the executor.
  static std::shared_ptr<FTExecutor> executorWithDispatchQueue(plat::DispatchQueue& queue);
  // The queue is held.
  static std::shared_ptr<FTExecutor> executorWithOperationQueue(std::shared_ptr<plat::OperationQueue> queue);

  // The calling thread's current nesting of default-executor blocks.
  static int currentTaskDepth();

  void execute(Block block) const { block_(std::move(block)); }

 private:
  const ExecuteBlock block_;
};
