#pragma once
// A collector on loopback for the second analytics client's uploads, and
// the records they carry as text, for the program tests (it reports through
// the test framework, so the benchmark that shares ProgramSupport does not
// compile it).

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "testsupport/LoopbackServer.h"

namespace plat {
class Value;
}

namespace program {

// Records of the second client as text, with how often each occurs.
using Records = std::map<std::string, int>;

// A record as text: its list and its fields, every number as a real (a job
// file and an upload may write one number as an integer and as a real).
std::string recordText(const std::string& list, const plat::Value& record);
// Every record of a job's body.
Records recordsIn(const plat::Value& body);
// How many of `records` belong to `list`.
int countIn(const Records& records, const std::string& list);

// Accepts every upload and keeps each as it came (the server's own log of
// requests is taken before a body is read). It takes the first analytics
// client's reports too ("/zephra/report" under url()), each answered at
// once with an empty body.
class AcceptingCollector {
 public:
  AcceptingCollector();
  std::string url() const;
  // The records the uploads carried, all together; an upload that is no
  // job fails the test.
  Records carried() const;
  // How many uploads were no job.
  int unread() const;
  // Records that more than one upload carried (one upload may carry two
  // equal records: a run can log one event twice in the same instant),
  // with how many uploads carried each.
  Records sentAgain() const;
  // Each report body received, with how often it came.
  std::map<std::string, int> reports() const;
  // How many uploads ("/app_logs") or reports ("/zephra/report") came.
  int arrived(const std::string& path) const;
  // Runs `hook` once, on the server's thread, before the next answer on
  // `path` goes (a test takes another program's locks there).
  void beforeNextAnswer(const std::string& path, std::function<void()> hook);

 private:
  void runHook(const std::string& path);

  mutable std::mutex mutex_;
  std::vector<testsupport::RecordedRequest> uploads_;  // guarded by mutex_
  std::map<std::string, int> reports_;                 // guarded by mutex_
  std::map<std::string, std::function<void()>> hooks_;  // guarded by mutex_
  testsupport::LoopbackServer server_;                 // last: its handler uses the members above
};

}  // namespace program
