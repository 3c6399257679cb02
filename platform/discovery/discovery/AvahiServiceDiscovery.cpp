/*
 * Publishes, browses and resolves services through the Avahi client library, whose callbacks run
 * on a client thread. One Core holds that thread, the client and a map of where browsers saw each
 * name; publications, browses and resolutions share ownership of it, so it outlives them. They
 * call the library under the poll lock, and results cross to the main run loop as posted blocks
 * that drop themselves once their owner is gone. A browse fills the map, and a later resolve reads
 * it to choose where to ask.
 */
#include "discovery/AvahiServiceDiscovery.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/domain.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <tuple>

#include "foundation/RunLoop.h"
#include "foundation/SystemLog.h"

namespace plat {

namespace {

// The TXT records of one name a browse keeps at once.
constexpr size_t kMaxRecordsPerName = 16;

// Where a name was seen: interface, protocol, domain.
using Instance = std::tuple<AvahiIfIndex, AvahiProtocol, std::string>;

// Holds the client thread's lock for a scope (the client's own callbacks
// already run with it held).
class PollLock {
 public:
  explicit PollLock(AvahiThreadedPoll* poll) : poll_(poll) { avahi_threaded_poll_lock(poll_); }
  ~PollLock() { avahi_threaded_poll_unlock(poll_); }
  // A copy would unlock the poll a second time.
  PollLock(const PollLock&) = delete;
  PollLock& operator=(const PollLock&) = delete;

 private:
  AvahiThreadedPoll* poll_;
};

// Null has two meanings, told apart by *ok: true for an empty record, false for bytes that do not
// parse. The caller owns the list and frees it; avahi_string_list_free takes null too.
AvahiStringList* toStringList(const std::vector<uint8_t>& txt, bool* ok) {
  AvahiStringList* list = nullptr;
  *ok = true;
  // A record of one empty entry is how an empty TXT record travels.
  if (txt.empty() || (txt.size() == 1 && txt[0] == 0)) return nullptr;
  if (avahi_string_list_parse(txt.data(), txt.size(), &list) < 0) {
    *ok = false;
    return nullptr;
  }
  return list;
}

std::vector<uint8_t> fromStringList(AvahiStringList* list) {
  // An empty record stays an empty vector here, so a single zero byte put through toStringList and
  // back comes out as no bytes.
  if (!list) return {};
  // The first call, without a buffer, only measures; the second writes, and the resize keeps just
  // what it wrote.
  std::vector<uint8_t> bytes(avahi_string_list_serialize(list, nullptr, 0));
  bytes.resize(avahi_string_list_serialize(list, bytes.data(), bytes.size()));
  return bytes;
}

std::optional<SocketAddress> toSocketAddress(const AvahiAddress& address, AvahiIfIndex interface, uint16_t port) {
  if (address.proto == AVAHI_PROTO_INET) {
    sockaddr_in in = {};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    // Already in network byte order, unlike the port, so it is copied unswapped.
    in.sin_addr.s_addr = address.data.ipv4.address;
    return SocketAddress::fromBytes(&in, sizeof in);
  }
  if (address.proto == AVAHI_PROTO_INET6) {
    sockaddr_in6 in6 = {};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    std::memcpy(&in6.sin6_addr, address.data.ipv6.address, 16);
    // A link-local address means nothing without its interface: fe80::1 seen on interface 3 gets
    // scope 3. An unspecified interface is negative and leaves the scope 0.
    if (IN6_IS_ADDR_LINKLOCAL(&in6.sin6_addr) && interface >= 0) in6.sin6_scope_id = uint32_t(interface);
    return SocketAddress::fromBytes(&in6, sizeof in6);
  }
  return std::nullopt;
}

// The flag is looked at when the block runs, not when it is posted, so destroying the owner in
// between drops the block. It is held by shared pointer because the block may outlast the owner.
void postIfAvahiAlive(const std::shared_ptr<std::atomic<bool>>& alive, std::function<void()> block) {
  RunLoop::main().post([alive, block = std::move(block)] {
    if (alive->load()) block();
  });
}

}  // namespace

struct AvahiServiceDiscovery::Core {
  AvahiThreadedPoll* poll = nullptr;
  AvahiClient* client = nullptr;
  // Client thread (lock held): where the browsers saw each "type/name".
  std::map<std::string, std::set<Instance>> instances;

  ~Core() {
    // The order matters: stopping the thread first means no callback runs while the client is
    // freed, and the client's watches live in the poll, so the poll goes last. The null checks
    // serve a Core that connect gave up half built.
    if (poll) avahi_threaded_poll_stop(poll);
    if (client) avahi_client_free(client);
    if (poll) avahi_threaded_poll_free(poll);
  }
};

namespace {

using Core = AvahiServiceDiscovery::Core;

class AvahiPublication : public ServicePublication {
 public:
  // The entry group's callback gets this struct's address as its userdata, so it must stay in
  // place until the group is freed.
  struct State {
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
    ServiceDiscovery::PublishHandler handler;
    // Written and read on the main thread, where the reports run.
    std::shared_ptr<std::string> reason = std::make_shared<std::string>();
    void report(int code, std::string why = {}) {
      // The reason is stored just before the handler runs, so the handler can already ask
      // failureReason(). A later report replaces it, with an empty text when it brings none. The
      // block holds copies and does not touch this State.
      postIfAvahiAlive(alive, [handler = handler, code, reason = reason, why = std::move(why)] {
        *reason = why;
        handler(code);
      });
    }
  };

  // A failure here is not thrown: it is posted to the handler, and the object lives on without a
  // group, refusing later TXT updates.
  AvahiPublication(std::shared_ptr<Core> core, std::string type, std::string name, uint16_t port,
                   const std::vector<uint8_t>& txt, ServiceDiscovery::PublishHandler handler)
      : core_(std::move(core)), type_(std::move(type)), name_(std::move(name)) {
    // Set before the group exists, since groupChanged may read it from then on.
    state_.handler = std::move(handler);
    PollLock lock(core_->poll);
    bool ok = false;
    AvahiStringList* list = toStringList(txt, &ok);
    if (!ok) {
      state_.report(kServiceDiscoveryFailed, "its record cannot be put in a TXT record");
      return;
    }
    group_ = avahi_entry_group_new(core_->client, &AvahiPublication::groupChanged, &state_);
    // Unspecified interface and protocol announce the service everywhere; the null domain and host
    // leave both to the daemon. Without a group the client's negative error code takes the
    // result's place, so both failures meet in the check below.
    int result = group_ ? avahi_entry_group_add_service_strlst(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                               AvahiPublishFlags(0), name_.c_str(), type_.c_str(),
                                                               nullptr, nullptr, port, list)
                        : avahi_client_errno(core_->client);
    avahi_string_list_free(list);
    // Nothing is announced before the commit, which is skipped when adding the service failed.
    if (result >= 0) result = avahi_entry_group_commit(group_);
    if (result < 0) {
      // A name already taken on this machine is refused right here; a clash found later on the
      // network arrives through groupChanged instead.
      state_.report(result == AVAHI_ERR_COLLISION ? kServiceDiscoveryNameCollision : kServiceDiscoveryFailed,
                    std::string("the Avahi daemon refused it: ") + avahi_strerror(result));
      // With the group gone, groupChanged cannot report later on a publication that has already
      // failed.
      if (group_) avahi_entry_group_free(group_);
      group_ = nullptr;
    }
  }

  ~AvahiPublication() override {
    // Cleared before waiting for the lock: a callback running meanwhile may still post a report,
    // but its block will find the flag down. Freeing the group then withdraws the service.
    state_.alive->store(false);
    PollLock lock(core_->poll);
    if (group_) avahi_entry_group_free(group_);
  }

  bool setTXTRecord(const std::vector<uint8_t>& txt) override {
    PollLock lock(core_->poll);
    bool ok = false;
    AvahiStringList* list = toStringList(txt, &ok);
    if (!ok || !group_) {
      avahi_string_list_free(list);
      return false;
    }
    // Interface, protocol, name, type and domain must match those given when the service was
    // added, as they tell the daemon which entry to change. An update takes effect without another
    // commit.
    const int result = avahi_entry_group_update_service_txt_strlst(
        group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), name_.c_str(), type_.c_str(), nullptr, list);
    avahi_string_list_free(list);
    return result >= 0;
  }

  std::string failureReason() const override { return *state_.reason; }

 private:
  static void groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata) {
    auto* self = static_cast<State*>(userdata);
    switch (state) {
      case AVAHI_ENTRY_GROUP_ESTABLISHED: self->report(0); break;
      case AVAHI_ENTRY_GROUP_COLLISION: self->report(kServiceDiscoveryNameCollision); break;
      case AVAHI_ENTRY_GROUP_FAILURE:
        self->report(kServiceDiscoveryFailed,
                     std::string("the Avahi daemon gave it up: ") +
                         avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))));
        break;
      // Uncommitted and registering are steps on the way to one of the outcomes above.
      default: break;
    }
  }

  std::shared_ptr<Core> core_;
  std::string type_, name_;
  State state_;
  AvahiEntryGroup* group_ = nullptr;
};

class AvahiBrowse : public ServiceOperation {
 public:
  AvahiBrowse(std::shared_ptr<Core> core, std::string type, ServiceDiscovery::BrowseHandler handler)
      : core_(std::move(core)), type_(std::move(type)), handler_(std::move(handler)) {
    PollLock lock(core_->poll);
    browser_ = avahi_service_browser_new(core_->client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type_.c_str(), nullptr,
                                         AvahiLookupFlags(0), &AvahiBrowse::changed, this);
    // A Failed event carries the error text in the place of the name.
    if (!browser_) post(ServiceDiscovery::BrowseEvent::Failed, avahi_strerror(avahi_client_errno(core_->client)), {});
  }

  // The browsers are freed under the lock while the entries their callbacks point at still exist.
  // The names also leave the shared map, which would otherwise keep them after this browse has
  // ended.
  ~AvahiBrowse() override {
    alive_->store(false);
    PollLock lock(core_->poll);
    if (browser_) avahi_service_browser_free(browser_);
    for (auto& [name, service] : services_) {
      if (service.txtBrowser) avahi_record_browser_free(service.txtBrowser);
      core_->instances.erase(key(name));
    }
  }

 private:
  struct Service {
    // The name counts as present while this is not empty. Seen on one interface over IPv4 and IPv6
    // it has two instances, but gives one Found, and one Removed after both are gone.
    std::set<Instance> instances;
    AvahiRecordBrowser* txtBrowser = nullptr;
    // The TXT records the daemon holds under the name, each where it was
    // seen (interface and protocol), oldest first: a program started again
    // under a crashed one's name has its record beside the old one's until
    // the old one's is flushed.
    std::vector<std::tuple<AvahiIfIndex, AvahiProtocol, std::vector<uint8_t>>> records;
    std::optional<std::vector<uint8_t>> txt;  // the last one reported
    AvahiBrowse* owner = nullptr;
    std::string name;
  };

  std::string key(const std::string& name) const { return type_ + "/" + name; }

  void post(ServiceDiscovery::BrowseEvent event, const std::string& name, const std::vector<uint8_t>& txt) {
    postIfAvahiAlive(alive_, [handler = handler_, event, name, txt] { handler(event, name, txt); });
  }

  // Client thread, lock held.
  static void changed(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                      const char* name, const char*, const char* domain, AvahiLookupResultFlags, void* userdata) {
    auto* self = static_cast<AvahiBrowse*>(userdata);
    if (event == AVAHI_BROWSER_FAILURE) {
      self->post(ServiceDiscovery::BrowseEvent::Failed, avahi_strerror(avahi_client_errno(self->core_->client)), {});
      return;
    }
    // Events that only mark the progress of the search come without a name.
    if (!name || !domain) return;
    const Instance instance{interface, protocol, domain};
    if (event == AVAHI_BROWSER_NEW) {
      Service& service = self->services_[name];
      const bool first = service.instances.empty();
      service.instances.insert(instance);
      // Written before Found is posted, so a resolve started from the handler already finds this
      // place in the map.
      self->core_->instances[self->key(name)] = service.instances;
      if (!first) return;
      service.owner = self;
      service.name = name;
      char full[AVAHI_DOMAIN_NAME_MAX];
      // The join escapes the name's special characters: "Living Room" becomes Living\032Room in
      // front of the type and domain. If it fails, the service is still reported, but its TXT
      // record is not watched.
      if (avahi_service_name_join(full, sizeof full, name, self->type_.c_str(), domain) == 0) {
        service.txtBrowser = avahi_record_browser_new(self->core_->client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, full,
                                                      AVAHI_DNS_CLASS_IN, AVAHI_DNS_TYPE_TXT, AvahiLookupFlags(0),
                                                      &AvahiBrowse::txtChanged, &service);
      }
      // While no record has arrived this sends an empty one; TXTChanged brings the real one.
      self->post(ServiceDiscovery::BrowseEvent::Found, name, service.txt.value_or(std::vector<uint8_t>{}));
    } else if (event == AVAHI_BROWSER_REMOVE) {
      const auto found = self->services_.find(name);
      if (found == self->services_.end()) return;
      found->second.instances.erase(instance);
      if (!found->second.instances.empty()) {
        self->core_->instances[self->key(name)] = found->second.instances;
        return;
      }
      // The record browser goes before the entry is erased, because its userdata points at that
      // entry.
      if (found->second.txtBrowser) avahi_record_browser_free(found->second.txtBrowser);
      self->core_->instances.erase(self->key(name));
      self->services_.erase(found);
      self->post(ServiceDiscovery::BrowseEvent::Removed, name, {});
    }
  }

  // Client thread, lock held: a TXT record came or went on some interface.
  // The newest record held is reported whenever it is another than the last
  // one reported, the first one too: the resolution that follows a find may
  // answer with a record the daemon still holds from a program that ended.
  static void txtChanged(AvahiRecordBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                         const char*, uint16_t, uint16_t, const void* rdata, size_t size, AvahiLookupResultFlags,
                         void* userdata) {
    auto* service = static_cast<Service*>(userdata);
    // A failure of the record browser also ends here, leaving the last reported record standing.
    if ((event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE) || !rdata) return;
    const auto* bytes = static_cast<const uint8_t*>(rdata);
    // Interface and protocol are part of a record's identity, so the same bytes seen on two
    // interfaces are held twice, and losing one leaves the other.
    auto record = std::make_tuple(interface, protocol, std::vector<uint8_t>(bytes, bytes + size));
    auto& records = service->records;
    const auto held = std::find(records.begin(), records.end(), record);
    // A record already held keeps its position, so hearing it again does not make it the newest.
    if (event == AVAHI_BROWSER_NEW && held == records.end()) {
      // Hosts that answer for the name with records of their own are kept
      // to a few: the oldest go.
      if (records.size() == kMaxRecordsPerName) records.erase(records.begin());
      records.push_back(std::move(record));
    }
    if (event == AVAHI_BROWSER_REMOVE && held != records.end()) records.erase(held);
    // Losing the last record is not reported, and txt stays as it was, so the same bytes coming
    // back cause no event.
    if (records.empty()) return;
    const auto& newest = std::get<2>(records.back());
    // An optional without a value equals no vector, so even an empty first record is reported.
    // With A and then B held and B reported, losing A changes nothing here, while losing B reports
    // A.
    if (service->txt == newest) return;
    service->txt = newest;
    service->owner->post(ServiceDiscovery::BrowseEvent::TXTChanged, service->name, newest);
  }

  std::shared_ptr<Core> core_;
  std::string type_;
  ServiceDiscovery::BrowseHandler handler_;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  AvahiServiceBrowser* browser_ = nullptr;
  std::map<std::string, Service> services_;  // node-based: the TXT browsers point at their entries
};

// Asks with one resolver per place the name was seen. The last answer and the timer both lead to
// State::finish, and whichever comes first calls the handler.
class AvahiResolve : public ServiceOperation {
 public:
  AvahiResolve(std::shared_ptr<Core> core, const std::string& type, const std::string& name, double timeout,
               ServiceDiscovery::ResolveHandler handler)
      : core_(std::move(core)), state_(std::make_shared<State>()) {
    state_->handler = std::move(handler);
    state_->gathered.name = name;
    state_->poll = core_->poll;
    {
      PollLock lock(core_->poll);
      std::set<Instance> instances;
      // The key must be built as AvahiBrowse::key builds it, from the wire type:
      // "_linkbus._udp/name".
      if (const auto known = core_->instances.find(type + "/" + name); known != core_->instances.end())
        instances = known->second;
      // A name no browse has seen is asked for once, on any interface and protocol; the empty
      // domain becomes null below, which means the daemon's default.
      if (instances.empty()) instances.insert({AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, std::string()});
      for (const auto& [interface, protocol, domain] : instances) {
        AvahiServiceResolver* resolver = avahi_service_resolver_new(
            core_->client, interface, protocol, name.c_str(), type.c_str(), domain.empty() ? nullptr : domain.c_str(),
            AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0), &AvahiResolve::resolved, state_.get());
        if (resolver) resolvers_.push_back(resolver);
      }
      // Set before the lock is released: an answer arriving while this was still 0 would be
      // dropped by resolved.
      state_->pending = resolvers_.size();
      // With no resolver started no callback will come, so the empty answer is posted now instead
      // of at the time-out.
      if (resolvers_.empty()) state_->finishSoon();
    }
    // The state's address is the key by which the destructor cancels the timer. The block does not
    // look at the alive flag, so that cancelling is what keeps the handler from being called after
    // the operation has ended.
    RunLoop::main().performAfterDelay(timeout, state_.get(), [state = state_] { state->finish(); });
  }

  ~AvahiResolve() override {
    state_->alive->store(false);
    RunLoop::main().cancelPreviousPerformRequests(state_.get());
    PollLock lock(core_->poll);
    for (AvahiServiceResolver* resolver : resolvers_) avahi_service_resolver_free(resolver);
  }

 private:
  struct State {
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
    ServiceDiscovery::ResolveHandler handler;
    // Under the client thread's lock.
    ResolvedServiceRecord gathered;
    // Resolvers yet to answer; at 0, further callbacks are ignored.
    size_t pending = 0;
    bool found = false;
    bool finished = false;

    // Client thread: every resolver has answered.
    void finishSoon() {
      postIfAvahiAlive(alive, [this] { finish(); });
    }
    // Main thread (the operation, and with it this state, still lives):
    // answers with what the resolvers gathered so far.
    void finish() {
      std::optional<ResolvedServiceRecord> answer;
      {
        // Held only to take the answer. The handler runs after it is released, because it may
        // start or end an operation, which takes this lock, and the lock is not recursive.
        PollLock lock(poll);
        if (finished) return;
        finished = true;
        if (found) answer = gathered;
      }
      handler(answer);
    }
    AvahiThreadedPoll* poll = nullptr;
  };

  static void resolved(AvahiServiceResolver*, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
                       const char*, const char*, const char*, const char*, const AvahiAddress* address, uint16_t port,
                       AvahiStringList* txt, AvahiLookupResultFlags, void* userdata) {
    auto* state = static_cast<State*>(userdata);
    if (state->finished || state->pending == 0) return;
    if (event == AVAHI_RESOLVER_FOUND && address) {
      if (auto socketAddress = toSocketAddress(*address, interface, port)) {
        auto& addresses = state->gathered.addresses;
        // The same address can arrive by several interfaces or protocols and is listed once.
        if (std::find(addresses.begin(), addresses.end(), *socketAddress) == addresses.end())
          addresses.push_back(*socketAddress);
      }
      state->gathered.port = port;
      // The TXT record comes from the first resolver that found the service, whereas the port is
      // overwritten by each later one.
      if (!state->found) state->gathered.txtRecord = fromStringList(txt);
      state->found = true;
    }
    // A failed resolver counts as an answer too. Of three, two finding the service and one failing
    // bring this from 3 to 0 and finish early; if one stays silent, the timer delivers what the
    // other two gathered.
    if (--state->pending == 0) state->finishSoon();
  }

  std::shared_ptr<Core> core_;
  std::shared_ptr<State> state_;
  std::vector<AvahiServiceResolver*> resolvers_;
};

}  // namespace

AvahiServiceDiscovery::AvahiServiceDiscovery(std::shared_ptr<Core> core) : core_(std::move(core)) {}

// Gives up only this object's share of the Core; operations still running keep the client and its
// thread alive.
AvahiServiceDiscovery::~AvahiServiceDiscovery() = default;

std::shared_ptr<AvahiServiceDiscovery> AvahiServiceDiscovery::connect(std::string* error) {
  auto core = std::make_shared<Core>();
  core->poll = avahi_threaded_poll_new();
  if (!core->poll) {
    if (error) *error = "no client thread";
    return nullptr;
  }
  int code = 0;
  // Without the no-fail flag, creation fails at once when the daemon is not running. The callback
  // may run before this call returns, so it uses nothing from core.
  core->client = avahi_client_new(
      avahi_threaded_poll_get(core->poll), AvahiClientFlags(0),
      [](AvahiClient*, AvahiClientState state, void*) {
        if (state == AVAHI_CLIENT_FAILURE) systemLog("Service discovery: lost the connection to the Avahi daemon");
      },
      nullptr, &code);
  if (!core->client) {
    if (error) *error = avahi_strerror(code);
    return nullptr;
  }
  // Started last, so the client is created without the lock while no other thread runs the poll.
  // The early returns leave the cleaning up to Core's destructor.
  if (avahi_threaded_poll_start(core->poll) < 0) {
    if (error) *error = "the client thread did not start";
    return nullptr;
  }
  return std::shared_ptr<AvahiServiceDiscovery>(new AvahiServiceDiscovery(std::move(core)));
}

std::string AvahiServiceDiscovery::wireType(const std::string& type) {
  std::string wire = "_";
  wire.append(type).append("._udp");
  return wire;
}

// Works on bytes alone, needing neither client nor lock. The bytes 3 'a' '=' 'b' come back
// unchanged, while 5 'a' gives none, as its length runs past the end.
std::optional<std::vector<uint8_t>> AvahiServiceDiscovery::roundTripTXT(const std::vector<uint8_t>& txtRecord) {
  bool ok = false;
  AvahiStringList* list = toStringList(txtRecord, &ok);
  if (!ok) return std::nullopt;
  auto bytes = fromStringList(list);
  avahi_string_list_free(list);
  return bytes;
}

std::unique_ptr<ServicePublication> AvahiServiceDiscovery::publish(const std::string& type, const std::string& name,
                                                                   uint16_t port,
                                                                   const std::vector<uint8_t>& txtRecord,
                                                                   PublishHandler handler) {
  // Never null: a refused publication is returned like a good one, and its handler and
  // failureReason() tell the difference.
  return std::make_unique<AvahiPublication>(core_, wireType(type), name, port, txtRecord, std::move(handler));
}

std::unique_ptr<ServiceOperation> AvahiServiceDiscovery::browse(const std::string& type, BrowseHandler handler) {
  return std::make_unique<AvahiBrowse>(core_, wireType(type), std::move(handler));
}

std::unique_ptr<ServiceOperation> AvahiServiceDiscovery::resolve(const std::string& type, const std::string& name,
                                                                 double timeout, ResolveHandler handler) {
  // Must pass the same wire type as browse does, or the places the browsers recorded would not be
  // found.
  return std::make_unique<AvahiResolve>(core_, wireType(type), name, timeout, std::move(handler));
}

}  // namespace plat
