/*
 * Couples a small in-memory like service to the controllers under test. A test fills objects
 * through addObject; calls the server leaves to its handler reach answer, which reads and changes
 * those objects under the mutex. The effects come back through the helpers: graphPaths for the
 * requests, updates and disables for the notifications, stored for the disk cache. SetUp clears
 * the process-wide state before installing its own, and TearDown clears it again so that nothing
 * passes to the next test.
 */
#pragma once
// Like controllers and controls on a real session against the stand-in: its
// Graph service keeps likes and counts per object and answers the lookup,
// the like state, the engagement, likes and unlikes; the stand-in native
// app answers the like dialog. Time is virtual: the deferred apply and the
// pop fall due only when the test moves it. Beta feature 4 is on, the
// session (token "TOKEN") may publish, the pops are recorded.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PlazaNativeApp.h"
#include "audio/AudioBackend.h"
#include "audio/SystemSoundService.h"
#include "foundation/Json.h"
#include "foundation/NotificationCenter.h"
#include "plaza/core/PZDataDiskCache.h"
#include "plaza/core/PZDialogServices.h"
#include "plaza/dialogs/PZAudioResourceLoader.h"
#include "plaza/dialogs/PZLikeActionController.h"
#include "plaza/dialogs/PZNativeAppBridge.h"
#include "PickerFixture.h"

namespace plazatest {

using testsupport::GraphCall;
using testsupport::Reply;

// SetUp adds no object under this URL, so a lookup gets a 404 until the test calls addObject.
inline const std::string kSong = "https://z.invalid/song";

// The Graph service's view of one object.
struct LikedObject {
  // Calls other than the root lookup find the object by this id, so it must differ between
  // objects.
  std::string graphID;
  bool page = false;
  // Leaves out the user's own like, which answer adds when apps is not empty.
  uint64_t othersCount = 0;       // likes by other users
  std::vector<std::string> apps;  // the apps through which the user likes it
};

inline Reply json(const plat::Value& body) { return Reply(200, plat::toJson(body), "application/json"); }

class LikeFixture : public PickerFixture {
 protected:
  void SetUp() override {
    PickerFixture::SetUp();
    writeInfo(plat::parseJson(R"({"CFBundleIdentifier":"org.zelvo.test","PlazaAppID":"123",
                                  "CFBundleURLTypes":[{"CFBundleURLSchemes":["pz123"]}]})"));
    PZSettings::resetForTesting();
    PZUtility::resetForTesting();
    // The base SetUp called this before the two resets above, so it is called again after them.
    useGraphApp();
    PZSettings::setShouldAutoPublishInstall(false);
    PZSettings::enableBetaFeature(4);
    // A failure here leaves SetUp at once: the test body is skipped, but TearDown still runs.
    ASSERT_EQ(plat::AudioBackend::select({}), noErr);
    plat::SystemSoundService::shared().clearPlayedSounds();
    PZAudioResourceLoader::resetRegistryForTesting();
    PZLikeActionController::resetForTesting();
    bridge = std::make_shared<PZNativeAppBridge>();
    PZAppBridge::setSharedInstance(bridge);
    server.handleOtherGraphCalls([this](const GraphCall& call) { return answer(call); });
    auto& center = plat::NotificationCenter::defaultCenter();
    // Both observers are registered under this, so a single removeObserver call drops them.
    center.addObserver(
        this, [this](const plat::Notification& n) { updates.push_back(n.userInfo["animated"].boolValue()); },
        PZLikeActionControllerDidUpdateNotification);
    center.addObserver(this, [this](const plat::Notification&) { ++disables; },
                       PZLikeActionControllerDidDisableNotification);
    // Replaces the session built by the base's member initialiser, which has no permissions and is
    // not made active there.
    useSession({"publish_actions"}, "TOKEN");
  }
  void TearDown() override {
    // Observers go first, so that nothing posted during the resets below reaches the fixture.
    plat::NotificationCenter::defaultCenter().removeObserver(this);
    PZLikeActionController::resetForTesting();
    PZAppBridge::setSharedInstance(nullptr);
    PZSession::resetActiveSessionForTesting();
    PZAudioResourceLoader::resetRegistryForTesting();
    plat::SystemSoundService::shared().clearPlayedSounds();
    PickerFixture::TearDown();
  }

  // May be called again within a test to change user: stored and storeLiked build their cache URL
  // from the session set here.
  void useSession(const std::vector<std::string>& permissions, const std::string& token) {
    session = PZSession::create("123", std::nullopt, PZSessionDefaultAudienceNone, std::nullopt,
                                PZSessionTokenCachingStrategy::nullCacheInstance());
    session->transitionToState(PZSessionStateCreatedOpening, std::nullopt, false);
    session->transitionToState(PZSessionStateOpen,
                               PZAccessTokenData(token, permissions, PZUtility::currentDate() + std::chrono::hours(1),
                                                 PZSessionLoginTypePlazaApp, PZUtility::currentDate(),
                                                 PZUtility::currentDate()),
                               false);
    PZSession::setActiveSession(session);
  }

  // The service: object lookup at the root, "me/og.likes" (GET, POST) and
  // the like records by their ids (DELETE), the engagement by Graph id.
  Reply answer(const GraphCall& call) {
    // Held for the whole reply. The mutex is not recursive, so nothing called from here may use
    // addObject, and a test must not hold it while it waits for a reply.
    std::lock_guard lock(mutex);
    // The query wins over the form; a parameter in neither reads as an empty string.
    auto param = [&](const char* key) {
      auto q = call.query.find(key);
      if (q != call.query.end()) return q->second;
      auto f = call.form.find(key);
      return f != call.form.end() ? f->second : std::string();
    };
    // The pointer leads into the map, so it is used only while the lock is held.
    auto byGraphID = [&](const std::string& id) -> LikedObject* {
      for (auto& [url, object] : objects) {
        if (object.graphID == id) return &object;
      }
      return nullptr;
    };
    if (call.path == "/" || call.path.empty()) {
      auto it = objects.find(param("id"));
      if (it == objects.end()) return Reply(404, R"({"error":{"message":"Unknown object","code":803}})", "application/json");
      plat::Value::Dictionary reply{{"id", plat::Value(it->second.graphID)}};
      if (it->second.page) reply["metadata"] = plat::Value(plat::Value::Dictionary{{"type", plat::Value("page")}});
      return json(plat::Value(reply));
    }
    if (call.path == "/me/og.likes") {
      LikedObject* object = byGraphID(param("object"));
      if (!object) return Reply(400, R"({"error":{"message":"No object","code":100}})", "application/json");
      if (call.method == "POST") {
        // A repeated POST adds a second entry, yet the engagement still counts the user once.
        object->apps.push_back("123");
        return json(plat::parseJson(R"({"id":"like-123"})"));
      }
      plat::Value::Array data;
      for (const std::string& app : object->apps) {
        data.push_back(plat::Value(plat::Value::Dictionary{
            {"id", plat::Value("like-" + app)},
            {"application", plat::Value(plat::Value::Dictionary{{"id", plat::Value(app)}})}}));
      }
      return json(plat::Value(plat::Value::Dictionary{{"data", plat::Value(std::move(data))}}));
    }
    // Drops the leading slash; an empty path has already been answered above.
    const std::string id = call.path.substr(1);
    if (call.method == "DELETE") {
      // Skips the five characters of "like-", so "like-123" removes "123". The record id names
      // only the app, so that app's like goes from every object.
      for (auto& [url, object] : objects) std::erase(object.apps, id.substr(5));
      return json(plat::Value(true));
    }
    if (LikedObject* object = byGraphID(id)) {
      // With othersCount 3 and apps "123" and "456" the count is 4, while both sentences are built
      // from the 3.
      const uint64_t count = object->othersCount + (object->apps.empty() ? 0 : 1);
      const std::string n = std::to_string(object->othersCount);
      return json(plat::Value(plat::Value::Dictionary{
          {"id", plat::Value(id)},
          {"engagement",
           plat::Value(plat::Value::Dictionary{
               {"count", plat::Value(static_cast<int64_t>(count))},
               {"social_sentence_with_like", plat::Value("You and " + n + " others like this.")},
               {"social_sentence_without_like", plat::Value(n + " people like this.")}})}}));
    }
    return Reply(404, R"({"error":{"message":"Unknown path","code":803}})", "application/json");
  }

  // An object already under the URL is replaced whole, its likes included.
  void addObject(const std::string& url, LikedObject object) {
    std::lock_guard lock(mutex);
    objects[url] = std::move(object);
  }

  PZLikeActionController::Ptr lookUpAndSettle(const std::string& url) {
    auto controller = PZLikeActionController::likeActionControllerForObjectID(url);
    // Waits while the state is 1. If settle gives up, the expectation fails but the controller is
    // still returned.
    EXPECT_TRUE(settle([&] { return controller->state() != 1; }));
    return controller;
  }
  std::vector<std::string> graphPaths() const {
    std::vector<std::string> out;
    for (const auto& call : server.graphCalls()) {
      // Root lookups are left out; the rest read like "GET /me/og.likes".
      if (call.path != "/") out.push_back(call.method + " " + call.path);
    }
    return out;
  }
  size_t pops() const { return plat::SystemSoundService::shared().playedSounds().size(); }
  std::string stored(const std::string& url) {
    // Nothing cached gives an empty string.
    auto data = PZDataDiskCache::sharedCache().dataForURL(PZLikeActionControllerCacheURL(url, session));
    return data ? std::string(data->begin(), data->end()) : std::string();
  }
  // What an earlier run stored for the current session: liked, the count
  // with the like and its sentence.
  void storeLiked(const std::string& url, uint64_t count, const std::string& sentence) {
    // This controller is built directly and only serves to produce the archive. Call useSession
    // first if the test changes session, as the entry is filed under the current one.
    PZLikeActionController earlier(url, nullptr);
    earlier.setObjectIsLiked(true);
    earlier.setLikeCountWithLike(count);
    earlier.setSocialSentenceWithLike(sentence);
    const std::string bytes = earlier.archivedData();
    PZDataDiskCache::sharedCache().setData(std::vector<uint8_t>(bytes.begin(), bytes.end()),
                                           PZLikeActionControllerCacheURL(url, session));
  }

  // Guards objects only; the observers write updates and disables without it.
  std::mutex mutex;
  std::map<std::string, LikedObject> objects;  // by the URL callers name
  std::shared_ptr<PZNativeAppBridge> bridge;
  std::vector<bool> updates;  // "animated" of each update notification
  int disables = 0;
};

}  // namespace plazatest
