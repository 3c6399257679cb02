#include "discovery/LocalServiceDiscovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include "discovery/LocalServiceRecord.h"
#include "foundation/LimitedLog.h"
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
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct flock query = {};
  query.l_type = F_WRLCK;
  query.l_whence = SEEK_SET;
  const bool held = fcntl(fd, F_OFD_GETLK, &query) == 0 && query.l_type != F_UNLCK;
  close(fd);
  return held;
}

// 0, or the errno of the step that failed.
int writeAtomically(const std::string& path, const std::vector<uint8_t>& bytes) {
  const std::string temporary = path + ".tmp." + std::to_string(getpid());
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  size_t done = 0;
  int error = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      error = wrote < 0 ? errno : ENOSPC;
      break;
    }
    done += size_t(wrote);
  }
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) unlink(temporary.c_str());
  return error;
}

// Which file a record was read from. Publishers replace a record by rename
// (a new inode), so a file with the same identity holds the same bytes.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modified = 0;
  int64_t changed = 0;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity identityOf(const struct stat& info) {
  return {info.st_dev, info.st_ino, info.st_size, int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
          int64_t(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec};
}

enum class RecordRead { Gone, Unchanged, Unreadable, Read };

// The record <directory>/<stem>.service of a live publisher (its lock held):
// Gone without one; Unchanged, without reading it, when the file is still
// the one `known` describes; Unreadable when it is not a regular file, too
// large, damaged or named otherwise than its file.
RecordRead readLiveRecord(const std::string& directory, const std::string& stem, const FileIdentity* known,
                          FileIdentity* identity, LocalServiceRecord* record) {
  const std::string base = directory + "/" + stem;
  if (!lockIsHeld(base + ".lock")) return RecordRead::Gone;
  // Not blocking: another program of this user could leave a pipe here.
  const int fd = open((base + ".service").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? RecordRead::Gone : RecordRead::Unreadable;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > off_t(kMaxRecordFile)) {
    close(fd);
    return RecordRead::Unreadable;
  }
  *identity = identityOf(info);
  if (known && *known == *identity) {
    close(fd);
    return RecordRead::Unchanged;
  }
  std::vector<uint8_t> bytes(size_t(info.st_size) + 1);
  size_t have = 0;
  for (;;) {
    const ssize_t got = read(fd, bytes.data() + have, bytes.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    have += size_t(got);
    if (have == bytes.size()) break;
  }
  close(fd);
  bytes.resize(have);
  auto parsed = parseLocalServiceRecord(bytes);
  if (!parsed || localServiceFileName(parsed->name) != stem) return RecordRead::Unreadable;
  *record = std::move(*parsed);
  return RecordRead::Read;
}

// The stem of a record's or lock's file name; none for other files (a
// record being written, say).
std::optional<std::string> stemOf(std::string_view file) {
  for (const std::string_view suffix : {std::string_view(".service"), std::string_view(".lock")}) {
    if (file.size() > suffix.size() && file.ends_with(suffix))
      return std::string(file.substr(0, file.size() - suffix.size()));
  }
  return std::nullopt;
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

class LocalPublication;

// The publications of this process that still hold their names. Whatever
// owns them may never be destroyed (a shared instance lives until the
// process ends), so the files are withdrawn when the process exits normally.
class LivePublications {
 public:
  static LivePublications& shared() {
    static auto* live = new LivePublications;  // outlives every exit handler
    return *live;
  }
  void add(LocalPublication* publication) {
    std::lock_guard lock(mutex_);
    if (!exitHandlerInstalled_) exitHandlerInstalled_ = std::atexit([] { shared().withdrawAll(); }) == 0;
    live_.insert(publication);
  }
  // Withdraws `publication` unless the exit handler did already.
  void remove(LocalPublication* publication);
  void withdrawAll();

 private:
  std::mutex mutex_;
  std::set<LocalPublication*> live_;
  bool exitHandlerInstalled_ = false;
};

class LocalPublication : public ServicePublication {
 public:
  LocalPublication(std::string directory, std::string stem, int lockFd, LocalServiceRecord record,
                   std::shared_ptr<std::atomic<bool>> alive)
      : recordPath_(directory + "/" + stem + ".service"),
        lockPath_(directory + "/" + stem + ".lock"),
        lockFd_(lockFd),
        record_(std::move(record)),
        alive_(std::move(alive)) {
    LivePublications::shared().add(this);
  }
  ~LocalPublication() override {
    alive_->store(false);
    LivePublications::shared().remove(this);
    close(lockFd_);
  }
  bool setTXTRecord(const std::vector<uint8_t>& txtRecord) override {
    LocalServiceRecord updated = record_;
    updated.txtRecord = txtRecord;
    const auto bytes = serializeLocalServiceRecord(updated);
    if (bytes.empty() || writeAtomically(recordPath_, bytes) != 0) return false;
    record_ = std::move(updated);
    return true;
  }
  // The record goes first, so that browsers see the service gone; the lock
  // file goes while the lock is still held, so that it never vanishes from
  // under a publisher that took the name after us (publish checks that its
  // lock is on the file in the directory).
  void withdraw() {
    unlink(recordPath_.c_str());
    unlink(lockPath_.c_str());
  }
  uint32_t publisher() const { return record_.pid; }

 private:
  std::string recordPath_;
  std::string lockPath_;
  int lockFd_;
  LocalServiceRecord record_;
  std::shared_ptr<std::atomic<bool>> alive_;
};

void LivePublications::remove(LocalPublication* publication) {
  std::lock_guard lock(mutex_);
  if (live_.erase(publication) && publication->publisher() == uint32_t(getpid())) publication->withdraw();
}

void LivePublications::withdrawAll() {
  // Never waits: a process must not hang on its way out.
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock) return;
  // A child forked from the publisher inherits the list, not the names.
  for (LocalPublication* publication : live_)
    if (publication->publisher() == uint32_t(getpid())) publication->withdraw();
  live_.clear();
}

class FailedPublication : public ServicePublication {
 public:
  FailedPublication(std::shared_ptr<std::atomic<bool>> alive, std::string reason)
      : alive_(std::move(alive)), reason_(std::move(reason)) {}
  ~FailedPublication() override { alive_->store(false); }
  bool setTXTRecord(const std::vector<uint8_t>&) override { return false; }
  std::string failureReason() const override { return reason_; }

 private:
  std::shared_ptr<std::atomic<bool>> alive_;
  std::string reason_;
};

class Operation : public ServiceOperation {
 public:
  explicit Operation(std::shared_ptr<std::atomic<bool>> alive) : alive_(std::move(alive)) {}
  ~Operation() override { alive_->store(false); }

 private:
  std::shared_ptr<std::atomic<bool>> alive_;
};

// A browse's events on their way to the main run loop. However slowly the
// main thread takes them, at most two wait per service: a removal and the
// latest of its finds and changes; each new one replaces what it makes moot.
class BrowseOutbox {
 public:
  explicit BrowseOutbox(ServiceDiscovery::BrowseHandler handler) : handler_(std::move(handler)) {}

  // Any thread.
  static void send(const std::shared_ptr<BrowseOutbox>& outbox, ServiceDiscovery::BrowseEvent event,
                   const std::string& name, const std::vector<uint8_t>& txt) {
    using Event = ServiceDiscovery::BrowseEvent;
    std::lock_guard lock(outbox->mutex_);
    auto& pending = outbox->pending_;
    const auto last = std::find_if(pending.rbegin(), pending.rend(), [&](const Pending& p) { return p.name == name; });
    const bool merges = last != pending.rend() && last->event != Event::Removed && last->event != Event::Failed;
    if (event == Event::Removed) {
      std::erase_if(pending, [&](const Pending& p) { return p.name == name && p.event != Event::Failed; });
      pending.push_back({event, name, {}});
    } else if (event == Event::Found && merges) {
      last->event = Event::Found;
      last->txt = txt;
    } else if (event == Event::TXTChanged && merges) {
      last->txt = txt;
    } else {
      pending.push_back({event, name, txt});
    }
    if (outbox->posted_) return;
    outbox->posted_ = true;
    RunLoop::main().post([outbox] { outbox->deliver(); });
  }

  // Nothing is handed on once this is called (main thread).
  void stop() { alive_.store(false); }

 private:
  struct Pending {
    ServiceDiscovery::BrowseEvent event;
    std::string name;
    std::vector<uint8_t> txt;
  };

  // Main thread. The handler may stop the browse.
  void deliver() {
    std::vector<Pending> events;
    {
      std::lock_guard lock(mutex_);
      events.swap(pending_);
      posted_ = false;
    }
    for (const Pending& pending : events) {
      if (!alive_.load()) return;
      handler_(pending.event, pending.name, pending.txt);
    }
  }

  ServiceDiscovery::BrowseHandler handler_;
  std::atomic<bool> alive_{true};
  std::mutex mutex_;
  std::vector<Pending> pending_;
  bool posted_ = false;
};

// Watches one type directory on a thread of its own. Only the records that
// an event names (or whose publisher ended) are looked at again, and only
// those whose file changed are read; the whole directory is looked through
// at the start, after the event queue overflowed, and when a place frees up
// for a record that was refused.
class LocalBrowse : public ServiceOperation {
 public:
  LocalBrowse(std::string directory, ServiceDiscovery::BrowseHandler handler)
      : directory_(std::move(directory)), outbox_(std::make_shared<BrowseOutbox>(std::move(handler))) {
    inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ < 0 || inotify_add_watch(inotify_, directory_.c_str(),
                                          IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CREATE) < 0) {
      post(ServiceDiscovery::BrowseEvent::Failed, {}, {});
      return;
    }
    loop_.add(inotify_, [this] { readEvents(); });
    lookAtEverything();
    thread_ = std::thread([this] { loop_.run(); });
  }
  ~LocalBrowse() override {
    outbox_->stop();
    loop_.stop();
    if (thread_.joinable()) thread_.join();
    for (const auto& [pid, watch] : pidWatches_) close(watch.second);
    if (inotify_ >= 0) close(inotify_);
  }

 private:
  struct Known {
    LocalServiceRecord record;
    FileIdentity identity;
  };

  // On the browse thread, like everything below (or in the constructor,
  // before it starts).
  void readEvents() {
    alignas(struct inotify_event) char buffer[16384];
    std::set<std::string> stems;
    bool overflowed = false;
    // A bounded number of reads: a storm of events must not keep the rest
    // waiting; the loop calls again while events are left.
    for (int reads = 0; reads < 16; ++reads) {
      const ssize_t got = read(inotify_, buffer, sizeof buffer);
      if (got <= 0) break;
      for (size_t at = 0; at + sizeof(struct inotify_event) <= size_t(got);) {
        const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
        if (event->mask & IN_Q_OVERFLOW) {
          overflowed = true;
        } else if (event->len > 0) {
          if (auto stem = stemOf(std::string_view(event->name))) stems.insert(std::move(*stem));
        }
        at += sizeof(struct inotify_event) + event->len;
      }
    }
    if (overflowed) {
      lookAtEverything();
      return;
    }
    for (const std::string& stem : stems) refresh(stem);
    if (lookAgain_) lookAtEverything();
  }

  void lookAtEverything() {
    refused_ = false;
    std::set<std::string> present;
    if (DIR* dir = opendir(directory_.c_str())) {
      while (const dirent* entry = readdir(dir)) {
        const std::string_view file = entry->d_name;
        if (file.ends_with(".service"))
          if (auto stem = stemOf(file)) present.insert(std::move(*stem));
      }
      closedir(dir);
    }
    // The known records first, so that places free up before new records
    // are counted against the limit.
    std::vector<std::string> known;
    for (const auto& [stem, entry] : known_) known.push_back(stem);
    for (const std::string& stem : known) refresh(stem);
    for (const std::string& stem : present)
      if (!known_.count(stem)) refresh(stem);
    lookAgain_ = false;
  }

  void refresh(const std::string& stem) {
    const auto before = known_.find(stem);
    if (before == known_.end() && known_.size() >= LocalServiceDiscovery::kMaxServicesPerType) {
      if (lockIsHeld(directory_ + "/" + stem + ".lock")) {
        refused_ = true;
        static LimitedLog tooMany("Service discovery: too many services");
        tooMany.log("Service discovery: more than %zu services in %s; leaving %s out",
                    LocalServiceDiscovery::kMaxServicesPerType, directory_.c_str(), stem.c_str());
      }
      return;
    }
    FileIdentity identity;
    LocalServiceRecord record;
    switch (readLiveRecord(directory_, stem, before == known_.end() ? nullptr : &before->second.identity, &identity,
                           &record)) {
      case RecordRead::Unchanged:
        return;
      case RecordRead::Unreadable: {
        static LimitedLog unreadable("Skipping unreadable service records");
        unreadable.log("Skipping unreadable service record %s.service", stem.c_str());
        [[fallthrough]];
      }
      case RecordRead::Gone:
        if (before != known_.end()) forget(before);
        return;
      case RecordRead::Read:
        break;
    }
    watchProcess(record.pid);
    if (before == known_.end()) {
      post(ServiceDiscovery::BrowseEvent::Found, record.name, record.txtRecord);
      known_.emplace(stem, Known{std::move(record), identity});
      return;
    }
    const LocalServiceRecord& was = before->second.record;
    if (was.port != record.port || was.pid != record.pid) {
      // Published anew (another port or program): to be resolved again.
      post(ServiceDiscovery::BrowseEvent::Found, record.name, record.txtRecord);
    } else if (was.txtRecord != record.txtRecord) {
      post(ServiceDiscovery::BrowseEvent::TXTChanged, record.name, record.txtRecord);
    }
    before->second = Known{std::move(record), identity};
  }

  void forget(std::map<std::string, Known>::iterator known) {
    post(ServiceDiscovery::BrowseEvent::Removed, known->second.record.name, {});
    known_.erase(known);
    if (refused_) lookAgain_ = true;
  }

  // A killed publisher leaves its record behind; its exit makes us look at
  // its records again.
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
      std::vector<std::string> stems;
      for (const auto& [stem, known] : known_)
        if (known.record.pid == pid) stems.push_back(stem);
      for (const std::string& stem : stems) refresh(stem);
      if (lookAgain_) lookAtEverything();
    });
    pidWatches_[pid] = {token, fd};
  }

  void post(ServiceDiscovery::BrowseEvent event, const std::string& name, const std::vector<uint8_t>& txt) {
    BrowseOutbox::send(outbox_, event, name, txt);
  }

  std::string directory_;
  std::shared_ptr<BrowseOutbox> outbox_;
  int inotify_ = -1;
  DescriptorLoop loop_;
  std::thread thread_;
  // By file stem.
  std::map<std::string, Known> known_;
  // A live record was left out for the limit since the directory was last
  // looked through; once a place frees up, it is looked through again.
  bool refused_ = false;
  bool lookAgain_ = false;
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
  auto fail = [&](int code, std::string reason) -> std::unique_ptr<ServicePublication> {
    postIfAlive(alive, [handler, code] { handler(code); });
    return std::make_unique<FailedPublication>(alive, std::move(reason));
  };
  auto failed = [&](const std::string& what, int error) {
    return fail(kServiceDiscoveryFailed, what + ": " + std::strerror(error));
  };
  const std::string directory = directory_ + "/" + type;
  const std::string stem = localServiceFileName(name);
  const LocalServiceRecord record{uint32_t(getpid()), port, name, txtRecord};
  const auto bytes = serializeLocalServiceRecord(record);
  if (bytes.empty()) return fail(kServiceDiscoveryFailed, "its name or record is too long for a record file");
  if (stem.size() > kMaxFileName)
    return fail(kServiceDiscoveryFailed, "its name makes a file name of " + std::to_string(stem.size()) +
                                             " bytes, over the " + std::to_string(kMaxFileName) +
                                             " a record file may have");
  if (!makePrivateDirectories(directory_, directory))
    return fail(kServiceDiscoveryFailed, "the discovery folder " + directory + " cannot be used");

  const std::string lockPath = directory + "/" + stem + ".lock";
  int lockFd = -1;
  // A publisher that withdraws removes its lock file while it holds the
  // lock, so the lock taken here may be on a file no longer in the
  // directory: only one that is still there counts.
  for (int attempt = 0; attempt < 8 && lockFd < 0; ++attempt) {
    const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return failed("its lock file " + lockPath + " cannot be opened", errno);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
      const int error = errno;
      close(fd);
      if (error == EAGAIN || error == EACCES)
        return fail(kServiceDiscoveryNameCollision, "another program holds the name");
      return failed("its lock file " + lockPath + " cannot be locked", error);
    }
    struct stat locked {}, there {};
    if (fstat(fd, &locked) == 0 && stat(lockPath.c_str(), &there) == 0 && locked.st_dev == there.st_dev &&
        locked.st_ino == there.st_ino) {
      lockFd = fd;
    } else {
      close(fd);
    }
  }
  if (lockFd < 0) return fail(kServiceDiscoveryFailed, "its lock file " + lockPath + " kept being replaced");
  if (const int error = writeAtomically(directory + "/" + stem + ".service", bytes); error != 0) {
    unlink(lockPath.c_str());
    close(lockFd);
    return failed("its record " + directory + "/" + stem + ".service cannot be written", error);
  }
  postIfAlive(alive, [handler] { handler(0); });
  return std::make_unique<LocalPublication>(directory, stem, lockFd, record, alive);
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
  const std::string stem = localServiceFileName(name);
  FileIdentity identity;
  LocalServiceRecord record;
  // The one record of the name, not the directory.
  if (stem.size() <= kMaxFileName && directoryIsPrivate(directory_) &&
      readLiveRecord(directory_ + "/" + type, stem, nullptr, &identity, &record) == RecordRead::Read) {
    resolved = ResolvedServiceRecord{name, record.port, loopbackAddresses(record.port), record.txtRecord};
  }
  postIfAlive(alive, [handler = std::move(handler), resolved] { handler(resolved); });
  return std::make_unique<Operation>(alive);
}

}  // namespace plat
