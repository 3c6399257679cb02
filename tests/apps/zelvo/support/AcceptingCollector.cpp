/*
 * Keeps raw request bodies as they arrive and decodes them only when a test asks. Each handler
 * stores its request under mutex_, lets go of the lock, runs the hook waiting for that path, if
 * one is set, and then answers, so a hook finds its own request already stored. The readers take
 * the same lock and decode uploads through jobText; carried and sentAgain go on through recordsIn,
 * which turns records into text keys with counts, so that equality of records is equality of
 * strings.
 */
#include "AcceptingCollector.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>

#include "foundation/Json.h"
#include "foundation/TextEncoding.h"
#include "foundation/Value.h"

namespace program {
namespace {

// An upload is "content=" and the job as percent-encoded JSON, deflated
// unless the server inflated it already; nothing when it is no job.
std::optional<std::string> jobText(const std::string& upload) {
  std::string body = upload;
  if (body.rfind("content=", 0) != 0) {
    // Room for 4 MiB inflated; a longer job makes uncompress fail and so counts as no job.
    std::string inflated(size_t{1} << 22, '\0');
    uLongf length = inflated.size();
    const int status = uncompress(reinterpret_cast<Bytef*>(inflated.data()), &length,
                                  reinterpret_cast<const Bytef*>(body.data()), body.size());
    // A failed inflation leaves an empty body, which the second prefix check turns away.
    inflated.resize(status == Z_OK ? length : 0);
    body = inflated;
  }
  if (body.rfind("content=", 0) != 0) return std::nullopt;
  return plat::percentDecoded(body.substr(8));
}

}  // namespace

std::string recordText(const std::string& list, const plat::Value& record) {
  std::string text = list;
  for (const auto& [key, value] : record.dictionaryValue()) {
    // std::to_string writes six decimals, so 3 and 3.0 both become "3.000000".
    text += " " + key + "=" + (value.isString() ? value.stringValue() : std::to_string(value.realValue()));
  }
  return text;
}

Records recordsIn(const plat::Value& body) {
  Records records;
  for (const auto& [list, entries] : body.dictionaryValue()) {
    for (const plat::Value& record : entries.arrayValue()) ++records[recordText(list, record)];
  }
  return records;
}

int countIn(const Records& records, const std::string& list) {
  int count = 0;
  for (const auto& [text, times] : records) {
    // The space ends the list's name: "event" does not count a record of "events".
    if (text.rfind(list + " ", 0) == 0) count += times;
  }
  return count;
}

AcceptingCollector::AcceptingCollector() {
  server_.handle("/app_logs", [this](const testsupport::RecordedRequest& upload) {
    {
      std::lock_guard lock(mutex_);
      uploads_.push_back(upload);
    }
    runHook("/app_logs");
    return testsupport::Reply(200, "{\"success\": \"ok\"}");
  });
  server_.handle("/zephra/report", [this](const testsupport::RecordedRequest& report) {
    {
      std::lock_guard lock(mutex_);
      ++reports_[report.body];
    }
    runHook("/zephra/report");
    return testsupport::Reply(200, "", "application/octet-stream");
  });
}

void AcceptingCollector::runHook(const std::string& path) {
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    if (auto found = hooks_.find(path); found != hooks_.end()) {
      // Taken out under the lock but called after it: the hook runs once, and may itself call
      // beforeNextAnswer or a reader without deadlock.
      hook = std::move(found->second);
      hooks_.erase(found);
    }
  }
  if (hook) hook();
}

void AcceptingCollector::beforeNextAnswer(const std::string& path, std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  // A hook still waiting on this path is replaced.
  hooks_[path] = std::move(hook);
}

std::map<std::string, int> AcceptingCollector::reports() const {
  std::lock_guard lock(mutex_);
  return reports_;
}

int AcceptingCollector::arrived(const std::string& path) const { return server_.hits(path); }

std::string AcceptingCollector::url() const { return server_.url(""); }

Records AcceptingCollector::carried() const {
  std::lock_guard lock(mutex_);
  Records carried;
  for (const testsupport::RecordedRequest& upload : uploads_) {
    const std::optional<std::string> job = jobText(upload.body);
    EXPECT_TRUE(job.has_value()) << "an upload that is no job: " << upload.body.substr(0, 80);
    if (!job) continue;
    for (const auto& [text, times] : recordsIn(plat::parseJson(*job)["body"])) carried[text] += times;
  }
  return carried;
}

Records AcceptingCollector::sentAgain() const {
  std::lock_guard lock(mutex_);
  Records uploadsOf;
  for (const testsupport::RecordedRequest& upload : uploads_) {
    const std::optional<std::string> job = jobText(upload.body);
    if (!job) continue;
    // Adds one per upload, not `times`: if one upload holds a record twice and another once, this
    // gives 2 where carried gives 3.
    for (const auto& [text, times] : recordsIn(plat::parseJson(*job)["body"])) ++uploadsOf[text];
  }
  std::erase_if(uploadsOf, [](const auto& entry) { return entry.second < 2; });
  return uploadsOf;
}

int AcceptingCollector::unread() const {
  std::lock_guard lock(mutex_);
  int unread = 0;
  for (const testsupport::RecordedRequest& upload : uploads_) unread += !jobText(upload.body).has_value();
  return unread;
}

}  // namespace program
