#include "analytics/zephra/ZephraDataSender.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "analytics/zephra/ZephraException.h"
#include "analytics/zephra/ZephraGlobalVariableStorage.h"
#include "analytics/zephra/ZephraImpl.h"
#include "analytics/zephra/ZephraNetworkUtil.h"
#include "analytics/zephra/ZephraProtocolData.h"
#include "analytics/zephra/ZephraSession.h"
#include "analytics/zephra/ZephraUtil.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Format.h"
#include "foundation/RunLoop.h"
#include "sys/FileLock.h"

namespace {

constexpr int16_t kCookieChunk = 286;

std::mutex gInstanceLock;
std::shared_ptr<ZephraDataSender> gInstance;
// Set by abandonFinishingUploads: no end of the process waits for uploads.
std::atomic<bool> gFinishingAbandoned{false};
// Whether finishUploads runs the main loop now; main thread only.
bool gFinishing = false;

// A finishUploads wait, shared with its notice: `waiting` is the main
// thread's, `settled` is set wherever the notice goes.
struct FinishingWait {
  std::atomic<bool> settled{false};
  bool waiting = true;
};

// The bytes [offset, offset + length) of the data, when they lie inside it.
ZephraDataSender::Data slice(const ZephraDataSender::Data& data, int64_t offset, int64_t length) {
  if (offset < 0 || length < 0 || static_cast<uint64_t>(offset) > data.size() ||
      static_cast<uint64_t>(length) > data.size() - static_cast<uint64_t>(offset)) {
    throw ZephraException("Malformed data", "field of " + std::to_string(length) + " bytes at " +
                                                std::to_string(offset) + " lies outside " +
                                                std::to_string(data.size()) + " bytes");
  }
  return ZephraDataSender::Data(data.begin() + offset, data.begin() + offset + length);
}

}  // namespace

void ZephraDataSender::setupInstanceWithQueue(const std::shared_ptr<plat::DispatchQueue>& queue) {
  std::shared_ptr<ZephraDataSender> made;
  {
    std::lock_guard lock(gInstanceLock);
    if (gInstance) return;
    made = gInstance = std::make_shared<ZephraDataSender>(queue);
  }
  made->setup();
}

std::shared_ptr<ZephraDataSender> ZephraDataSender::instance() {
  std::lock_guard lock(gInstanceLock);
  return gInstance;
}

void ZephraDataSender::cleanup() {
  std::shared_ptr<ZephraDataSender> dropped;
  {
    std::lock_guard lock(gInstanceLock);
    dropped = std::move(gInstance);
  }
}

std::string ZephraDataSender::dataKey() {
  const uint32_t hash = static_cast<uint32_t>(ZephraGlobalVariableStorage::stableHash(ZephraImpl::instanceApiKey().value_or("")));
  return "Data_" + std::to_string(static_cast<uint64_t>(hash)) + "_" + ZephraSession::getAgentVersion();
}

ZephraDataSender::ZephraDataSender(std::weak_ptr<plat::DispatchQueue> queue)
    : ZephraDataSenderBase(std::move(queue)), dataIndex_(ZephraDataSenderIndex::instantiatedIndex()) {}

ZephraDataSender::~ZephraDataSender() { stopObserving(); }

void ZephraDataSender::setup() {
  dataIndex_.setupForCurrentDataKey(dataKey());
  retransmitNotSentBlocks();
  if (runningTasks().empty()) sendLock_.reset();
}

void ZephraDataSender::onQueue(std::function<void(ZephraDataSender&)> work) {
  auto queue = queue_.lock();
  if (!queue) return;
  std::weak_ptr<ZephraDataSender> weak = weak_from_this();
  queue->async([weak, work = std::move(work)] {
    if (auto sender = weak.lock()) work(*sender);
  });
}

bool ZephraDataSender::sendSessionsData(const Data& data) {
  try {
    const std::string identifier = storeData(data);
    if (identifier.empty()) return false;
    // Stored blocks are posted by one program at a time: another that
    // posts them now takes this one too, or the next that may.
    if (hasOngoingTasksWindow() && holdSendLock()) sendData(data, identifier);
    return true;
  } catch (const std::exception& exception) {
    ZephraUtil::handleException(exception);
    return false;
  }
}

std::string ZephraDataSender::storeData(const Data& data) {
  const std::string key = dataKey();
  const auto block = dataIndex_.addNewBlock([&] { return ZephraDataSenderBlockInfo::createWithData(data); }, key);
  return block ? block->identifier() : std::string();
}

void ZephraDataSender::removeStoredDataWithIdentifier(const std::string& identifier) {
  dataIndex_.removeBlockInfoWithIdentifier(identifier, dataKey());
}

bool ZephraDataSender::everSentReportSuccessfully() const { return dataIndex_.sentReportSuccessfully(); }

void ZephraDataSender::sendData(const Data& data, const std::string& identifier) {
  auto task = ZephraHttpAsyncTask::sendMethod("POST", ZephraNetworkUtil::serverURL(), data,
                                              {{"content-type", "application/octet-stream"}}, weak_from_this(), false);
  task->setTag(identifier);
  registerNewTask(task);
  plat::DispatchQueue::main().async([task] { task->startInRunLoop(plat::RunLoop::main()); });
}

void ZephraDataSender::requestDidFail(ZephraHttpAsyncTask& task, const ZephraHTTPResponse& response) {
  const ZephraHttpAsyncTask* failed = &task;
  onQueue([failed, response](ZephraDataSender& sender) {
    ZephraUtil::log(2, "ZephraSession: Could not connect to server: " +
                           (response.error() ? response.error()->localizedDescription() : std::string("(null)")));
    sender.unregisterTask(failed, false);
  });
}

void ZephraDataSender::requestDidCancel(ZephraHttpAsyncTask& task, const ZephraHTTPResponse&) {
  const ZephraHttpAsyncTask* cancelled = &task;
  onQueue([cancelled](ZephraDataSender& sender) { sender.unregisterTask(cancelled, false); });
}

void ZephraDataSender::requestSuccessful(ZephraHttpAsyncTask& task, const ZephraHTTPResponse& response) {
  // The task stays alive through the queue's work: the running list holds it
  // until it is unregistered there.
  ZephraHttpAsyncTask* done = &task;
  onQueue([done, response](ZephraDataSender& sender) { sender.requestSuccessComplete(*done, response); });
}

void ZephraDataSender::requestSuccessComplete(ZephraHttpAsyncTask& task, const ZephraHTTPResponse& response) {
  ZephraUtil::log(2, "ZephraSession: async http response code: " + std::to_string(response.statusCode()) + ", id [" +
                         task.tag() + "]");
  if (!response.isSuccess()) ZephraUtil::log(2, "ZephraSession: Could not connect to server.");
  dataIndex_.setSentReportSuccessfully(true);
  removeStoredDataWithIdentifier(task.tag());
  try {
    parseResponse(response);
  } catch (const std::exception& exception) {
    ZephraUtil::log(2, std::string("Failed to parse response with exception ") + exception.what());
  }
  unregisterTask(&task, true);
}

void ZephraDataSender::parseResponse(const ZephraHTTPResponse& response) {
  const Data& body = response.body();
  auto& settings = ZephraGlobalVariableStorage::sharedInstance();
  if (body.empty()) {
    settings.persistentCookiesMap().clear();
    return;
  }
  // Lengths are signed as the format's readers give them; every field is
  // checked against the body before it is read.
  const int16_t type = ZephraProtocolData::getInt16FromData(body, 0);
  (void)ZephraProtocolData::getInt32FromData(body, 2);
  if (type != kCookieChunk) {
    ZephraUtil::log(2, plat::format("%s: Got unexpected chunk typd %x", "-[ZephraDataSender parseResponse:]",
                                    static_cast<unsigned>(type & 0xFFFF)));
    throw ZephraException("Malformed data", "unexpected chunk type " + std::to_string(type));
  }
  (void)ZephraProtocolData::getInt16FromData(body, 6);
  const Data section = slice(body, 8, static_cast<int64_t>(body.size()) - 8);
  const int32_t end = parseCookies(section);
  (void)ZephraProtocolData::getInt16FromData(body, 8 + end);
  settings.savePersistentGlobalsToDisk();
}

int32_t ZephraDataSender::parseCookies(const Data& section) {
  const int16_t count = ZephraProtocolData::getInt16FromData(section, 0);
  if (count < 1) return 2;
  int64_t position = 2;
  for (int read = 0; read < count; ++read) {
    if (position >= static_cast<int64_t>(section.size())) {
      ZephraUtil::log(2, "-[ZephraDataSender parseCookies:]: Unable to read all cookies from response, number read " +
                             std::to_string(read + 1));
      return static_cast<int32_t>(position);
    }
    const int16_t keyLength = ZephraProtocolData::getInt16FromData(section, static_cast<int>(position));
    const Data key = slice(section, position + 2, keyLength);
    const int16_t valueLength =
        ZephraProtocolData::getInt16FromData(section, static_cast<int>(position + 2 + keyLength));
    const Data value = slice(section, position + 4 + keyLength, valueLength);
    ZephraUtil::updateIfChangedCookieValue(value, key);
    position += int64_t{keyLength} + valueLength + 4;
  }
  return static_cast<int32_t>(position);
}

bool ZephraDataSender::holdSendLock() {
  if (!sendLock_) {
    if (auto lock = plat::FileLock::within(ZephraDataSenderIndex::lockPath(".send"), std::chrono::milliseconds(0))) {
      sendLock_ = std::make_unique<plat::FileLock>(std::move(*lock));
    }
  }
  return sendLock_ != nullptr;
}

void ZephraDataSender::retransmitNotSentBlocks() {
  if (!hasOngoingTasksWindow()) return;
  // Another program posts the stored blocks now: they are its to send.
  if (!holdSendLock()) return;
  dataIndex_.reload();
  std::vector<std::string> inFlight;
  for (const auto& task : runningTasks()) {
    if (!task->tag().empty()) inFlight.push_back(task->tag());
  }
  for (const auto& block : dataIndex_.notSentBlocksForDataKey(dataKey())) {
    if (std::find(inFlight.begin(), inFlight.end(), block.identifier()) != inFlight.end()) continue;
    if (!hasOngoingTasksWindow()) break;
    try {
      // A block whose file went is skipped; it stays listed until trimmed.
      if (auto data = block.data()) sendData(*data, block.identifier());
    } catch (const std::exception& exception) {
      ZephraUtil::handleException(exception);
    }
  }
}

void ZephraDataSender::networkBecameReachable() {
  onQueue([](ZephraDataSender& sender) { sender.performRetransmitNotSentBlocks(); });
}

void ZephraDataSender::didCompleteAllTasks() {
  dataIndex_.discardOutdatedBlocksForDataKey(dataKey());
  sendLock_.reset();
  // After the trim: a wait that ends now finds the index as it stays.
  idleNotices_.clear();
}

struct ZephraDataSender::SettledNotice {
  explicit SettledNotice(std::shared_ptr<FinishingWait> wait) : wait_(std::move(wait)) {}
  SettledNotice(const SettledNotice&) = delete;
  SettledNotice& operator=(const SettledNotice&) = delete;
  // Whoever drops it last (the sender once idle, or the queue or the sender
  // going away with it) ends the wait: no case leaves it to the bound.
  ~SettledNotice() {
    wait_->settled.store(true, std::memory_order_release);
    // The stop is posted, so that it reaches the wait's run of the loop
    // (or the next one); one that comes after the wait ended stops nothing.
    plat::RunLoop::main().post([wait = wait_] {
      if (wait->waiting) plat::RunLoop::main().stop();
    });
  }

 private:
  std::shared_ptr<FinishingWait> wait_;
};

void ZephraDataSender::whenIdle(std::shared_ptr<SettledNotice> notice) {
  if (!runningTasks().empty()) idleNotices_.push_back(std::move(notice));
}

bool ZephraDataSender::finishUploads(std::chrono::steady_clock::time_point until) {
  auto sender = instance();
  if (!sender) return true;
  if (gFinishingAbandoned.load(std::memory_order_acquire)) return false;
  auto wait = std::make_shared<FinishingWait>();
  // Behind whatever the queue holds: a report handed over just before is
  // stored and its upload registered first.
  sender->onQueue(
      [notice = std::make_shared<SettledNotice>(wait)](ZephraDataSender& s) mutable { s.whenIdle(std::move(notice)); });
  sender.reset();
  plat::RunLoop& loop = plat::RunLoop::main();
  gFinishing = true;
  // acquire: pairs with the notice's release, so that what the queue did
  // before is seen by the caller.
  while (!wait->settled.load(std::memory_order_acquire) && !gFinishingAbandoned.load(std::memory_order_acquire)) {
    // A stop of another's (an interrupt's) ends this turn as well; the
    // loop's test then says whether to go on.
    if (!loop.runPostedUntil(until)) break;
  }
  wait->waiting = false;
  gFinishing = false;
  return wait->settled.load(std::memory_order_acquire);
}

void ZephraDataSender::abandonFinishingUploads() {
  gFinishingAbandoned.store(true, std::memory_order_release);
  // A wait under way ends at once; none that starts later waits.
  plat::RunLoop::main().post([] {
    if (gFinishing) plat::RunLoop::main().stop();
  });
}
