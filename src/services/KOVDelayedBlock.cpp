#include "services/KOVDelayedBlock.h"

#include "foundation/RunLoop.h"

namespace {
constexpr const char* kFireAction = "fireBlockAfterDelay:";
}

KOVDelayedBlock::Token KOVDelayedBlock::performBlock(const void* target, Block block, double delay) {
  auto token = std::make_shared<const Block>(std::move(block));
  // The timer holds its own reference, so the block outlives a dropped token.
  plat::RunLoop::current().performAfterDelay(
      delay, target, [token] { (*token)(); }, kFireAction, token.get());
  return token;
}

void KOVDelayedBlock::cancelDelayedBlock(const void* target, const Token& token) {
  if (!token) return;
  plat::RunLoop::current().cancelPreviousPerformRequests(target, kFireAction, token.get());
}
