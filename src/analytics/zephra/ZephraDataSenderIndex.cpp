#include "analytics/zephra/ZephraDataSenderIndex.h"

#include "analytics/zephra/ZephraUtil.h"

std::string ZephraDataSenderIndex::filePath() { return ZephraUtil::filePathDirectory() + "/ZephraSenderIndex.info"; }

ZephraDataSenderIndex ZephraDataSenderIndex::instantiatedIndex() {
  if (auto stored = ZephraUtil::safeUnarchiveObjectWithFile(filePath())) return fromArchive(*stored);
  return {};
}

plat::Value ZephraDataSenderIndex::archive() const {
  plat::Value::Dictionary map;
  for (const auto& [key, blocks] : indexMap_) {
    plat::Value::Array array;
    for (const auto& block : blocks) array.push_back(block.archive());
    map.emplace(key, plat::Value(std::move(array)));
  }
  return plat::Value(plat::Value::Dictionary{{"index", plat::Value(std::move(map))},
                                             {"ZephraSentReportSuccessfulKey", plat::Value(sentReportSuccessfully_)}});
}

ZephraDataSenderIndex ZephraDataSenderIndex::fromArchive(const plat::Value& archive) {
  ZephraDataSenderIndex index;
  index.sentReportSuccessfully_ = archive["ZephraSentReportSuccessfulKey"].boolValue();
  for (const auto& [key, blocks] : archive["index"].dictionaryValue()) {
    std::vector<ZephraDataSenderBlockInfo> kept;
    for (const auto& block : blocks.arrayValue()) {
      if (auto info = ZephraDataSenderBlockInfo::fromArchive(block)) kept.push_back(std::move(*info));
    }
    index.indexMap_.emplace(key, std::move(kept));
  }
  return index;
}

void ZephraDataSenderIndex::saveState() const { ZephraUtil::archiveRootObjectToFile(archive(), filePath()); }

void ZephraDataSenderIndex::addBlockInfo(const ZephraDataSenderBlockInfo& block, const std::string& dataKey) {
  if (dataKey.empty()) return;
  indexMap_[dataKey].push_back(block);
  saveState();
}

void ZephraDataSenderIndex::removeBlockInfoWithIdentifier(const std::string& identifier, const std::string& dataKey) {
  if (identifier.empty() || dataKey.empty()) return;
  auto found = indexMap_.find(dataKey);
  if (found == indexMap_.end()) return;
  auto& blocks = found->second;
  for (auto it = blocks.begin(); it != blocks.end(); ++it) {
    if (it->identifier() != identifier) continue;
    it->deletePersistentData();
    blocks.erase(it);
    saveState();
    return;
  }
}

void ZephraDataSenderIndex::setupForCurrentDataKey(const std::string& dataKey) {
  if (dataKey.empty()) return;
  bool removed = false;
  for (auto it = indexMap_.begin(); it != indexMap_.end();) {
    if (it->first == dataKey) {
      ++it;
      continue;
    }
    for (const auto& block : it->second) block.deletePersistentData();
    it = indexMap_.erase(it);
    removed = true;
  }
  if (removed && !discardOutdatedBlocksForDataKey(dataKey)) saveState();
}

bool ZephraDataSenderIndex::discardOutdatedBlocksForDataKey(const std::string& dataKey) {
  if (dataKey.empty()) return false;
  auto found = indexMap_.find(dataKey);
  if (found == indexMap_.end() || found->second.size() <= kMaxBlocksPerKey) return false;
  auto& blocks = found->second;
  const size_t excess = blocks.size() - kMaxBlocksPerKey;
  for (size_t i = 0; i < excess; ++i) blocks[i].deletePersistentData();
  blocks.erase(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(excess));
  saveState();
  return true;
}

std::vector<ZephraDataSenderBlockInfo> ZephraDataSenderIndex::notSentBlocksForDataKey(const std::string& dataKey) const {
  auto found = indexMap_.find(dataKey);
  if (dataKey.empty() || found == indexMap_.end()) return {};
  return found->second;
}
