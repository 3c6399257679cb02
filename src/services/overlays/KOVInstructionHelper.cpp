/*
 * Keeps one process-wide map from string keys to shared views, which lookups hand out as further
 * owners.
 */
#include "services/overlays/KOVInstructionHelper.h"

#include <utility>

#include "ui/UIView.h"

KOVInstructionHelper& KOVInstructionHelper::sharedHelper() {
  static auto* helper = new KOVInstructionHelper;  // lives for the process
  return *helper;
}

void KOVInstructionHelper::registerView(std::shared_ptr<plat::UIView> view, std::string key) {
  if (!view) return;
  data_[std::move(key)] = std::move(view);
}

void KOVInstructionHelper::unregisterAllViews() { data_.clear(); }

std::shared_ptr<plat::UIView> KOVInstructionHelper::viewForKey(std::string_view key) const {
  // The map's transparent comparison lets the lookup use the string view without building a
  // string.
  auto it = data_.find(key);
  return it == data_.end() ? nullptr : it->second;
}
