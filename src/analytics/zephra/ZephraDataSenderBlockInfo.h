#pragma once
// One stored report: a block file in the client's directory named by a new
// UUID, its size and when it was stored.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "foundation/Value.h"

class ZephraDataSenderBlockInfo {
 public:
  using Data = plat::Value::Data;
  using Date = std::chrono::system_clock::time_point;

  // Writes the data atomically to a new block file; none when it cannot.
  static std::optional<ZephraDataSenderBlockInfo> createWithData(const Data& data);
  // Archive: "identifier", "dataSize", "creationDate". None without an
  // identifier, or with one that is not a plain file name (an index read
  // from disk must never name a file outside the client's directory).
  plat::Value archive() const;
  static std::optional<ZephraDataSenderBlockInfo> fromArchive(const plat::Value& archive);

  // The block file's bytes; none when it cannot be read.
  std::optional<Data> data() const;
  bool setData(const Data& data);
  bool deletePersistentData() const;

  const std::string& identifier() const { return identifier_; }
  uint64_t dataSize() const { return dataSize_; }
  Date creationDate() const { return creationDate_; }
  std::string path() const;
  std::string description() const;

 private:
  std::string identifier_;
  uint64_t dataSize_ = 0;
  Date creationDate_{};
};
