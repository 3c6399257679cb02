#include "discovery/LocalServiceDiscovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "discovery/LocalServiceRecord.h"
#include "foundation/RunLoop.h"
#include "foundation/SystemLog.h"
#include "sys/DescriptorLoop.h"

namespace plat {

namespace {

constexpr size_t kMaxRecordFile = 70000;
constexpr size_t kMaxFileName = 240;

bool makeDirectories(const std::string& path) {
  std::string partial;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || (path[i] == '/' && i > 0)) {
      partial = path.substr(0, i);
      if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

// Records in a directory another user owns or may write to could be
// forged, and ours read or replaced: in the shared /tmp of the fallback
// anyone may have made the directory first. Only a real directory of this
// user that nobody else may write is used (logged once per directory).
bool directoryIsPrivate(const std::string& path) {
  struct stat info {};
  const char* why = nullptr;
  if (lstat(path.c_str(), &info) != 0) {
    why = "cannot be read";
  } else if (!S_ISDIR(info.st_mode)) {
    why = "is not a directory";
  } else if (info.st_uid != geteuid()) {
    why = "belongs to another user";
  } else if (info.st_mode & (S_IWGRP | S_IWOTH)) {
    why = "may be written by other users";
  }
  if (!why) return true;
  static std::mutex mutex;
  static std::set<std::string> reported;
  std::lock_guard lock(mutex);
  if (reported.insert(path).second) systemLogf("Service discovery: not using %s: it %s", path.c_str(), why);
  return false;
}

// Makes `base` and `directory` inside it, the latter only once `base`
// proved private.
bool makePrivateDirectories(const std::string& base, const std::string& directory) {
  return makeDirectories(base) && directoryIsPrivate(base) && makeDirectories(directory);
}

// Whether a process holds the write lock on the lock file at `path`.
bool lockIsHeld(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock query = {};
  query.l_type = F_WRLCK;
  query.l_whence = SEEK_SET;
  const bool held = fcntl(fd, F_OFD_GETLK, &query) == 0 && query.l_type != F_UNLCK;
  close(fd);
  return held;
}

std::optional<std::vector<uint8_t>> readFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::vector<uint8_t> bytes(kMaxRecordFile + 1);
  size_t have = 0;
  for (;;) {
    const ssize_t got = read(fd, bytes.data() + have, bytes.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    have += size_t(got);
    if (have == bytes.size()) break;
  }
  close(fd);
  if (have > kMaxRecordFile) return std::nullopt;
  bytes.resize(have);
  return bytes;
}

bool writeAtomically(const std::string& path, const std::vector<uint8_t>& bytes) {
  const std::string temporary = path + ".tmp." + std::to_string(getpid());
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;
    done += size_t(wrote);
  }
  const bool ok = done == bytes.size() && close(fd) == 0;
  if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

// The live services of a type directory: name → record.
std::map<std::string, LocalServiceRecord> scanServices(const std::string& directory) {
  std::map<std::string, LocalServiceRecord> services;
  DIR* dir = opendir(directory.c_str());
  if (!dir) return services;
  while (const dirent* entry = readdir(dir)) {
    const std::string file = entry->d_name;
    static const std::string kSuffix = ".service";
    if (file.size() <= kSuffix.size() || file.compare(file.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
      continue;
    const std::string stem = file.substr(0, file.size() - kSuffix.size());
    if (!lockIsHeld(directory + "/" + stem + ".lock")) continue;
    const auto bytes = readFile(directory + "/" + file);
    if (!bytes) continue;
    auto record = parseLocalServiceRecord(*bytes);
    if (!record || localServiceFileName(record->name) != stem) {
      systemLogf("Skipping unreadable service record %s", file.c_str());
      continue;
    }
    services.emplace(record->name, std::move(*record));
  }
  closedir(dir);
  return services;
}

std::vector<SocketAddress> loopbackAddresses(uint16_t port) {
  std::vector<SocketAddress> addresses;
  if (auto address = SocketAddress::fromNumericHost("127.0.0.1", port)) addresses.push_back(*address);
  return addresses;
}

// Calls `block` on the main run loop unless `alive` was cleared first.
void postIfAlive(const std::shared_ptr<std::atomic<bool>>& alive, std::function<void()> block) {
  RunLoop::main().post([alive, block = std::move(block)] {
    if (alive->load()) block();
  });
}

class LocalPublication : public ServicePublication {
 public:
  LocalPublication(std::string recordPath, int lockFd, LocalServiceRecord record,
                   std::shared_ptr<std::atomic<bool>> alive)
      : recordPath_(std::move(recordPath)), lockFd_(lockFd), record_(std::move(record)), alive_(std::move(alive)) {}
  ~LocalPublication() override {
    alive_->store(false);
    unlink(recordPath_.c_str());
    if (lockFd_ >= 0) close(lockFd_);
  }
  bool setTXTRecord(const std::vector<uint8_t>& txtRecord) override {
    LocalServiceRecord updated = record_;
    updated.txtRecord = txtRecord;
    const auto bytes = serializeLocalServiceRecord(updated);
    if (bytes.empty() || !writeAtomically(recordPath_, bytes)) return false;
    record_ = std::move(updated);
    return true;
  }

 private:
  std::string recordPath_;
  int lockFd_;
  LocalServiceRecord record_;
  std::shared_ptr<std::atomic<bool>> alive_;
};

class FailedPublication : public ServicePublication {
 public:
  explicit FailedPublication(std::shared_ptr<std::atomic<bool>> alive) : alive_(std::move(alive)) {}
  ~FailedPublication() override { alive_->store(false); }
  bool setTXTRecord(const std::vector<uint8_t>&) override { return false; }

 private:
  std::shared_ptr<std::atomic<bool>> alive_;
};

class Operation : public ServiceOperation {
 public:
  explicit Operation(std::shared_ptr<std::atomic<bool>> alive) : alive_(std::move(alive)) {}
  ~Operation() override { alive_->store(false); }

 private:
  std::shared_ptr<std::atomic<bool>> alive_;
};

// Watches one type directory on a thread of its own.
class LocalBrowse : public ServiceOperation {
 public:
  LocalBrowse(std::string directory, ServiceDiscovery::BrowseHandler handler)
      : directory_(std::move(directory)), handler_(std::move(handler)), alive_(std::make_shared<std::atomic<bool>>(true)) {
    inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ < 0 || inotify_add_watch(inotify_, directory_.c_str(),
                                          IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CREATE) < 0) {
      postIfAlive(alive_, [handler = handler_] { handler(ServiceDiscovery::BrowseEvent::Failed, {}, {}); });
      return;
    }
    loop_.add(inotify_, [this] {
      char buffer[4096];
      while (read(inotify_, buffer, sizeof buffer) > 0) {
      }
      rescan();
    });
    rescan();
    thread_ = std::thread([this] { loop_.run(); });
  }
  ~LocalBrowse() override {
    alive_->store(false);
    loop_.stop();
    if (thread_.joinable()) thread_.join();
    for (const auto& [pid, watch] : pidWatches_) close(watch.second);
    if (inotify_ >= 0) close(inotify_);
  }

 private:
  // On the browse thread (or in the constructor, before it starts).
  void rescan() {
    auto now = scanServices(directory_);
    for (const auto& [name, record] : known_) {
      if (!now.count(name)) post(ServiceDiscovery::BrowseEvent::Removed, name, {});
    }
    for (const auto& [name, record] : now) {
      const auto before = known_.find(name);
      if (before == known_.end() || before->second.port != record.port || before->second.pid != record.pid) {
        // New, or published anew (another port or program): to be resolved again.
        post(ServiceDiscovery::BrowseEvent::Found, name, record.txtRecord);
      } else if (before->second.txtRecord != record.txtRecord) {
        post(ServiceDiscovery::BrowseEvent::TXTChanged, name, record.txtRecord);
      }
      watchProcess(record.pid);
    }
    known_ = std::move(now);
  }

  // A killed publisher leaves its record behind; its exit makes us look again.
  void watchProcess(uint32_t pid) {
    if (pid == 0 || pidWatches_.count(pid)) return;
    const int fd = int(syscall(SYS_pidfd_open, pid_t(pid), 0));
    if (fd < 0) return;
    const DescriptorLoop::Token token = loop_.add(fd, [this, pid] {
      const auto found = pidWatches_.find(pid);
      if (found == pidWatches_.end()) return;
      loop_.remove(found->second.first);
      close(found->second.second);
      pidWatches_.erase(found);
      rescan();
    });
    pidWatches_[pid] = {token, fd};
  }

  void post(ServiceDiscovery::BrowseEvent event, const std::string& name, const std::vector<uint8_t>& txt) {
    postIfAlive(alive_, [handler = handler_, event, name, txt] { handler(event, name, txt); });
  }

  std::string directory_;
  ServiceDiscovery::BrowseHandler handler_;
  std::shared_ptr<std::atomic<bool>> alive_;
  int inotify_ = -1;
  DescriptorLoop loop_;
  std::thread thread_;
  std::map<std::string, LocalServiceRecord> known_;
  std::map<uint32_t, std::pair<DescriptorLoop::Token, int>> pidWatches_;
};

}  // namespace

LocalServiceDiscovery::LocalServiceDiscovery(std::string directory) : directory_(std::move(directory)) {}

std::string LocalServiceDiscovery::defaultDirectory() {
  if (const char* dir = std::getenv("ZELVO_DISCOVERY_DIR"); dir && *dir) return dir;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
    return std::string(runtime) + "/zelvo-discovery";
  return "/tmp/zelvo-discovery-" + std::to_string(getuid());
}

std::unique_ptr<ServicePublication> LocalServiceDiscovery::publish(const std::string& type, const std::string& name,
                                                                   uint16_t port,
                                                                   const std::vector<uint8_t>& txtRecord,
                                                                   PublishHandler handler) {
  auto alive = std::make_shared<std::atomic<bool>>(true);
  auto fail = [&](int code) -> std::unique_ptr<ServicePublication> {
    postIfAlive(alive, [handler, code] { handler(code); });
    return std::make_unique<FailedPublication>(alive);
  };
  const std::string directory = directory_ + "/" + type;
  const std::string stem = localServiceFileName(name);
  const LocalServiceRecord record{uint32_t(getpid()), port, name, txtRecord};
  const auto bytes = serializeLocalServiceRecord(record);
  if (bytes.empty() || stem.size() > kMaxFileName || !makePrivateDirectories(directory_, directory))
    return fail(kServiceDiscoveryFailed);

  const int lockFd = open((directory + "/" + stem + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd < 0) return fail(kServiceDiscoveryFailed);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(lockFd, F_OFD_SETLK, &lock) != 0) {
    close(lockFd);
    return fail(errno == EAGAIN || errno == EACCES ? kServiceDiscoveryNameCollision : kServiceDiscoveryFailed);
  }
  const std::string recordPath = directory + "/" + stem + ".service";
  if (!writeAtomically(recordPath, bytes)) {
    close(lockFd);
    return fail(kServiceDiscoveryFailed);
  }
  postIfAlive(alive, [handler] { handler(0); });
  return std::make_unique<LocalPublication>(recordPath, lockFd, record, alive);
}

std::unique_ptr<ServiceOperation> LocalServiceDiscovery::browse(const std::string& type, BrowseHandler handler) {
  const std::string directory = directory_ + "/" + type;
  if (!makePrivateDirectories(directory_, directory)) {
    auto alive = std::make_shared<std::atomic<bool>>(true);
    postIfAlive(alive, [handler = std::move(handler)] { handler(BrowseEvent::Failed, {}, {}); });
    return std::make_unique<Operation>(alive);
  }
  return std::make_unique<LocalBrowse>(directory, std::move(handler));
}

std::unique_ptr<ServiceOperation> LocalServiceDiscovery::resolve(const std::string& type, const std::string& name,
                                                                 double, ResolveHandler handler) {
  auto alive = std::make_shared<std::atomic<bool>>(true);
  std::optional<ResolvedServiceRecord> resolved;
  const auto services = directoryIsPrivate(directory_) ? scanServices(directory_ + "/" + type)
                                                       : std::map<std::string, LocalServiceRecord>{};
  if (const auto found = services.find(name); found != services.end()) {
    resolved = ResolvedServiceRecord{name, found->second.port, loopbackAddresses(found->second.port),
                                     found->second.txtRecord};
  }
  postIfAlive(alive, [handler = std::move(handler), resolved] { handler(resolved); });
  return std::make_unique<Operation>(alive);
}

}  // namespace plat
