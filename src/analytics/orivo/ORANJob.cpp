/*
 * Gathers the lists of records into one dictionary and serializes it with a header.
 * toJsonWithHeader keeps the header it is given, so a later toDictionary(true) carries the same
 * one.
 */
#include "analytics/orivo/ORANJob.h"

#include "analytics/orivo/ORANUtil.h"

namespace {

void putList(plat::Value& body, const char* key, const ORANRecordList& list) {
  if (list.empty()) return;
  plat::Value::Array array;
  array.reserve(list.size());
  // The serial stays out of the array: it only tells records apart inside the client.
  for (const ORANRecord& record : list) array.push_back(record.attributes);
  body.set(key, std::move(array));
}

}  // namespace

bool ORANJobData::empty() const {
  return launches.empty() && terminates.empty() && events.empty() && ekv.empty() && errors.empty();
}

void ORANJobData::clear() {
  launches.clear();
  terminates.clear();
  events.clear();
  ekv.clear();
  errors.clear();
}

plat::Value ORANJobData::body() const {
  plat::Value body = plat::Value::Dictionary{};
  putList(body, "launch", launches);
  putList(body, "terminate", terminates);
  putList(body, "event", events);
  putList(body, "ekv", ekv);
  putList(body, "error", errors);
  return body;
}

plat::Value ORANJob::toDictionary(bool withHeader) const {
  plat::Value dict = plat::Value::Dictionary{{"body", data_.body()}};
  if (withHeader) dict.set("header", header_);
  return dict;
}

std::optional<std::string> ORANJob::toJsonWithHeader(plat::Value header) {
  header_ = std::move(header);
  // Nullopt when the value cannot be written as JSON; the header stays stored even then.
  return ORANUtil::JSONFragment(toDictionary(true));
}
