#pragma once
// Runs a block after a delay on the calling thread's run loop, for any
// object, and cancels it again. The returned token identifies exactly that
// one scheduled run, so cancelling it leaves the object's other pending
// blocks alone. A delay of 0 runs at the loop's next turn, never at once.

#include <functional>
#include <memory>

class KOVDelayedBlock {
 public:
  using Block = std::function<void()>;
  using Token = std::shared_ptr<const Block>;

  static Token performBlock(const void* target, Block block, double delay);
  // Does nothing when the block already ran or the token is empty. Call it
  // on the thread that scheduled the block.
  static void cancelDelayedBlock(const void* target, const Token& token);
};
