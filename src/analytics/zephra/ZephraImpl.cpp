/*
 * Puts the work on the session onto one serial queue, so session_ needs no lock. Setters and
 * recorders go through async, which returns at once and skips the block when there is no session;
 * getters and endSession go through withSession, which waits and passes null in that case.
 * setupForApiKey has to come first, as it makes the session or archives and replaces the old one.
 * The key and start time are kept under mutex_ instead, so reading them does not wait for the
 * queue.
 */
#include "analytics/zephra/ZephraImpl.h"

#include <cassert>

#include "analytics/internal/zephra/ZephraClock.h"
#include "analytics/zephra/ZephraAutoIncrement.h"
#include "analytics/zephra/ZephraException.h"
#include "analytics/zephra/ZephraSession.h"
#include "analytics/zephra/ZephraUploads.h"
#include "analytics/zephra/ZephraUtil.h"
#include "foundation/DispatchQueue.h"

namespace {

constexpr const char* kQueueLabel = "net.zephra.agent.session";

std::mutex gInstanceLock;
// Lives until the process ends, as does the queue's worker: a worker joined
// during exit would stop after the crypto library's own clean-up and leave
// its per-thread state behind.
std::shared_ptr<ZephraImpl>& gInstance = *new std::shared_ptr<ZephraImpl>;

// True on the client's queue while one of its blocks runs.
thread_local bool tOnClientQueue = false;

// Runs a block as the client's queue does: marked as on the queue, with any
// exception handed to the client's exception logging.
void runGuarded(const std::function<void()>& block) {
  // The mark lets withSession and cleanup assert that they are not called from the queue, where
  // waiting would never end.
  tOnClientQueue = true;
  ZephraUtil::guarded(block);
  // Clears the mark outright instead of restoring it, so runGuarded must not be nested. The line
  // is reached only when guarded returns, so guarded must let no exception out.
  tOnClientQueue = false;
}

}  // namespace

std::shared_ptr<ZephraImpl> ZephraImpl::instance() {
  std::lock_guard lock(gInstanceLock);
  if (!gInstance) gInstance = std::make_shared<ZephraImpl>();
  return gInstance;
}

// Unlike instance(), this makes nothing: it returns null before the first instance and after
// cleanup.
std::shared_ptr<ZephraImpl> ZephraImpl::existingInstance() {
  std::lock_guard lock(gInstanceLock);
  return gInstance;
}

std::optional<std::string> ZephraImpl::instanceApiKey() {
  std::lock_guard lock(gInstanceLock);
  // apiKey() takes mutex_ while gInstanceLock is held. Code that holds mutex_ must therefore not
  // ask for gInstanceLock, or two threads could block each other.
  return gInstance ? gInstance->apiKey() : std::nullopt;
}

void ZephraImpl::setupInstanceForApiKey(const std::optional<std::string>& apiKey) {
  instance()->setupForApiKey(apiKey);
}

void ZephraImpl::cleanup() {
  std::shared_ptr<ZephraImpl> dropped;
  {
    std::lock_guard lock(gInstanceLock);
    // The pointer is moved out under the lock and the wait happens after it, since a queued block
    // that calls instance() needs the same lock. The next instance() makes a new object.
    dropped = std::move(gInstance);
  }
  if (!dropped) return;
  assert(!tOnClientQueue && "the client's queue cannot wait for itself");
  // On a serial queue this empty block runs after the blocks queued before it, so returning means
  // they are done.
  dropped->queue_->sync([] {});
}

ZephraImpl::ZephraImpl() : queue_(plat::DispatchQueue::create(kQueueLabel, plat::DispatchQueue::Kind::Serial)) {}

// Queued blocks hold a bare this and use session_, so the queue is let go in the body, while the
// other members still exist.
ZephraImpl::~ZephraImpl() {
  // The queue runs what it holds before it goes; the session goes after it.
  queue_.reset();
}

void ZephraImpl::setupForApiKey(const std::optional<std::string>& apiKey) {
  // Read once, so startTime_ and the new session get the same time however late the queue runs the
  // block.
  const Date now = ZephraClock::now();
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    apiKey_ = apiKey;
    startTime_ = now;
    // Tested and set under one lock, so of two callers at once only one sets up the uploads.
    first = !uploadsSetUp_;
    uploadsSetUp_ = true;
  }
  if (first) {
    // The upload side is set up once, after the key is known: its stored
    // blocks belong to the key.
    std::weak_ptr<plat::DispatchQueue> queue = queue_;
    // Queued ahead of the session block below, so the uploads are set up before the first session
    // is made. The weak pointer keeps a block waiting in the queue from owning that queue.
    queue_->async([queue] {
      runGuarded([&] {
        if (auto held = queue.lock()) ZephraUploads::instance()->setupInstanceWithQueue(held);
      });
    });
  }
  // The key is captured by value, because the caller's string may be gone when the block runs.
  queue_->async([this, apiKey, now] {
    runGuarded([&] {
      ZephraAutoIncrement::instance().resetAll();
      if (session_) {
        // Archiving comes first because the assignment below drops the old session. With a key the
        // new session is derived from the old one; without a key session_ becomes null and later
        // async calls do nothing.
        session_->archiveSession();
        session_ = apiKey ? session_->sessionWithNewEventsWithApiKey(*apiKey, now) : nullptr;
      } else if (apiKey) {
        // Reached with a key and no earlier session, so there is nothing to archive. With neither,
        // session_ stays null.
        session_ = ZephraSession::sessionWithApiKey(*apiKey, now);
      }
    });
  });
}

std::optional<std::string> ZephraImpl::apiKey() const {
  std::lock_guard lock(mutex_);
  return apiKey_;
}

std::optional<ZephraImpl::Date> ZephraImpl::startTime() const {
  std::lock_guard lock(mutex_);
  return startTime_;
}

// Changes only the time kept here; the session keeps the one it was given at set-up.
void ZephraImpl::resetStartDate() {
  std::lock_guard lock(mutex_);
  startTime_ = ZephraClock::now();
}

// Whether there is a session is tested when the block runs, not when it is queued. A call made
// right after setupForApiKey therefore reaches the new session, whose block is ahead in the queue.
void ZephraImpl::async(std::function<void(ZephraSession&)> block) {
  queue_->async([this, block = std::move(block)] {
    runGuarded([&] {
      if (session_) block(*session_);
    });
  });
}

// Waits for the block, so callers may capture locals by reference. If the block throws, the
// exception goes to the guard and the caller goes on, so a getter returns the value its result
// started with.
void ZephraImpl::withSession(const std::function<void(ZephraSession*)>& block) {
  assert(!tOnClientQueue && "the client's queue cannot wait for itself");
  queue_->sync([&] { runGuarded([&] { block(session_.get()); }); });
}

void ZephraImpl::setLatitude(double latitude, double longitude, float horizontalAccuracy, float verticalAccuracy) {
  // As in the setters below, [=] copies the arguments into the block, which may run after the
  // caller has returned.
  async([=](ZephraSession& s) { s.setLatitude(latitude, longitude, horizontalAccuracy, verticalAccuracy); });
}

void ZephraImpl::setEventLoggingEnabled(bool enabled) {
  async([=](ZephraSession& s) { s.setEventLoggingEnabled(enabled); });
}

void ZephraImpl::setUserID(const std::optional<std::string>& userID) {
  async([=](ZephraSession& s) { s.setUserID(userID); });
}

void ZephraImpl::setSessionReportsOnCloseEnabled(bool enabled) {
  async([=](ZephraSession& s) { s.setSessionReportsOnCloseEnabled(enabled); });
}

void ZephraImpl::setSessionReportsOnPauseEnabled(bool enabled) {
  async([=](ZephraSession& s) { s.setSessionReportsOnPauseEnabled(enabled); });
}

void ZephraImpl::setCrashReportingEnabled(bool enabled) {
  async([=](ZephraSession& s) { s.setCrashReportingEnabled(enabled); });
}

void ZephraImpl::maybeIncrementPageView() {
  async([](ZephraSession& s) { s.maybeIncrementPageView(); });
}

void ZephraImpl::setGenderAsString(const std::optional<std::string>& gender) {
  async([=](ZephraSession& s) { s.setGenderAsString(gender); });
}

void ZephraImpl::setAgeInYears(int years) {
  async([=](ZephraSession& s) { s.setAgeInYears(years); });
}

void ZephraImpl::recordEvent(const std::string& name, const plat::Value::Dictionary& parameters, bool timed) {
  async([=](ZephraSession& s) { s.recordEvent(name, parameters, timed); });
}

void ZephraImpl::endTimedEvent(const std::string& name, const plat::Value::Dictionary& parameters) {
  async([=](ZephraSession& s) { s.endTimedEvent(name, parameters); });
}

void ZephraImpl::recordError(const std::string& errorID, const std::string& message, const std::exception* exception,
                             const Data& liveReport) {
  // The caller's exception may be gone when the block runs, so its name and text are copied here.
  // A ZephraException keeps its name; a std::runtime_error("x") is recorded as "std::exception"
  // with the text "x".
  std::optional<ZephraException> copy;
  if (exception != nullptr) {
    const auto* named = dynamic_cast<const ZephraException*>(exception);
    copy.emplace(named != nullptr ? named->name() : std::string("std::exception"), exception->what());
  }
  // The pointer leads into the block's own copy and holds only for this call; the session gets
  // null when no exception was given.
  async([=](ZephraSession& s) { s.recordError(errorID, message, copy ? &*copy : nullptr, liveReport); });
}

void ZephraImpl::recordError(const std::string& errorID, const std::string& message, const plat::Error* error,
                             const Data& liveReport) {
  std::optional<plat::Error> copy;
  // Copied for the same reason as the exception above: the pointer need not outlive this call.
  if (error != nullptr) copy = *error;
  async([=](ZephraSession& s) { s.recordError(errorID, message, copy ? &*copy : nullptr, liveReport); });
}

void ZephraImpl::recordError(const std::string& errorID, const std::string& message,
                             const std::string& exceptionString, int32_t errorType, const Data& liveReport) {
  async([=](ZephraSession& s) { s.recordError(errorID, message, exceptionString, errorType, liveReport); });
}

void ZephraImpl::recordPurchaseItem(const plat::Value& item) {
  async([=](ZephraSession& s) { s.recordPurchaseItem(item); });
}

void ZephraImpl::pauseSession() {
  async([](ZephraSession& s) { s.pauseSession(); });
}

void ZephraImpl::markSessionAsResuming() {
  async([](ZephraSession& s) { s.markSessionAsResuming(); });
}

void ZephraImpl::resumeSession() {
  async([](ZephraSession& s) { s.resumeSession(); });
}

// Returns before the session has ended; endSession below does the same work but waits for it.
void ZephraImpl::endSessionAsync() {
  async([](ZephraSession& s) { s.endSession(); });
}

void ZephraImpl::sendSessionsToServerForCreateSession() {
  async([](ZephraSession& s) { s.sendSessionsToServerForCreateSession(); });
}

void ZephraImpl::endSession() {
  // Blocks queued earlier run first, so events recorded before this call reach the session before
  // it ends.
  withSession([](ZephraSession* s) {
    if (s != nullptr) s->endSession();
  });
}

// Waits for blocks queued earlier, so a setLatitude made just before on the same thread is seen.
// The 0 returned without a session cannot be told from a real latitude of 0.
double ZephraImpl::latitude() {
  double value = 0;
  withSession([&](ZephraSession* s) { value = s != nullptr ? s->latitude() : 0; });
  return value;
}

double ZephraImpl::longitude() {
  double value = 0;
  withSession([&](ZephraSession* s) { value = s != nullptr ? s->longitude() : 0; });
  return value;
}

float ZephraImpl::accuracy() {
  float value = 0;
  withSession([&](ZephraSession* s) { value = s != nullptr ? s->accuracy() : 0; });
  return value;
}

int32_t ZephraImpl::gender() {
  // Without a session the result is -1, not 0 as in the other numeric getters.
  int32_t value = -1;
  withSession([&](ZephraSession* s) { value = s != nullptr ? s->gender() : -1; });
  return value;
}

// The result is a date, although setAgeInYears takes a number of years. It is empty when there is
// no session.
std::optional<ZephraImpl::Date> ZephraImpl::age() {
  std::optional<Date> value;
  withSession([&](ZephraSession* s) {
    if (s != nullptr) value = s->age();
  });
  return value;
}

// Waits for the queue, so a maybeIncrementPageView queued before this call has already run.
int32_t ZephraImpl::pageViewCount() {
  int32_t value = 0;
  withSession([&](ZephraSession* s) { value = s != nullptr ? s->pageViewCount() : 0; });
  return value;
}

// The value is copied out on the queue, so the caller never touches the session itself. It stays
// empty without a session.
std::optional<ZephraImpl::Date> ZephraImpl::pauseTime() {
  std::optional<Date> value;
  withSession([&](ZephraSession* s) {
    if (s != nullptr) value = s->pauseTime();
  });
  return value;
}
