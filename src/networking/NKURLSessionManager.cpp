/*
 * Runs data, upload and download tasks on one session and pairs them with delegate objects in a
 * registry keyed by task identifier. A manager has to come from create, which also starts its
 * session. The factory methods make a task and register its delegate; the session's calls for
 * data, progress and completion look that delegate up, pass the event on and then run the matching
 * hook, and completion removes the entry. lock_ guards the registry, while settingsMutex_ guards
 * the serializer, policy, completion settings and hooks. Hooks are copied out under their lock and
 * run after it is released.
 */
#include "networking/NKURLSessionManager.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>

#include "networking/NKJSONResponseSerializer.h"
#include "foundation/DispatchQueue.h"
#include "foundation/NotificationCenter.h"
#include "foundation/OperationQueue.h"
#include "net/URLArchiving.h"

namespace {

// More workers than any set of hooks that wait on the task lists at once.
constexpr size_t kDelegateQueueWorkers = 64;

// The request's "Content-Length" as a count, or -1.
int64_t announcedLength(const std::optional<plat::URLRequest>& request) {
  if (!request) return plat::kURLSessionTransferSizeUnknown;
  auto field = request->valueForHTTPHeaderField("Content-Length");
  if (!field) return plat::kURLSessionTransferSizeUnknown;
  char* end = nullptr;
  const long long value = std::strtoll(field->c_str(), &end, 10);
  // The whole field has to be a number: "2048" gives 2048, while "20x" stops at the x, an empty
  // field consumes nothing and "-5" is below zero, so these three give the unknown size. "0"
  // counts as a real length.
  if (end == field->c_str() || *end != '\0' || value < 0) return plat::kURLSessionTransferSizeUnknown;
  return value;
}

}  // namespace

// One slot for each hook a caller can set; an empty slot leaves the built-in behaviour in place.
// hooks() copies the struct as a whole, so a new slot needs a setter line below but no locking of
// its own.
struct NKURLSessionManager::Hooks {
  SessionDidBecomeInvalid sessionDidBecomeInvalid;
  SessionDidReceiveChallenge sessionDidReceiveAuthenticationChallenge;
  TaskWillPerformHTTPRedirection taskWillPerformHTTPRedirection;
  TaskDidReceiveChallenge taskDidReceiveAuthenticationChallenge;
  TaskNeedNewBodyStream taskNeedNewBodyStream;
  TaskDidSendBodyData taskDidSendBodyData;
  TaskDidComplete taskDidComplete;
  DataTaskDidReceiveResponse dataTaskDidReceiveResponse;
  DataTaskDidBecomeDownloadTask dataTaskDidBecomeDownloadTask;
  DataTaskDidReceiveData dataTaskDidReceiveData;
  DataTaskWillCacheResponse dataTaskWillCacheResponse;
  DidFinishEventsForBackgroundURLSession didFinishEventsForBackgroundURLSession;
  DownloadTaskDidFinishDownloading downloadTaskDidFinishDownloading;
  DownloadTaskDidWriteData downloadTaskDidWriteData;
  DownloadTaskDidResume downloadTaskDidResume;
};

// Leaves session_ unset, because no shared pointer owns the object during construction;
// startSession fills it in. An absent configuration becomes the default one, and responses go
// through the JSON serializer until another is set.
NKURLSessionManager::NKURLSessionManager(std::optional<plat::URLSessionConfiguration> configuration)
    : configuration_(configuration.value_or(plat::URLSessionConfiguration::defaultSessionConfiguration())),
      operationQueue_(std::make_shared<plat::OperationQueue>("zelvo.session", kDelegateQueueWorkers)),
      responseSerializer_(NKJSONResponseSerializer::serializer()),
      securityPolicy_(NKSecurityPolicy::defaultPolicy()),
      hooks_(std::make_unique<Hooks>()) {
  operationQueue_->setMaxConcurrentOperationCount(-1);
}

// Defaulted here, after the definition of Hooks, because destroying the object behind hooks_ needs
// the complete type.
NKURLSessionManager::~NKURLSessionManager() = default;

std::shared_ptr<NKURLSessionManager> NKURLSessionManager::create(
    std::optional<plat::URLSessionConfiguration> configuration) {
  // The shared pointer must own the manager before startSession runs: shared_from_this throws
  // std::bad_weak_ptr on an object that no shared pointer owns.
  std::shared_ptr<NKURLSessionManager> manager(new NKURLSessionManager(std::move(configuration)));
  manager->startSession();
  return manager;
}

void NKURLSessionManager::startSession() {
  session_ = plat::URLSession::sessionWithConfiguration(configuration_, shared_from_this(), operationQueue_);
  // Tasks the session already has become ours too (a session here starts
  // with none, since background sessions end with the process).
  std::weak_ptr<NKURLSessionManager> weak = weak_from_this();
  // The weak pointer keeps a pending answer from holding the manager alive; if the manager is gone
  // by then, nothing is registered. Tasks taken over this way have no completion handler, but
  // registering them still installs the observer behind the state notifications.
  session_->getTasksWithCompletionHandler([weak](std::vector<Task> data, std::vector<Task> upload,
                                                 std::vector<Task> download) {
    auto self = weak.lock();
    if (!self) return;
    for (const Task& task : data) self->addDelegateForDataTask(task, nullptr);
    for (const Task& task : upload) self->addDelegateForUploadTask(task, nullptr, nullptr);
    for (const Task& task : download) self->addDelegateForDownloadTask(task, nullptr, nullptr, nullptr);
  });
}

// Returns a shared pointer taken under the lock, so the caller's serializer stays alive even if
// another thread replaces it straight afterwards. The other getters for shared settings work the
// same way.
std::shared_ptr<NKURLResponseSerialization> NKURLSessionManager::responseSerializer() const {
  std::lock_guard lock(settingsMutex_);
  return responseSerializer_;
}

void NKURLSessionManager::setResponseSerializer(std::shared_ptr<NKURLResponseSerialization> serializer) {
  std::lock_guard lock(settingsMutex_);
  responseSerializer_ = std::move(serializer);
}

std::shared_ptr<NKSecurityPolicy> NKURLSessionManager::securityPolicy() const {
  std::lock_guard lock(settingsMutex_);
  return securityPolicy_;
}

// A null policy does not switch the check off: with no hook set, both challenge methods then
// cancel every server trust challenge.
void NKURLSessionManager::setSecurityPolicy(std::shared_ptr<NKSecurityPolicy> policy) {
  std::lock_guard lock(settingsMutex_);
  securityPolicy_ = std::move(policy);
}

std::shared_ptr<plat::DispatchQueue> NKURLSessionManager::completionQueue() const {
  std::lock_guard lock(settingsMutex_);
  return completionQueue_;
}

void NKURLSessionManager::setCompletionQueue(std::shared_ptr<plat::DispatchQueue> queue) {
  std::lock_guard lock(settingsMutex_);
  completionQueue_ = std::move(queue);
}

std::shared_ptr<plat::DispatchGroup> NKURLSessionManager::completionGroup() const {
  std::lock_guard lock(settingsMutex_);
  return completionGroup_;
}

void NKURLSessionManager::setCompletionGroup(std::shared_ptr<plat::DispatchGroup> group) {
  std::lock_guard lock(settingsMutex_);
  completionGroup_ = std::move(group);
}

// Copies the hooks so that the caller can run one with settingsMutex_ released. A hook may
// therefore call a setter on this manager without blocking on itself; a replacement set meanwhile
// takes effect from the next copy.
NKURLSessionManager::Hooks NKURLSessionManager::hooks() const {
  std::lock_guard lock(settingsMutex_);
  return *hooks_;
}

// Each use defines one public setter that moves the block into its slot under settingsMutex_,
// where hooks() and respondsToCallback read it. Passing an empty block clears the slot and brings
// the built-in behaviour back.
#define NK_HOOK_SETTER(Setter, Type, field)             \
  void NKURLSessionManager::Setter(Type block) {        \
    std::lock_guard lock(settingsMutex_);               \
    hooks_->field = std::move(block);                   \
  }
// Setting or clearing the redirection, response, cache or background-events hook also changes what
// respondsToCallback answers for it.
NK_HOOK_SETTER(setSessionDidBecomeInvalidBlock, SessionDidBecomeInvalid, sessionDidBecomeInvalid)
NK_HOOK_SETTER(setSessionDidReceiveAuthenticationChallengeBlock, SessionDidReceiveChallenge,
               sessionDidReceiveAuthenticationChallenge)
NK_HOOK_SETTER(setTaskWillPerformHTTPRedirectionBlock, TaskWillPerformHTTPRedirection, taskWillPerformHTTPRedirection)
NK_HOOK_SETTER(setTaskDidReceiveAuthenticationChallengeBlock, TaskDidReceiveChallenge,
               taskDidReceiveAuthenticationChallenge)
NK_HOOK_SETTER(setTaskNeedNewBodyStreamBlock, TaskNeedNewBodyStream, taskNeedNewBodyStream)
NK_HOOK_SETTER(setTaskDidSendBodyDataBlock, TaskDidSendBodyData, taskDidSendBodyData)
NK_HOOK_SETTER(setTaskDidCompleteBlock, TaskDidComplete, taskDidComplete)
NK_HOOK_SETTER(setDataTaskDidReceiveResponseBlock, DataTaskDidReceiveResponse, dataTaskDidReceiveResponse)
NK_HOOK_SETTER(setDataTaskDidBecomeDownloadTaskBlock, DataTaskDidBecomeDownloadTask, dataTaskDidBecomeDownloadTask)
NK_HOOK_SETTER(setDataTaskDidReceiveDataBlock, DataTaskDidReceiveData, dataTaskDidReceiveData)
NK_HOOK_SETTER(setDataTaskWillCacheResponseBlock, DataTaskWillCacheResponse, dataTaskWillCacheResponse)
NK_HOOK_SETTER(setDidFinishEventsForBackgroundURLSessionBlock, DidFinishEventsForBackgroundURLSession,
               didFinishEventsForBackgroundURLSession)
NK_HOOK_SETTER(setDownloadTaskDidFinishDownloadingBlock, DownloadTaskDidFinishDownloading,
               downloadTaskDidFinishDownloading)
NK_HOOK_SETTER(setDownloadTaskDidWriteDataBlock, DownloadTaskDidWriteData, downloadTaskDidWriteData)
NK_HOOK_SETTER(setDownloadTaskDidResumeBlock, DownloadTaskDidResume, downloadTaskDidResume)
#undef NK_HOOK_SETTER

// ---------------------------------------------------------------------------
// Factories and the registry

std::shared_ptr<NKURLSessionManagerTaskDelegate> NKURLSessionManager::makeDelegate(
    CompletionHandler completionHandler) {
  // The delegate points back weakly because the registry already owns the delegate; a strong
  // pointer would tie the two in a cycle and neither would be freed.
  auto delegate = std::make_shared<NKURLSessionManagerTaskDelegate>();
  delegate->manager = weak_from_this();
  delegate->completionHandler = std::move(completionHandler);
  return delegate;
}

// The task is registered before it is returned, so the observer is in place when the caller
// resumes it; nothing here resumes it. If the session gives no task, the result is null and the
// completion handler is dropped without being called.
NKURLSessionManager::Task NKURLSessionManager::dataTaskWithRequest(plat::URLRequest request,
                                                                   CompletionHandler completionHandler) {
  Task task = session_->dataTaskWithRequest(std::move(request));
  if (task) addDelegateForDataTask(task, std::move(completionHandler));
  return task;
}

// The three upload forms differ in where the body comes from and share one registration path. When
// no task is made, *progress is left as the caller had it.
NKURLSessionManager::Task NKURLSessionManager::uploadTaskWithRequest(plat::URLRequest request,
                                                                     const std::string& fromFile,
                                                                     std::shared_ptr<plat::Progress>* progress,
                                                                     CompletionHandler completionHandler) {
  Task task = session_->uploadTaskWithRequest(std::move(request), fromFile);
  if (task) addDelegateForUploadTask(task, progress, std::move(completionHandler));
  return task;
}

NKURLSessionManager::Task NKURLSessionManager::uploadTaskWithRequest(plat::URLRequest request,
                                                                     const plat::Value::Data& fromData,
                                                                     std::shared_ptr<plat::Progress>* progress,
                                                                     CompletionHandler completionHandler) {
  Task task = session_->uploadTaskWithRequest(std::move(request), fromData);
  if (task) addDelegateForUploadTask(task, progress, std::move(completionHandler));
  return task;
}

NKURLSessionManager::Task NKURLSessionManager::uploadTaskWithStreamedRequest(plat::URLRequest request,
                                                                             std::shared_ptr<plat::Progress>* progress,
                                                                             CompletionHandler completionHandler) {
  Task task = session_->uploadTaskWithStreamedRequest(std::move(request));
  if (task) addDelegateForUploadTask(task, progress, std::move(completionHandler));
  return task;
}

NKURLSessionManager::Task NKURLSessionManager::downloadTaskWithRequest(plat::URLRequest request,
                                                                       std::shared_ptr<plat::Progress>* progress,
                                                                       Destination destination,
                                                                       CompletionHandler completionHandler) {
  Task task = session_->downloadTaskWithRequest(std::move(request));
  if (task) addDelegateForDownloadTask(task, progress, std::move(destination), std::move(completionHandler));
  return task;
}

// A resumed download gets a fresh delegate, so the destination, progress and completion handler
// have to be given again; none is carried over from the earlier task.
NKURLSessionManager::Task NKURLSessionManager::downloadTaskWithResumeData(const plat::Value::Data& resumeData,
                                                                          std::shared_ptr<plat::Progress>* progress,
                                                                          Destination destination,
                                                                          CompletionHandler completionHandler) {
  Task task = session_->downloadTaskWithResumeData(resumeData);
  if (task) addDelegateForDownloadTask(task, progress, std::move(destination), std::move(completionHandler));
  return task;
}

void NKURLSessionManager::setDelegate(std::shared_ptr<NKURLSessionManagerTaskDelegate> delegate, const Task& task) {
  if (!delegate || !task) return;
  // The observer holds the manager weakly, since the task keeps the observer and may outlive the
  // manager; a change that arrives later is ignored.
  std::weak_ptr<NKURLSessionManager> weak = weak_from_this();
  std::lock_guard lock(lock_);
  const uint64_t observer = task->addStateObserver([weak](plat::URLSessionTask& changed) {
    if (auto self = weak.lock()) self->taskStateChanged(changed);
  });
  // The observer token is kept in the entry because removeDelegateForTask needs it to detach.
  // Registering under lock_ means no lookup can find the delegate before its token is stored.
  delegates_[task->taskIdentifier()] = Entry{std::move(delegate), task, observer};
}

void NKURLSessionManager::addDelegateForDataTask(const Task& task, CompletionHandler completionHandler) {
  setDelegate(makeDelegate(std::move(completionHandler)), task);
}

void NKURLSessionManager::addDelegateForUploadTask(const Task& task, std::shared_ptr<plat::Progress>* progress,
                                                   CompletionHandler completionHandler) {
  auto delegate = makeDelegate(std::move(completionHandler));
  int64_t total = task->countOfBytesExpectedToSend();
  // A body whose size the task does not know can still have been announced in the header. With the
  // count unknown and "Content-Length: 2048" the total is 2048; without a usable header it stays
  // unknown.
  if (total == plat::kURLSessionTransferSizeUnknown) total = announcedLength(task->originalRequest());
  auto uploadProgress = plat::Progress::progressWithTotalUnitCount(total);
  // The progress reaches back to the task weakly: the task does not hold it.
  std::weak_ptr<plat::URLSessionTask> weakTask = task;
  uploadProgress->setPausingHandler([weakTask] {
    if (auto t = weakTask.lock()) t->suspend();
  });
  uploadProgress->setCancellationHandler([weakTask] {
    if (auto t = weakTask.lock()) t->cancel();
  });
  // The delegate is filled in completely before setDelegate makes it visible to the session's
  // calls, which may look it up from other threads. The caller's *progress is the same object, so
  // it follows the updates the delegate makes.
  delegate->uploadProgress = uploadProgress;
  if (progress) *progress = uploadProgress;
  setDelegate(std::move(delegate), task);
}

void NKURLSessionManager::addDelegateForDownloadTask(const Task& task, std::shared_ptr<plat::Progress>* progress,
                                                     Destination destination, CompletionHandler completionHandler) {
  auto delegate = makeDelegate(std::move(completionHandler));
  // Wraps the caller's function in the delegate's wider signature: the session is dropped, and the
  // response is read from the task at the moment the file arrives, since there is none yet at
  // registration. Without a destination the delegate's slot stays empty.
  if (destination) {
    delegate->downloadTaskDidFinishDownloading =
        [destination = std::move(destination)](plat::URLSession&, plat::URLSessionTask& downloadTask,
                                               const std::string& location) {
          return destination(location, downloadTask.response());
        };
  }
  // Unlike an upload, a download uses the progress the delegate already has, and no total is
  // worked out here; totals come in later through didWriteData and didResumeAtOffset.
  if (progress) *progress = delegate->downloadProgress;
  setDelegate(std::move(delegate), task);
}

// The observer goes first, while the entry that holds its token still exists; otherwise the task
// would go on reporting state changes for a delegate that is gone. A task with no entry is
// ignored, so a second removal does no harm.
void NKURLSessionManager::removeDelegateForTask(plat::URLSessionTask& task) {
  std::lock_guard lock(lock_);
  auto it = delegates_.find(task.taskIdentifier());
  if (it == delegates_.end()) return;
  task.removeStateObserver(it->second.observer);
  delegates_.erase(it);
}

// Drops the entries without detaching their observers, which is why didBecomeInvalid first removes
// the session's tasks one at a time.
void NKURLSessionManager::removeAllDelegates() {
  std::lock_guard lock(lock_);
  delegates_.clear();
}

size_t NKURLSessionManager::registeredDelegateCount() const {
  std::lock_guard lock(lock_);
  return delegates_.size();
}

// Returns a shared pointer, so a delegate being used by one call survives its removal by another.
// Callers work on it after lock_ is released and must expect null for a task that was not
// registered or has completed.
std::shared_ptr<NKURLSessionManagerTaskDelegate> NKURLSessionManager::delegateForTask(
    const plat::URLSessionTask& task) const {
  std::lock_guard lock(lock_);
  auto it = delegates_.find(task.taskIdentifier());
  return it == delegates_.end() ? nullptr : it->second.delegate;
}

// Gives null once the task has completed, because its entry is removed then; a caller that wants
// the final figures has to keep the pointer.
std::shared_ptr<plat::Progress> NKURLSessionManager::uploadProgressForTask(const plat::URLSessionTask& task) const {
  auto delegate = delegateForTask(task);
  return delegate ? delegate->uploadProgress : nullptr;
}

std::shared_ptr<plat::Progress> NKURLSessionManager::downloadProgressForTask(const plat::URLSessionTask& task) const {
  auto delegate = delegateForTask(task);
  return delegate ? delegate->downloadProgress : nullptr;
}

void NKURLSessionManager::taskStateChanged(plat::URLSessionTask& task) {
  const char* name = nullptr;
  switch (task.state()) {
    case plat::URLSessionTask::State::Running:
      name = NKSessionTaskResumedNotification;
      break;
    case plat::URLSessionTask::State::Suspended:
      name = NKSessionTaskSuspendedNotification;
      break;
    // Other states send no notification from here; completion is reported through
    // didCompleteWithError instead.
    default:
      return;
  }
  // The notification keeps the task until it is out.
  plat::DispatchQueue::main().async([name, task = task.shared_from_this()] {
    plat::Notification notification;
    notification.name = name;
    notification.object = task.get();
    notification.objects = task;
    plat::NotificationCenter::defaultCenter().post(notification);
  });
}

// ---------------------------------------------------------------------------
// Task lists and invalidation

std::vector<NKURLSessionManager::Task> NKURLSessionManager::tasksForKeyPath(const std::string& keyPath) const {
  // Turns the session's asynchronous answer into a return value by blocking the calling thread. It
  // must not be called where the answer itself needs that thread, or while holding a lock the
  // answer needs, or the wait would not end.
  std::mutex mutex;
  std::condition_variable answered;
  bool done = false;
  std::vector<Task> result;
  // The handler writes to this function's locals by reference. That holds because the function
  // does not return before done is set.
  session_->getTasksWithCompletionHandler(
      [&](std::vector<Task> data, std::vector<Task> upload, std::vector<Task> download) {
        std::vector<Task> chosen;
        if (keyPath == "dataTasks") {
          chosen = std::move(data);
        } else if (keyPath == "uploadTasks") {
          chosen = std::move(upload);
        } else if (keyPath == "downloadTasks") {
          chosen = std::move(download);
        } else {
          // Other key paths, "tasks" among them, give the three lists joined in a fixed order:
          // with two data tasks, one upload and three downloads, the result has six entries, data
          // first and downloads last.
          chosen = std::move(data);
          chosen.insert(chosen.end(), upload.begin(), upload.end());
          chosen.insert(chosen.end(), download.begin(), download.end());
        }
        // The notification is sent with the mutex still held. The waiting thread cannot leave wait
        // and destroy the condition variable until this block has finished with it.
        std::lock_guard lock(mutex);
        result = std::move(chosen);
        done = true;
        answered.notify_all();
      });
  std::unique_lock lock(mutex);
  // The predicate covers an answer that came before the wait began, as well as wake-ups without a
  // notification.
  answered.wait(lock, [&] { return done; });
  return result;
}

std::vector<NKURLSessionManager::Task> NKURLSessionManager::tasks() const { return tasksForKeyPath("tasks"); }
std::vector<NKURLSessionManager::Task> NKURLSessionManager::dataTasks() const { return tasksForKeyPath("dataTasks"); }
std::vector<NKURLSessionManager::Task> NKURLSessionManager::uploadTasks() const {
  return tasksForKeyPath("uploadTasks");
}
std::vector<NKURLSessionManager::Task> NKURLSessionManager::downloadTasks() const {
  return tasksForKeyPath("downloadTasks");
}

// With true, running tasks are cancelled; with false, they may finish first. The registry is not
// touched here: entries go as tasks complete, and didBecomeInvalid clears what is left.
void NKURLSessionManager::invalidateSessionCancelingTasks(bool cancelPendingTasks) {
  if (cancelPendingTasks) {
    session_->invalidateAndCancel();
  } else {
    session_->finishTasksAndInvalidate();
  }
}

// ---------------------------------------------------------------------------
// The session's calls

bool NKURLSessionManager::respondsToCallback(OptionalCallback callback) const {
  // Reports whether a hook is set for the callbacks that are optional. The slots are tested in
  // place under the lock, as nothing is called and no copy is needed. A new enumerator needs its
  // own case, or it falls through to false.
  std::lock_guard lock(settingsMutex_);
  switch (callback) {
    case OptionalCallback::WillPerformHTTPRedirection:
      return static_cast<bool>(hooks_->taskWillPerformHTTPRedirection);
    case OptionalCallback::DidReceiveResponse:
      return static_cast<bool>(hooks_->dataTaskDidReceiveResponse);
    case OptionalCallback::WillCacheResponse:
      return static_cast<bool>(hooks_->dataTaskWillCacheResponse);
    case OptionalCallback::DidFinishEventsForBackgroundSession:
      return static_cast<bool>(hooks_->didFinishEventsForBackgroundURLSession);
  }
  return false;
}

void NKURLSessionManager::didBecomeInvalid(plat::URLSession& session, const std::optional<plat::Error>& error) {
  // The order matters to callers: the hook runs while the delegates are still registered and can
  // look up their progress, whereas observers of the notification find the registry emptied.
  if (auto hook = hooks().sessionDidBecomeInvalid) hook(session, error);
  // lock_ is not held around this loop, because removeDelegateForTask takes it for each task.
  for (const Task& task : tasks()) removeDelegateForTask(*task);
  removeAllDelegates();
  plat::NotificationCenter::defaultCenter().post(NKSessionInvalidatedNotification, &session);
}

plat::URLSessionChallengeAnswer NKURLSessionManager::didReceiveChallenge(
    plat::URLSession& session, const plat::URLAuthenticationChallenge& challenge) {
  plat::URLSessionChallengeAnswer answer;
  // A hook replaces the built-in handling altogether: the policy is not consulted, and the hook
  // both returns the disposition and writes any credential through the pointer.
  if (auto hook = hooks().sessionDidReceiveAuthenticationChallenge) {
    answer.disposition = hook(session, challenge, &answer.credential);
    return answer;
  }
  const plat::URLProtectionSpace& space = challenge.protectionSpace();
  // Challenges of other kinds, such as a password request, go back with the answer as it was
  // constructed.
  if (space.authenticationMethod != plat::kURLAuthenticationMethodServerTrust) return answer;
  std::shared_ptr<NKSecurityPolicy> policy = securityPolicy();
  // A missing trust object, a missing policy and a failed evaluation all end in cancellation, so
  // the connection does not go ahead unchecked.
  if (space.serverTrust && policy && policy->evaluateServerTrust(*space.serverTrust, space.host)) {
    answer.credential = plat::URLCredential::forTrust(space.serverTrust);
    // The disposition follows from the credential: if none could be made from the trust object,
    // the system's default handling takes over rather than an empty credential being offered.
    answer.disposition = answer.credential ? Disposition::UseCredential : Disposition::PerformDefaultHandling;
  } else {
    answer.disposition = Disposition::CancelAuthenticationChallenge;
  }
  return answer;
}

plat::URLSessionChallengeAnswer NKURLSessionManager::taskDidReceiveChallenge(
    plat::URLSession& session, plat::URLSessionTask& task, const plat::URLAuthenticationChallenge& challenge) {
  plat::URLSessionChallengeAnswer answer;
  // A challenge for a task asks the task hook alone. The session hook is not a fallback, so a
  // caller who wants to handle both kinds has to set both; otherwise the policy decides here.
  if (auto hook = hooks().taskDidReceiveAuthenticationChallenge) {
    answer.disposition = hook(session, task, challenge, &answer.credential);
    return answer;
  }
  const plat::URLProtectionSpace& space = challenge.protectionSpace();
  if (space.authenticationMethod != plat::kURLAuthenticationMethodServerTrust) return answer;
  std::shared_ptr<NKSecurityPolicy> policy = securityPolicy();
  if (space.serverTrust && policy && policy->evaluateServerTrust(*space.serverTrust, space.host)) {
    answer.disposition = Disposition::UseCredential;
    answer.credential = plat::URLCredential::forTrust(space.serverTrust);
  } else {
    answer.disposition = Disposition::CancelAuthenticationChallenge;
  }
  return answer;
}

std::optional<plat::URLRequest> NKURLSessionManager::willPerformHTTPRedirection(plat::URLSession& session,
                                                                                plat::URLSessionTask& task,
                                                                                const plat::URLResponse& response,
                                                                                const plat::URLRequest& proposed) {
  // The hook's result is passed on as it is, including no request at all. Without a hook the
  // redirect proceeds with the proposed request unchanged.
  if (auto hook = hooks().taskWillPerformHTTPRedirection) return hook(session, task, response, proposed);
  return proposed;
}

std::shared_ptr<plat::InputStream> NKURLSessionManager::needNewBodyStream(plat::URLSession& session,
                                                                          plat::URLSessionTask& task) {
  if (auto hook = hooks().taskNeedNewBodyStream) return hook(session, task);
  const auto& original = task.originalRequest();
  // A stream that has been read cannot be sent again from the start, so a resend gets a copy of
  // the original request's stream. A request without a body stream gives null.
  if (original && original->httpBodyStream()) return original->httpBodyStream()->streamCopy();
  return nullptr;
}

void NKURLSessionManager::didSendBodyData(plat::URLSession& session, plat::URLSessionTask& task, int64_t bytesSent,
                                          int64_t totalBytesSent, int64_t totalBytesExpectedToSend) {
  int64_t total = totalBytesExpectedToSend;
  // Uses the same fallback as registration, so the total the delegate sees here agrees with the
  // one its progress began with. The hook is given this corrected total too, not the session's
  // unknown value.
  if (total == plat::kURLSessionTransferSizeUnknown) total = announcedLength(task.originalRequest());
  if (auto delegate = delegateForTask(task)) delegate->didSendBodyData(totalBytesSent, total);
  if (auto hook = hooks().taskDidSendBodyData) hook(session, task, bytesSent, totalBytesSent, total);
}

void NKURLSessionManager::didCompleteWithError(plat::URLSession& session, plat::URLSessionTask& task,
                                               const std::optional<plat::Error>& error) {
  if (auto delegate = delegateForTask(task)) {
    // The delegate finishes while its entry is still there, so a lookup made during that call
    // finds it. The local shared pointer keeps it alive when the entry is then removed.
    delegate->didCompleteWithError(task.shared_from_this(), error);
    removeDelegateForTask(task);
  }
  // By now the task has no delegate in the registry. The hook gets the session's own error, so a
  // failed file move recorded with setDownloadMoveError does not show up here.
  if (auto hook = hooks().taskDidComplete) hook(session, task, error);
}

plat::URLSessionResponseDisposition NKURLSessionManager::didReceiveResponse(plat::URLSession& session,
                                                                            plat::URLSessionTask& task,
                                                                            const plat::URLResponse& response) {
  // Without a hook every response is let through and the task goes on as a data task.
  if (auto hook = hooks().dataTaskDidReceiveResponse) return hook(session, task, response);
  return plat::URLSessionResponseDisposition::Allow;
}

void NKURLSessionManager::didBecomeDownloadTask(plat::URLSession& session, plat::URLSessionTask& dataTask,
                                                plat::URLSessionTask& downloadTask) {
  // The same delegate moves to the new task, so the completion handler and progress carry over.
  // Removing first detaches the old task's observer, and it also means the new entry could not be
  // erased if both tasks had the same identifier.
  if (auto delegate = delegateForTask(dataTask)) {
    removeDelegateForTask(dataTask);
    setDelegate(delegate, downloadTask.shared_from_this());
  }
  if (auto hook = hooks().dataTaskDidBecomeDownloadTask) hook(session, dataTask, downloadTask);
}

void NKURLSessionManager::didReceiveData(plat::URLSession& session, plat::URLSessionTask& task,
                                         const plat::Value::Data& data) {
  // The delegate takes the data before the hook runs, so a hook that looks at the task's progress
  // sees this piece as already handed over.
  if (auto delegate = delegateForTask(task)) delegate->didReceiveData(data);
  if (auto hook = hooks().dataTaskDidReceiveData) hook(session, task, data);
}

void NKURLSessionManager::didFinishEventsForBackgroundSession(plat::URLSession& session) {
  if (auto hook = hooks().didFinishEventsForBackgroundURLSession) hook(session);
}

void NKURLSessionManager::didFinishDownloadingToURL(plat::URLSession& session, plat::URLSessionTask& task,
                                                    const std::string& location) {
  // The manager-wide hook has first say over the file. If it returns a path, the file is moved
  // there and the destination given with the task is not used, whether or not the move succeeds.
  if (auto hook = hooks().downloadTaskDidFinishDownloading) {
    if (std::optional<std::string> destination = hook(session, task, location)) {
      // The task's own delegate is not told of the file; it hears of a
      // failed move, so that the completion does not pass for a success.
      std::optional<plat::Error> error = NKURLSessionManagerTaskDelegate::moveDownload(task, location, *destination);
      if (error) {
        if (auto delegate = delegateForTask(task)) delegate->setDownloadMoveError(*error);
      }
      return;
    }
  }
  // Reached when there is no hook or it returned no path; the file then goes to the task's
  // delegate, which holds the destination given at registration.
  if (auto delegate = delegateForTask(task)) delegate->didFinishDownloadingToURL(session, task, location);
}

void NKURLSessionManager::didWriteData(plat::URLSession& session, plat::URLSessionTask& task, int64_t bytesWritten,
                                       int64_t totalBytesWritten, int64_t totalBytesExpectedToWrite) {
  // The delegate is given running totals and the hook also the size of the latest piece. After
  // pieces of 100 and 50 bytes, the second call passes 150 to the delegate, and 50 and 150 to the
  // hook.
  if (auto delegate = delegateForTask(task)) delegate->didWriteData(totalBytesWritten, totalBytesExpectedToWrite);
  if (auto hook = hooks().downloadTaskDidWriteData) {
    hook(session, task, bytesWritten, totalBytesWritten, totalBytesExpectedToWrite);
  }
}

void NKURLSessionManager::didResumeAtOffset(plat::URLSession& session, plat::URLSessionTask& task, int64_t fileOffset,
                                            int64_t expectedTotalBytes) {
  // A resumed download starts from fileOffset, not zero, so the delegate has to hear of it for its
  // progress to count the bytes already on disk.
  if (auto delegate = delegateForTask(task)) delegate->didResumeAtOffset(fileOffset, expectedTotalBytes);
  if (auto hook = hooks().downloadTaskDidResume) hook(session, task, fileOffset, expectedTotalBytes);
}

// ---------------------------------------------------------------------------
// Description, copying, coding

std::string NKURLSessionManager::description() const {
  char text[160];
  // snprintf cuts the text to the buffer, at most 159 characters and the terminator, so a long
  // class name loses the end of the description instead of overrunning.
  std::snprintf(text, sizeof text, "<%s: %p, session: <URLSession: %p>, operationQueue: <OperationQueue: %p>>",
                archiveClassChain().front().c_str(), static_cast<const void*>(this),
                static_cast<const void*>(session_.get()), static_cast<const void*>(operationQueue_.get()));
  return text;
}

std::shared_ptr<NKURLSessionManager> NKURLSessionManager::copy() const {
  // The copy has its own session and operation queue, built from the same configuration, and
  // shares the security policy object. Tasks, hooks, the response serializer and the completion
  // queue and group are not carried over.
  auto copy = create(session_->configuration());
  copy->setSecurityPolicy(securityPolicy());
  return copy;
}

void NKURLSessionManager::encodeWithArchiver(plat::KeyedArchiver::ObjectEncoder& encoder) const {
  const plat::URLSessionConfiguration& configuration = session_->configuration();
  // A configuration that cannot be archived is left out without an error. decode then finds no key
  // and builds the manager on the default configuration, so such a round trip loses the settings.
  if (configuration.supportsArchiving()) {
    encoder.encodeObject("sessionConfiguration", plat::ArchivedURLSessionConfiguration(configuration));
  }
}

std::shared_ptr<NKURLSessionManager> NKURLSessionManager::decode(const plat::KeyedUnarchiver::ObjectDecoder& decoder) {
  std::optional<plat::URLSessionConfiguration> configuration;
  // A missing key is accepted and means the default configuration. A key that is present but holds
  // something other than an archived configuration, or one that fails to decode, gives null
  // instead of a manager with unexpected settings.
  if (decoder.containsValueForKey("sessionConfiguration")) {
    auto item = decoder.decodeItemOfClasses("sessionConfiguration", {"URLSessionConfiguration"});
    // object points into item, so item has to stay in scope until the configuration has been
    // decoded.
    const auto* object = item ? std::get_if<plat::KeyedUnarchiver::ObjectDecoder>(&*item) : nullptr;
    if (!object) return nullptr;
    configuration = plat::ArchivedURLSessionConfiguration::decode(*object);
    if (!configuration) return nullptr;
  }
  return create(std::move(configuration));
}
