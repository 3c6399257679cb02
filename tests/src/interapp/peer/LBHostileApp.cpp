// An app of the same user that does what a well-made app never does, for
// the tests of what another app can make a program's main thread do. It
// publishes its record in the local discovery folder (ZELVO_DISCOVERY_DIR)
// and holds its message port by hand, without the inter-app controller.
//
//   linkbus_hostile_app NAME [--ports N] [--all-kinds] [--picture FILE]
//                            [--rewrite SECONDS] [--new-ids]
//                            [--deaf | --silent | --slow SECONDS]
//                            [--short-of COUNT[,COUNT...] --apps N]
//                            [--ask APP RATE]
//                            [--launch-url URL] [--activate APP SECONDS [--also N]]
//
//   --ports N          publishes N input ports (N of each kind with
//                      --all-kinds), each with an icon number of its own
//   --picture FILE     answers every picture request (its icon and the port
//                      icons) with the bytes of FILE, whatever they are
//   --rewrite SECONDS  publishes its record again every SECONDS
//   --new-ids          and gives every port a new icon number each time
//   --deaf             never reads its message port
//   --silent           reads every message and answers none, one each 2 ms
//                      at most, as an app busy with other work would
//   --slow SECONDS     answers each picture request with one segment (the
//                      next of that picture), then reads on only SECONDS later
//   --short-of COUNTS --apps N
//                      poses as N apps, NAME0 to NAME<N-1>, each with its own
//                      record (ports as told) and message port, and answers
//                      every picture request with all but the last of COUNT
//                      segments of 16,000 bytes: loads that never complete
//                      (the apps take the counts of the list in turn); the
//                      other options do not apply
//   --ask APP RATE     asks the app APP for its icon RATE times a second
//                      (never reading the answers unless told to read)
//   --launch-url URL   publishes URL as its launch URL
//   --activate APP SECONDS
//                      asks the app APP every SECONDS to bring this app to
//                      the front
//   --also N           and poses as N more such apps (NAME-1 … NAME-N, the
//                      same record), all asking at once; they answer
//                      picture requests with all of FILE and drop the rest
//
// It prints "ready" once its record is published and runs until its
// standard input ends, SIGTERM or SIGINT; then it prints "received N", the
// messages other apps sent it (a deaf one counts those left in its port's
// queue), and withdraws its record.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "discovery/LocalServiceDiscovery.h"
#include "interapp/LBControllerMessages.h"
#include "interapp/LBPort.h"
#include "interapp/LBResourceMessages.h"
#include "interapp/databus/DBMessage.h"
#include "interapp/databus/DBTXTRecord.h"
#include "sys/MessagePort.h"

namespace {

using Clock = std::chrono::steady_clock;

volatile sig_atomic_t gStop = 0;

struct Options {
  std::string name;
  int ports = 0;
  bool allKinds = false;
  std::vector<uint8_t> picture;
  double rewrite = 0;
  bool newIDs = false;
  bool deaf = false, silent = false;
  double slow = 0;
  std::vector<int> shortOf;  // --short-of
  int apps = 1;              // --apps
  std::string ask;
  double askRate = 0;
  std::string launchURL = "zel.linkbus://";
  std::string activate;
  double activateEvery = 0;
  int also = 0;
};

// A port record as LBPort.h lays it out: header length, name length, title
// length, icon number, attributes; then the name (and an empty title).
std::vector<uint8_t> portRecord(const std::string& name, uint32_t iconID) {
  std::vector<uint8_t> record = {uint8_t(LBPort::kRecordHeaderLength), uint8_t(name.size()), 0, 0};
  for (int i = 0; i < 4; ++i) record.push_back(uint8_t(iconID >> (8 * i)));
  record.push_back(0);
  record.insert(record.end(), name.begin(), name.end());
  return record;
}

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// The record of generation `generation` (its sequence number).
std::vector<uint8_t> record(const Options& options, uint32_t generation) {
  DBMetadata metadata = {{"SDK version", bytesOf("1.0.2")},
                         {"allowsMultipleInstances", bytesOf("0")},
                         {"deviceID", bytesOf("F00D" + options.name)},
                         {"displayName", bytesOf(options.name)},
                         {"sequence", bytesOf(std::to_string(generation))},
                         {"version", bytesOf("1")},
                         {"launchURL", bytesOf(options.launchURL)}};
  const char* kinds[] = {"inputs", "outputs", "filters"};
  const uint32_t base = options.newIDs ? 1000 * generation : 0;
  for (int kind = 0; kind < (options.allKinds ? 3 : 1); ++kind) {
    for (int k = 0; k < options.ports; ++k) {
      const std::string key = std::string(kinds[kind]) + "[" + std::to_string(k) + "]";
      // Picture 1 is the app's icon: the ports' numbers start above it.
      metadata[key] = portRecord(std::string(kinds[kind]) + std::to_string(k), base + 100 * kind + k + 2);
    }
  }
  return DBTXTRecordFromMetadata(metadata).value_or(std::vector<uint8_t>{});
}

// A message-port frame from this app: its name in the header, then the message.
std::vector<uint8_t> frame(const std::string& sender, const std::vector<uint8_t>& message) {
  std::vector<uint8_t> out(kMessagePortHeaderLength, 0);
  out[0] = uint8_t(sender.size());
  std::copy(sender.begin(), sender.end(), out.begin() + 1);
  out.insert(out.end(), message.begin(), message.end());
  return out;
}

// Sends through the app `name`'s port, made once and again after a failure.
void sendTo(std::map<std::string, std::unique_ptr<plat::MessagePort>>& ports, const std::string& name,
            const std::vector<uint8_t>& bytes) {
  auto& port = ports[name];
  if (!port) port = plat::MessagePort::createRemote(name);
  if (port && port->send(bytes.data(), bytes.size()) != 0) port.reset();
}

// Reads what the app `self` was sent and answers each picture request with
// all of `picture` (when there is one); drops the rest.
void answerPictureRequests(plat::MessagePort& port, const std::string& self, const std::vector<uint8_t>& picture,
                           std::map<std::string, std::unique_ptr<plat::MessagePort>>& others) {
  std::vector<uint8_t> buffer(kSendBufferLength);
  for (;;) {
    const auto got = port.receive(buffer.data(), buffer.size());
    if (got.status != plat::DatagramReceive::Status::Received) return;
    const std::span<const uint8_t> bytes(buffer.data(), std::min(got.length, buffer.size()));
    if (picture.empty() || bytes.size() < kMessagePortHeaderLength || bytes[0] > kMessagePortNameLength) continue;
    const auto asked = LBReadResourceRequest(bytes.subspan(kMessagePortHeaderLength));
    if (!asked) continue;
    const std::string sender(reinterpret_cast<const char*>(bytes.data() + 1), bytes[0]);
    for (const auto& segment : LBResourceSegmentMessages(*asked, picture, kDBLocalMaxPacketSize)
                                   .value_or(std::vector<std::vector<uint8_t>>{}))
      sendTo(others, sender, frame(self, segment));
  }
}

bool parse(int argc, char** argv, Options* options) {
  if (argc < 2) return false;
  options->name = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string flag = argv[i];
    const bool hasValue = i + 1 < argc;
    if (flag == "--ports" && hasValue) {
      options->ports = std::atoi(argv[++i]);
    } else if (flag == "--all-kinds") {
      options->allKinds = true;
    } else if (flag == "--picture" && hasValue) {
      std::ifstream file(argv[++i], std::ios::binary);
      options->picture.assign(std::istreambuf_iterator<char>(file), {});
      if (options->picture.empty()) return false;
    } else if (flag == "--rewrite" && hasValue) {
      options->rewrite = std::atof(argv[++i]);
    } else if (flag == "--new-ids") {
      options->newIDs = true;
    } else if (flag == "--deaf") {
      options->deaf = true;
    } else if (flag == "--silent") {
      options->silent = true;
    } else if (flag == "--slow" && hasValue) {
      options->slow = std::atof(argv[++i]);
    } else if (flag == "--short-of" && hasValue) {
      for (const char* at = argv[++i]; *at;) {
        char* end = nullptr;
        const long count = std::strtol(at, &end, 10);
        if (end == at || count < 2 || count > long(kLBResourceMaxSegments)) return false;
        options->shortOf.push_back(int(count));
        at = *end == ',' ? end + 1 : end;
      }
    } else if (flag == "--apps" && hasValue) {
      options->apps = std::atoi(argv[++i]);
      if (options->apps < 1 || options->apps > 200) return false;
    } else if (flag == "--ask" && i + 2 < argc) {
      options->ask = argv[++i];
      options->askRate = std::atof(argv[++i]);
    } else if (flag == "--launch-url" && hasValue) {
      options->launchURL = argv[++i];
    } else if (flag == "--activate" && i + 2 < argc) {
      options->activate = argv[++i];
      options->activateEvery = std::atof(argv[++i]);
    } else if (flag == "--also" && hasValue) {
      options->also = std::atoi(argv[++i]);
    } else {
      return false;
    }
  }
  return options->also >= 0 && options->also <= 64 && options->activateEvery >= 0 && options->ports >= 0 && options->ports <= 32 && options->rewrite >= 0 && options->askRate >= 0 &&
         options->slow >= 0;
}

// --short-of: poses as options.apps apps whose pictures never complete,
// until standard input ends or a signal comes.
int serveShortOf(const Options& options) {
  struct App {
    std::string name;
    int count = 0;  // the segments its pictures are said to have
    std::unique_ptr<plat::MessagePort> port;
    std::unique_ptr<plat::ServicePublication> publication;
  };
  plat::LocalServiceDiscovery discovery(plat::LocalServiceDiscovery::defaultDirectory());
  std::vector<App> apps(size_t(options.apps));
  for (size_t k = 0; k < apps.size(); ++k) {
    Options as = options;
    as.name = options.name + std::to_string(k);
    apps[k].name = as.name;
    apps[k].count = options.shortOf[k % options.shortOf.size()];
    apps[k].port = plat::MessagePort::createLocal(as.name);
    apps[k].publication =
        discovery.publish("linkbus", as.name + " (test)", uint16_t(40999 - k), record(as, 1), [](int) {});
    if (!apps[k].port || !apps[k].publication->setTXTRecord(record(as, 1))) {
      std::fprintf(stderr, "could not publish %s\n", as.name.c_str());
      return 1;
    }
  }
  std::printf("ready\n");
  std::fflush(stdout);

  std::map<std::string, std::unique_ptr<plat::MessagePort>> others;
  const std::vector<uint8_t> payload(16000, 0xA5);
  std::vector<uint8_t> buffer(kSendBufferLength);
  size_t received = 0;
  while (!gStop) {
    std::vector<pollfd> ready = {{STDIN_FILENO, POLLIN, 0}};
    for (const App& app : apps) ready.push_back({app.port->descriptor(), POLLIN, 0});
    if (poll(ready.data(), nfds_t(ready.size()), 100) < 0) continue;
    if (ready[0].revents) {
      char ignored[256];
      if (read(STDIN_FILENO, ignored, sizeof ignored) <= 0) break;
    }
    for (size_t k = 0; k < apps.size(); ++k) {
      if (!(ready[k + 1].revents & POLLIN)) continue;
      for (;;) {
        const auto got = apps[k].port->receive(buffer.data(), buffer.size());
        if (got.status != plat::DatagramReceive::Status::Received) break;
        ++received;
        const std::span<const uint8_t> bytes(buffer.data(), std::min(got.length, buffer.size()));
        if (bytes.size() < kMessagePortHeaderLength || bytes[0] > kMessagePortNameLength) continue;
        const auto asked = LBReadResourceRequest(bytes.subspan(kMessagePortHeaderLength));
        if (!asked) continue;
        const std::string sender(reinterpret_cast<const char*>(bytes.data() + 1), bytes[0]);
        for (int i = 0; i + 1 < apps[k].count; ++i) {
          std::vector<uint8_t> segment = {1, 3, 3, 9};
          for (int b = 0; b < 4; ++b) segment.push_back(uint8_t(*asked >> (8 * b)));
          segment.insert(segment.end(),
                         {uint8_t(apps[k].count), uint8_t(i), uint8_t(payload.size()), uint8_t(payload.size() >> 8)});
          segment.insert(segment.end(), payload.begin(), payload.end());
          sendTo(others, sender, frame(apps[k].name, segment));
        }
      }
    }
  }
  for (const App& app : apps)
    while (app.port->receive(buffer.data(), buffer.size()).status == plat::DatagramReceive::Status::Received)
      ++received;
  std::printf("received %zu\n", received);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, &options)) {
    std::fprintf(stderr, "usage: %s NAME [--ports N] [--all-kinds] [--picture FILE] [--rewrite SECONDS] [--new-ids] "
                         "[--deaf | --silent] [--ask APP RATE]\n", argv[0]);
    return 2;
  }
  struct sigaction stop = {};
  stop.sa_handler = [](int) { gStop = 1; };
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);
  if (!options.shortOf.empty()) return serveShortOf(options);

  const auto port = plat::MessagePort::createLocal(options.name);
  if (!port) {
    std::fprintf(stderr, "no message port %s\n", options.name.c_str());
    return 1;
  }
  plat::LocalServiceDiscovery discovery(plat::LocalServiceDiscovery::defaultDirectory());
  uint32_t generation = 1;
  // The publication writes its files at once; its handler, posted to a run
  // loop this program never runs, is not needed.
  const auto publication = discovery.publish("linkbus", options.name + " (test)", 40999, record(options, generation),
                                             [](int) {});
  if (!publication->setTXTRecord(record(options, generation))) {
    std::fprintf(stderr, "could not publish %s\n", options.name.c_str());
    return 1;
  }
  // The other apps this process poses as, each published like the first.
  struct Posed {
    std::string name;
    std::unique_ptr<plat::MessagePort> port;
    std::unique_ptr<plat::ServicePublication> publication;
  };
  std::vector<Posed> posed;
  for (int k = 1; k <= options.also; ++k) {
    Options as = options;
    as.name = options.name + "-" + std::to_string(k);
    Posed app{as.name, plat::MessagePort::createLocal(as.name), nullptr};
    auto published = discovery.publish("linkbus", as.name + " (test)", 40999, record(as, generation), [](int) {});
    if (!app.port || !published->setTXTRecord(record(as, generation))) {
      std::fprintf(stderr, "could not publish %s\n", as.name.c_str());
      return 1;
    }
    app.publication = std::move(published);
    posed.push_back(std::move(app));
  }
  std::printf("ready\n");
  std::fflush(stdout);

  std::map<std::string, std::unique_ptr<plat::MessagePort>> others;
  const auto request = frame(options.name, LBResourceRequestMessage(1));
  const auto every = [](double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  };
  Clock::time_point nextRewrite = Clock::now() + every(options.rewrite), nextAsk = Clock::now(),
                    nextActivation = Clock::now();
  std::vector<uint8_t> buffer(kSendBufferLength);
  size_t received = 0;
  std::map<uint32_t, size_t> answered;  // --slow: segments sent per picture
  while (!gStop) {
    const Clock::time_point now = Clock::now();
    if (options.rewrite > 0 && now >= nextRewrite) {
      publication->setTXTRecord(record(options, ++generation));
      nextRewrite = now + every(options.rewrite);
    }
    if (options.askRate > 0 && now >= nextAsk) {
      sendTo(others, options.ask, request);
      nextAsk = now + every(1 / options.askRate);
    }
    if (options.activateEvery > 0 && now >= nextActivation) {
      sendTo(others, options.activate, frame(options.name, LBActivatePeerMessage(options.name).value()));
      for (const Posed& app : posed)
        sendTo(others, options.activate, frame(app.name, LBActivatePeerMessage(app.name).value()));
      nextActivation = now + every(options.activateEvery);
    }
    for (const Posed& app : posed) answerPictureRequests(*app.port, app.name, options.picture, others);
    pollfd ready[2] = {{STDIN_FILENO, POLLIN, 0}, {port->descriptor(), short(options.deaf ? 0 : POLLIN), 0}};
    if (poll(ready, 2, 10) < 0) continue;
    if (ready[0].revents) {
      char ignored[256];
      if (read(STDIN_FILENO, ignored, sizeof ignored) <= 0) break;
    }
    if (!(ready[1].revents & POLLIN)) continue;
    for (;;) {
      const auto got = port->receive(buffer.data(), buffer.size());
      if (got.status != plat::DatagramReceive::Status::Received) break;
      ++received;
      if (options.silent) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        break;
      }
      const std::span<const uint8_t> bytes(buffer.data(), std::min(got.length, buffer.size()));
      if (options.picture.empty() || bytes.size() < kMessagePortHeaderLength ||
          bytes[0] > kMessagePortNameLength)
        continue;
      const auto asked = LBReadResourceRequest(bytes.subspan(kMessagePortHeaderLength));
      if (!asked) continue;
      const std::string sender(reinterpret_cast<const char*>(bytes.data() + 1), bytes[0]);
      const auto segments =
          LBResourceSegmentMessages(*asked, options.picture, kDBLocalMaxPacketSize).value_or(std::vector<std::vector<uint8_t>>{});
      if (options.slow > 0 && !segments.empty()) {
        sendTo(others, sender, frame(options.name, segments[answered[*asked]++ % segments.size()]));
        std::this_thread::sleep_for(std::chrono::duration<double>(options.slow));
        break;
      }
      for (const auto& segment : segments) sendTo(others, sender, frame(options.name, segment));
    }
  }
  while (port->receive(buffer.data(), buffer.size()).status == plat::DatagramReceive::Status::Received) ++received;
  std::printf("received %zu\n", received);
  return 0;
}
