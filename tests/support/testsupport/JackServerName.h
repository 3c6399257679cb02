#pragma once
// A name for a JACK server of a test's own, held while the server lives.
//
// JACK keeps a registration per server name in one small table shared by
// every user of the machine (eight at most); a server that is killed leaves
// its entry behind, and only a later server of the same name takes it over.
// Tests therefore name their servers from a few names, each held by one
// test process at a time (a lock file each): killed servers cannot fill the
// table, and no more of the tests' servers run at once than it holds. A
// server still running under a name whose lock was free was left by a
// killed test: it is stopped as the name is taken.

#include <string>

namespace testsupport {

class JackServerName {
 public:
  // Waits until a name is free (a few minutes at most); held() says
  // whether one was had.
  JackServerName();
  ~JackServerName();
  JackServerName(const JackServerName&) = delete;
  JackServerName& operator=(const JackServerName&) = delete;

  bool held() const { return fd_ >= 0; }
  const std::string& name() const { return name_; }

 private:
  int fd_ = -1;
  std::string name_;
};

}  // namespace testsupport
