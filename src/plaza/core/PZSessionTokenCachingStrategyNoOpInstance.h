#pragma once
// The null token cache: keeps nothing; its token information is an empty
// dictionary, never valid.

#include "plaza/core/PZSessionTokenCachingStrategy.h"

class PZSessionTokenCachingStrategyNoOpInstance final : public PZSessionTokenCachingStrategy {
 public:
  void cacheTokenInformation(const plat::Value&) override {}
  plat::Value fetchTokenInformation() override { return plat::Value(plat::Value::Dictionary{}); }
  void clearToken() override {}
};
