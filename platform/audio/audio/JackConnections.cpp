#include "audio/JackConnections.h"

#include <jack/jack.h>
#include <pa_jack.h>
#include <portaudio.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string_view>
#include <utility>

#include "audio/PortAudioLibrary.h"

namespace plat {
namespace {

// Whether the server may be asked through our client `watch`: not once it
// may be gone (the JACK library may have freed the client), nor once the
// process is about to exit, nor while a call given up on is still inside
// the library.
bool mayAsk(const JackClient& watch) {
  return !jackServerMayBeGone() && !soundLibrariesLeftToExit() && !soundServerHangs() && !watch.shutDown();
}

// `call`, bounded by the library's waits on its server.
bool bounded(const PortAudioLibrary& library, std::function<void()> call) {
  const ServerWaits waits = library.waits();
  return callWithin(waits.call, std::move(call), {}, library.serverLivesOn(), waits.patience);
}

// The number N of a port called "<prefix>N"; -1 for any other.
long numberAfter(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() == prefix.size() || name.size() - prefix.size() > 9) return -1;
  long number = 0;
  for (const char c : name.substr(prefix.size())) {
    if (c < '0' || c > '9') return -1;
    number = number * 10 + (c - '0');
  }
  return number;
}

// The stream's ports on one side: the library names its client's ports
// "in_N" and "out_N", counting on from the streams it opened before, and
// a device's stream is the one with inputs (the system sounds' streams
// only play) and the latest opened; so the stream's are the last `count`
// of the client's ports on the side.
std::vector<std::string> streamPorts(jack_client_t* client, const std::string& name, bool input, unsigned count) {
  const std::string prefix = name + (input ? ":in_" : ":out_");
  std::vector<std::pair<long, std::string>> numbered;
  const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, input ? JackPortIsInput : JackPortIsOutput);
  for (const char** port = ports; port && *port; ++port)
    if (const long number = numberAfter(*port, prefix); number >= 0) numbered.emplace_back(number, *port);
  if (ports) jack_free(ports);
  std::sort(numbered.begin(), numbered.end());
  std::vector<std::string> last;
  for (size_t i = numbered.size() - std::min<size_t>(numbered.size(), count); i < numbered.size(); ++i)
    last.push_back(numbered[i].second);
  return last;
}

}  // namespace

std::shared_ptr<JackStreamConnections> JackConnections::stream(const JackStreamDevices& devices,
                                                               std::shared_ptr<PortAudioLibrary> library) {
  return std::make_shared<JackStreamConnections>(shared_from_this(), devices, std::move(library));
}

void JackStreamConnections::started() {
  const std::shared_ptr<JackClient> watch = library_->jack();
  std::lock_guard lock(keeper_->mutex_);
  // Another device (the input page's choice) starts afresh.
  if (!(keeper_->devices_ == devices_)) {
    keeper_->devices_ = devices_;
    keeper_->kept_.clear();
  }
  if (stopped_ || !watch || !mayAsk(*watch)) return;
  const char* name = nullptr;
  if (PaJack_GetClientName(&name) != paNoError || !name) return;
  struct Listing {
    std::vector<std::string> inputs, outputs;
    bool done = false;
  };
  auto listing = std::make_shared<Listing>();
  void* const client = watch->state_->client;
  const bool returned = bounded(*library_, [watch, client, listing, name = std::string(name), devices = devices_] {
    if (!mayAsk(*watch)) return;
    auto* const c = static_cast<jack_client_t*>(client);
    listing->inputs = streamPorts(c, name, true, devices.inputs);
    listing->outputs = streamPorts(c, name, false, devices.outputs);
    listing->done = true;
  });
  if (!returned || !listing->done) return;
  inputs_ = std::move(listing->inputs);
  outputs_ = std::move(listing->outputs);
  learned_ = true;
  for (const JackConnections::Kept& kept : keeper_->kept_) {
    const std::vector<std::string>& side = kept.input ? inputs_ : outputs_;
    const std::vector<std::string>& peerSide = kept.peerInput ? inputs_ : outputs_;
    if (kept.place >= side.size() || (kept.own && kept.peerPlace >= peerSide.size())) continue;
    const std::string peer = kept.own ? peerSide[kept.peerPlace] : kept.peer;
    // The stream's input is fed by the peer; its output feeds it.
    const std::string from = kept.input ? peer : side[kept.place];
    const std::string to = kept.input ? side[kept.place] : peer;
    if (!mayAsk(*watch)) return;
    const bool made = bounded(*library_, [watch, client, from, to] {
      if (!mayAsk(*watch)) return;
      auto* const c = static_cast<jack_client_t*>(client);
      // A peer that went meanwhile is passed over.
      if (!jack_port_by_name(c, from.c_str()) || !jack_port_by_name(c, to.c_str())) return;
      jack_connect(c, from.c_str(), to.c_str());
    });
    if (!made) return;
  }
}

void JackStreamConnections::stopping() {
  const std::shared_ptr<JackClient> watch = library_->jack();
  std::lock_guard lock(keeper_->mutex_);
  stopped_ = true;
  // A stream whose ports were never learned leaves what was kept as it is.
  if (!learned_ || !watch || !mayAsk(*watch)) return;
  struct Reading {
    std::vector<JackConnections::Kept> kept;
    bool done = false;
  };
  auto reading = std::make_shared<Reading>();
  void* const client = watch->state_->client;
  const bool returned =
      bounded(*library_, [watch, client, reading, inputs = inputs_, outputs = outputs_, devices = devices_] {
        if (!mayAsk(*watch)) return;
        auto* const c = static_cast<jack_client_t*>(client);
        for (const bool input : {true, false}) {
          const std::vector<std::string>& side = input ? inputs : outputs;
          const std::string& device = input ? devices.input : devices.output;
          for (unsigned place = 0; place < side.size(); ++place) {
            const jack_port_t* const port = jack_port_by_name(c, side[place].c_str());
            const char** peers = port ? jack_port_get_all_connections(c, port) : nullptr;
            for (const char** peer = peers; peer && *peer; ++peer) {
              const std::string_view name(*peer);
              // The device's own: the library wires them again.
              if (name.substr(0, name.find(':')) == device) continue;
              JackConnections::Kept kept{input, place, std::string(name)};
              // A port of the stream's own (its output wired back to its
              // input) is kept by its place, from the input's side alone.
              const std::vector<std::string>& peerSide = input ? outputs : inputs;
              const auto own = std::find(peerSide.begin(), peerSide.end(), name);
              if (own != peerSide.end()) {
                if (!input) continue;
                kept.own = true;
                kept.peerInput = false;
                kept.peerPlace = unsigned(own - peerSide.begin());
              }
              reading->kept.push_back(std::move(kept));
            }
            if (peers) jack_free(peers);
          }
        }
        reading->done = true;
      });
  if (!returned || !reading->done) return;
  keeper_->devices_ = devices_;
  keeper_->kept_ = std::move(reading->kept);
}

}  // namespace plat
