/*
 * Keeps one like state per object ID for the views that show it, and brings it into line with the
 * server. A lookup tries memory, then the disk cache, then makes a new controller, and starts a
 * refresh if none has been made. A toggle goes out as graph requests or through the like dialog;
 * both report through an update block to updateWithState, which applies, announces and stores a
 * state that differs. Operations under way hold their controller in a shared table, so each start
 * needs its matching end. Lookups, that table and cache resets share one lock.
 */
#include "plaza/dialogs/PZLikeActionController.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "plaza/core/PZDataDiskCache.h"
#include "plaza/core/PZGraphObject.h"
#include "plaza/core/PZLogger.h"
#include "plaza/core/PZRequest.h"
#include "plaza/core/PZRequestConnection.h"
#include "plaza/core/PZSession.h"
#include "plaza/core/PZSettings.h"
#include "plaza/core/PZUtility.h"
#include "plaza/dialogs/PZDialogs.h"
#include "plaza/dialogs/PZLikeButtonPopWAV.h"
#include "plaza/dialogs/PZLikeDialogParams.h"
#include "ui/UIView.h"

namespace {

constexpr const char* kLogBehavior = "pz_requests";
// Used for both writing and reading: with another key here, archives already on disk no longer
// decode and count as absent.
constexpr const char* kRootKey = "root";
constexpr const char* kClassName = "PZLikeActionController";
// The operation names form the second half of the keys in the executing table.
constexpr const char* kLikeOperation = "like";
constexpr const char* kRefreshOperation = "refresh";
// In seconds, as are the two below. This one holds back a like or unlike that came from the
// dialog.
constexpr double kDialogApplyDelay = 0.5;
constexpr double kPopDelay = 0.15;
constexpr double kAnimationDuration = 0.2;

// Class-wide state: the lookup lock, the cache, the operations under way and
// the dialog-disabled flag.
std::recursive_mutex& classLock() {
  // Recursive because a lookup holds it while refreshWithMode calls setExecuting, which locks it
  // again on the same thread. A plain mutex would deadlock there.
  static std::recursive_mutex lock;
  return lock;
}

std::unique_ptr<PZLikeActionControllerCache>& sharedCacheSlot() {
  // The slot is apart from sharedCache() so that resetForTesting can see whether a cache exists
  // without creating one.
  static std::unique_ptr<PZLikeActionControllerCache> cache;
  return cache;
}

PZLikeActionControllerCache& sharedCache() {
  static std::once_flag once;
  // Creating the cache also registers its session observers, so it has to happen once even when
  // threads race here.
  std::call_once(once, [] { sharedCacheSlot() = std::make_unique<PZLikeActionControllerCache>(); });
  return *sharedCacheSlot();
}

std::map<std::string, PZLikeActionController::Ptr>& executingTable() {
  // The strong pointers keep a controller alive during its operation, even when its views and the
  // cache have let it go.
  static std::map<std::string, PZLikeActionController::Ptr> table;
  return table;
}

bool& dialogDisabled() {
  // Once the dialog has reported itself disabled, this stays set for the rest of the process,
  // unless resetForTesting clears it.
  static bool disabled = false;
  return disabled;
}

std::string describeError(const plat::Error& error) {
  return error.domain() + " " + std::to_string(error.code()) + " " + error.localizedDescription();
}

const char* text(const std::optional<std::string>& s) { return s ? s->c_str() : "(null)"; }

// The value at a dotted key path of a reply.
const plat::Value& valueAt(const plat::Value& root, std::string_view path) {
  // A static null lets a failed lookup return a reference too. Any other result points into root,
  // so root has to outlive it.
  static const plat::Value null;
  const plat::Value* at = &root;
  // For "application.id" the first round looks up "application" and leaves "id"; the second finds
  // no dot, looks up "id" and leaves an empty path, which ends the loop. An empty path gives root
  // itself.
  while (!path.empty()) {
    const size_t dot = path.find('.');
    const std::string_view key = path.substr(0, dot);
    if (!at->isDictionary()) return null;
    at = at->find(key);
    if (!at) return null;
    // Without the test for npos, npos + 1 would wrap to 0 and the last key would be looked up
    // again inside its own value.
    path = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
  }
  return *at;
}

plat::Value plainResult(const PZGraphObject::Ptr& result) {
  // A missing result becomes a null value, on which any key path then finds null.
  return result ? PZGraphValue(result).toValue() : plat::Value();
}

std::optional<std::string> stringAt(const plat::Value& root, std::string_view path) {
  const plat::Value& v = valueAt(root, path);
  // A value of another type counts as absent; an empty string is still a string and is returned.
  if (!v.isString()) return std::nullopt;
  return v.stringValue();
}

// On the main run loop (the main queue's thread), on its clock.
void runAfter(double seconds, std::function<void()> block) {
  // No target is given, so the block cannot be cancelled through one and has to own what it uses.
  plat::RunLoop::main().performAfterDelay(seconds, nullptr, std::move(block));
}

}  // namespace

std::string PZLikeActionControllerCacheURL(const std::string& objectID, const std::shared_ptr<PZSession>& session) {
  const std::string id = PZUtility::stringByURLDecodingString(objectID).value_or(objectID);
  std::string url = "pzlikecache://";
  url += id;
  // The token is part of the key because the state belongs to a user: a state stored under one
  // token is not found under another.
  if (session && session->accessTokenData() && !session->accessTokenData()->accessToken().empty()) {
    url += "?access_token=";
    url += session->accessTokenData()->accessToken();
  }
  return url;
}

// Adds two requests to the connection but does not start it, so the caller can put its own
// requests before them. The first finds the user's like, the second the counts and sentences. The
// second handler calls completion with what the first has left in the shared record, so the two
// must be added in this order.
void PZLikeActionControllerFetchState(const std::shared_ptr<PZSession>& session,
                                      const std::shared_ptr<PZRequestConnection>& connection,
                                      const std::string& objectID, PZLikeActionUpdateBlock completion,
                                      std::function<void()> failed) {
  struct Shared {
    bool liked = false;
    uint64_t count = 0;
    std::optional<std::string> withLike, withoutLike, token;
  };
  // Shared by both handlers, since this function has returned by the time the replies come.
  auto shared = std::make_shared<Shared>();
  const std::string appID = session ? session->appID() : std::string();

  auto likes = std::make_shared<PZRequest>(
      session, std::string("me/og.likes"),
      PZRequest::Parameters{{"fields", plat::Value("id,application")}, {"object", plat::Value(objectID)}});
  connection->addRequest(likes, [shared, objectID, appID](const std::shared_ptr<PZRequestConnection>&,
                                                          const PZGraphObject::Ptr& result,
                                                          const std::optional<plat::Error>& error) {
    if (error) {
      PZLogger::singleShotLogEntryFormatString(kLogBehavior, "Error fetching like state for %s: %s", objectID.c_str(),
                                               describeError(*error).c_str());
      return;
    }
    // A copy, because the value it is taken from is a temporary that is gone after this statement.
    const plat::Value data = valueAt(plainResult(result), "data");
    if (!data.isArray()) return;
    // A like made through any app counts as liked, while the token below is taken only from a like
    // made through this app.
    shared->liked = !data.arrayValue().empty();
    for (const plat::Value& like : data.arrayValue()) {
      const plat::Value& app = valueAt(like, "application.id");
      if (app.isString() && app.stringValue() == appID) {
        shared->token = stringAt(like, "id");
        break;
      }
    }
  });

  auto engagement = std::make_shared<PZRequest>(
      session, objectID,
      PZRequest::Parameters{
          {"fields", plat::Value("engagement.fields(count,social_sentence_with_like,social_sentence_without_like)")},
          {"force_framework", plat::Value("ent")}});
  connection->addRequest(
      engagement, [shared, objectID, completion = std::move(completion), failed = std::move(failed)](
                      const std::shared_ptr<PZRequestConnection>&, const PZGraphObject::Ptr& result,
                      const std::optional<plat::Error>& error) {
        if (error) {
          PZLogger::singleShotLogEntryFormatString(kLogBehavior, "Error fetching engagement for %s: %s",
                                                   objectID.c_str(), describeError(*error).c_str());
          // A failed fetch calls this in place of completion, so that the caller can end its
          // operation.
          if (failed) failed();
          return;
        }
        const plat::Value reply = plainResult(result);
        const plat::Value& count = valueAt(reply, "engagement.count");
        // Negative counts are raised to 0 before the cast; -1 would otherwise turn into a huge
        // unsigned number.
        shared->count = count.isNumber() ? static_cast<uint64_t>(std::max<int64_t>(0, count.integerValue())) : 0;
        shared->withLike = stringAt(reply, "engagement.social_sentence_with_like");
        shared->withoutLike = stringAt(reply, "engagement.social_sentence_without_like");
        if (!completion) return;
        // Derives both counts from the one the server sends. A liked object with count 5 gives 5
        // with the like and 4 without; one not liked with count 5 gives 6 and 5.
        const uint64_t c = shared->count;
        // A liked object counts its user's like; a count of 0 with it (a
        // server that has not caught up) stays 0 without it.
        completion(shared->liked, shared->liked ? c : c + 1, shared->liked ? (c > 0 ? c - 1 : 0) : c,
                   shared->withLike, shared->withoutLike, shared->token);
      });
}

// ---- the cache

PZLikeActionControllerCache::PZLikeActionControllerCache() {
  auto& center = plat::NotificationCenter::defaultCenter();
  // Each of these can change whose likes are shown, so the states in memory no longer apply.
  for (const char* name : {PZSessionDidSetActiveSessionNotification, PZSessionDidUnsetActiveSessionNotification,
                           PZSessionDidBecomeOpenActiveSessionNotification,
                           PZSessionDidBecomeClosedActiveSessionNotification}) {
    center.addObserver(
        this,
        [this](const plat::Notification&) {
          {
            // The lock covers only the clearing. The reset notification goes out after its
            // release, so observers are free to look controllers up again, or to wait for a thread
            // that does.
            std::lock_guard lock(classLock());
            // Controllers held by views or by the executing table live on; later lookups just no
            // longer find them.
            removeAllObjects();
          }
          plat::NotificationCenter::defaultCenter().post(PZLikeActionControllerDidResetNotification);
        },
        name);
  }
}

PZLikeActionControllerCache::~PZLikeActionControllerCache() {
  // The observers capture a bare this, so they must not outlive the cache.
  plat::NotificationCenter::defaultCenter().removeObserver(this);
}

PZLikeActionController::Ptr PZLikeActionControllerCache::objectForKey(const std::string& key) const {
  auto it = cache_.find(key);
  return it == cache_.end() ? nullptr : it->second;
}

void PZLikeActionControllerCache::setObject(PZLikeActionController::Ptr controller, const std::string& key) {
  cache_[key] = std::move(controller);
}

void PZLikeActionControllerCache::removeAllObjects() { cache_.clear(); }

void PZLikeActionControllerCache::evictDiscardableContent() {
  for (auto it = cache_.begin(); it != cache_.end();) {
    // Marks the controller only when nobody is using its content, so one with accesses open stays
    // in the cache.
    it->second->discardContentIfPossible();
    // erase returns the next valid iterator; stepping on from the erased one would be undefined.
    it = it->second->isContentDiscarded() ? cache_.erase(it) : std::next(it);
  }
}

// ---- the controller

PZLikeActionController::PZLikeActionController(OptionalString objectID, std::shared_ptr<PZSession> session)
    : session_(std::move(session)), objectID_(std::move(objectID)) {}

PZLikeActionController::~PZLikeActionController() = default;

bool PZLikeActionController::isDisabled() {
  // Any one of the three conditions is enough to turn the feature off.
  return dialogDisabled() || PZSettings::isPlatformCompatibilityEnabled() || !PZSettings::isBetaFeatureEnabled(4);
}

PZLikeActionController::Ptr PZLikeActionController::likeActionControllerForObjectID(const OptionalString& objectID) {
  if (!objectID) return nullptr;
  PZLikeActionControllerCache& cache = sharedCache();
  std::lock_guard lock(classLock());
  Ptr controller = cache.objectForKey(*objectID);
  auto session = PZSession::activeSession();
  bool fromMemory = controller != nullptr;
  if (!controller) {
    // The key uses the active session's token, so only a state stored under the same token is
    // found.
    auto data = PZDataDiskCache::sharedCache().dataForURL(PZLikeActionControllerCacheURL(*objectID, session));
    // A damaged archive gives null here and is replaced by a new controller below, just as if
    // nothing were stored.
    if (data) controller = unarchive(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()), session);
  }
  if (!controller) controller = std::make_shared<PZLikeActionController>(*objectID, session);
  // A hit in memory counts as a further access, which holds off eviction until endContentAccess
  // balances it. A controller just made or read from disk is stored without that extra count.
  if (fromMemory) {
    controller->beginContentAccess();
  } else {
    cache.setObject(controller, *objectID);
  }
  // Mode 0 sends nothing when a refresh is under way or done, so repeated lookups of one object do
  // not repeat the requests.
  controller->refreshWithMode(0);
  return controller;
}

void PZLikeActionController::refreshWithMode(uint64_t mode) {
  // state_ is 0 before a refresh or after a failed one, 1 while one runs and 2 after a success.
  // Mode 0 starts from 0 alone; mode 1 also starts again from 2, but does not join a running one.
  if (mode == 0 && state_ != 0) return;
  if (mode == 1 && state_ == 1) return;
  // Returns before state_ changes, so a refresh can still be made once there is a token.
  if (!session_ || !session_->accessTokenData()) return;
  const std::string objectID = objectID_.value_or("");
  // Ended by either of the two blocks below; the engagement reply calls one or the other.
  setExecuting(true, kRefreshOperation);
  state_ = 1;
  auto connection = PZRequestConnection::create();
  // Has to come before the fetch: the ID may be a reference to the reply of a request that this
  // call adds to the same connection.
  const std::string id = ensureVerifiedObjectIDWithConnection(connection);
  auto self = shared_from_this();
  PZLikeActionControllerFetchState(
      session_, connection, id,
      [self](bool liked, uint64_t withLike, uint64_t withoutLike, const OptionalString& sentenceWithLike,
             const OptionalString& sentenceWithoutLike, const OptionalString& token) {
        // No sound, no animation and no delay: a refresh shows what is already so, not what the
        // user has just done.
        self->updateWithState(liked, withLike, withoutLike, sentenceWithLike, sentenceWithoutLike, token, false, false,
                              false);
        self->setExecuting(false, kRefreshOperation);
        self->state_ = 2;
      },
      // An unknown state ends the refresh too, so that a later lookup or
      // refresh asks again.
      [self] {
        self->setExecuting(false, kRefreshOperation);
        self->state_ = 0;
      });
  connection->start();
}

std::string PZLikeActionController::ensureVerifiedObjectIDWithConnection(
    const std::shared_ptr<PZRequestConnection>& connection) {
  // A known ID needs no request, and nothing is added to the connection.
  if (verifiedObjectID_) return *verifiedObjectID_;
  const std::string objectID = objectID_.value_or("");
  auto request = std::make_shared<PZRequest>(session_, std::string(),
                                             PZRequest::Parameters{{"fields", plat::Value("id")},
                                                                   {"id", plat::Value(objectID)},
                                                                   {"metadata", plat::Value("1")},
                                                                   {"type", plat::Value("og")}});
  // Weak, so this request alone does not keep the controller alive.
  std::weak_ptr<PZLikeActionController> weak = weak_from_this();
  connection->addRequest(
      request,
      [weak, objectID](const std::shared_ptr<PZRequestConnection>&, const PZGraphObject::Ptr& result,
                       const std::optional<plat::Error>& error) {
        OptionalString found;
        bool page = false;
        if (error) {
          PZLogger::singleShotLogEntryFormatString(kLogBehavior, "Error fetching object id for %s: %s",
                                                   objectID.c_str(), describeError(*error).c_str());
        } else {
          const plat::Value reply = plainResult(result);
          found = stringAt(reply, "id");
          const plat::Value& type = valueAt(reply, "metadata.type");
          // Kept because useOGLike turns pages down, which sends their likes to the dialog.
          page = type.isString() && type.stringValue() == "page";
        }
        if (auto self = weak.lock()) {
          // After an error there is no ID to store, so the next call asks again.
          self->verifiedObjectID_ = found;
          self->objectIsPage_ = page;
        }
      },
      plat::Value::Dictionary{{"name", plat::Value("get-object-id")}, {"omit_response_on_success", plat::Value(false)}});
  // Stands for the "id" field in the reply to the request named "get-object-id"; the server fills
  // it in when it runs the batch. The name must match the one given above. The reply is asked for
  // even on success, because the handler needs it as well.
  return "{result=get-object-id:$.id}";
}

// Graph requests need a verified ID that is not a page's and a session with the publish_actions
// permission. Until the ID lookup has answered, a toggle therefore goes through the dialog.
bool PZLikeActionController::useOGLike() const {
  if (objectIsPage_) return false;
  if (!verifiedObjectID_ || !session_) return false;
  const auto permissions = session_->permissions();
  return std::find(permissions.begin(), permissions.end(), "publish_actions") != permissions.end();
}

void PZLikeActionController::toggleLikeWithSoundEnabled(bool soundEnabled) {
  setExecuting(true, kLikeOperation);
  // An unlike needs the like's id; a like made by another app has none
  // here, so the dialog takes that unlike.
  const bool graph = useOGLike() && !(objectIsLiked_ && !unlikeToken_);
  std::weak_ptr<PZLikeActionController> weak = weak_from_this();
  // The one block serves all three ways to toggle. Only the dialog's results are deferred; those
  // of the graph requests are applied at once.
  PZLikeActionUpdateBlock update = [weak, soundEnabled, deferred = !graph](
                                       bool liked, uint64_t withLike, uint64_t withoutLike,
                                       const OptionalString& sentenceWithLike,
                                       const OptionalString& sentenceWithoutLike, const OptionalString& token) {
    if (auto self = weak.lock()) {
      self->updateWithState(liked, withLike, withoutLike, sentenceWithLike, sentenceWithoutLike, token, soundEnabled,
                            true, deferred);
    }
  };
  if (!graph) {
    presentLikeDialogWithUpdateBlock(update);
  } else if (objectIsLiked_) {
    // The ways below read the liked flag through their own update, so the choice is made here,
    // before it flips.
    publishUnlikeWithUpdateBlock(update);
  } else {
    publishLikeWithUpdateBlock(update);
  }
}

void PZLikeActionController::presentLikeDialogWithUpdateBlock(const PZLikeActionUpdateBlock& update) {
  PZLikeDialogParams params;
  params.setObjectID(objectID_);
  auto self = shared_from_this();
  // The mark is cleared once: by the reply, or at once when no call was
  // made (no reply would ever come).
  auto cleared = std::make_shared<bool>(false);
  // Ending the operation lowers the access count, so doing it twice would use up an access that
  // belongs to someone else.
  auto clearMark = [self, cleared] {
    if (*cleared) return;
    *cleared = true;
    self->setExecuting(false, kLikeOperation);
  };
  auto call = PZDialogs::presentLikeDialogWithParams(
      params, std::nullopt,
      [self, update, clearMark](const PZAppCallRecord::Ptr&, const PZDialogs::Results& results,
                                const std::optional<plat::Error>& error) {
        if (error) {
          PZLogger::singleShotLogEntryFormatString(kLogBehavior, "Like dialog error for %s: %s",
                                                   text(self->objectID_), describeError(*error).c_str());
          const plat::Value* reason = error->userInfo().find("error_reason");
          // Only this reason turns the feature off for the process; other errors are logged and
          // leave the state as it is.
          if (reason && reason->isString() && reason->stringValue() == "dialog_disabled") {
            dialogDisabled() = true;
            plat::NotificationCenter::defaultCenter().post(PZLikeActionControllerDidDisableNotification, self.get());
          }
        } else {
          const plat::Value reply = results ? PZAppBridgeObject(*results).plainValue() : plat::Value();
          const plat::Value& liked = reply["object_is_liked"];
          const plat::Value& count = reply["like_count"];
          const plat::Value* sentence = reply.isDictionary() ? reply.find("social_sentence") : nullptr;
          const plat::Value* token = reply.isDictionary() ? reply.find("unlike_token") : nullptr;
          // The sentence and the token may be missing, and the present ones are then kept. One of
          // the wrong type makes the whole reply ignored.
          const bool sentenceOK = !sentence || sentence->isString();
          const bool tokenOK = !token || token->isString();
          if (liked.isNumber() && count.isNumber() && sentenceOK && tokenOK) {
            const OptionalString s = sentence ? OptionalString(sentence->stringValue()) : self->socialSentence();
            const OptionalString t = token ? OptionalString(token->stringValue()) : self->unlikeToken_;
            const uint64_t n = static_cast<uint64_t>(std::max<int64_t>(0, count.integerValue()));
            // The dialog reports one count and one sentence, so each fills both its with-like and
            // without-like places: a count of 7 is stored as 7 and 7.
            update(liked.boolValue(), n, n, s, s, t);
          }
        }
        // Runs after an error and after an unusable reply too; the entry would otherwise stay in
        // the table.
        clearMark();
      });
  if (!call) clearMark();
}

void PZLikeActionController::publishLikeWithUpdateBlock(const PZLikeActionUpdateBlock& update) {
  // Shows the like before anything is sent. Both counts are already stored, so only the flag
  // changes and the view can switch from one count to the other.
  update(true, likeCountWithLike_, likeCountWithoutLike_, socialSentenceWithLike_, socialSentenceWithoutLike_,
         unlikeToken_);
  auto connection = PZRequestConnection::create();
  const std::string id = ensureVerifiedObjectIDWithConnection(connection);
  auto self = shared_from_this();
  auto like = std::make_shared<PZRequest>(session_, std::string("me/og.likes"),
                                          PZRequest::Parameters{{"object", plat::Value(id)}}, std::string("POST"));
  connection->addRequest(like, [self, id](const std::shared_ptr<PZRequestConnection>&, const PZGraphObject::Ptr&,
                                          const std::optional<plat::Error>& error) {
    if (error) {
      PZLogger::singleShotLogEntryFormatString(kLogBehavior, "Error liking object %s: %s", id.c_str(),
                                               describeError(*error).c_str());
    }
    // Ends the operation whether or not the like went through.
    self->setExecuting(false, kLikeOperation);
  });
  // Adds the fetch behind the like and starts the connection, so whatever belongs to this batch
  // has to be added before this call.
  fetchStateAfterToggle(connection, id, update);
}

void PZLikeActionController::publishUnlikeWithUpdateBlock(const PZLikeActionUpdateBlock& update) {
  // As with a like, the flag flips first and the stored counts stay as they are.
  update(false, likeCountWithLike_, likeCountWithoutLike_, socialSentenceWithLike_, socialSentenceWithoutLike_,
         unlikeToken_);
  auto connection = PZRequestConnection::create();
  const std::string id = ensureVerifiedObjectIDWithConnection(connection);
  auto self = shared_from_this();
  // toggleLikeWithSoundEnabled sends an unlike without a token to the dialog, so there is one
  // here. It is copied because the fetch below may replace the member.
  const std::string token = unlikeToken_.value_or("");
  // The token is the ID of the like itself, so deleting that object takes the like back.
  auto unlike = std::make_shared<PZRequest>(session_, token, PZRequest::Parameters{}, std::string("DELETE"));
  connection->addRequest(unlike, [self, token](const std::shared_ptr<PZRequestConnection>&, const PZGraphObject::Ptr&,
                                               const std::optional<plat::Error>& error) {
    if (error) {
      PZLogger::singleShotLogEntryFormatString(kLogBehavior, "Error unliking object with unlike token %s: %s",
                                               token.c_str(), describeError(*error).c_str());
    }
    self->setExecuting(false, kLikeOperation);
  });
  fetchStateAfterToggle(connection, id, update);
}

// The counts, sentences and token as the server has them after a toggle
// sent on the same connection; the liked flag stays the one just applied.
void PZLikeActionController::fetchStateAfterToggle(const std::shared_ptr<PZRequestConnection>& connection,
                                                   const std::string& id, const PZLikeActionUpdateBlock& update) {
  auto self = shared_from_this();
  PZLikeActionControllerFetchState(session_, connection, id,
                                   [self, update](bool, uint64_t withLike, uint64_t withoutLike,
                                                  const OptionalString& a, const OptionalString& b,
                                                  const OptionalString& token) {
                                     // The flag is read when the reply comes, so a further toggle
                                     // made in the meantime is not turned back.
                                     update(self->objectIsLiked_, withLike, withoutLike, a, b, token);
                                   });
  connection->start();
}

bool PZLikeActionController::stateDiffers(bool objectIsLiked, uint64_t likeCountWithLike,
                                          uint64_t likeCountWithoutLike, const OptionalString& socialSentenceWithLike,
                                          const OptionalString& socialSentenceWithoutLike,
                                          const OptionalString& unlikeToken) const {
  // Covers the same six values that updateWithState applies. A value added to one has to be added
  // to the other, or its change would go unnoticed.
  return objectIsLiked != objectIsLiked_ || likeCountWithLike != likeCountWithLike_ ||
         likeCountWithoutLike != likeCountWithoutLike_ ||
         socialSentenceWithLike != socialSentenceWithLike_ || socialSentenceWithoutLike != socialSentenceWithoutLike_ ||
         unlikeToken != unlikeToken_;
}

void PZLikeActionController::updateWithState(bool objectIsLiked, uint64_t likeCountWithLike,
                                             uint64_t likeCountWithoutLike,
                                             const OptionalString& socialSentenceWithLike,
                                             const OptionalString& socialSentenceWithoutLike,
                                             const OptionalString& unlikeToken, bool soundEnabled, bool animated,
                                             bool deferred) {
  // An equal state ends here, without a notification or a write to disk.
  if (!stateDiffers(objectIsLiked, likeCountWithLike, likeCountWithoutLike, socialSentenceWithLike,
                    socialSentenceWithoutLike, unlikeToken)) {
    return;
  }
  // Keeps the controller alive until a delayed apply has run.
  auto self = shared_from_this();
  auto apply = [self, objectIsLiked, likeCountWithLike, likeCountWithoutLike, socialSentenceWithLike,
                socialSentenceWithoutLike, unlikeToken, soundEnabled, animated] {
    // Checked again because a delayed apply runs half a second later, when another update may have
    // brought the same state.
    if (!self->stateDiffers(objectIsLiked, likeCountWithLike, likeCountWithoutLike, socialSentenceWithLike,
                            socialSentenceWithoutLike, unlikeToken)) {
      return;
    }
    // Has to be read before the setters, since the sound and the animation depend on the flag
    // having changed.
    const bool wasLiked = self->objectIsLiked_;
    self->setObjectIsLiked(objectIsLiked);
    self->setLikeCountWithLike(likeCountWithLike);
    self->setLikeCountWithoutLike(likeCountWithoutLike);
    self->setSocialSentenceWithLike(socialSentenceWithLike);
    self->setSocialSentenceWithoutLike(socialSentenceWithoutLike);
    self->setUnlikeToken(unlikeToken);
    std::shared_ptr<PZAudioResourceLoader> loader;
    // The sound belongs to the step from not liked to liked; an unlike or a change of count gets
    // none.
    if (!wasLiked && objectIsLiked && soundEnabled) loader = PZLikeButtonPopWAV::sharedLoader();
    auto announce = [self, loader, animated] {
      // The block holds the loader, which must last until the sound starts.
      if (loader) runAfter(kPopDelay, [loader] { loader->playSound(); });
      // The controller itself rides along for the views that show it.
      plat::NotificationCenter::defaultCenter().post(
          plat::Notification{PZLikeActionControllerDidUpdateNotification, self.get(),
                             plat::Value(plat::Value::Dictionary{{"animated", plat::Value(animated)}}), self});
    };
    if (animated && wasLiked != objectIsLiked) {
      // The notification is posted inside the animation block, so changes that observers make to
      // their views while handling it are animated. A change of count alone is announced without
      // animation.
      plat::UIView::animateWithDuration(kAnimationDuration, announce);
    } else {
      announce();
    }
    // Comes after the setters, as it stores the members as they now stand.
    self->serialize();
  };
  // Only a flip of the flag waits. For a deferred update, going from not liked to liked takes
  // effect after 0.5 seconds, while a count going from 5 to 6 with the same flag takes effect at
  // once.
  if (deferred && objectIsLiked != objectIsLiked_) {
    runAfter(kDialogApplyDelay, apply);
  } else {
    apply();
  }
}

void PZLikeActionController::serialize() {
  // Without an ID there is no key to store the state under.
  if (!objectID_) return;
  const std::string bytes = archivedData();
  // Uses the controller's own session, not the active one, so a state that arrives after a change
  // of user is still filed under the token it belongs to.
  PZDataDiskCache::sharedCache().setData(std::vector<uint8_t>(bytes.begin(), bytes.end()),
                                         PZLikeActionControllerCacheURL(*objectID_, session_));
}

void PZLikeActionController::setExecuting(bool executing, const std::string& operation) {
  // Object "123" being liked has the key "123:like", so a like and a refresh of one object are
  // tracked apart.
  const std::string key = objectID_.value_or("") + ":" + operation;
  std::lock_guard lock(classLock());
  auto& table = executingTable();
  if (executing) {
    // Each start adds an access, which keeps the controller from being evicted while it works.
    beginContentAccess();
    // Starting the same operation again overwrites the entry but still adds an access.
    table[key] = shared_from_this();
  } else {
    // The entry may hold the last reference: let it go after the count.
    Ptr held;
    auto it = table.find(key);
    // The entry may be gone already, when the operation was started twice or the table was
    // cleared. The access is given back all the same, to match its start.
    if (it != table.end()) {
      held = std::move(it->second);
      table.erase(it);
    }
    endContentAccess();
  }
}

bool PZLikeActionController::isExecutingForTesting(const std::string& objectID, const std::string& operation) {
  std::lock_guard lock(classLock());
  return executingTable().count(objectID + ":" + operation) != 0;
}

void PZLikeActionController::resetForTesting() {
  std::lock_guard lock(classLock());
  executingTable().clear();
  dialogDisabled() = false;
  // Empties the cache but keeps it, so its session observers stay registered. States on disk are
  // not touched.
  if (sharedCacheSlot()) sharedCacheSlot()->removeAllObjects();
}

bool PZLikeActionController::beginContentAccess() {
  // Discarding sets a flag and frees nothing, so a discarded controller can be taken up again just
  // by clearing it.
  contentDiscarded_ = false;
  ++contentAccessCount_;
  return true;
}

void PZLikeActionController::endContentAccess() {
  // Stops at 0, so an end without a start cannot push the count below it.
  if (contentAccessCount_ > 0) --contentAccessCount_;
}

void PZLikeActionController::discardContentIfPossible() {
  // Does nothing while an access is open; the cache then sees the flag unset and keeps the
  // controller.
  if (contentAccessCount_ == 0) contentDiscarded_ = true;
}

// ---- archive

void PZLikeActionController::encodeWithArchiver(plat::KeyedArchiver::ObjectEncoder& encoder) const {
  // The counts are stored as signed numbers and cast back in unarchive. Optional values are left
  // out when absent, which unarchive reads as none. The verified ID and the page flag are not
  // stored, so a restored controller has to ask for them again.
  encoder.encodeValue("likeCountWithLike", plat::Value(static_cast<int64_t>(likeCountWithLike_)));
  encoder.encodeValue("likeCountWithoutLike", plat::Value(static_cast<int64_t>(likeCountWithoutLike_)));
  if (objectID_) encoder.encodeValue("objectID", plat::Value(*objectID_));
  encoder.encodeValue("objectIsLiked", plat::Value(objectIsLiked_));
  if (socialSentenceWithLike_) encoder.encodeValue("socialSentenceWithLike", plat::Value(*socialSentenceWithLike_));
  if (socialSentenceWithoutLike_) {
    encoder.encodeValue("socialSentenceWithoutLike", plat::Value(*socialSentenceWithoutLike_));
  }
  if (unlikeToken_) encoder.encodeValue("unlikeToken", plat::Value(*unlikeToken_));
  // unarchive accepts this number alone, so raising it makes it turn down archives written before.
  encoder.encodeValue("version", plat::Value(int64_t{1}));
}

std::string PZLikeActionController::archivedData() const {
  plat::KeyedArchiver archiver;
  archiver.setRequiresSecureCoding(true);
  archiver.encodeObject(kRootKey, *this);
  return archiver.finishEncoding();
}

PZLikeActionController::Ptr PZLikeActionController::unarchive(std::string_view bytes,
                                                              std::shared_ptr<PZSession> session) {
  auto unarchiver = plat::KeyedUnarchiver::create(bytes, plat::KeyedUnarchiver::Mode::Objects);
  // Each failure in this method gives null, never a partly filled controller, so the lookup can go
  // on to make a new one.
  if (!unarchiver) return nullptr;
  unarchiver->setRequiresSecureCoding(true);
  auto item = unarchiver->topLevel().decodeItemOfClasses(kRootKey, {kClassName});
  // The root may also decode to a plain value; it has to be an object with entries of its own.
  const auto* decoder = item ? std::get_if<plat::KeyedUnarchiver::ObjectDecoder>(&*item) : nullptr;
  if (!decoder) return nullptr;
  // A string entry, or none; anything else spoils the archive.
  bool ok = true;
  auto stringOf = [&](const char* key) -> OptionalString {
    if (!decoder->containsValueForKey(key)) return std::nullopt;
    auto entry = decoder->decodeItemOfClasses(key, {"String"});
    const plat::Value* v = entry ? std::get_if<plat::Value>(&*entry) : nullptr;
    if (!v || !v->isString()) {
      // The flag gathers failures from both readers, so the reads below need no check after each
      // one.
      ok = false;
      return std::nullopt;
    }
    return v->stringValue();
  };
  auto integerOf = [&](const char* key) -> uint64_t {
    auto v = decoder->decodeValue(key);
    // A missing number is read as 0, while an entry of another type spoils the archive.
    if (!v) return 0;
    if (!v->isInteger()) {
      ok = false;
      return 0;
    }
    return static_cast<uint64_t>(v->integerValue());
  };
  auto version = decoder->decodeValue("version");
  // Tested before any other entry, since their meaning depends on the version; a missing one is
  // refused as well.
  if (!version || !version->isInteger() || version->integerValue() != 1) return nullptr;
  OptionalString objectID = stringOf("objectID");
  // The ID is required because serialize files the state under it.
  if (!objectID || !ok) return nullptr;
  auto controller = std::make_shared<PZLikeActionController>(std::move(objectID), std::move(session));
  controller->likeCountWithLike_ = integerOf("likeCountWithLike");
  controller->likeCountWithoutLike_ = integerOf("likeCountWithoutLike");
  auto liked = decoder->decodeValue("objectIsLiked");
  // A missing flag means not liked; one that is not a boolean spoils the archive.
  if (liked && !liked->isBool()) ok = false;
  controller->objectIsLiked_ = liked && liked->boolValue();
  controller->socialSentenceWithLike_ = stringOf("socialSentenceWithLike");
  controller->socialSentenceWithoutLike_ = stringOf("socialSentenceWithoutLike");
  controller->unlikeToken_ = stringOf("unlikeToken");
  // Also covers the values already written to the controller above, which is dropped here if any
  // of them was bad.
  if (!ok) return nullptr;
  return controller;
}
