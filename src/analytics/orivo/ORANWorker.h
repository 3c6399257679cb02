#pragma once
// The operation that posts one job's form text, deflated, to the log
// endpoints (the primary first, the alternative second when it is another
// host) on the send queue. Each post blocks the queue's thread until the
// server answers. Only the exact reply {"success": "ok"} counts as
// accepted; a reply longer than kLargestUploadReply is no answer at all.

#include <cstdint>
#include <string>

#include "analytics/orivo/ORANJob.h"
#include "foundation/Operation.h"

class OrivoAgentInternal;

inline constexpr const char* kOrivoSuccessReply = "{\"success\": \"ok\"}";
// The acceptance is 17 bytes and a refusal a short message; the reply is
// logged whole, so it is held to this.
inline constexpr uint64_t kLargestUploadReply = 4096;

class ORANWorker : public plat::Operation {
 public:
  // `json` is the whole form body ("content=" and the encoded JSON text) of
  // the records `sent`, which an accepted upload removes.
  ORANWorker(OrivoAgentInternal& internal, std::string json, ORANJobData sent)
      : internal_(internal), json_(std::move(json)), sent_(std::move(sent)) {}

  const std::string& json() const { return json_; }

  void main() override;
  void postData();
  // True when the server at `url` accepted the job.
  bool postDataToServer(const std::string& url);

  // "X-Orivo-Sdk": who sends, from which program and system.
  static std::string sdkHeader();

 private:
  OrivoAgentInternal& internal_;
  std::string json_;
  ORANJobData sent_;
};
