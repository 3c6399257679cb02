/*
 * Drives one URL load by splitting the work between the calling threads and one shared network
 * thread. start(), pause(), resume() and cancel() change the state under the recursive lock, then
 * post a private method to the network thread, the one place where the connection is created,
 * cancelled or dropped. The connection's callbacks write each chunk to the output stream and end
 * in didFinishLoading() or didFailWithError(), which both close the stream, release the connection
 * and call finish(). Because a pause takes effect before the network thread hears of it,
 * abandoned_ makes those callbacks ignore whatever the old connection still reports. Batches,
 * copies and archives are built on top through completion groups and the same setters.
 */
#include "networking/NKURLConnectionOperation.h"

#include <cerrno>
#include <cstdio>

#include "networking/NKHTTPRequestOperation.h"
#include "foundation/NotificationCenter.h"
#include "foundation/TextEncoding.h"
#include "net/URLArchiving.h"
#include "net/URLError.h"

namespace {

// The notification carries the operation (a shared pointer in `objects`)
// and keeps it until it is out, so observers may read it.
void postOnMain(const char* name, NKURLConnectionOperation* operation) {
  plat::Notification notification;
  notification.name = name;
  notification.object = operation;
  // weak_from_this() gives an empty pointer where shared_from_this() would throw, so an operation
  // without a shared owner is still posted, with `objects` left unset.
  std::weak_ptr<plat::Operation> weak = operation->weak_from_this();
  if (auto strong = weak.lock()) notification.objects = std::static_pointer_cast<NKURLConnectionOperation>(strong);
  plat::DispatchQueue::main().async(
      [notification = std::move(notification)] { plat::NotificationCenter::defaultCenter().post(notification); });
}

// Runs a block as its body; the last operation of a batch.
class BatchOperation final : public plat::Operation {
 public:
  // The body runs on whichever thread runs the operation, so it should only hand work on; both
  // bodies given here just queue something and return.
  explicit BatchOperation(std::function<void()> body) : body_(std::move(body)) {}
  void main() override { body_(); }

 private:
  std::function<void()> body_;
};

}  // namespace

// Takes a plain integer, so a number outside the enum is answered with "state" instead of being an
// error.
const char* NKOperationStateKeyPath(int64_t state) {
  switch (state) {
    case NKOperationStatePaused: return "isPaused";
    case NKOperationStateReady: return "isReady";
    case NKOperationStateExecuting: return "isExecuting";
    case NKOperationStateFinished: return "isFinished";
    default: return "state";
  }
}

// The one table of legal moves, consulted by setState(). Staying in the same state is refused too:
// executing to executing answers false, so a repeated change announces nothing.
bool NKOperationStateTransitionAllowed(int64_t from, int64_t to, bool isCancelled) {
  switch (from) {
    case NKOperationStateReady:
      // Ready to finished needs the cancelled flag, because an operation cancelled before it
      // started never executes but must still finish. With isCancelled false the same move is
      // refused.
      return to == NKOperationStatePaused || to == NKOperationStateExecuting ||
             (to == NKOperationStateFinished && isCancelled);
    case NKOperationStateExecuting:
      return to == NKOperationStatePaused || to == NKOperationStateFinished;
    case NKOperationStatePaused:
      return to == NKOperationStateReady;
    case NKOperationStateFinished:
      return false;
    // A number that is none of the four states may move to any of them.
    default:
      return to == NKOperationStatePaused || to == NKOperationStateReady || to == NKOperationStateExecuting ||
             to == NKOperationStateFinished;
  }
}

NKURLConnectionOperation::NKURLConnectionOperation(plat::URLRequest request)
    : request_(std::move(request)), securityPolicy_(NKSecurityPolicy::defaultPolicy()) {}

// No lock is needed: the last owner is gone, and an operation that is loading owns itself through
// selfWhileLoading_, so it does not get here in mid-load.
NKURLConnectionOperation::~NKURLConnectionOperation() {
  if (outputStream_) outputStream_->close();
}

// Created once, on the first call from any thread, and never deleted, so that operations still
// alive while the process exits do not find it destroyed.
plat::URLLoadingThread& NKURLConnectionOperation::networkRequestThread() {
  static plat::URLLoadingThread* thread = new plat::URLLoadingThread("NKNetworking");
  return *thread;
}

plat::DispatchGroup& NKURLConnectionOperation::completionGroupShared() {
  static plat::DispatchGroup* group = new plat::DispatchGroup();
  return *group;
}

// Needs a shared owner: shared_from_this() throws without one, which rules out operations on the
// stack and calls from the constructor.
void NKURLConnectionOperation::performOnNetworkThread(void (NKURLConnectionOperation::*method)()) {
  // The block holds the operation, as the thread would hold a receiver.
  auto self = std::static_pointer_cast<NKURLConnectionOperation>(shared_from_this());
  networkRequestThread().post([self, method] { ((*self).*method)(); });
}

// A move the table refuses is dropped silently, so callers need not check first, but neither do
// they learn of it. The observers are told with the lock held; it is recursive, so they may call
// back into the operation on the same thread.
void NKURLConnectionOperation::setState(NKOperationState state) {
  // Checked under the lock, so that two changes racing from different
  // threads cannot both pass (a finish and a pause, say).
  std::lock_guard guard(lock_);
  if (!NKOperationStateTransitionAllowed(this->state(), state, isCancelled())) return;
  const char* oldKey = NKOperationStateKeyPath(this->state());
  const char* newKey = NKOperationStateKeyPath(state);
  // Both keys are announced, since one change alters two answers: ready to executing turns isReady
  // false and isExecuting true. The did-calls close the pairs in reverse order.
  willChangeValueForKey(newKey);
  willChangeValueForKey(oldKey);
  // Pairs with the acquire load in state(), which lets isExecuting(), isFinished() and isPaused()
  // answer without the lock.
  state_.store(state, std::memory_order_release);
  didChangeValueForKey(oldKey);
  didChangeValueForKey(newKey);
}

// Both conditions must hold: this class's own state, and what the base class demands before it
// lets an operation run.
bool NKURLConnectionOperation::isReady() const {
  return state() == NKOperationStateReady && plat::Operation::isReady();
}

// Does nothing when the operation is neither cancelled nor ready, so a second start() on a running
// operation makes no second connection.
void NKURLConnectionOperation::start() {
  std::lock_guard guard(lock_);
  if (isCancelled()) {
    // A cancelled operation still has to reach the finished state. It goes there straight from
    // ready, without a connection.
    performOnNetworkThread(&NKURLConnectionOperation::cancelConnection);
  } else if (isReady()) {
    // The state changes before the work is posted, so the operation already counts as executing
    // while operationDidStart() waits its turn on the network thread.
    setState(NKOperationStateExecuting);
    performOnNetworkThread(&NKURLConnectionOperation::operationDidStart);
  }
}

void NKURLConnectionOperation::operationDidStart() {
  {
    std::lock_guard guard(lock_);
    // A cancel() may have come in since start(). No connection is made then; the
    // cancelConnection() it posted ends the operation through its branch without one.
    if (!isCancelled()) {
      abandoned_ = false;
      connection_ = std::make_unique<plat::URLConnection>(request_, this, networkRequestThread());
      connection_->setMaximumBodyLength(maximumResponseLength_);
      // Called for its side effect: it makes the memory stream now if none was set.
      outputStream();
      // Taken before the connection starts, because the connection has only a plain pointer to its
      // delegate and the caller may drop the last other reference at any moment. The end of the
      // load or a pause lets go of it.
      selfWhileLoading_ = std::static_pointer_cast<NKURLConnectionOperation>(shared_from_this());
      connection_->start();
    }
  }
  postOnMain(NKOperationStartedNotification, this);
}

void NKURLConnectionOperation::finish() {
  {
    std::lock_guard guard(lock_);
    // setState() takes the lock again, which works only because it is recursive. The notification
    // is posted after the lock is released.
    setState(NKOperationStateFinished);
  }
  postOnMain(NKOperationFinishedNotification, this);
}

// Only marks an operation that is ready or paused. start(), which a paused one reaches through
// resume(), then sees the mark and ends it.
void NKURLConnectionOperation::cancel() {
  std::lock_guard guard(lock_);
  if (isFinished() || isCancelled()) return;
  plat::Operation::cancel();
  if (isExecuting()) performOnNetworkThread(&NKURLConnectionOperation::cancelConnection);
}

void NKURLConnectionOperation::cancelConnection() {
  const std::string url = request().url();
  plat::Error error = plat::makeURLError(plat::kURLErrorCancelled, url, "cancelled");
  // The load may have finished between cancel() and this task's turn; its result then stands and
  // no cancellation error is stored.
  if (isFinished()) return;
  {
    std::lock_guard guard(lock_);
    abandoned_ = false;  // this failure is meant to end the load
  }
  // The connection is missing when the operation was cancelled before operationDidStart() made
  // one. The error is then stored here and finish() called directly.
  if (connection_) {
    connection_->cancel();
    // Through the virtual call, so that a subclass sees the failure.
    didFailWithError(*connection_, error);
  } else {
    {
      std::lock_guard guard(lock_);
      error_ = error;
    }
    finish();
  }
}

// Holding the lock throughout makes the flag and the state change together for every callback that
// takes it. Pausing a ready operation only changes its state, as there is nothing to cancel and
// nothing to announce.
void NKURLConnectionOperation::pause() {
  std::lock_guard guard(lock_);
  if (isPaused() || isFinished() || isCancelled()) return;
  if (isExecuting()) {
    // Set here and not in operationDidPause(), since the connection can go on reporting until that
    // task runs, and an end reported in between would finish the paused operation.
    abandoned_ = true;
    performOnNetworkThread(&NKURLConnectionOperation::operationDidPause);
    // A paused operation counts as finished for observers.
    postOnMain(NKOperationFinishedNotification, this);
  }
  setState(NKOperationStatePaused);
}

void NKURLConnectionOperation::operationDidPause() {
  // Declared before the guard so that it is destroyed after it. Were this the last reference,
  // letting go of it with the lock held would destroy a locked mutex.
  std::shared_ptr<NKURLConnectionOperation> keep;
  std::lock_guard guard(lock_);
  if (connection_) connection_->cancel();
  keep = std::move(selfWhileLoading_);
}

// The lock is held across both steps, so no pause from another thread can slip in between becoming
// ready and starting.
void NKURLConnectionOperation::resume() {
  std::lock_guard guard(lock_);
  if (!isPaused()) return;
  setState(NKOperationStateReady);
  start();
}

// Wraps the block so that it runs on the right queue and group, and clears itself afterwards. An
// empty block clears the stored one without any wrapping.
void NKURLConnectionOperation::setCompletionBlock(std::function<void()> block) {
  std::lock_guard guard(lock_);
  if (!block) {
    plat::Operation::setCompletionBlock(nullptr);
    return;
  }
  // Weak, because the operation stores this block: a strong reference would make the operation own
  // itself and never be freed.
  std::weak_ptr<plat::Operation> weakSelf = weak_from_this();
  plat::Operation::setCompletionBlock([weakSelf, block = std::move(block)] {
    auto strong = std::static_pointer_cast<NKURLConnectionOperation>(weakSelf.lock());
    if (!strong) return;
    // Read when the operation completes, not when the block is set. batchOfRequestOperations()
    // relies on this: it changes the group of operations whose blocks were set earlier.
    std::shared_ptr<plat::DispatchGroup> ownGroup = strong->completionGroup();
    std::shared_ptr<plat::DispatchQueue> ownQueue = strong->completionQueue();
    plat::DispatchGroup& group = ownGroup ? *ownGroup : completionGroupShared();
    plat::DispatchQueue& queue = ownQueue ? *ownQueue : plat::DispatchQueue::main();
    // The captured pointers keep the caller's own group and queue alive until the block has run,
    // even if the operation is given others meanwhile.
    group.async(queue, [block, ownGroup, ownQueue] { block(); });
    // Once the group is done the block, and all it holds, is let go.
    group.notify(plat::DispatchQueue::global(), [weakSelf, ownGroup, ownQueue] {
      if (auto operation = weakSelf.lock()) operation->setCompletionBlock(nullptr);
    });
  });
}

void NKURLConnectionOperation::setShouldExecuteAsBackgroundTaskWithExpirationHandler(std::function<void()> handler) {
  std::lock_guard guard(lock_);
  backgroundExpirationHandler_ = std::move(handler);
}

plat::URLRequest NKURLConnectionOperation::request() const {
  std::lock_guard guard(lock_);
  return request_;
}

void NKURLConnectionOperation::setRequest(plat::URLRequest request) {
  std::lock_guard guard(lock_);
  request_ = std::move(request);
}

std::optional<plat::URLResponse> NKURLConnectionOperation::response() const {
  std::lock_guard guard(lock_);
  return response_;
}

std::optional<plat::Error> NKURLConnectionOperation::error() const {
  std::lock_guard guard(lock_);
  return error_;
}

std::shared_ptr<plat::OutputStream> NKURLConnectionOperation::outputStream() {
  std::lock_guard guard(lock_);
  if (!outputStream_) outputStream_ = plat::OutputStream::toMemory();
  return outputStream_;
}

// Setting the stream already in use is ignored, as it would otherwise be closed while still in
// place. Setting null makes the next outputStream() create a fresh memory stream.
void NKURLConnectionOperation::setOutputStream(std::shared_ptr<plat::OutputStream> stream) {
  std::lock_guard guard(lock_);
  if (stream == outputStream_) return;
  if (outputStream_) outputStream_->close();
  outputStream_ = std::move(stream);
}

uint64_t NKURLConnectionOperation::maximumResponseLength() const {
  std::lock_guard guard(lock_);
  return maximumResponseLength_;
}

void NKURLConnectionOperation::setMaximumResponseLength(uint64_t bytes) {
  std::lock_guard guard(lock_);
  maximumResponseLength_ = bytes;
}

std::optional<plat::Value::Data> NKURLConnectionOperation::responseData() const {
  std::lock_guard guard(lock_);
  return responseData_;
}

void NKURLConnectionOperation::setResponseData(std::optional<plat::Value::Data> data) {
  std::lock_guard guard(lock_);
  responseData_ = std::move(data);
}

// The answer is kept only once there is a response, so a call made too early returns an empty
// string without fixing it. An empty or unknown character set name becomes "UTF-8".
std::string NKURLConnectionOperation::responseStringEncoding() {
  std::lock_guard guard(lock_);
  if (responseStringEncoding_.empty() && response_) {
    const std::string& name = response_->textEncodingName();
    responseStringEncoding_ = !name.empty() && plat::isKnownTextEncoding(name) ? name : "UTF-8";
  }
  return responseStringEncoding_;
}

std::optional<std::string> NKURLConnectionOperation::responseString() {
  std::lock_guard guard(lock_);
  // Needs both the response and the body, so reading during the load gives nothing and leaves the
  // text to be decoded later. responseStringEncoding() takes the lock a second time here.
  if (!responseString_ && response_ && responseData_) {
    responseString_ = plat::decodeText(
        std::string_view(reinterpret_cast<const char*>(responseData_->data()), responseData_->size()),
        responseStringEncoding());
  }
  return responseString_;
}

std::optional<plat::URLCredential> NKURLConnectionOperation::credential() const {
  std::lock_guard guard(lock_);
  return credential_;
}

void NKURLConnectionOperation::setCredential(std::optional<plat::URLCredential> credential) {
  std::lock_guard guard(lock_);
  credential_ = std::move(credential);
}

std::shared_ptr<NKSecurityPolicy> NKURLConnectionOperation::securityPolicy() const {
  std::lock_guard guard(lock_);
  return securityPolicy_;
}

void NKURLConnectionOperation::setSecurityPolicy(std::shared_ptr<NKSecurityPolicy> policy) {
  std::lock_guard guard(lock_);
  securityPolicy_ = std::move(policy);
}

std::shared_ptr<plat::DispatchQueue> NKURLConnectionOperation::completionQueue() const {
  std::lock_guard guard(lock_);
  return completionQueue_;
}

void NKURLConnectionOperation::setCompletionQueue(std::shared_ptr<plat::DispatchQueue> queue) {
  std::lock_guard guard(lock_);
  completionQueue_ = std::move(queue);
}

std::shared_ptr<plat::DispatchGroup> NKURLConnectionOperation::completionGroup() const {
  std::lock_guard guard(lock_);
  return completionGroup_;
}

void NKURLConnectionOperation::setCompletionGroup(std::shared_ptr<plat::DispatchGroup> group) {
  std::lock_guard guard(lock_);
  completionGroup_ = std::move(group);
}

plat::Value NKURLConnectionOperation::userInfo() const {
  std::lock_guard guard(lock_);
  return userInfo_;
}

void NKURLConnectionOperation::setUserInfo(plat::Value info) {
  std::lock_guard guard(lock_);
  userInfo_ = std::move(info);
}

NKURLConnectionOperation::ProgressBlock NKURLConnectionOperation::uploadProgressBlock() const {
  std::lock_guard guard(lock_);
  return uploadProgress_;
}

NKURLConnectionOperation::ProgressBlock NKURLConnectionOperation::downloadProgressBlock() const {
  std::lock_guard guard(lock_);
  return downloadProgress_;
}

void NKURLConnectionOperation::setUploadProgressBlock(ProgressBlock block) {
  std::lock_guard guard(lock_);
  uploadProgress_ = std::move(block);
}

void NKURLConnectionOperation::setDownloadProgressBlock(ProgressBlock block) {
  std::lock_guard guard(lock_);
  downloadProgress_ = std::move(block);
}

void NKURLConnectionOperation::setWillSendRequestForAuthenticationChallengeBlock(ChallengeBlock block) {
  std::lock_guard guard(lock_);
  authenticationChallenge_ = std::move(block);
}

void NKURLConnectionOperation::setRedirectResponseBlock(RedirectBlock block) {
  std::lock_guard guard(lock_);
  redirectResponse_ = std::move(block);
}

std::string NKURLConnectionOperation::description() {
  std::lock_guard guard(lock_);
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  std::string response = response_ ? std::to_string(response_->statusCode()) + " " + response_->url() : "(null)";
  return std::string("<NKURLConnectionOperation: ") + address + ", state: " + NKOperationStateKeyPath(state()) +
         ", cancelled: " + (isCancelled() ? "YES" : "NO") + " request: " + request_.httpMethod() + " " +
         request_.url() + ", response: " + response + ">";
}

bool NKURLConnectionOperation::isAbandoned() const {
  std::lock_guard guard(lock_);
  return abandoned_;
}

std::optional<plat::URLRequest> NKURLConnectionOperation::willSendRequest(plat::URLConnection& connection,
                                                                          const plat::URLRequest& proposed,
                                                                          const plat::URLResponse& redirectResponse) {
  // The block is copied under the lock and called without it, so a slow one does not hold up other
  // threads that read or change the operation.
  RedirectBlock block;
  {
    std::lock_guard guard(lock_);
    block = redirectResponse_;
  }
  // Without a block the proposed request is followed, so downloads behind
  // a redirect arrive.
  redirectAnsweredByBlock_ = static_cast<bool>(block);
  if (block) return block(connection, proposed, redirectResponse);
  return proposed;
}

// Answers from what willSendRequest() noted for the same redirect, so that call must come first.
// Both run on the network thread, which is why the flag needs no lock.
bool NKURLConnectionOperation::shouldFollowInsecureRedirect(plat::URLConnection&, const plat::URLRequest&) {
  return redirectAnsweredByBlock_;
}

void NKURLConnectionOperation::willSendRequestForAuthenticationChallenge(plat::URLConnection& connection,
                                                                         plat::URLAuthenticationChallenge& challenge) {
  ChallengeBlock block;
  std::shared_ptr<NKSecurityPolicy> policy;
  std::optional<plat::URLCredential> credential;
  {
    std::lock_guard guard(lock_);
    block = authenticationChallenge_;
    policy = securityPolicy_;
    credential = credential_;
  }
  // A challenge block takes over the whole decision: neither the security policy nor the stored
  // credential is looked at after it.
  if (block) {
    block(connection, challenge);
    return;
  }
  const plat::URLProtectionSpace& space = challenge.protectionSpace();
  if (space.authenticationMethod == plat::kURLAuthenticationMethodServerTrust) {
    // A missing trust object, a null policy and a refusal by the policy all end in cancel(), so
    // clearing the policy refuses every server trust challenge that reaches this point.
    if (space.serverTrust && policy && policy->evaluateServerTrust(*space.serverTrust, space.host)) {
      challenge.useCredential(plat::URLCredential::forTrust(space.serverTrust));
    } else {
      challenge.cancel();
    }
  } else if (challenge.previousFailureCount() == 0 && credential) {
    // Offered on the first attempt only. Once it has failed, previousFailureCount() is above 0 and
    // the load goes on without it, instead of sending the same credential again and again.
    challenge.useCredential(*credential);
  } else {
    challenge.continueWithoutCredential();
  }
}

void NKURLConnectionOperation::didReceiveResponse(plat::URLConnection&, const plat::URLResponse& response) {
  std::lock_guard guard(lock_);
  // A late answer from a given-up connection must not replace the stored response or open the
  // stream.
  if (abandoned_) return;
  response_ = response;
  outputStream()->open();
}

// didFailWithError() is virtual, so a subclass's handling of failures also applies to loads ended
// from inside, such as by a full stream.
void NKURLConnectionOperation::failLoading(plat::URLConnection& connection, const plat::Error& error) {
  connection.cancel();
  didFailWithError(connection, error);
}

void NKURLConnectionOperation::didReceiveData(plat::URLConnection& connection, const uint8_t* bytes, size_t length) {
  ProgressBlock progress;
  // Stays -1 when no response has been stored, which tells the progress block that the length is
  // unknown.
  int64_t expected = -1;
  {
    // Under the lock, so that a pause sees either all of a chunk stored or
    // none of it; a chunk that arrives once paused is dropped, since the
    // resumed request asks for it again.
    std::lock_guard guard(lock_);
    if (abandoned_ || isPaused()) return;
    std::shared_ptr<plat::OutputStream> stream = outputStream();
    auto streamFailure = [&] {
      if (auto error = stream->streamError()) return *error;
      return plat::Error(plat::kPOSIXErrorDomain, ENOSPC,
                         plat::Value::Dictionary{{plat::kErrorDescriptionKey, "The output stream took no more bytes"}});
    };
    // A stream without space and without an error would otherwise be asked
    // for ever; it fails the load like one that reports its error.
    if (!stream->hasSpaceAvailable()) {
      failLoading(connection, streamFailure());
      return;
    }
    size_t written = 0;
    // A stream may take less than it is offered. For a chunk of 1000 bytes of which it takes 600,
    // the second round offers the remaining 400 from offset 600. A count of 0 or less fails the
    // load, since the loop would otherwise never end.
    while (written < length) {
      const long count = stream->write(bytes + written, length - written);
      if (count <= 0) {
        failLoading(connection, streamFailure());
        return;
      }
      written += static_cast<size_t>(count);
    }
    progress = downloadProgress_;
    if (response_) expected = response_->expectedContentLength();
  }
  // Keeps the operation alive until the main queue has counted the chunk, which may be after the
  // load has ended and released its own hold.
  auto self = std::static_pointer_cast<NKURLConnectionOperation>(shared_from_this());
  const int64_t now = static_cast<int64_t>(length);
  plat::DispatchQueue::main().async([self, progress, now, expected] {
    // fetch_add() returns the value before the addition, so `now` is added once more: after 1000
    // bytes, a chunk of 500 reports a total of 1500. The count grows even without a progress
    // block.
    const int64_t total = self->totalBytesRead_.fetch_add(now, std::memory_order_acq_rel) + now;
    if (progress) progress(now, total, expected);
  });
}

void NKURLConnectionOperation::didSendBodyData(plat::URLConnection&, int64_t written, int64_t totalWritten,
                                               int64_t totalExpected) {
  ProgressBlock progress;
  {
    std::lock_guard guard(lock_);
    progress = uploadProgress_;
  }
  if (progress) {
    // Captures only the block and the numbers, not the operation, so a waiting report does not
    // prolong the operation's life.
    plat::DispatchQueue::main().async([=] { progress(written, totalWritten, totalExpected); });
  }
}

void NKURLConnectionOperation::closeOutputStream() {
  std::lock_guard guard(lock_);
  if (!outputStream_) return;
  outputStream_->close();
  // A memory stream whose content was copied to responseData_ is dropped, so that the body is not
  // held twice. Otherwise the closed stream stays readable through outputStream().
  if (responseData_) outputStream_ = nullptr;
}

void NKURLConnectionOperation::didFinishLoading(plat::URLConnection&) {
  if (isAbandoned()) return;  // the pause lets go of the operation
  // Moved to a local so that the operation outlives this function even if that was its last owner.
  std::shared_ptr<NKURLConnectionOperation> keep = std::move(selfWhileLoading_);
  {
    std::lock_guard guard(lock_);
    // Must come before closeOutputStream(), which decides by responseData_ whether to drop the
    // stream. A stream that does not give its content back as data, such as one set by the caller,
    // leaves responseData_ as it was.
    plat::Value written = outputStream()->propertyForKey(plat::kStreamDataWrittenToMemoryStreamKey);
    if (written.isData()) responseData_ = written.dataValue();
  }
  closeOutputStream();
  // Released on the network thread and before finish(), so observers of the finished state find no
  // connection left.
  connection_.reset();
  finish();
}

// Ends the load in the same order as didFinishLoading(), but stores the error and does not read
// the stream into responseData_.
void NKURLConnectionOperation::didFailWithError(plat::URLConnection&, const plat::Error& error) {
  if (isAbandoned()) return;  // the pause lets go of the operation
  std::shared_ptr<NKURLConnectionOperation> keep = std::move(selfWhileLoading_);
  {
    std::lock_guard guard(lock_);
    error_ = error;
  }
  closeOutputStream();
  connection_.reset();
  finish();
}

std::vector<std::shared_ptr<plat::Operation>> NKURLConnectionOperation::batchOfRequestOperations(
    const std::vector<std::shared_ptr<NKURLConnectionOperation>>& operations, BatchProgressBlock progress,
    BatchCompletionBlock completion) {
  // With no operations there is nothing to depend on, so the single operation returned can run as
  // soon as it is queued.
  if (operations.empty()) {
    return {std::make_shared<BatchOperation>([completion] {
      plat::DispatchQueue::main().async([completion] {
        if (completion) completion({});
      });
    })};
  }
  auto group = std::make_shared<plat::DispatchGroup>();
  // Runs after every operation has finished, though their completion blocks may still be waiting.
  // It therefore asks the group to notify it instead of blocking a thread until they are done.
  auto batch = std::make_shared<BatchOperation>([group, operations, completion] {
    group->notify(plat::DispatchQueue::main(), [operations, completion] {
      if (completion) completion(operations);
    });
  });
  // Held weakly by the operations' blocks, which the operations themselves hold.
  auto members = std::make_shared<std::vector<std::weak_ptr<NKURLConnectionOperation>>>(operations.begin(),
                                                                                         operations.end());
  const size_t total = operations.size();
  for (const auto& operation : operations) {
    operation->setCompletionGroup(group);
    // Fetches the block already wrapped by setCompletionBlock(), so that the caller's own work is
    // chained and not lost when it is replaced below.
    std::function<void()> kept = operation->plat::Operation::completionBlock();
    std::weak_ptr<NKURLConnectionOperation> weakOperation = operation;
    operation->setCompletionBlock([weakOperation, kept, group, members, progress, total] {
      auto strong = weakOperation.lock();
      std::shared_ptr<plat::DispatchQueue> ownQueue = strong ? strong->completionQueue() : nullptr;
      plat::DispatchQueue& queue = ownQueue ? *ownQueue : plat::DispatchQueue::main();
      group->async(queue, [kept, group, members, progress, total, ownQueue] {
        // Called before leave(). The kept block queues its work in the operation's current group,
        // by now the batch's, so the group counts that work before this entry is given up.
        if (kept) kept();
        // Counts what has finished by the time this runs, not which operation came first. If two
        // of three operations finish before either block runs, both report 2 of 3. A member that
        // no longer exists is not counted.
        size_t finished = 0;
        for (const auto& member : *members) {
          if (auto m = member.lock(); m && m->isFinished()) ++finished;
        }
        if (progress) progress(finished, total);
        group->leave();
      });
    });
    // Balanced by the leave() above. Entering now keeps the group from being empty in the gap
    // between an operation finishing and its completion block running, when the batch could
    // otherwise complete too early.
    group->enter();
    batch->addDependency(operation);
  }
  std::vector<std::shared_ptr<plat::Operation>> all(operations.begin(), operations.end());
  all.push_back(batch);
  return all;
}

// Takes the copy's lock while holding this one's. That cannot deadlock as long as the copy is new
// and no other thread knows of it.
void NKURLConnectionOperation::copySettingsTo(NKURLConnectionOperation& copy) const {
  std::lock_guard guard(lock_);
  copy.setCompletionQueue(completionQueue_);
  copy.setCompletionGroup(completionGroup_);
  // The caller's pinning goes with the copy: a copy on the default policy
  // would trust servers its source refuses.
  copy.setSecurityPolicy(securityPolicy_);
  copy.setMaximumResponseLength(maximumResponseLength_);
}

// Results, credential and completion block are simply not passed on, so a new setting is missing
// from copies until it is added here or in copySettingsTo().
std::shared_ptr<NKURLConnectionOperation> NKURLConnectionOperation::copy() const {
  auto copy = std::make_shared<NKURLConnectionOperation>(request());
  copySettingsTo(*copy);
  std::lock_guard guard(lock_);
  copy->setUploadProgressBlock(uploadProgress_);
  copy->setDownloadProgressBlock(downloadProgress_);
  copy->setWillSendRequestForAuthenticationChallengeBlock(authenticationChallenge_);
  copy->setRedirectResponseBlock(redirectResponse_);
  return copy;
}

void NKURLConnectionOperation::encodeWithArchiver(plat::KeyedArchiver::ObjectEncoder& encoder) const {
  // Archiving stops the load where it is, so that what is written is what
  // a resumed operation continues from. Operations are always shared, never
  // const objects; the pause goes through the class's own override.
  const_cast<NKURLConnectionOperation*>(this)->pause();
  std::lock_guard guard(lock_);
  encoder.encodeObject("request", plat::ArchivedURLRequest(request_));
  // Paused (-1) and executing (2) are both written as 1, finished (3) as 3. Executing can still
  // turn up here after the pause, because pause() returns early for a cancelled operation.
  const int64_t state = this->state();
  encoder.encodeValue("state", state == NKOperationStatePaused || state == NKOperationStateExecuting
                                   ? int64_t{NKOperationStateReady}
                                   : state);
  if (response_) encoder.encodeObject("response", plat::ArchivedURLResponse(*response_));
  if (error_) encoder.encodeObject("error", plat::ArchivedError(*error_));
  // A finished body is taken from responseData_, as closeOutputStream() has dropped the memory
  // stream by then. A stream that does not keep its data in memory adds no entry.
  if (responseData_) {
    encoder.encodeValue("responseData", plat::Value(*responseData_));
  } else if (outputStream_) {
    // A paused body held in memory is kept too.
    plat::Value written = outputStream_->propertyForKey(plat::kStreamDataWrittenToMemoryStreamKey);
    if (written.isData()) encoder.encodeValue("responseData", written);
  }
  encoder.encodeValue("totalBytesRead", totalBytesRead());
}

std::shared_ptr<NKURLConnectionOperation> NKURLConnectionOperation::decode(
    const plat::KeyedUnarchiver::ObjectDecoder& decoder) {
  auto item = decoder.decodeItemOfClasses("request", {"URLRequest"});
  const auto* object = item ? std::get_if<plat::KeyedUnarchiver::ObjectDecoder>(&*item) : nullptr;
  std::optional<plat::URLRequest> request = object ? plat::ArchivedURLRequest::decode(*object) : std::nullopt;
  // The request is the one entry that must be present, since both constructors need it. The others
  // are optional, but damaged ones are refused in initWithCoder().
  if (!request) return nullptr;
  std::shared_ptr<NKURLConnectionOperation> operation;
  if (decoder.className() == "NKHTTPRequestOperation") {
    operation = std::make_shared<NKHTTPRequestOperation>(std::move(*request));
  } else if (decoder.className() == "NKURLConnectionOperation") {
    operation = std::make_shared<NKURLConnectionOperation>(std::move(*request));
  } else {
    return nullptr;
  }
  // A virtual call on the finished object, so a subclass's override can read further entries. On
  // false the half-filled operation is discarded here.
  if (!operation->initWithCoder(decoder)) return nullptr;
  return operation;
}

bool NKURLConnectionOperation::initWithCoder(const plat::KeyedUnarchiver::ObjectDecoder& decoder) {
  // The pattern for each entry below as well: an absent one is skipped, while one that is present
  // but unreadable or of the wrong type fails the whole decoding.
  if (decoder.containsValueForKey("state")) {
    std::optional<plat::Value> state = decoder.decodeValue("state");
    if (!state || !state->isInteger()) return false;
    // Checked, not applied: a decoded operation is ready whatever the
    // archive says, since one made paused or executing has no connection
    // that would ever finish it.
  }
  // Answers nothing both for a missing entry and for one that is not an object, so the callers
  // check containsValueForKey() first to tell absent from damaged.
  auto objectOf = [&](const char* key, const char* cls) -> std::optional<plat::KeyedUnarchiver::ObjectDecoder> {
    auto item = decoder.decodeItemOfClasses(key, {cls});
    if (!item) return std::nullopt;
    if (auto* o = std::get_if<plat::KeyedUnarchiver::ObjectDecoder>(&*item)) return *o;
    return std::nullopt;
  };
  std::lock_guard guard(lock_);
  if (decoder.containsValueForKey("response")) {
    auto object = objectOf("response", "URLResponse");
    std::optional<plat::URLResponse> response = object ? plat::ArchivedURLResponse::decode(*object) : std::nullopt;
    if (!response) return false;
    response_ = std::move(response);
  }
  if (decoder.containsValueForKey("error")) {
    auto object = objectOf("error", "Error");
    std::optional<plat::Error> error = object ? plat::ArchivedError::decode(*object) : std::nullopt;
    if (!error) return false;
    error_ = std::move(error);
  }
  if (decoder.containsValueForKey("responseData")) {
    std::optional<plat::Value> data = decoder.decodeValue("responseData");
    if (!data || !data->isData()) return false;
    responseData_ = data->dataValue();
    // The body so far goes first into the output, so that a resumed ranged
    // request appends the rest to it (and a whole answer rewinds it).
    if (request_.valueForHTTPHeaderField("Range") && !responseData_->empty()) {
      // Only for a request with a "Range" header. Without one the server sends the whole body
      // again, and bytes placed here beforehand would stand in front of it.
      outputStream_ = plat::OutputStream::toMemory();
      outputStream_->open();
      outputStream_->write(responseData_->data(), responseData_->size());
    }
  }
  if (decoder.containsValueForKey("totalBytesRead")) {
    std::optional<plat::Value> count = decoder.decodeValue("totalBytesRead");
    // A negative count is refused, because later chunks are added to this number: with 1000
    // restored, a chunk of 500 reports 1500.
    if (!count || !count->isInteger() || count->integerValue() < 0) return false;
    totalBytesRead_.store(count->integerValue(), std::memory_order_release);
  }
  return true;
}
