#pragma once
// The stored blocks by data key, oldest first, and whether a report was
// ever accepted, kept in "ZephraSenderIndex.info" in the client's directory.
//
// Threads: the client's serial queue only.

#include <map>
#include <string>
#include <vector>

#include "analytics/zephra/ZephraDataSenderBlockInfo.h"

class ZephraDataSenderIndex {
 public:
  static constexpr size_t kMaxBlocksPerKey = 50;

  // The index file's index, or a new empty one (a file that does not read
  // is deleted).
  static ZephraDataSenderIndex instantiatedIndex();
  static std::string filePath();
  // Archive: {"index": {key: [block, …]}, "ZephraSentReportSuccessfulKey": bool}.
  plat::Value archive() const;
  static ZephraDataSenderIndex fromArchive(const plat::Value& archive);

  void saveState() const;
  void addBlockInfo(const ZephraDataSenderBlockInfo& block, const std::string& dataKey);
  void removeBlockInfoWithIdentifier(const std::string& identifier, const std::string& dataKey);
  // Deletes the blocks of every other key, then trims this key's.
  void setupForCurrentDataKey(const std::string& dataKey);
  // Deletes the oldest blocks beyond 50; true when some went.
  bool discardOutdatedBlocksForDataKey(const std::string& dataKey);
  std::vector<ZephraDataSenderBlockInfo> notSentBlocksForDataKey(const std::string& dataKey) const;

  const std::map<std::string, std::vector<ZephraDataSenderBlockInfo>>& indexMap() const { return indexMap_; }
  bool sentReportSuccessfully() const { return sentReportSuccessfully_; }
  void setSentReportSuccessfully(bool sent) { sentReportSuccessfully_ = sent; }

 private:
  bool sentReportSuccessfully_ = false;
  std::map<std::string, std::vector<ZephraDataSenderBlockInfo>> indexMap_;
};
