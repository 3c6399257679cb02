#pragma once
// A job: the records one upload carries, and the header it is sent with.
//
// Every record the client holds carries a serial number of its own, so that
// after an accepted upload exactly the records the job carried leave the
// client's lists, never an equal record added later.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Value.h"

struct ORANRecord {
  uint64_t serial = 0;
  plat::Value attributes;  // the record's dictionary
};
using ORANRecordList = std::vector<ORANRecord>;

// The five lists of records, as the client and its jobs hold them.
struct ORANJobData {
  ORANRecordList launches;
  ORANRecordList terminates;
  ORANRecordList events;
  ORANRecordList ekv;  // key-value session maps
  ORANRecordList errors;

  bool empty() const;
  void clear();
  // {"launch", "terminate", "event", "ekv", "error"}: each list as an array
  // of dictionaries, present only when not empty.
  plat::Value body() const;
};

class ORANJob {
 public:
  ORANJobData& data() { return data_; }
  const ORANJobData& data() const { return data_; }
  const plat::Value& header() const { return header_; }

  // {"body": ..., "header": ...} (the header only when asked for); the body
  // is always there, empty when the job is.
  plat::Value toDictionary(bool withHeader) const;
  // Stores the header, then the JSON text of the dictionary with it.
  std::optional<std::string> toJsonWithHeader(plat::Value header);
  bool hasTask() const { return !data_.empty(); }

 private:
  ORANJobData data_;
  plat::Value header_ = plat::Value::Dictionary{};
};
