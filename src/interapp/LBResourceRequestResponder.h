#pragma once
// Answers other apps' picture requests (message type 2): the endpoint's
// delegate takes each request apart on the listener thread and hands it to
// the main run loop, where the host sends the picture to the asking peer.
// The endpoint must be gone (its listener stopped) before the responder.

#include <functional>
#include <memory>
#include <span>

#include "interapp/databus/DBLocalEndpoint.h"

class LBPeer;
class LBPeerResourceHost;

class LBResourceRequestResponder : public DBLocalEndpointDelegate {
 public:
  // `peerFor` finds the LBPeer of a sender on the main thread (null: the
  // request is dropped); neither it nor the host is called after the
  // responder is gone.
  LBResourceRequestResponder(LBPeerResourceHost& host, std::function<LBPeer*(const DBPeer*)> peerFor);
  ~LBResourceRequestResponder() override;

  void endpoint(DBLocalEndpoint& endpoint, std::span<const uint8_t> data, DBPeer& peer) override;

 private:
  LBPeerResourceHost& host_;
  std::function<LBPeer*(const DBPeer*)> peerFor_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
