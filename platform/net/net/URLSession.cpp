/*
 * Runs a session's data, upload and download tasks over connections that share one loading thread,
 * and reports to a delegate on an operation queue. Resume, suspend and cancel go through the
 * session, which posts the work to the loading thread; there Core makes a Load per task, and Load
 * turns connection callbacks into delegate calls and file writes. A task's delegate calls pass
 * through its strand, which keeps their order; where a load needs an answer, the loading thread
 * waits for it. Finishing a load settles its file, completes the task and checks whether an
 * invalidated session may release its delegate.
 */
#include "net/URLSession.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>

#include "foundation/DispatchQueue.h"
#include "foundation/Home.h"
#include "foundation/KeyedArchive.h"
#include "foundation/OperationQueue.h"
#include "net/URLArchiving.h"
#include "net/URLConnection.h"
#include "net/URLError.h"
#include "net/URLLoadingThread.h"

namespace plat {

struct URLSessionTask::Resume : URLSession::ResumeData {};

namespace {

constexpr const char* kDownloadPrefix = "download-";
constexpr const char* kDownloadSuffix = ".tmp";
constexpr int64_t kResumeDataVersion = 1;
// Far past any real download; an offset beyond it is damage.
constexpr int64_t kMaxResumeOffset = int64_t{1} << 50;

// The only names resume data may give: what mkstemps made in our directory.
bool isDownloadFileName(const std::string& name) {
  const size_t prefix = std::strlen(kDownloadPrefix);
  const size_t suffix = std::strlen(kDownloadSuffix);
  // The 6 is the length of the XXXXXX that mkstemps fills in, so a name has 9 + 6 + 4 = 19
  // characters, as download-a1B2c3.tmp has. As the six must be letters or digits, a name with a
  // slash or dots there is refused and cannot lead out of the temporary directory.
  if (name.size() != prefix + 6 + suffix) return false;
  if (name.compare(0, prefix, kDownloadPrefix) != 0) return false;
  if (name.compare(prefix + 6, suffix, kDownloadSuffix) != 0) return false;
  for (size_t i = prefix; i < prefix + 6; ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

bool isCleanFieldValue(const std::string& value) {
  // The view is given its length of 3, since a plain C string would end at the NUL and leave that
  // character out of the search.
  return !value.empty() && value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

Error cancelledError(const std::string& url) { return makeURLError(kURLErrorCancelled, url, "cancelled"); }

// Goes on after a short write and retries one that a signal interrupted. On false, part of the
// bytes may already be in the file and errno still tells the cause.
bool writeAll(int fd, const uint8_t* bytes, size_t length) {
  while (length > 0) {
    const ssize_t wrote = ::write(fd, bytes, length);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += wrote;
    length -= static_cast<size_t>(wrote);
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Tasks

URLSessionTask::URLSessionTask(std::weak_ptr<URLSession> session, uint64_t identifier, Kind kind,
                               std::optional<URLRequest> request)
    : session_(std::move(session)),
      identifier_(identifier),
      kind_(kind),
      original_(std::move(request)),
      current_(original_) {}

URLSessionTask::~URLSessionTask() = default;

// Returns a copy made under the mutex, as the other getters of changing state do: the loading
// thread may replace the value while a caller reads it.
std::optional<URLRequest> URLSessionTask::currentRequest() const {
  std::lock_guard lock(mutex_);
  return current_;
}

std::optional<URLResponse> URLSessionTask::response() const {
  std::lock_guard lock(mutex_);
  return response_;
}

URLSessionTask::State URLSessionTask::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

std::optional<Error> URLSessionTask::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

int64_t URLSessionTask::countOfBytesExpectedToSend() const {
  std::lock_guard lock(mutex_);
  return expectedToSend_;
}

int64_t URLSessionTask::countOfBytesSent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

int64_t URLSessionTask::countOfBytesReceived() const {
  std::lock_guard lock(mutex_);
  return received_;
}

int64_t URLSessionTask::countOfBytesExpectedToReceive() const {
  std::lock_guard lock(mutex_);
  return expectedToReceive_;
}

// The task holds its session weakly, so once the session is gone this does nothing; suspend and
// cancel work the same way.
void URLSessionTask::resume() {
  if (auto session = session_.lock()) session->resumeTask(shared_from_this());
}

void URLSessionTask::suspend() {
  if (auto session = session_.lock()) session->suspendTask(shared_from_this());
}

void URLSessionTask::cancel() {
  if (auto session = session_.lock()) session->cancelTask(shared_from_this(), nullptr);
}

// A task of another kind goes on loading and the block is not called. The block is also dropped
// when the session is gone or the task is already canceling or completed.
void URLSessionTask::cancelByProducingResumeData(std::function<void(std::optional<Value::Data>)> block) {
  if (kind_ != Kind::Download) return;
  if (auto session = session_.lock()) session->cancelTask(shared_from_this(), std::move(block));
}

uint64_t URLSessionTask::addStateObserver(StateObserver observer) {
  std::lock_guard lock(mutex_);
  // Ids count up and are not reused, so a stale id removes nothing.
  const uint64_t id = nextObserver_++;
  observers_.emplace(id, std::move(observer));
  return id;
}

void URLSessionTask::removeStateObserver(uint64_t id) {
  // An observer that setState has already copied out may still be called once after this returns.
  std::lock_guard lock(mutex_);
  observers_.erase(id);
}

// The one gate for state changes, apart from a download task made out of a running data task.
// Completed is final, Canceling can go only to Completed, and a change to the present state is
// refused. The result tells the caller whether its change took effect, so of two racing cancels
// one goes on.
bool URLSessionTask::setState(State state) {
  std::vector<StateObserver> observers;
  {
    std::lock_guard lock(mutex_);
    if (state_ == state || state_ == State::Completed) return false;
    if (state_ == State::Canceling && state != State::Completed) return false;
    state_ = state;
    for (const auto& [id, observer] : observers_) observers.push_back(observer);
  }
  // Called without the mutex, so an observer may read the task or add and remove observers. They
  // run on whichever thread made the change.
  for (const auto& observer : observers) observer(*this);
  return true;
}

// ---------------------------------------------------------------------------
// The session's records

namespace {

// The delegate calls of one task, run one after another on the delegate
// queue in the order they were made.
struct Strand {
  std::mutex mutex;
  std::deque<std::function<void()>> blocks;  // guarded by mutex
  bool scheduled = false;                    // guarded by mutex: a drain is queued or running
};

}  // namespace

// The session's shared state and the machinery around it. Fields marked as guarded are reached
// from several threads under the mutex; loads belongs to the loading thread and needs no lock. The
// core's mutex and a strand's mutex are taken one after the other, not nested, and delegate code
// runs with neither held.
struct URLSession::Core {
  struct Load;

  URLSession* owner = nullptr;
  std::shared_ptr<OperationQueue> queue;

  std::mutex mutex;
  std::condition_variable idle;
  std::shared_ptr<URLSessionDelegate> delegate;               // guarded by mutex
  uint64_t nextIdentifier = 1;                                // guarded by mutex
  std::map<uint64_t, Task> live;                              // guarded by mutex: not completed
  std::map<uint64_t, std::shared_ptr<Strand>> strands;        // guarded by mutex
  size_t pendingBlocks = 0;                                   // guarded by mutex: task calls not yet run
  size_t inFlight = 0;                                        // guarded by mutex: queued operations
  bool invalidating = false;                                  // guarded by mutex
  bool invalidationScheduled = false;                         // guarded by mutex
  bool closing = false;                                       // guarded by mutex: being destroyed

  // Loading thread only.
  std::map<uint64_t, std::unique_ptr<Load>> loads;
  std::unique_ptr<URLLoadingThread> thread;

  // The shared pointer handed out keeps the delegate alive through the call being made, even if
  // invalidation or the session's destructor lets go of it meanwhile.
  std::shared_ptr<URLSessionDelegate> currentDelegate() {
    std::lock_guard lock(mutex);
    return delegate;
  }

  // Lets the loading thread skip a blocking round trip over the delegate queue when the delegate
  // has no use for the callback.
  bool claims(URLSessionDelegate::OptionalCallback callback) {
    auto d = currentDelegate();
    return d && d->respondsToCallback(callback);
  }

  std::shared_ptr<Strand> strandFor(uint64_t id) {
    std::lock_guard lock(mutex);
    // operator[] inserts an empty pointer for a new id, which the next line fills; later calls for
    // the id get the same strand.
    auto& strand = strands[id];
    if (!strand) strand = std::make_shared<Strand>();
    return strand;
  }

  // Queues an operation; it must end with operationDone().
  void schedule(std::function<void()> block) {
    {
      // Counted before the operation is queued, so the destructor's wait for inFlight to reach 0
      // cannot miss it.
      std::lock_guard lock(mutex);
      ++inFlight;
    }
    queue->addOperationWithBlock(std::move(block));
  }

  // The last thing an operation does: nothing of the session is touched after.
  void operationDone() {
    // The notification is sent with the mutex held. The destructor, waiting on it, cannot go on
    // and free the core until this lock is released, so the condition variable still exists while
    // it is used.
    std::lock_guard lock(mutex);
    --inFlight;
    idle.notify_all();
  }

  // Runs `call` with the delegate (when there still is one) in the task's order.
  void enqueue(const std::shared_ptr<Strand>& strand, std::function<void()> block) {
    {
      // Counted before the block is pushed: otherwise a drain could run it and take the count
      // below zero, and invalidation could overlook it.
      std::lock_guard lock(mutex);
      ++pendingBlocks;
    }
    bool start = false;
    {
      std::lock_guard lock(strand->mutex);
      strand->blocks.push_back(std::move(block));
      // Only a block that finds no drain queued or running starts one. Blocks added meanwhile are
      // picked up by that drain, which is what keeps two of them from running at once.
      if (!strand->scheduled) start = strand->scheduled = true;
    }
    if (start) schedule([this, strand] { drain(strand); });
  }

  // The delegate is looked up when the block runs, not when it is queued; calls still waiting when
  // the delegate is let go become empty steps.
  void call(const std::shared_ptr<Strand>& strand, std::function<void(URLSessionDelegate&)> block) {
    enqueue(strand, [this, block = std::move(block)] {
      if (auto d = currentDelegate()) block(*d);
    });
  }

  // Asks the delegate on the task's strand and waits for the answer (from
  // the loading thread: nothing on the delegate queue waits for it).
  template <class T>
  T ask(const std::shared_ptr<Strand>& strand, std::function<T(URLSessionDelegate&)> question, T fallback) {
    // std::function needs a copyable callable and a promise can only be moved, so it is held by a
    // shared pointer.
    auto answer = std::make_shared<std::promise<T>>();
    std::future<T> future = answer->get_future();
    enqueue(strand, [this, answer, question = std::move(question), fallback = std::move(fallback)]() mutable {
      auto d = currentDelegate();
      // The promise is fulfilled without a delegate too; otherwise the loading thread would wait
      // for good once the session is closing.
      answer->set_value(d ? question(*d) : std::move(fallback));
    });
    // Until this returns the caller's frame stays in place, so a question may capture its locals
    // and parameters by reference. The other loads on this thread stand still meanwhile.
    return future.get();
  }

  // Runs a strand's blocks until none is left, as one operation of the queue. The blocks run
  // without the strand's mutex, so a delegate may cause further calls on the same strand.
  void drain(const std::shared_ptr<Strand>& strand) {
    for (;;) {
      std::function<void()> block;
      {
        std::lock_guard lock(strand->mutex);
        if (strand->blocks.empty()) {
          // Cleared under the same lock that found the list empty: a block pushed right after sees
          // false and starts a new drain, so none is left behind.
          strand->scheduled = false;
          break;
        }
        block = std::move(strand->blocks.front());
        strand->blocks.pop_front();
      }
      block();
      // Frees what the block captured, such as a task or received data, before the call counts as
      // done.
      block = nullptr;
      {
        std::lock_guard lock(mutex);
        --pendingBlocks;
      }
      // Comes before operationDone, so an invalidation queued here is already counted in inFlight
      // when this operation's own count is dropped.
      considerInvalidation();
    }
    operationDone();
  }

  // Once an invalidated session has no task and no call left, its delegate
  // hears so and is let go.
  void considerInvalidation() {
    {
      std::lock_guard lock(mutex);
      // Reached after each finished task and call; the flag lets a single one of these visits
      // queue the final message. A session being destroyed sends none.
      if (!invalidating || invalidationScheduled || closing || !live.empty() || pendingBlocks > 0) return;
      invalidationScheduled = true;
    }
    schedule([this] {
      std::shared_ptr<URLSessionDelegate> released;
      if (auto d = currentDelegate()) d->didBecomeInvalid(*owner, std::nullopt);
      {
        std::lock_guard lock(mutex);
        // Taken out under the mutex, but released further down without it, since the delegate's
        // destructor may run foreign code.
        released = std::move(delegate);
        strands.clear();
      }
      // Whatever the delegate owns (this session too, perhaps) goes away on
      // a worker of its own, not on the queue it would wait for.
      if (released) DispatchQueue::global().async([released = std::move(released)]() mutable { released.reset(); });
      operationDone();
    });
  }

  void start(const Task& task);
  void finish(uint64_t id, std::optional<Error> error);
  void finishUnstarted(const Task& task, const Error& error,
                       const std::function<void(std::optional<Value::Data>)>& resumeDataBlock);
  URLRequest prepared(URLRequest request) const;
};

// One task's load on the loading thread: the connection and, for a
// download, its file.
struct URLSession::Core::Load final : URLConnectionDelegate {
  Core* core = nullptr;
  // Replaced by the download task when a data task becomes a download, so code here reads it anew
  // and does not keep its id.
  Task task;
  std::shared_ptr<Strand> strand;
  std::unique_ptr<URLConnection> connection;
  // Set by a cancel that asks for resume data; finish then queues it on the strand, with nullopt
  // when there is nothing to resume from.
  std::function<void(std::optional<Value::Data>)> resumeDataBlock;

  bool download = false;
  // -1 while no file is open. finish goes by this to decide whether there is a download file to
  // hand over or remove.
  int fd = -1;
  std::string path;
  int64_t offset = 0;   // bytes in the file before this load's body
  int64_t written = 0;  // bytes this load's body added
  bool resuming = false;
  std::string validator;  // ETag or Last-Modified of the entity being written
  // The session's own reason for ending the load. It takes the place of the connection's error at
  // the end, and data that arrives after it is set is ignored.
  std::optional<Error> failure;

  ~Load() override {
    if (fd >= 0) ::close(fd);
  }

  URLSession& session() { return *core->owner; }

  std::optional<URLRequest> willSendRequest(URLConnection&, const URLRequest& proposed,
                                            const URLResponse& redirectResponse) override {
    std::optional<URLRequest> chosen = proposed;
    // Without the callback the proposed request is followed as it is. With it, nullopt from the
    // delegate makes the redirect response the answer, and the task's current request stays
    // unchanged.
    if (core->claims(URLSessionDelegate::OptionalCallback::WillPerformHTTPRedirection)) {
      chosen = core->ask<std::optional<URLRequest>>(
          strand,
          [this, &proposed, &redirectResponse](URLSessionDelegate& d) {
            return d.willPerformHTTPRedirection(session(), *task, redirectResponse, proposed);
          },
          proposed);
    }
    if (chosen && chosen->httpBodyStream()) {
      // The stream went out with the first request; the body must be read anew.
      std::shared_ptr<InputStream> stream = core->ask<std::shared_ptr<InputStream>>(
          strand, [this](URLSessionDelegate& d) { return d.needNewBodyStream(session(), *task); }, nullptr);
      // A null answer clears the stream, so the redirected request then goes without a body.
      chosen->setHTTPBodyStream(std::move(stream));
    }
    if (chosen) {
      std::lock_guard lock(task->mutex_);
      task->current_ = chosen;
    }
    return chosen;
  }

  // Puts the challenge to the delegate and carries out its answer: server trust goes to the
  // session-wide callback, a login to the task's own. UseCredential without a credential is
  // handled as the default. Without a delegate the empty answer is used.
  void willSendRequestForAuthenticationChallenge(URLConnection& c, URLAuthenticationChallenge& challenge) override {
    const bool trust = challenge.protectionSpace().authenticationMethod == kURLAuthenticationMethodServerTrust;
    const URLSessionChallengeAnswer answer = core->ask<URLSessionChallengeAnswer>(
        strand,
        [this, trust, &challenge](URLSessionDelegate& d) {
          return trust ? d.didReceiveChallenge(session(), challenge)
                       : d.taskDidReceiveChallenge(session(), *task, challenge);
        },
        URLSessionChallengeAnswer{});
    switch (answer.disposition) {
      case URLSessionAuthChallengeDisposition::UseCredential:
        if (answer.credential) {
          challenge.useCredential(*answer.credential);
          return;
        }
        [[fallthrough]];
      case URLSessionAuthChallengeDisposition::PerformDefaultHandling:
        // The base class does the default handling, which trusts a chain that the system's anchors
        // trust for the host.
        URLConnectionDelegate::willSendRequestForAuthenticationChallenge(c, challenge);
        return;
      case URLSessionAuthChallengeDisposition::RejectProtectionSpace:
        // For a login, rejecting means going on without a credential, so the 401 can arrive as the
        // response. For server trust it falls through and ends the load as a cancel does.
        if (!trust) {
          challenge.continueWithoutCredential();
          return;
        }
        [[fallthrough]];
      case URLSessionAuthChallengeDisposition::CancelAuthenticationChallenge:
        // Recorded before the challenge is cancelled, so the task completes with the cancelled
        // error whatever error the connection then reports.
        failure = cancelledError(task->currentRequest() ? task->currentRequest()->url() : std::string());
        challenge.cancel();
        return;
    }
  }

  void didReceiveResponse(URLConnection&, const URLResponse& response) override {
    {
      std::lock_guard lock(task->mutex_);
      task->response_ = response;
      task->expectedToReceive_ = response.expectedContentLength();
    }
    // A download opens its writing here and the delegate is not asked. A data or upload task waits
    // for the disposition, so no body byte is handled before the delegate has decided; without the
    // callback the load goes on.
    if (download) {
      startWriting(response);
      return;
    }
    if (!core->claims(URLSessionDelegate::OptionalCallback::DidReceiveResponse)) return;
    const auto disposition = core->ask<URLSessionResponseDisposition>(
        strand, [this, &response](URLSessionDelegate& d) { return d.didReceiveResponse(session(), *task, response); },
        URLSessionResponseDisposition::Allow);
    if (disposition == URLSessionResponseDisposition::Cancel) {
      stop(cancelledError(response.url()));
    } else if (disposition == URLSessionResponseDisposition::BecomeDownload) {
      becomeDownload(response);
    }
  }

  void didReceiveData(URLConnection&, const uint8_t* bytes, size_t length) override {
    if (failure) return;
    if (!download) {
      {
        std::lock_guard lock(task->mutex_);
        task->received_ += static_cast<int64_t>(length);
      }
      // Copied because the delegate reads the bytes later on its queue, after this callback has
      // returned.
      Value::Data data(bytes, bytes + length);
      // Captures the core and the task, not this Load: the load may be finished and destroyed
      // before the call runs.
      core->call(strand, [c = core, task = task, data = std::move(data)](URLSessionDelegate& d) {
        d.didReceiveData(*c->owner, *task, data);
      });
      return;
    }
    if (!writeAll(fd, bytes, length)) {
      stop(makeURLError(kURLErrorCannotWriteToFile, task->currentRequest()->url(),
                        std::string("The download could not be written: ") + std::strerror(errno)));
      return;
    }
    written += static_cast<int64_t>(length);
    int64_t expected = 0;
    {
      std::lock_guard lock(task->mutex_);
      task->received_ += static_cast<int64_t>(length);
      expected = task->expectedToReceive_;
    }
    // Totals cover the whole file, while the announced length covers this response alone. With
    // 1000 bytes kept from before, 500 written now and 2000 announced, the delegate hears 1500 of
    // 3000.
    const int64_t total = offset + written;
    const int64_t expectedTotal = expected < 0 ? kURLSessionTransferSizeUnknown : offset + expected;
    core->call(strand, [c = core, task = task, length, total, expectedTotal](URLSessionDelegate& d) {
      d.didWriteData(*c->owner, *task, static_cast<int64_t>(length), total, expectedTotal);
    });
  }

  void didSendBodyData(URLConnection&, int64_t bytes, int64_t total, int64_t) override {
    int64_t expected = 0;
    {
      std::lock_guard lock(task->mutex_);
      // The connection's total is stored as it comes, not added up. The expected size told to the
      // delegate is the one fixed when the task was made, not the connection's.
      task->sent_ = total;
      expected = task->expectedToSend_;
    }
    core->call(strand, [c = core, task = task, bytes, total, expected](URLSessionDelegate& d) {
      d.didSendBodyData(*c->owner, *task, bytes, total, expected);
    });
  }

  // finish destroys this Load and its connection, so nothing of either may be used after the call.
  void didFinishLoading(URLConnection&) override { core->finish(task->taskIdentifier(), failure); }
  void didFailWithError(URLConnection&, const Error& error) override {
    core->finish(task->taskIdentifier(), failure ? *failure : error);
  }

  // Ends the load from inside a connection call: nothing more is read, and
  // the task completes on the loop's next turn.
  void stop(Error error) {
    failure = std::move(error);
    connection->cancel();
    // The caller is still inside this load, so destroying it is put off to a posted block. The
    // block keeps the id and looks the load up again, as a cancel may have finished it by then.
    const uint64_t id = task->taskIdentifier();
    Core* c = core;
    c->thread->post([c, id] {
      auto it = c->loads.find(id);
      if (it != c->loads.end()) c->finish(id, it->second->failure);
    });
  }

  bool openNewFile() {
    // mkstemps writes the chosen characters into this string, which is why it is a modifiable
    // local and becomes the path afterwards.
    std::string pattern = temporaryDirectory() + "/" + kDownloadPrefix + "XXXXXX" + kDownloadSuffix;
    fd = ::mkstemps(pattern.data(), static_cast<int>(std::strlen(kDownloadSuffix)));
    if (fd < 0) return false;
    path = std::move(pattern);
    return true;
  }

  // The file of resume data: one of ours, a plain file, at least as long
  // as the data says. It is cut back to that length.
  bool openResumedFile(const URLSession::ResumeData& data) {
    if (!isDownloadFileName(data.fileName)) return false;
    const std::string candidate = temporaryDirectory() + "/" + data.fileName;
    // O_NOFOLLOW refuses a symbolic link in the file's place, and opening without O_CREAT makes a
    // missing file a failure, not an empty start.
    fd = ::open(candidate.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    // A file shorter than the offset is refused first, because ftruncate would lengthen it with
    // zeros. A longer one is cut: 5000 bytes with an offset of 4096 become 4096, and writing goes
    // on from there.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < data.offset ||
        ::ftruncate(fd, data.offset) != 0 || ::lseek(fd, data.offset, SEEK_SET) != data.offset) {
      ::close(fd);
      // With fd back at -1, finish sees no download file and leaves the one named by the resume
      // data in place.
      fd = -1;
      return false;
    }
    path = candidate;
    offset = data.offset;
    validator = data.validator;
    resuming = true;
    return true;
  }

  void startWriting(const URLResponse& response) {
    // The range was asked for with If-Range, so by HTTP's rules 206 means the entity is still the
    // same and the body is the rest of it. Another status makes the file start over from byte 0.
    const bool partial = resuming && response.statusCode() == 206;
    if (resuming && !partial) {
      // The server sends the whole entity (it changed, or ranges are not
      // served): start the file over.
      if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
        stop(makeURLError(kURLErrorCannotWriteToFile, response.url(), "The download could not be restarted"));
        return;
      }
      offset = 0;
    }
    // The validator is kept only for the entity itself. For another status, an error page for
    // instance, it is cleared, and finish then makes no resume data from that body. ETag is
    // preferred over Last-Modified; with neither, the download cannot be resumed later.
    if (response.statusCode() == 200 || partial) {
      auto tag = response.allHeaderFields().value("ETag");
      if (!tag) tag = response.allHeaderFields().value("Last-Modified");
      validator = tag.value_or("");
    } else {
      validator.clear();
    }
    if (resuming) {
      const int64_t length = response.expectedContentLength();
      const int64_t at = offset;
      // With 1000 bytes kept and 2000 announced the whole is 3000. After a restart the offset is
      // 0, and the delegate hears that the download resumed there.
      const int64_t expected = length < 0 ? kURLSessionTransferSizeUnknown : at + length;
      core->call(strand, [c = core, task = task, at, expected](URLSessionDelegate& d) {
        d.didResumeAtOffset(*c->owner, *task, at, expected);
      });
    }
  }

  // Turns a running data task into a download without a new connection: a second task is made, and
  // this load, its connection and its strand pass over to it. The data task ends as completed; the
  // delegate hears didBecomeDownloadTask for it in place of didCompleteWithError.
  void becomeDownload(const URLResponse& response) {
    connection->setMaximumBodyLength(std::nullopt);  // the rest goes to a file
    if (!openNewFile()) {
      stop(makeURLError(kURLErrorCannotCreateFile, response.url(), "The download file could not be made"));
      return;
    }
    Task dataTask = task;
    // Null once the session is invalidated or closing. The new task enters the live list here,
    // before the data task leaves it, so the list is not empty in between.
    Task downloadTask = core->owner->makeTask(URLSessionTask::Kind::Download, dataTask->originalRequest(), 0);
    if (!downloadTask) {
      stop(cancelledError(response.url()));
      return;
    }
    {
      std::lock_guard lock(downloadTask->mutex_);
      // Set directly, as the load is already under way. started_ keeps a later resume from posting
      // a second start and makes it unpause the connection instead.
      downloadTask->state_ = URLSessionTask::State::Running;
      downloadTask->started_ = true;
      downloadTask->current_ = dataTask->currentRequest();
      downloadTask->response_ = response;
      downloadTask->expectedToReceive_ = response.expectedContentLength();
    }
    download = true;
    startWriting(response);
    task = downloadTask;
    {
      std::lock_guard lock(core->mutex);
      core->live.erase(dataTask->taskIdentifier());
      core->strands.erase(dataTask->taskIdentifier());
      // Sharing the strand keeps the order across the change: calls queued for the data task run
      // first, then didBecomeDownloadTask, then the download's own calls.
      core->strands[downloadTask->taskIdentifier()] = strand;
    }
    // Moves the map node to the new id without destroying the Load, which the connection still
    // points to as its delegate and whose method is running.
    auto self = core->loads.extract(dataTask->taskIdentifier());
    self.key() = downloadTask->taskIdentifier();
    core->loads.insert(std::move(self));
    dataTask->setState(URLSessionTask::State::Completed);
    core->call(strand, [c = core, dataTask, downloadTask](URLSessionDelegate& d) {
      d.didBecomeDownloadTask(*c->owner, *dataTask, *downloadTask);
    });
  }
};

// Fills in what the configuration states and the request does not. A header field the request has
// already wins over the additional one. The configured timeout can only shorten: 30 against a
// request's 60 gives 30, while a request's 10 stays, and 0 or less is ignored.
URLRequest URLSession::Core::prepared(URLRequest request) const {
  const URLSessionConfiguration& configuration = owner->configuration();
  for (const auto& [name, value] : configuration.HTTPAdditionalHeaders.fields()) {
    if (!request.valueForHTTPHeaderField(name)) request.setValue(value, name);
  }
  if (configuration.timeoutIntervalForRequest > 0 &&
      configuration.timeoutIntervalForRequest < request.timeoutInterval()) {
    request.setTimeoutInterval(configuration.timeoutIntervalForRequest);
  }
  return request;
}

// Runs on the loading thread. It builds the load, opens the file or body it needs and starts the
// connection; if something local fails, the task completes with that error and no connection is
// made.
void URLSession::Core::start(const Task& task) {
  {
    std::lock_guard lock(mutex);
    if (closing) return;
  }
  if (task->state() != URLSessionTask::State::Running || loads.count(task->taskIdentifier())) return;
  auto load = std::make_unique<Load>();
  load->core = this;
  load->task = task;
  load->strand = strandFor(task->taskIdentifier());
  const std::string url = task->originalRequest() ? task->originalRequest()->url() : std::string();

  std::optional<Error> refused;
  // A task from damaged resume data has no request, so an empty one stands in until the refusal
  // below ends the task.
  URLRequest request = prepared(task->originalRequest().value_or(URLRequest()));
  if (task->kind() == URLSessionTask::Kind::Download) {
    load->download = true;
    if (task->resume_) {
      if (!load->openResumedFile(*task->resume_)) {
        refused = makeURLError(kURLErrorCannotOpenFile, url, "The resume data names no download that can go on");
      } else {
        // An offset of 1000 asks for bytes=1000-, the rest of the entity. If-Range ties this to
        // the stored validator: if the entity has changed, the server answers with the whole of
        // it, and startWriting begins the file again.
        request.setValue("bytes=" + std::to_string(task->resume_->offset) + "-", "Range");
        request.setValue(task->resume_->validator, "If-Range");
      }
    } else if (task->resumeDataDamaged_) {
      refused = makeURLError(kURLErrorCannotOpenFile, url, "The resume data could not be read");
    } else if (!load->openNewFile()) {
      refused = makeURLError(kURLErrorCannotCreateFile, url,
                             std::string("The download file could not be made: ") + std::strerror(errno));
    }
  } else if (task->uploadFile_) {
    // Looked at again here, since the file may have changed or gone after the task was made. The
    // size goes into Content-Length, without which a streamed body would be sent in chunks.
    struct stat info {};
    if (::stat(task->uploadFile_->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      refused = makeURLError(kURLErrorCannotOpenFile, url, "The file to upload could not be read");
    } else {
      request.setHTTPBodyStream(InputStream::withFile(*task->uploadFile_));
      request.setValue(std::to_string(info.st_size), "Content-Length");
    }
  } else if (task->uploadData_) {
    request.setHTTPBody(std::string(task->uploadData_->begin(), task->uploadData_->end()));
  }
  // The map takes ownership in the next line; the plain pointer serves the rest of this function.
  Load* raw = load.get();
  loads.emplace(task->taskIdentifier(), std::move(load));
  if (refused) {
    // The refused load is in the map already, so finish completes it by the usual path, with the
    // resume-data block and the delegate call included.
    finish(task->taskIdentifier(), refused);
    return;
  }
  {
    std::lock_guard lock(task->mutex_);
    // From here currentRequest shows what is really sent, with the configuration's fields and the
    // range fields; originalRequest keeps what the caller gave.
    task->current_ = request;
  }
  raw->connection = std::make_unique<URLConnection>(std::move(request), raw, *thread);
  // A data task's body passes through memory (the delegate's calls queued
  // on the strand, and whatever the delegate keeps): it has a ceiling. A
  // download goes to its file.
  if (!raw->download) raw->connection->setMaximumBodyLength(owner->configuration().maximumDataTaskBodyLength);
  // Comes last: the load is in the map and its ceiling is set before the first callback can
  // arrive.
  raw->connection->start();
}

// Ends a load once, on the loading thread: stops the connection, settles the download file,
// records the error, completes the task and queues didCompleteWithError as the task's last call.
// Without an error the delegate gets the file; with one, the file is kept for resuming or removed.
void URLSession::Core::finish(uint64_t id, std::optional<Error> error) {
  auto it = loads.find(id);
  // Several ends can meet, such as a cancel and the block stop has posted. The first takes the
  // load out of the map, and the later ones find nothing.
  if (it == loads.end()) return;
  std::unique_ptr<Load> load = std::move(it->second);
  loads.erase(it);
  if (load->connection) load->connection->cancel();
  Task task = load->task;

  if (load->download && load->fd >= 0) {
    ::close(load->fd);
    load->fd = -1;
    if (!error) {
      const std::string path = load->path;
      // The delegate must move or read the file within this call, because the next block on the
      // strand removes it. That block is queued with enqueue, not call, so it runs without a
      // delegate too.
      call(load->strand, [this, task, path](URLSessionDelegate& d) { d.didFinishDownloadingToURL(*owner, *task, path); });
      // Whatever the delegate left in place goes.
      enqueue(load->strand, [path] { ::unlink(path.c_str()); });
    } else {
      std::optional<Value::Data> resumeData;
      // Counts the kept part and the new one: 1000 from an earlier load and 500 from this one make
      // the next attempt start at 1500.
      const int64_t have = load->offset + load->written;
      // Resuming needs some bytes, a validator that can be sent in If-Range and a GET request. If
      // one is lacking the file is deleted and the resume-data block gets nullopt.
      if (have > 0 && isCleanFieldValue(load->validator) && task->originalRequest() &&
          task->originalRequest()->httpMethod() == "GET") {
        // Only the file's name is stored; openResumedFile puts the temporary directory in front of
        // it again.
        const size_t slash = load->path.rfind('/');
        resumeData = encodeResumeData(
            {*task->originalRequest(), load->path.substr(slash + 1), have, load->validator});
        Value::Dictionary info = error->userInfo().dictionaryValue();
        info[kURLSessionDownloadTaskResumeData] = *resumeData;
        // The error is rebuilt with the resume data in its user info, so a delegate can resume
        // after a plain network failure as well as after a cancel.
        error = Error(error->domain(), error->code(), std::move(info));
      } else {
        ::unlink(load->path.c_str());
      }
      if (load->resumeDataBlock) {
        enqueue(load->strand, [block = load->resumeDataBlock, resumeData] { block(resumeData); });
      }
    }
  } else if (load->resumeDataBlock) {
    enqueue(load->strand, [block = load->resumeDataBlock] { block(std::nullopt); });
  }
  {
    std::lock_guard lock(task->mutex_);
    // Set before the state changes, so an observer told of Completed already finds the error.
    task->error_ = error;
  }
  task->setState(URLSessionTask::State::Completed);
  {
    std::lock_guard lock(mutex);
    live.erase(id);
    // The map lets go of the strand, but the load still holds it, so the final call below goes out
    // in order after the earlier ones.
    strands.erase(id);
  }
  call(load->strand, [this, task, error](URLSessionDelegate& d) { d.didCompleteWithError(*owner, *task, error); });
  considerInvalidation();
}

// Completes a task that has no load, as when it is cancelled before its first resume. There is no
// connection or file to settle, so the resume-data block gets nullopt; the rest follows the order
// of finish.
void URLSession::Core::finishUnstarted(const Task& task, const Error& error,
                                       const std::function<void(std::optional<Value::Data>)>& resumeDataBlock) {
  std::shared_ptr<Strand> strand = strandFor(task->taskIdentifier());
  if (resumeDataBlock) enqueue(strand, [resumeDataBlock] { resumeDataBlock(std::nullopt); });
  {
    std::lock_guard lock(task->mutex_);
    task->error_ = error;
  }
  task->setState(URLSessionTask::State::Completed);
  {
    std::lock_guard lock(mutex);
    live.erase(task->taskIdentifier());
    strands.erase(task->taskIdentifier());
  }
  call(strand, [this, task, error](URLSessionDelegate& d) { d.didCompleteWithError(*owner, *task, error); });
  considerInvalidation();
}

// ---------------------------------------------------------------------------
// The session

std::shared_ptr<URLSession> URLSession::sessionWithConfiguration(URLSessionConfiguration configuration,
                                                                 std::shared_ptr<URLSessionDelegate> delegate,
                                                                 std::shared_ptr<OperationQueue> delegateQueue) {
  // Without a queue from the caller the session makes one of its own.
  if (!delegateQueue) delegateQueue = std::make_shared<OperationQueue>("plat.url-session");
  return std::shared_ptr<URLSession>(
      new URLSession(std::move(configuration), std::move(delegate), std::move(delegateQueue)));
}

// The session is meant to be held by a shared pointer, as sessionWithConfiguration does: makeTask
// hands each task a weak pointer from weak_from_this.
URLSession::URLSession(URLSessionConfiguration configuration, std::shared_ptr<URLSessionDelegate> delegate,
                       std::shared_ptr<OperationQueue> delegateQueue)
    : configuration_(std::move(configuration)), delegateQueue_(std::move(delegateQueue)), core_(new Core()) {
  core_->owner = this;
  core_->queue = delegateQueue_;
  core_->delegate = std::move(delegate);
  core_->thread = std::make_unique<URLLoadingThread>("zelvo.urlsession");
}

// Shuts down in a fixed order: no new work and no delegate, then the loads, then the loading
// thread, then the operations still on the delegate queue. It must not run on the loading thread
// or inside one of the session's own queued operations, as it would wait for itself.
URLSession::~URLSession() {
  std::shared_ptr<URLSessionDelegate> delegate;
  {
    std::lock_guard lock(core_->mutex);
    core_->closing = true;
    // Moved into a local so that it is released after the waits below. Queued calls find no
    // delegate from here on, and a question the loading thread is waiting on gets its fallback.
    delegate = std::move(core_->delegate);
  }
  Core* core = core_.get();
  // Connections have to be cancelled and destroyed on their loading thread, so this is posted and
  // not done here.
  core->thread->post([core] {
    for (auto& [id, load] : core->loads) {
      if (load->connection) load->connection->cancel();
    }
    core->loads.clear();
  });
  // Runs the blocks already posted, the one above included, and joins the thread; after this no
  // load can queue another delegate call.
  core->thread.reset();
  std::unique_lock lock(core->mutex);
  core->idle.wait(lock, [core] { return core->inFlight == 0; });
}

std::shared_ptr<URLSessionDelegate> URLSession::delegate() const { return core_->currentDelegate(); }

// Returns null once the session is invalidated or closing, which the callers here check before
// they touch the task. The check and the entry in the live list share one lock, so
// invalidateAndCancel either finds the task there or keeps it from being made.
URLSession::Task URLSession::makeTask(URLSessionTask::Kind kind, std::optional<URLRequest> request,
                                      int64_t expectedToSend) {
  std::lock_guard lock(core_->mutex);
  if (core_->invalidating || core_->closing) return nullptr;
  const uint64_t id = core_->nextIdentifier++;
  Task task(new URLSessionTask(weak_from_this(), id, kind, std::move(request)));
  task->expectedToSend_ = expectedToSend;
  core_->live.emplace(id, task);
  return task;
}

URLSession::Task URLSession::dataTaskWithRequest(URLRequest request) {
  int64_t expected = 0;
  if (request.httpBodyStream()) {
    // A stream's size is not looked into, even when the request carries a Content-Length field.
    expected = kURLSessionTransferSizeUnknown;
  } else if (request.httpBody()) {
    expected = static_cast<int64_t>(request.httpBody()->size());
  }
  return makeTask(URLSessionTask::Kind::Data, std::move(request), expected);
}

URLSession::Task URLSession::uploadTaskWithRequest(URLRequest request, const std::string& fromFile) {
  struct stat info {};
  // A file that cannot be read still gives a task, with 0 expected; start checks again and
  // completes it with an error.
  const int64_t expected = ::stat(fromFile.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : 0;
  // The file is the body, so a body or stream the request brought along is dropped. start attaches
  // the file's stream.
  request.setHTTPBody(std::nullopt);
  request.setHTTPBodyStream(nullptr);
  Task task = makeTask(URLSessionTask::Kind::Upload, std::move(request), expected);
  if (task) task->uploadFile_ = fromFile;
  return task;
}

URLSession::Task URLSession::uploadTaskWithRequest(URLRequest request, const Value::Data& fromData) {
  request.setHTTPBody(std::nullopt);
  request.setHTTPBodyStream(nullptr);
  Task task = makeTask(URLSessionTask::Kind::Upload, std::move(request), static_cast<int64_t>(fromData.size()));
  if (task) task->uploadData_ = fromData;
  return task;
}

// The request keeps its own stream. With neither an upload file nor upload data set, start sends
// the request as it stands.
URLSession::Task URLSession::uploadTaskWithStreamedRequest(URLRequest request) {
  return makeTask(URLSessionTask::Kind::Upload, std::move(request), kURLSessionTransferSizeUnknown);
}

URLSession::Task URLSession::downloadTaskWithRequest(URLRequest request) {
  return makeTask(URLSessionTask::Kind::Download, std::move(request), 0);
}

// Damaged data still yields a task, so the failure reaches the delegate in the usual way: start
// completes it with kURLErrorCannotOpenFile.
URLSession::Task URLSession::downloadTaskWithResumeData(const Value::Data& resumeData) {
  std::optional<ResumeData> data = decodeResumeData(resumeData);
  Task task = makeTask(URLSessionTask::Kind::Download,
                       data ? std::optional<URLRequest>(data->request) : std::nullopt, 0);
  if (!task) return task;
  if (data) {
    auto resume = std::make_shared<URLSessionTask::Resume>();
    static_cast<ResumeData&>(*resume) = std::move(*data);
    task->resume_ = std::move(resume);
  } else {
    task->resumeDataDamaged_ = true;
  }
  return task;
}

void URLSession::resumeTask(const Task& task) {
  bool first = false;
  {
    std::lock_guard lock(task->mutex_);
    if (task->state_ != URLSessionTask::State::Suspended) return;
    // Read and set under one lock, so two resumes at once cannot both post a start. The first
    // resume makes the load; a later one unpauses its connection.
    first = !task->started_;
    task->started_ = true;
  }
  task->setState(URLSessionTask::State::Running);
  Core* core = core_.get();
  if (first) {
    core->thread->post([core, task] { core->start(task); });
  } else {
    const uint64_t id = task->taskIdentifier();
    core->thread->post([core, id] {
      auto it = core->loads.find(id);
      if (it != core->loads.end() && it->second->connection) it->second->connection->setPaused(false);
    });
  }
}

void URLSession::suspendTask(const Task& task) {
  // Refused for a task that is already suspended, canceling or completed, and then nothing is
  // posted.
  if (!task->setState(URLSessionTask::State::Suspended)) return;
  Core* core = core_.get();
  const uint64_t id = task->taskIdentifier();
  // The block keeps the id and not the load, which may be finished before the block runs.
  core->thread->post([core, id] {
    auto it = core->loads.find(id);
    if (it != core->loads.end() && it->second->connection) it->second->connection->setPaused(true);
  });
}

// The Canceling state is reached once, so a second cancel returns here and its block is not
// called. The rest happens on the loading thread, where the load can be looked up and ended.
void URLSession::cancelTask(const Task& task, std::function<void(std::optional<Value::Data>)> resumeDataBlock) {
  if (!task->setState(URLSessionTask::State::Canceling)) return;
  Core* core = core_.get();
  core->thread->post([core, task, block = std::move(resumeDataBlock)] {
    const std::string url = task->currentRequest() ? task->currentRequest()->url() : std::string();
    auto it = core->loads.find(task->taskIdentifier());
    // No load means the task was not started, or its start did not go through; it still has to
    // complete, so that its delegate hears the end and an invalidated session can finish.
    if (it == core->loads.end()) {
      core->finishUnstarted(task, cancelledError(url), block);
      return;
    }
    it->second->resumeDataBlock = block;
    core->finish(task->taskIdentifier(), cancelledError(url));
  });
}

// Hands over a snapshot of the tasks not yet completed, sorted by kind. The block runs on the
// delegate queue but on no task's strand, so its order against task calls is not fixed, and a task
// may have completed by then.
void URLSession::getTasksWithCompletionHandler(TaskLists block) {
  std::vector<Task> data, upload, download;
  {
    std::lock_guard lock(core_->mutex);
    for (const auto& [id, task] : core_->live) {
      switch (task->kind()) {
        case URLSessionTask::Kind::Data:
          data.push_back(task);
          break;
        case URLSessionTask::Kind::Upload:
          upload.push_back(task);
          break;
        case URLSessionTask::Kind::Download:
          download.push_back(task);
          break;
      }
    }
  }
  Core* core = core_.get();
  core->schedule([core, block = std::move(block), data = std::move(data), upload = std::move(upload),
                  download = std::move(download)]() mutable {
    if (block) block(std::move(data), std::move(upload), std::move(download));
    // What the block captured is freed before operationDone, after which a waiting destructor may
    // take the session apart.
    block = nullptr;
    core->operationDone();
  });
}

void URLSession::finishTasksAndInvalidate() {
  {
    std::lock_guard lock(core_->mutex);
    if (core_->invalidating) return;
    // New tasks are refused from here on, while the present ones run to their end. With none live,
    // the call below queues didBecomeInvalid at once.
    core_->invalidating = true;
  }
  core_->considerInvalidation();
}

// Also works after finishTasksAndInvalidate, to cut short the tasks still running.
void URLSession::invalidateAndCancel() {
  std::vector<Task> tasks;
  {
    std::lock_guard lock(core_->mutex);
    core_->invalidating = true;
    // Copied so that cancelTask runs without the mutex: it calls the tasks' state observers, which
    // may come back into the session.
    for (const auto& [id, task] : core_->live) tasks.push_back(task);
  }
  for (const Task& task : tasks) cancelTask(task, nullptr);
  core_->considerInvalidation();
}

// ---------------------------------------------------------------------------
// Resume data: a keyed archive of the request, the file's name, how much of
// it is written and the entity's validator.

Value::Data URLSession::encodeResumeData(const ResumeData& data) {
  KeyedArchiver archiver;
  archiver.encodeValue("version", kResumeDataVersion);
  URLRequest request = data.request;
  // The range fields belong to the attempt that ended. They are emptied here, and start writes
  // both anew from the stored offset and validator.
  request.setValue("", "Range");
  request.setValue("", "If-Range");
  archiver.encodeObject("request", ArchivedURLRequest(request));
  archiver.encodeValue("file", data.fileName);
  archiver.encodeValue("offset", data.offset);
  archiver.encodeValue("validator", data.validator);
  const std::string bytes = archiver.finishEncoding();
  return Value::Data(bytes.begin(), bytes.end());
}

// Takes the archive apart without relying on its contents: each value must be present, of the
// right type and in range, or the whole is refused with nullopt. The values steer which file is
// opened and cut and what is sent to the server.
std::optional<URLSession::ResumeData> URLSession::decodeResumeData(const Value::Data& bytes) {
  auto unarchiver = KeyedUnarchiver::create(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                            KeyedUnarchiver::Mode::Objects);
  if (!unarchiver) return std::nullopt;
  unarchiver->setRequiresSecureCoding(true);
  auto version = unarchiver->decodeValue("version");
  auto file = unarchiver->decodeValue("file");
  auto offset = unarchiver->decodeValue("offset");
  auto validator = unarchiver->decodeValue("validator");
  if (!version || !version->isInteger() || version->integerValue() != kResumeDataVersion) return std::nullopt;
  if (!file || !file->isString() || !isDownloadFileName(file->stringValue())) return std::nullopt;
  // An offset of 0 is refused, as there is nothing to go on from; finish makes no resume data for
  // it either. The upper bound itself, 2 to the 50th, still passes.
  if (!offset || !offset->isInteger() || offset->integerValue() <= 0 || offset->integerValue() > kMaxResumeOffset) {
    return std::nullopt;
  }
  // The validator is sent as the If-Range value, so an empty one or one with a line break or NUL
  // is refused here, by the same test finish applies before it makes resume data.
  if (!validator || !validator->isString() || !isCleanFieldValue(validator->stringValue())) return std::nullopt;
  auto item = unarchiver->topLevel().decodeItemOfClasses("request", {"URLRequest"});
  const auto* object = item ? std::get_if<KeyedUnarchiver::ObjectDecoder>(&*item) : nullptr;
  if (!object) return std::nullopt;
  std::optional<URLRequest> request = ArchivedURLRequest::decode(*object);
  // finish makes resume data for GET requests alone, so another method here is not data of its
  // making.
  if (!request || request->httpMethod() != "GET") return std::nullopt;
  return ResumeData{std::move(*request), file->stringValue(), offset->integerValue(), validator->stringValue()};
}

}  // namespace plat
