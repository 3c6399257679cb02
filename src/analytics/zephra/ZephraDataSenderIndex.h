#pragma once
// The stored blocks by data key, oldest first, and whether a report was
// ever accepted, kept in "ZephraSenderIndex.info" in the client's directory.
//
// The index is shared by the programs on a home: every change takes the
// index's lock (a lock file beside it, shared between programs, held for
// one read and one write), reads the file as it is now, applies only this
// run's change and writes it whole; a new block file is written and listed
// in one hold, so no block file is ever left out of the index. While
// another program keeps the lock past a short wait, a listing, an
// unlisting or the sent flag is kept in memory and in a file of this
// process's own beside the index (plat::PendingChanges), laid over every
// read, and written with the next change that has the lock (this run's
// end, or the next run's); the file of a block is made, or deleted, at
// once all the same.
//
// Threads: the client's serial queue only.

#include <functional>
#include <map>
#include <optional>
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
  // The hidden lock file beside the index: its store lock (`task` empty),
  // or the lock of one of its tasks (".send").
  static std::string lockPath(const std::string& task);
  // Archive: {"index": {key: [block, …]}, "ZephraSentReportSuccessfulKey": bool}.
  plat::Value archive() const;
  static ZephraDataSenderIndex fromArchive(const plat::Value& archive);

  void saveState() const;
  // Re-reads the file (a change of another program shows).
  void reload();
  // The file as it is now goes to `change`, under the lock, and is written
  // back; this index is then the result. False (this index as it was) when
  // another program kept the lock past a short wait.
  bool change(const std::function<void(ZephraDataSenderIndex&)>& change);
  void addBlockInfo(const ZephraDataSenderBlockInfo& block, const std::string& dataKey);
  // Writes a new block file with `make` and lists it, in one hold of the
  // lock; the block, or none when it could not be made.
  std::optional<ZephraDataSenderBlockInfo> addNewBlock(
      const std::function<std::optional<ZephraDataSenderBlockInfo>()>& make, const std::string& dataKey);
  void removeBlockInfoWithIdentifier(const std::string& identifier, const std::string& dataKey);
  // Deletes the blocks of every other key, lists again block files that no
  // key lists (an earlier version could leave them), then trims this key's.
  void setupForCurrentDataKey(const std::string& dataKey);
  // Deletes the oldest blocks beyond 50; true when some went.
  bool discardOutdatedBlocksForDataKey(const std::string& dataKey);
  std::vector<ZephraDataSenderBlockInfo> notSentBlocksForDataKey(const std::string& dataKey) const;

  const std::map<std::string, std::vector<ZephraDataSenderBlockInfo>>& indexMap() const { return indexMap_; }
  bool sentReportSuccessfully() const { return sentReportSuccessfully_; }
  void setSentReportSuccessfully(bool sent);

 private:
  // The changes themselves, on an index read under the lock. A block listed
  // already is not listed again; unlisting deletes the block's file.
  void listBlock(const ZephraDataSenderBlockInfo& block, const std::string& dataKey);
  void unlistBlock(const std::string& identifier, const std::string& dataKey);
  // Kept changes (see above) applied to this index, and one more kept; a
  // file that `mayBeMerged` lists no block whose file went.
  void applyKept(const plat::Value& changes, bool mayBeMerged = false);
  bool keep(plat::Value change);
  bool trim(const std::string& dataKey);

  bool sentReportSuccessfully_ = false;
  std::map<std::string, std::vector<ZephraDataSenderBlockInfo>> indexMap_;
};
