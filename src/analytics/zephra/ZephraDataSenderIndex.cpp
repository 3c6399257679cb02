#include "analytics/zephra/ZephraDataSenderIndex.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <utility>

#include "analytics/zephra/ZephraUtil.h"
#include "foundation/PendingChanges.h"
#include "sys/FileLock.h"

namespace {

// How long a change waits for another program's hold of the index's lock:
// 1 s, or what ZELVO_INDEX_LOCK_WAIT says in milliseconds (tests make it
// long, to hold a wait under way across the run's end).
std::chrono::milliseconds lockWait() {
  static const std::chrono::milliseconds wait = [] {
    const char* set = std::getenv("ZELVO_INDEX_LOCK_WAIT");
    const long long milliseconds = set != nullptr && *set != '\0' ? std::strtoll(set, nullptr, 10) : 0;
    return milliseconds > 0 ? std::chrono::milliseconds(std::min<long long>(milliseconds, 600000))
                            : std::chrono::milliseconds(1000);
  }();
  return wait;
}

// Changes of the index another program's lock kept back, in the order they
// were made: {"list": key, "block": block} lists a block, {"remove": key,
// "identifier": id} unlists one, {"sent": bool} sets the flag. Each may be
// applied again without harm. Kept in a file of this process's own beside
// the index until the next change that has the lock (this run's end, or
// the next run's) applies them; every read lays them over the file
// meanwhile, with those of runs that ended before they could write theirs.
std::mutex gKeptMutex;
plat::Value::Array gKept;       // guarded by gKeptMutex
bool gKeptWriterAdded = false;  // guarded by gKeptMutex

plat::PendingChanges& keptFile() { return plat::PendingChanges::of(ZephraDataSenderIndex::filePath(), "Zephra"); }

}  // namespace

std::string ZephraDataSenderIndex::filePath() { return ZephraUtil::filePathDirectory() + "/ZephraSenderIndex.info"; }

std::string ZephraDataSenderIndex::lockPath(const std::string& task) {
  return ZephraUtil::filePathDirectory() + "/.ZephraSenderIndex.info" + task + ".lock";
}

ZephraDataSenderIndex ZephraDataSenderIndex::instantiatedIndex() {
  ZephraDataSenderIndex index;
  if (auto stored = ZephraUtil::safeUnarchiveObjectWithFile(filePath())) index = fromArchive(*stored);
  for (const plat::PendingChanges::Left& file : keptFile().left()) index.applyKept(file.changes, file.mayBeMerged);
  std::lock_guard guard(gKeptMutex);
  index.applyKept(plat::Value(gKept));
  return index;
}

void ZephraDataSenderIndex::applyKept(const plat::Value& changes, bool mayBeMerged) {
  for (const plat::Value& change : changes.arrayValue()) {
    if (const plat::Value* key = change.find("list"); key != nullptr) {
      auto block = ZephraDataSenderBlockInfo::fromArchive(change["block"]);
      // Written already by a run that ended before its file went: a block
      // sent since (its file gone) is not listed again.
      std::error_code ignored;
      if (block && mayBeMerged && !std::filesystem::exists(block->path(), ignored)) continue;
      if (block) listBlock(*block, key->stringValue());
    } else if (const plat::Value* from = change.find("remove"); from != nullptr) {
      unlistBlock(change["identifier"].stringValue(), from->stringValue());
    } else if (const plat::Value* sent = change.find("sent"); sent != nullptr) {
      sentReportSuccessfully_ = sent->boolValue();
    }
  }
}

bool ZephraDataSenderIndex::keep(plat::Value change) {
  std::lock_guard guard(gKeptMutex);
  gKept.push_back(std::move(change));
  if (!keptFile().keep(plat::Value(gKept), "a change of the report index")) {
    gKept.pop_back();
    return false;
  }
  if (!gKeptWriterAdded) {
    // The end of the run tries once more, within its bound for all stores.
    plat::addPendingWriter([](std::chrono::milliseconds) {
      {
        std::lock_guard again(gKeptMutex);
        if (gKept.empty()) return true;
      }
      ZephraDataSenderIndex index;
      return index.change([](ZephraDataSenderIndex&) {});
    });
    gKeptWriterAdded = true;
  }
  return true;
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

void ZephraDataSenderIndex::reload() { *this = instantiatedIndex(); }

bool ZephraDataSenderIndex::change(const std::function<void(ZephraDataSenderIndex&)>& change) {
  std::string reason;
  bool heldElsewhere = false;
  plat::PendingChanges& kept = keptFile();
  const std::optional<plat::FileLock> lock =
      ZephraUtil::storeLock(lockPath(""), kept.waitFor(lockWait()), &reason, &heldElsewhere);
  kept.setHeldElsewhere(heldElsewhere);
  if (heldElsewhere) {
    ZephraUtil::log(2, "Zephra: the report index is left as it is: " + reason);
    return false;
  }
  // The read lays over the file what was kept of this run's changes and of
  // runs that ended (their files taken under names of this run's first):
  // written now, their files go after, in the same hold.
  const std::vector<plat::PendingChanges::Left> left = kept.claim();
  ZephraDataSenderIndex now = instantiatedIndex();
  if (lock) lock->changePoint();
  change(now);
  now.saveState();
  if (!lock) plat::sayWrittenWithoutLock("Zephra: " + reason);
  plat::PendingChanges::remove(left);
  {
    std::lock_guard guard(gKeptMutex);
    if (!gKept.empty()) {
      gKept.clear();
      kept.discard();
    }
  }
  *this = std::move(now);
  return true;
}

void ZephraDataSenderIndex::listBlock(const ZephraDataSenderBlockInfo& block, const std::string& dataKey) {
  std::vector<ZephraDataSenderBlockInfo>& blocks = indexMap_[dataKey];
  // A kept listing applied again, or a block another start found unlisted.
  for (const ZephraDataSenderBlockInfo& listed : blocks) {
    if (listed.identifier() == block.identifier()) return;
  }
  blocks.push_back(block);
}

void ZephraDataSenderIndex::unlistBlock(const std::string& identifier, const std::string& dataKey) {
  auto found = indexMap_.find(dataKey);
  if (found == indexMap_.end()) return;
  auto& blocks = found->second;
  for (auto it = blocks.begin(); it != blocks.end(); ++it) {
    if (it->identifier() != identifier) continue;
    it->deletePersistentData();
    blocks.erase(it);
    return;
  }
}

void ZephraDataSenderIndex::addBlockInfo(const ZephraDataSenderBlockInfo& block, const std::string& dataKey) {
  if (dataKey.empty()) return;
  change([&](ZephraDataSenderIndex& index) { index.listBlock(block, dataKey); });
}

std::optional<ZephraDataSenderBlockInfo> ZephraDataSenderIndex::addNewBlock(
    const std::function<std::optional<ZephraDataSenderBlockInfo>()>& make, const std::string& dataKey) {
  if (dataKey.empty()) return std::nullopt;
  std::optional<ZephraDataSenderBlockInfo> made;
  const bool changed = change([&](ZephraDataSenderIndex& index) {
    made = make();
    if (made) index.listBlock(*made, dataKey);
  });
  if (changed) return made;
  // Another program keeps the lock: the block is made all the same and its
  // listing kept.
  made = make();
  if (!made) return std::nullopt;
  if (!keep(plat::Value::Dictionary{{"list", plat::Value(dataKey)}, {"block", made->archive()}})) {
    made->deletePersistentData();
    return std::nullopt;
  }
  listBlock(*made, dataKey);
  return made;
}

void ZephraDataSenderIndex::setSentReportSuccessfully(bool sent) {
  if (sentReportSuccessfully_ == sent) return;
  if (change([sent](ZephraDataSenderIndex& index) { index.sentReportSuccessfully_ = sent; })) return;
  if (keep(plat::Value::Dictionary{{"sent", plat::Value(sent)}})) sentReportSuccessfully_ = sent;
}

void ZephraDataSenderIndex::removeBlockInfoWithIdentifier(const std::string& identifier, const std::string& dataKey) {
  if (identifier.empty() || dataKey.empty()) return;
  if (change([&](ZephraDataSenderIndex& index) { index.unlistBlock(identifier, dataKey); })) return;
  // Another program keeps the lock: the block's file goes now, so that it
  // is never sent again, and its unlisting is kept.
  unlistBlock(identifier, dataKey);
  keep(plat::Value::Dictionary{{"remove", plat::Value(dataKey)}, {"identifier", plat::Value(identifier)}});
}

namespace {

// A block file's name: a UUID, 8-4-4-4-12 hexadecimal digits.
bool isBlockName(const std::string& name) {
  if (name.size() != 36) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? name[i] != '-' : !std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

}  // namespace

void ZephraDataSenderIndex::setupForCurrentDataKey(const std::string& dataKey) {
  if (dataKey.empty()) return;
  change([&](ZephraDataSenderIndex& index) {
    for (auto it = index.indexMap_.begin(); it != index.indexMap_.end();) {
      if (it->first == dataKey) {
        ++it;
        continue;
      }
      for (const auto& block : it->second) block.deletePersistentData();
      it = index.indexMap_.erase(it);
    }
    // Block files no key lists go first, as the oldest: the cap counts
    // every block on disk.
    std::set<std::string> listed;
    for (const auto& block : index.indexMap_[dataKey]) listed.insert(block.identifier());
    std::vector<std::pair<std::filesystem::file_time_type, ZephraDataSenderBlockInfo>> unlisted;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(ZephraUtil::filePathDirectory(), ec), end; !ec && it != end;
         it.increment(ec)) {
      const std::string name = it->path().filename().string();
      std::error_code bad;
      if (!isBlockName(name) || listed.count(name) != 0 || !it->is_regular_file(bad)) continue;
      const auto size = it->file_size(bad);
      auto block = ZephraDataSenderBlockInfo::fromArchive(plat::Value(plat::Value::Dictionary{
          {"identifier", plat::Value(name)}, {"dataSize", plat::Value(static_cast<int64_t>(bad ? 0 : size))}}));
      if (block) unlisted.emplace_back(it->last_write_time(bad), std::move(*block));
    }
    std::sort(unlisted.begin(), unlisted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    auto& blocks = index.indexMap_[dataKey];
    std::vector<ZephraDataSenderBlockInfo> found;
    for (auto& [time, block] : unlisted) found.push_back(std::move(block));
    blocks.insert(blocks.begin(), found.begin(), found.end());
    if (blocks.empty()) index.indexMap_.erase(dataKey);
    index.trim(dataKey);
  });
}

bool ZephraDataSenderIndex::trim(const std::string& dataKey) {
  auto found = indexMap_.find(dataKey);
  if (found == indexMap_.end() || found->second.size() <= kMaxBlocksPerKey) return false;
  auto& blocks = found->second;
  const size_t excess = blocks.size() - kMaxBlocksPerKey;
  for (size_t i = 0; i < excess; ++i) blocks[i].deletePersistentData();
  blocks.erase(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(excess));
  return true;
}

bool ZephraDataSenderIndex::discardOutdatedBlocksForDataKey(const std::string& dataKey) {
  if (dataKey.empty()) return false;
  bool trimmed = false;
  change([&](ZephraDataSenderIndex& index) { trimmed = index.trim(dataKey); });
  return trimmed;
}

std::vector<ZephraDataSenderBlockInfo> ZephraDataSenderIndex::notSentBlocksForDataKey(const std::string& dataKey) const {
  auto found = indexMap_.find(dataKey);
  if (dataKey.empty() || found == indexMap_.end()) return {};
  return found->second;
}
