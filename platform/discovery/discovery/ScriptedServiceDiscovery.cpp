/*
 * Plays service discovery from data in memory: publishing appends to a list, resolving looks in a
 * table, and browsers hear what found, removed and txtChanged announce. Handlers run from tasks
 * posted to the main run loop, not inside the call that causes them. Each returned handle shares a
 * flag with its tasks, and destroying it clears the flag, so tasks still queued do nothing.
 * Service types are ignored.
 */
#include "discovery/ScriptedServiceDiscovery.h"

#include "foundation/RunLoop.h"

namespace plat {

namespace {

class ScriptedPublication : public ServicePublication {
 public:
  ScriptedPublication(std::weak_ptr<ScriptedServiceDiscovery> owner, size_t index, std::shared_ptr<bool> alive)
      : owner_(std::move(owner)), index_(index), alive_(std::move(alive)) {}
  ~ScriptedPublication() override {
    *alive_ = false;
    // The entry is marked, not erased, because other publications find theirs by index. The owner
    // may already be gone, hence the weak pointer.
    if (auto owner = owner_.lock()) owner->publications[index_].live = false;
  }
  bool setTXTRecord(const std::vector<uint8_t>& txtRecord) override {
    auto owner = owner_.lock();
    if (!owner || owner->refuseTXT) return false;
    owner->publications[index_].txtRecord = txtRecord;
    ++owner->publications[index_].txtUpdates;
    return true;
  }

 private:
  std::weak_ptr<ScriptedServiceDiscovery> owner_;
  size_t index_;
  std::shared_ptr<bool> alive_;
};

class ScriptedOperation : public ServiceOperation {
 public:
  explicit ScriptedOperation(std::shared_ptr<bool> alive) : alive_(std::move(alive)) {}
  ~ScriptedOperation() override { *alive_ = false; }

 private:
  std::shared_ptr<bool> alive_;
};

}  // namespace

std::unique_ptr<ServicePublication> ScriptedServiceDiscovery::publish(const std::string&, const std::string& name,
                                                                      uint16_t port,
                                                                      const std::vector<uint8_t>& txtRecord,
                                                                      PublishHandler handler) {
  publications.push_back({name, port, txtRecord, 0, true});
  int result = 0;
  // Each publish uses up one scripted result, and 0 stands in once they run out: with 5 queued,
  // the first publish reports 5 and the next 0. The entry above is added as live whatever the
  // result.
  if (!publishResults.empty()) {
    result = publishResults.front();
    publishResults.pop_front();
  }
  auto alive = std::make_shared<bool>(true);
  RunLoop::main().post([alive, handler = std::move(handler), result] {
    if (*alive) handler(result);
  });
  // weak_from_this needs this object to be held by a shared_ptr; otherwise setTXTRecord would find
  // no owner and return false.
  return std::make_unique<ScriptedPublication>(weak_from_this(), publications.size() - 1, alive);
}

std::unique_ptr<ServiceOperation> ScriptedServiceDiscovery::browse(const std::string&, BrowseHandler handler) {
  auto alive = std::make_shared<bool>(true);
  browsers_.emplace_back(alive, std::move(handler));
  return std::make_unique<ScriptedOperation>(alive);
}

std::unique_ptr<ServiceOperation> ScriptedServiceDiscovery::resolve(const std::string&, const std::string& name,
                                                                    double, ResolveHandler handler) {
  auto alive = std::make_shared<bool>(true);
  std::optional<ResolvedServiceRecord> record;
  // Copied now, so later changes to the table do not alter this answer. An unknown name is
  // answered with nullopt at once, without waiting for the timeout.
  if (const auto found = records.find(name); found != records.end()) record = found->second;
  RunLoop::main().post([alive, handler = std::move(handler), record] {
    if (*alive) handler(record);
  });
  return std::make_unique<ScriptedOperation>(alive);
}

void ScriptedServiceDiscovery::fire(BrowseEvent event, const std::string& name, const std::vector<uint8_t>& txt) {
  // Ended browsers are still in the list; their cleared flag silences them.
  for (const auto& [alive, handler] : browsers_) {
    // The task owns copies of everything it uses, as the caller's name and txt may be gone when it
    // runs.
    RunLoop::main().post([alive = alive, handler = handler, event, name, txt] {
      if (*alive) handler(event, name, txt);
    });
  }
}

void ScriptedServiceDiscovery::found(const std::string& name) {
  const auto record = records.find(name);
  fire(BrowseEvent::Found, name, record == records.end() ? std::vector<uint8_t>{} : record->second.txtRecord);
}
void ScriptedServiceDiscovery::removed(const std::string& name) { fire(BrowseEvent::Removed, name, {}); }
void ScriptedServiceDiscovery::txtChanged(const std::string& name, const std::vector<uint8_t>& txtRecord) {
  // Updated before the event goes out, so a resolve made from a handler sees the new TXT. An
  // unknown name gains no record, but browsers are still told.
  if (auto record = records.find(name); record != records.end()) record->second.txtRecord = txtRecord;
  fire(BrowseEvent::TXTChanged, name, txtRecord);
}

}  // namespace plat
