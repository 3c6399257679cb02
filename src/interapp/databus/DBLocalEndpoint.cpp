/*
 * Runs two threads for one app's messaging: the listener waits on the message port and the UDP
 * sockets, looks up the sender in the registry and calls the delegates, while the other thread
 * drains the peers' send queues. A message whose sender the registry does not know is dropped
 * before deliver(). Creation opens the port, then the sockets, then makes the loop, and starts the
 * threads last, because the listener uses port and loop without a lock. Destruction joins the
 * sender first, then the listener. Separate mutexes guard the delegate list, registry, sockets and
 * send queue; this code holds none of these four while it calls a delegate or sends.
 */
#include "interapp/databus/DBLocalEndpoint.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include "interapp/databus/DBLog.h"
#include "interapp/databus/DBMessage.h"
#include "interapp/databus/DBPeer.h"
#include "interapp/databus/DBRegistry.h"
#include "discovery/ServiceDiscovery.h"
#include "foundation/Bundle.h"
#include "foundation/LimitedLog.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"
#include "sys/DescriptorLoop.h"
#include "sys/MessagePort.h"
#include "sys/Network.h"
#include "sys/Thread.h"
#include "sys/UdpSocket.h"
#include "sys/Uuid.h"

namespace {

// The hub app identifies itself by its machine's hardware address.
constexpr const char* kHubName = "Linkbus";

// The identifier is made on the first launch and read back on later ones, so peers see the same
// one across launches.
std::string storedOrNewUniqueID() {
  auto& defaults = plat::UserDefaults::standardUserDefaults();
  std::string identifier = defaults.stringForKey(kDBLocalEndpointIDKey);
  if (identifier.empty()) {
    identifier = plat::makeUUIDString();
    defaults.setString(identifier, kDBLocalEndpointIDKey);
    defaults.synchronize();
  }
  return identifier;
}

}  // namespace

std::unique_ptr<DBLocalEndpoint> DBLocalEndpoint::create() {
  const plat::Value name = plat::Bundle::mainBundle().objectForInfoDictionaryKey("CFBundleName");
  DB_REQUIRE(name.isString() && !name.stringValue().empty(),
             "Your app's Info.plist must have a CFBundleName value. Please add this to your Info.plist.");
  return create(name.stringValue());
}

std::unique_ptr<DBLocalEndpoint> DBLocalEndpoint::create(const std::string& name) {
  DBPeerApplyTestEnvironment();
  std::unique_ptr<DBLocalEndpoint> endpoint(new DBLocalEndpoint(name));
  // The port comes first because its name is what can be refused. On failure the half-made
  // endpoint is destroyed with no thread started, which is why the destructor tests joinable().
  endpoint->messagePort_ = plat::MessagePort::createLocal(name);
  if (!endpoint->messagePort_) {
    DBLog("Couldn't create message port");
    return nullptr;
  }
  // Without sockets the endpoint still serves this machine.
  endpoint->setupSockets();
  endpoint->socketPortProperty_.set(endpoint->socketPort());  // no observers yet
  endpoint->uniqueID_ = name == kHubName ? macAddress().value_or(std::string()) : storedOrNewUniqueID();
  DBLog("Local endpoint is %s (%s), port %d", name.c_str(), endpoint->uniqueID_.c_str(), endpoint->socketPort());
  endpoint->loop_ = std::make_unique<plat::DescriptorLoop>();
  // The raw pointer is enough for both threads, since the destructor joins them before any member
  // goes.
  endpoint->listenerThread_ = std::thread([raw = endpoint.get()] { raw->listen(); });
  endpoint->senderThread_ = std::thread([raw = endpoint.get()] { raw->sendQueued(); });
  return endpoint;
}

// The delegate list starts empty rather than null, as deliver() and addDelegate() dereference it
// unchecked. Both buffers are sized once and reused for each receive, so a message handed to a
// delegate is overwritten by a later one.
DBLocalEndpoint::DBLocalEndpoint(std::string name)
    : name_(std::move(name)),
      delegates_(std::make_shared<const std::vector<DBLocalEndpointDelegate*>>()),
      readData_(kUDPReceiveBufferLength),
      messagePortData_(kSendBufferLength) {}

DBLocalEndpoint::~DBLocalEndpoint() {
  if (senderThread_.joinable()) {
    {
      // The flag is set under the mutex so that the sender cannot test it, miss the notification
      // and then sleep for good.
      std::lock_guard lock(senderMutex_);
      stopSender_ = true;
    }
    senderWake_.notify_all();
    senderThread_.join();
  }
  // What was still queued is not sent.
  for (const auto& peer : awaitingSender_) {
    // The queue and the peer's flag change together under the peer's own lock, as in sendQueued(),
    // so that no peer is left marked as waiting with no thread to serve it.
    std::lock_guard lock(peer->queueMutex_);
    peer->queued_.clear();
    peer->awaitingSender_ = false;
  }
  awaitingSender_.clear();
  if (listenerThread_.joinable()) {
    loop_->stop();
    listenerThread_.join();
  }
  setRegistry(nullptr);
}

// The list is not searched for the peer: one entered twice gets two turns, and a turn that finds
// its queue empty sends nothing.
void DBLocalEndpoint::awaitSender(std::shared_ptr<DBPeer> peer) {
  {
    std::lock_guard lock(senderMutex_);
    awaitingSender_.push_back(std::move(peer));
  }
  senderWake_.notify_one();
}

void DBLocalEndpoint::waitForQueuedSends() {
  std::unique_lock lock(senderMutex_);
  // An empty list is not enough, because the last message may have left it and still be in the
  // middle of its send; sending_ covers that gap. A stopping sender ends the wait as well.
  senderIdle_.wait(lock, [&] { return stopSender_ || (awaitingSender_.empty() && !sending_); });
}

// Takes one message per turn and puts a peer with more at the back. With three messages for A and
// one for B, in that order, the sends are A1, B1, A2, A3.
void DBLocalEndpoint::sendQueued() {
  plat::setCurrentThreadName("databus.send");
  std::unique_lock lock(senderMutex_);
  for (;;) {
    senderWake_.wait(lock, [&] { return stopSender_ || !awaitingSender_.empty(); });
    if (stopSender_) break;
    std::shared_ptr<DBPeer> peer = std::move(awaitingSender_.front());
    awaitingSender_.pop_front();
    sending_ = true;
    // The send may take long, so the lock is let go first; other threads can go on adding peers
    // meanwhile, and the destructor can set its flag.
    lock.unlock();
    std::vector<uint8_t> message;
    bool more = false;
    {
      std::lock_guard queueLock(peer->queueMutex_);
      if (!peer->queued_.empty()) {
        message = std::move(peer->queued_.front());
        peer->queued_.pop_front();
      }
      // Decided under the queue lock: while the flag stays true this thread puts the peer back
      // itself, and once it is false a message queued later needs a new awaitSender().
      more = !peer->queued_.empty();
      peer->awaitingSender_ = more;
    }
    if (!message.empty()) DBPeerSendMessage(peer.get(), message.data(), message.size());
    lock.lock();
    sending_ = false;
    if (more) awaitingSender_.push_back(std::move(peer));
    if (awaitingSender_.empty()) senderIdle_.notify_all();
  }
  // Waiters must be woken on the way out too, since peers may still be listed and no later turn
  // would notify them.
  senderIdle_.notify_all();
}

void DBLocalEndpoint::addDelegate(DBLocalEndpointDelegate* delegate) {
  std::lock_guard lock(delegatesMutex_);
  if (std::find(delegates_->begin(), delegates_->end(), delegate) != delegates_->end()) return;
  // The list is copied and swapped, not changed in place, because a delivery may be walking the
  // old one without the lock. The new delegate hears from the next delivery on.
  auto next = std::make_shared<std::vector<DBLocalEndpointDelegate*>>(*delegates_);
  next->push_back(delegate);
  delegates_ = std::move(next);
}

void DBLocalEndpoint::removeDelegate(DBLocalEndpointDelegate* delegate) {
  {
    // This lock must end before the wait below: deliver() takes deliveryMutex_ and then
    // delegatesMutex_, so waiting for the first while holding the second would deadlock.
    std::lock_guard lock(delegatesMutex_);
    if (std::find(delegates_->begin(), delegates_->end(), delegate) == delegates_->end()) return;
    auto next = std::make_shared<std::vector<DBLocalEndpointDelegate*>>(*delegates_);
    next->erase(std::find(next->begin(), next->end(), delegate));
    delegates_ = std::move(next);
  }
  // A delivery that took the old list may still be calling the delegate.
  waitForDelivery();
}

// A delegate that was already registered is not added again, yet the end of this registration
// still removes it.
DBDelegateRegistration::DBDelegateRegistration(DBLocalEndpoint& endpoint, DBLocalEndpointDelegate& delegate)
    : endpoint_(endpoint), delegate_(delegate) {
  endpoint_.addDelegate(&delegate_);
}

DBDelegateRegistration::~DBDelegateRegistration() { endpoint_.removeDelegate(&delegate_); }

// Taking the mutex and dropping it at once is the whole wait. The listener thread skips it,
// because inside a delegate's call it already holds this non-recursive mutex.
void DBLocalEndpoint::waitForDelivery() {
  if (std::this_thread::get_id() != listenerThread_.get_id()) std::lock_guard wait(deliveryMutex_);
}

// The lock spans the creation, so two threads asking at once get the same peer.
std::shared_ptr<DBPeer> DBLocalEndpoint::selfPeer() {
  std::lock_guard lock(selfPeerMutex_);
  if (!selfPeer_) selfPeer_ = DBPeer::createLocal(name_, this);
  return selfPeer_;
}

std::shared_ptr<DBRegistry> DBLocalEndpoint::registry() const {
  std::lock_guard lock(registryMutex_);
  return registry_;
}

void DBLocalEndpoint::setRegistry(std::shared_ptr<DBRegistry> registry) {
  // Declared before the lock so that it is destroyed after it: the old registry's last reference
  // may go here, and its destructor then runs with the mutex free.
  std::shared_ptr<DBRegistry> old;
  std::lock_guard lock(registryMutex_);
  old = std::exchange(registry_, std::move(registry));
}

int32_t DBLocalEndpoint::socketPort() const { return socketPort_.load(std::memory_order_acquire); }

std::shared_ptr<plat::UdpSocket> DBLocalEndpoint::socket() const { return socketForFamily(AF_INET); }
std::shared_ptr<plat::UdpSocket> DBLocalEndpoint::socketv6() const { return socketForFamily(AF_INET6); }

// The caller's reference keeps a socket open even after a rebuild has replaced it, so it should be
// held briefly.
std::shared_ptr<plat::UdpSocket> DBLocalEndpoint::socketForFamily(int family) const {
  std::lock_guard lock(socketsMutex_);
  if (family == AF_INET) return socket_;
  if (family == AF_INET6) return socketv6_;
  return nullptr;
}

std::optional<std::string> DBLocalEndpoint::macAddress() {
  const auto address = plat::firstHardwareAddress();
  if (!address) return std::nullopt;
  return plat::hardwareAddressString(*address);
}

// Used for the first set-up and for rebuilds. At first the stored port is 0 and the system picks
// one, say 50123; a rebuild then asks for 50123 again. IPv4 is required and settles the port, IPv6
// must take the same one or is left out. A failure of IPv4 returns before the members are touched.
bool DBLocalEndpoint::setupSockets() {
  int error = 0;
  std::shared_ptr<plat::UdpSocket> v4 = plat::UdpSocket::create(AF_INET, &error);
  if (!v4) {
    DBLog("Couldn't create listener socket: %s", std::strerror(error));
    return false;
  }
  std::shared_ptr<plat::UdpSocket> v6 = plat::UdpSocket::create(AF_INET6, &error);
  if (!v6) DBLog("Couldn't create IPv6 listener socket: %s", std::strerror(error));

  // Programs that find each other only on this machine need not be
  // reachable from beyond it.
  const bool loopback = plat::ServiceDiscovery::staysOnThisMachine();
  const int32_t port = socketPort();
  if (const int result = v4->bind(static_cast<uint16_t>(port), loopback); result != 0) {
    DBLog("Couldn't set up IPv4 listen socket (error %ld, %s)", static_cast<long>(result), std::strerror(result));
    return false;
  }
  const int32_t bound = v4->localPort();
  socketPort_.store(bound, std::memory_order_release);
  // Skipped on the first set-up, where port is 0 and create() publishes the value itself. Later
  // calls run on the listener thread, so the property is set by way of the main loop. The weak
  // token is tested there before the endpoint is used; as the endpoint is destroyed on that same
  // thread, it cannot go between the test and the use.
  if (port != 0 && port != bound) {
    plat::RunLoop::main().post([this, alive = std::weak_ptr<int>(lifetime_), port, bound] {
      if (!alive.lock()) return;
      DBLog("Socket port changed from %d to %d", port, bound);
      socketPortProperty_.set(bound);
    });
  }
  if (v6) {
    if (const int result = v6->bind(static_cast<uint16_t>(bound), loopback); result != 0) {
      DBLog("Couldn't set up IPv6 listen socket (error %ld, %s)", static_cast<long>(result), std::strerror(result));
      v6.reset();
    }
  }
  std::lock_guard lock(socketsMutex_);
  socket_ = std::move(v4);
  socketv6_ = std::move(v6);
  return true;
}

// Body of the listener thread. run() returns after the destructor's stop(), and the watches and
// any resting timer are then taken off, as their handlers hold a plain pointer to this endpoint.
void DBLocalEndpoint::listen() {
  plat::setCurrentThreadName("zelvo.databus");
  if (!plat::setCurrentThreadRealTimePriority()) DBLog("Failed to change priority.");
  const auto portWatch = loop_->add(messagePort_->descriptor(), [this] { receiveFromMessagePort(); });
  watchSockets();
  loop_->run();
  loop_->remove(portWatch);
  loop_->remove(socketWatch_);
  loop_->remove(socketv6Watch_);
  loop_->remove(restingTimer_);
}

void DBLocalEndpoint::watchSockets() {
  // The handlers fetch their socket afresh, so that none keeps a socket open
  // across a rebuild.
  if (auto v4 = socket()) socketWatch_ = loop_->add(v4->descriptor(), [this] { receiveFromSocket(AF_INET); });
  if (auto v6 = socketv6()) socketv6Watch_ = loop_->add(v6->descriptor(), [this] { receiveFromSocket(AF_INET6); });
}

void DBLocalEndpoint::deliver(std::span<const uint8_t> message, DBPeer& peer) {
  // Held through the calls below, which is what waitForDelivery() waits on. The list's own mutex
  // is held just for the copy, so a delegate may add or remove delegates from within its call.
  std::lock_guard delivering(deliveryMutex_);
  std::shared_ptr<const std::vector<DBLocalEndpointDelegate*>> delegates;
  {
    std::lock_guard lock(delegatesMutex_);
    delegates = delegates_;
  }
  for (DBLocalEndpointDelegate* delegate : *delegates) delegate->endpoint(*this, message, peer);
}

// The size test comes first, so an empty frame's length byte is not read. For the name "Foo" byte
// 0 is 3 and bytes 1 to 3 hold the name; the message starts after the full header however short
// the name is. A frame of exactly the header's length gives an empty message.
std::optional<DBMessagePortFrame> DBReadMessagePortFrame(std::span<const uint8_t> frame) {
  // The whole header must be there, and its length byte must stay within
  // the 128 name bytes.
  if (frame.size() < kMessagePortHeaderLength || frame[0] > kMessagePortNameLength) return std::nullopt;
  return DBMessagePortFrame{std::string(reinterpret_cast<const char*>(frame.data() + 1), frame[0]),
                            frame.subspan(kMessagePortHeaderLength)};
}

void DBLocalEndpoint::receiveFromMessagePort() {
  const auto received = messagePort_->receive(messagePortData_.data(), messagePortData_.size());
  if (received.status != plat::DatagramReceive::Status::Received) return;
  // No sender writes more than its send buffer, so a cut frame is broken.
  const auto frame = received.truncated(messagePortData_.size())
                         ? std::nullopt
                         : DBReadMessagePortFrame({messagePortData_.data(), received.length});
  if (!frame) {
    // Any process of this user may send them, as fast as it likes.
    static plat::LimitedLog invalid("Invalid incoming message");
    invalid.log("Invalid incoming message");
    return;
  }
  // The local copy keeps the registry alive through the delivery, even if setRegistry() replaces
  // it meanwhile.
  const auto registry = this->registry();
  const auto peer = registry ? registry->peerMatchingAddress(frame->sender) : nullptr;
  if (!peer) return;
  deliver(frame->message, *peer);
}

void DBLocalEndpoint::receiveFromSocket(int family) {
  auto socket = socketForFamily(family);
  if (!socket) return;
  // A few datagrams per wake, then the other descriptors get their turn.
  for (int taken = 0; taken < kDatagramsPerTurn; ++taken) {
    plat::SocketAddress source;
    const auto received = socket->receiveFrom(readData_.data(), readData_.size(), &source);
    if (received.status == plat::DatagramReceive::Status::Nothing) return;
    if (received.status == plat::DatagramReceive::Status::Failed) {
      // This reference is dropped first; otherwise it would keep the failed socket open, and its
      // port taken, while the rebuild binds that port again.
      socket.reset();
      rebuildSockets();
      return;
    }
    // An empty datagram carries no message; a cut one carries a broken
    // message (no peer of ours sends more than the buffer holds).
    const bool whole = received.length != 0 && !received.truncated(readData_.size());
    const auto registry = whole ? this->registry() : nullptr;
    const auto peer = registry ? registry->peerMatchingAddress(source) : nullptr;
    if (peer) {
      deliver({readData_.data(), received.length}, *peer);
    } else if (!admitStray()) {
      return;
    }
  }
}

void DBLocalEndpoint::rebuildSockets() {
  DBLog("Network receive socket gone - recreating");
  // The watches go before the sockets, so that the loop does not keep watching descriptors that
  // have been closed.
  loop_->remove(std::exchange(socketWatch_, 0));
  loop_->remove(std::exchange(socketv6Watch_, 0));
  {
    std::lock_guard lock(socketsMutex_);
    socket_.reset();
    socketv6_.reset();
  }
  setupSockets();
  // During a rest the timer's handler does the watching, so adding watches here would end the rest
  // early and leave doubled ones. If set-up failed, both sockets are null and the message port
  // alone is served.
  if (!restingTimer_) watchSockets();
}

bool DBLocalEndpoint::admitStray() {
  const auto now = std::chrono::steady_clock::now();
  // The window opens with a stray, not on a fixed beat, and one count serves both sockets. If the
  // 65th stray comes 4 ms after the first, the sockets rest for the remaining 6 ms.
  if (now - strayWindowStart_ >= kStrayWindow) {
    strayWindowStart_ = now;
    strays_ = 0;
  }
  if (++strays_ <= kStraysPerWindow) return true;
  // A flood: the sockets rest for the rest of the window. Their queues
  // overflow in the kernel meanwhile, which costs this thread nothing; the
  // message port is served as before.
  loop_->remove(std::exchange(socketWatch_, 0));
  loop_->remove(std::exchange(socketv6Watch_, 0));
  const double rest = std::chrono::duration<double>(strayWindowStart_ + kStrayWindow - now).count();
  restingTimer_ = loop_->after(rest, [this] {
    restingTimer_ = 0;
    watchSockets();
  });
  if (!restingTimer_) watchSockets();  // no timer to be had: go on reading
  return false;
}
