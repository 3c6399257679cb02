#pragma once
// What others patched into a live stream's ports on a JACK server (a patch
// bay, a session manager, a user's jack_connect), kept across a reopen of
// the same device (internal to the audio layer).
//
// The library's JACK client, and our client that watches the server, end
// with the device (a minimised window ends it), so the connections are read
// before the stream's ports go and kept by the I/O unit, which outlives its
// devices. The stream's ports are named by their place on the stream
// (`in_0`, `out_1`), whatever the library's next client is called. Every
// call to the server runs on a thread of its own, bounded by the library's
// waits on its server (callWithin), and none is made once the server may be
// gone.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace plat {

class PortAudioLibrary;

// The devices a stream on the JACK host runs on: the clients whose ports
// the library itself wires to the stream's (empty for a side the stream
// has not), and the stream's channels on each side.
struct JackStreamDevices {
  std::string input, output;
  unsigned inputs = 0, outputs = 0;
  bool operator==(const JackStreamDevices&) const = default;
};

class JackStreamConnections;

// The I/O unit's keeper: the connections of its last stream that ran on
// the JACK host, beyond its devices' own. A stream of the same devices
// makes them again; a stream of other devices (another device chosen)
// drops them.
class JackConnections : public std::enable_shared_from_this<JackConnections> {
 public:
  // A stream that started on `devices` through `library`: the live device
  // runs its started() and, before the stream's stop, its stopping(), each
  // on a thread of its own. No call to the server here.
  std::shared_ptr<JackStreamConnections> stream(const JackStreamDevices& devices,
                                                std::shared_ptr<PortAudioLibrary> library);

  // One connection of a stream's port, by the port's place.
  struct Kept {
    bool input = false;  // the stream's port: in_<place>, else out_<place>
    unsigned place = 0;
    std::string peer;  // the other end's full name, when not the stream's own
    // The other end is the stream's own port (a run's output wired back to
    // its input): its side and place.
    bool own = false;
    bool peerInput = false;
    unsigned peerPlace = 0;
  };

 private:
  friend class JackStreamConnections;
  // Held through each stream's reading and remaking: a stream stopped while
  // its connections are made again reads them once they are.
  std::mutex mutex_;
  JackStreamDevices devices_;  // of what was kept
  std::vector<Kept> kept_;
};

// One stream's part (JackConnections::stream).
class JackStreamConnections {
 public:
  JackStreamConnections(std::shared_ptr<JackConnections> keeper, JackStreamDevices devices,
                        std::shared_ptr<PortAudioLibrary> library)
      : keeper_(std::move(keeper)), devices_(std::move(devices)), library_(std::move(library)) {}
  // Once the stream started, off the main thread: learns the stream's ports
  // and makes again, through our client, the connections kept from a stream
  // of the same devices, to each peer port that still exists (one that went
  // meanwhile is passed over without a word).
  void started();
  // Before the stream stops, off the main thread: reads, through our
  // client, the connections its ports have beyond the devices' own, and
  // hands them to the keeper.
  void stopping();

 private:
  std::shared_ptr<JackConnections> keeper_;
  JackStreamDevices devices_;
  std::shared_ptr<PortAudioLibrary> library_;
  // The keeper's mutex guards these.
  bool stopped_ = false;
  bool learned_ = false;
  std::vector<std::string> inputs_, outputs_;  // the stream's ports by place
};

}  // namespace plat
