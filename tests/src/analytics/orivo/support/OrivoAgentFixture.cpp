/*
 * Gives each test a client with no past and puts the process-wide settings back afterwards. The
 * constructor redirects storage, clock and log hosts, and the server's handler records each upload
 * and answers with the current reply. A test marks a launch or a termination, which drains the
 * client's queues, then reads the uploads and decodes their bodies. The handler and the test share
 * the reply and the recorded requests under one lock.
 */
#include "OrivoAgentFixture.h"

#include <zlib.h>

#include <filesystem>
#include <mutex>

#include "analytics/orivo/ORANUtil.h"
#include "analytics/orivo/OrivoAgent.h"
#include "analytics/orivo/OrivoAgentInternal.h"
#include "analytics/orivo/OrivoAgentStickyUDID.h"
#include "foundation/OperationQueue.h"
#include "foundation/PropertyList.h"
#include "foundation/UserDefaults.h"
#include "sys/HostTime.h"
#include "sys/SlotStore.h"

namespace oriotest {
namespace {

// Runs while bundle_ is being initialised, so dir_ must stay declared before bundle_ in the class.
std::string bundleDirectory(const testsupport::TempDir& dir) {
  const std::string path = dir / "bundle";
  std::filesystem::create_directories(path);
  plat::writePropertyList(path + "/Info.plist",
                          plat::Value::Dictionary{{"CFBundleIdentifier", "com.zelvo.orivotest"},
                                                  {"CFBundleVersion", "2.1"},
                                                  {"CFBundleShortVersionString", "2.1"},
                                                  {"CFBundleDisplayName", "Zelvo Test"}});
  return path;
}

// Guards reply_ and received_. Being outside the class, it can also be locked in the const
// uploads().
std::mutex gReplyMutex;

}  // namespace

OrivoAgentFixture::OrivoAgentFixture() : bundle_(bundleDirectory(dir_)) {
  // home_ and bundle_ are already in place here, so the defaults are reset with the temporary home
  // in force.
  plat::UserDefaults::resetStandardUserDefaults();
  plat::SlotStore::setDefaultDirectory(dir_ / "slots");
  OrivoAgentStickyUDID::resetCacheForTesting();
  plat::Clock::useVirtualTime();
  plat::Clock::setVirtualCalendarTime(kCalendarStart);
  OrivoAgent::resetForTesting();
  reply_ = "{\"success\": \"ok\"}";
  server_.handle("/app_logs", [this](const testsupport::RecordedRequest& request) {
    std::lock_guard lock(gReplyMutex);
    received_.push_back(request);
    return testsupport::Reply(200, reply_);
  });
  OrivoAgentInternal::setLogHosts(server_.url(""), server_.url(""));
}

OrivoAgentFixture::~OrivoAgentFixture() {
  // The client is reset first, while its server, directories and virtual clock are still there.
  OrivoAgent::resetForTesting();
  ORANUtil::setIPv4InterfaceNamesSource({});
  // Names under .invalid are reserved and do not resolve, so a later upload cannot reach a real
  // host.
  OrivoAgentInternal::setLogHosts("http://log.orivo.invalid", "http://alog.orivo.invalid");
  OrivoAgentStickyUDID::resetCacheForTesting();
  plat::SlotStore::setDefaultDirectory("");
  plat::UserDefaults::resetStandardUserDefaults();
  plat::Clock::useRealTime();
}

void OrivoAgentFixture::replyWith(std::string body) {
  std::lock_guard lock(gReplyMutex);
  reply_ = std::move(body);
}

std::vector<testsupport::RecordedRequest> OrivoAgentFixture::uploads() const {
  std::lock_guard lock(gReplyMutex);
  return received_;
}

void OrivoAgentFixture::drain() {
  OrivoAgentInternal& internal = OrivoAgent::sharedInternal();
  // The creation queue goes first, so that uploads its work adds to the send queue are waited for
  // too.
  internal.creatQueue().waitUntilAllOperationsAreFinished();
  internal.sendQueue().waitUntilAllOperationsAreFinished();
  internal.waitForSaves();
}

void OrivoAgentFixture::launch() {
  OrivoAgent::startSession();
  drain();
}

void OrivoAgentFixture::terminate() {
  OrivoAgent::stopSession();
  drain();
}

std::string percentDecoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must be present: "%41" becomes "A", while a cut-off "%4" is copied as it stands.
    // Two characters that hold no hex number make stoi throw.
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

plat::Value OrivoAgentFixture::uploadedJSON(const testsupport::RecordedRequest& request) {
  std::string body = request.body;
  if (body.rfind("content=", 0) != 0) {
    // Not inflated by the server: inflate here.
    std::string inflated(1 << 22, '\0');
    // Holds the buffer's capacity going in and the inflated size coming out. A body that inflates
    // to more than 4194304 bytes fails and gives null.
    uLongf length = inflated.size();
    if (uncompress(reinterpret_cast<Bytef*>(inflated.data()), &length,
                   reinterpret_cast<const Bytef*>(body.data()), body.size()) != Z_OK) {
      return {};
    }
    inflated.resize(length);
    body = inflated;
  }
  if (body.rfind("content=", 0) != 0) return {};
  // Skips the 8 characters of "content=", so "content=%7B%7D" is parsed as "{}". Text that does
  // not parse gives null.
  return ORANUtil::JSONValue(percentDecoded(body.substr(8))).value_or(plat::Value());
}

std::vector<std::string> OrivoAgentFixture::eventTags(const plat::Value& job) {
  std::vector<std::string> tags;
  // One entry for each event, so a tag logged twice appears twice.
  for (const plat::Value& event : job["body"]["event"].arrayValue()) tags.push_back(event["tag"].stringValue());
  return tags;
}

}  // namespace oriotest
