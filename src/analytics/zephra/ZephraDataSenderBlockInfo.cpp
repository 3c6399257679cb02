/*
 * Ties a block file on disk to the small record the index keeps about it. createWithData writes
 * the file before it hands out a block, while fromArchive rebuilds the record alone, so its file
 * may be gone by the time data() reads it. The path is built from the identifier on each call,
 * which is why both ways of making a block check the identifier first.
 */
#include "analytics/zephra/ZephraDataSenderBlockInfo.h"

#include <filesystem>

#include "analytics/internal/zephra/ZephraClock.h"
#include "analytics/zephra/ZephraUtil.h"
#include "foundation/Files.h"
#include "foundation/PropertyList.h"
#include "foundation/Format.h"

namespace {

// Identifiers are UUID strings: letters, digits and "-" only.
bool isPlainName(const std::string& name) {
  // With "/" and "." refused, a name such as "../x" cannot lead out of the directory; a
  // 36-character UUID fits well within 64.
  if (name.empty() || name.size() > 64) return false;
  for (unsigned char c : name) {
    if (!std::isalnum(c) && c != '-') return false;
  }
  return true;
}

}  // namespace

std::optional<ZephraDataSenderBlockInfo> ZephraDataSenderBlockInfo::createWithData(const Data& data) {
  ZephraDataSenderBlockInfo block;
  block.identifier_ = ZephraUtil::generateCFUUID();
  // The name is tested first, so setData never writes to a path made from a bad identifier.
  if (!isPlainName(block.identifier_) || !block.setData(data)) {
    ZephraUtil::log(2, "Failed to create ZephraDataSenderBlockInfo for data size " + std::to_string(data.size()));
    return std::nullopt;
  }
  return block;
}

plat::Value ZephraDataSenderBlockInfo::archive() const {
  return plat::Value(plat::Value::Dictionary{{"identifier", plat::Value(identifier_)},
                                             {"dataSize", plat::Value(static_cast<int64_t>(dataSize_))},
                                             {"creationDate", plat::Value(creationDate_)}});
}

std::optional<ZephraDataSenderBlockInfo> ZephraDataSenderBlockInfo::fromArchive(const plat::Value& archive) {
  const plat::Value& identifier = archive["identifier"];
  if (!identifier.isString() || !isPlainName(identifier.stringValue())) return std::nullopt;
  ZephraDataSenderBlockInfo block;
  block.identifier_ = identifier.stringValue();
  // A negative size becomes 0; cast directly, -1 would turn into the largest uint64_t.
  block.dataSize_ = static_cast<uint64_t>(std::max<int64_t>(0, archive["dataSize"].integerValue()));
  block.creationDate_ = archive["creationDate"].dateValue();
  return block;
}

std::string ZephraDataSenderBlockInfo::path() const { return ZephraUtil::filePathDirectory() + "/" + identifier_; }

std::optional<ZephraDataSenderBlockInfo::Data> ZephraDataSenderBlockInfo::data() const {
  // Only a regular file: a folder in its place would throw from a stream's read.
  const std::optional<std::string> bytes = plat::readRegularFile(path(), plat::kMaxPropertyListBytes);
  if (!bytes) return std::nullopt;
  return Data(bytes->begin(), bytes->end());
}

bool ZephraDataSenderBlockInfo::setData(const Data& data) {
  std::string reason;
  if (!plat::writeFileAtomically(path(), std::string_view(reinterpret_cast<const char*>(data.data()), data.size()),
                                 plat::WriteDurability::Synced, 0600, &reason)) {
    ZephraUtil::log(2, "Zephra: Failed store block with id [" + identifier_ + "]");
    return false;
  }
  ZephraUtil::addSkipBackupAttributeToItemAtURL(path());
  // Size and date change only once the write has succeeded, so a failed call leaves the earlier
  // values in place.
  dataSize_ = data.size();
  creationDate_ = ZephraClock::now();
  return true;
}

bool ZephraDataSenderBlockInfo::deletePersistentData() const {
  std::error_code ec;
  // False means either that no file was there or that removal failed; with the error code passed,
  // filesystem errors are not thrown.
  return std::filesystem::remove(path(), ec);
}

std::string ZephraDataSenderBlockInfo::description() const {
  return "Block [" + identifier_ + ", " + plat::dateDescription(creationDate_) + "]";
}
