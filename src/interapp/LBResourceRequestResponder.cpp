/*
 * Moves picture requests from the thread that receives them to the main run loop, where the sender
 * is looked up and the host is asked to send.
 */
#include "interapp/LBResourceRequestResponder.h"

#include "foundation/RunLoop.h"
#include "interapp/LBPeerResourceHost.h"
#include "interapp/LBResourceMessages.h"

LBResourceRequestResponder::LBResourceRequestResponder(LBPeerResourceHost& host,
                                                       std::function<LBPeer*(const DBPeer*)> peerFor)
    : host_(host), peerFor_(std::move(peerFor)) {}

LBResourceRequestResponder::~LBResourceRequestResponder() = default;

void LBResourceRequestResponder::endpoint(DBLocalEndpoint&, std::span<const uint8_t> data, DBPeer& peer) {
  const auto number = LBReadResourceRequest(data);
  if (!number) return;
  // The sender is compared by address only, on the main thread, against the
  // peers known there.
  const DBPeer* sender = &peer;
  // The number is copied, so the task needs nothing of the message. The weak pointer expires with
  // the responder, and is tested before any member is touched.
  plat::RunLoop::main().post([this, alive = std::weak_ptr<int>(alive_), sender, resourceID = *number] {
    if (alive.expired()) return;
    if (LBPeer* lbPeer = peerFor_(sender)) host_.sendResource(resourceID, lbPeer);
  });
}
