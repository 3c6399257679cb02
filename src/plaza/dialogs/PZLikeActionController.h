#pragma once
// PZLikeActionController: the like state of one object for the current
// Plaza session — whether the user likes it, its count with and without that
// like, the two social sentences the server writes, and the token that
// deletes the user's like. It fetches the state from the Graph API, toggles
// the like (through the Graph API with "publish_actions" on a verified
// non-page object, else through the native like dialog), applies changes at
// once and animated, plays the pop on a new like, tells the views through
// notifications and keeps the state in the disk data cache under
// "pzlikecache://<object id>?access_token=<token>", where the first lookup
// of an object finds it before any request answers.
//
// Lookups go through one class-wide recursive mutex; everything else is for
// the main thread. A controller counts content accesses: a lookup hands one
// to its caller (ended with endContentAccess), every operation under way
// holds one more, and the in-memory cache drops a controller only while
// none is open.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/KeyedArchive.h"

class PZRequestConnection;
class PZSession;

// Posted by the controller whose state was applied: its user info says
// "animated", its objects hold the controller (PZLikeActionController::Ptr).
inline constexpr const char* PZLikeActionControllerDidUpdateNotification = "PZLikeActionControllerDidUpdateNotification";
inline constexpr const char* PZLikeActionControllerDidResetNotification = "PZLikeActionControllerDidResetNotification";
inline constexpr const char* PZLikeActionControllerDidDisableNotification =
    "PZLikeActionControllerDidDisableNotification";

// How every path reports a new state: liked, the count with the like, the
// count without it, the two sentences and the unlike token.
using PZLikeActionUpdateBlock =
    std::function<void(bool objectIsLiked, uint64_t likeCountWithLike, uint64_t likeCountWithoutLike,
                       const std::optional<std::string>& socialSentenceWithLike,
                       const std::optional<std::string>& socialSentenceWithoutLike,
                       const std::optional<std::string>& unlikeToken)>;

// Adds the two requests that read the like state of `objectID` (a Graph id
// or a batch reference) to the connection, without starting it. The
// completion gets the state once the engagement request answered; when that
// request fails the state is unknown and `failed` runs instead. It relies on
// the connection running its handlers in the order the requests were added.
void PZLikeActionControllerFetchState(const std::shared_ptr<PZSession>& session,
                                      const std::shared_ptr<PZRequestConnection>& connection,
                                      const std::string& objectID, PZLikeActionUpdateBlock completion,
                                      std::function<void()> failed = {});

// The disk-cache key of an object's state for a session's token.
std::string PZLikeActionControllerCacheURL(const std::string& objectID, const std::shared_ptr<PZSession>& session);

class PZLikeActionController final : public std::enable_shared_from_this<PZLikeActionController>,
                               public plat::KeyedArchiver::Encodable {
 public:
  using Ptr = std::shared_ptr<PZLikeActionController>;
  using OptionalString = std::optional<std::string>;

  // YES while the native dialog reported "dialog_disabled" in this process,
  // platform compatibility is on, or beta feature 4 is off.
  static bool isDisabled();
  // The controller of the object (none for none), with one content access
  // for the caller; the first lookup of an object per session and token
  // takes the stored state, and a controller never refreshed starts a
  // refresh.
  static Ptr likeActionControllerForObjectID(const OptionalString& objectID);

  // Count of content accesses 1.
  PZLikeActionController(OptionalString objectID, std::shared_ptr<PZSession> session);
  PZLikeActionController() : PZLikeActionController(std::nullopt, nullptr) {}
  ~PZLikeActionController();
  PZLikeActionController(const PZLikeActionController&) = delete;
  PZLikeActionController& operator=(const PZLikeActionController&) = delete;

  // The archive (a keyed archive with the controller under "root").
  std::string archivedData() const;
  // A controller from archived bytes under the given session, or none when
  // the bytes are no archive of a like state (another root class, a
  // version other than 1, no object id, values of the wrong kinds).
  static Ptr unarchive(std::string_view bytes, std::shared_ptr<PZSession> session);

  const OptionalString& objectID() const { return objectID_; }
  bool objectIsLiked() const { return objectIsLiked_; }
  void setObjectIsLiked(bool liked) { objectIsLiked_ = liked; }
  uint64_t likeCountWithLike() const { return likeCountWithLike_; }
  void setLikeCountWithLike(uint64_t count) { likeCountWithLike_ = count; }
  uint64_t likeCountWithoutLike() const { return likeCountWithoutLike_; }
  void setLikeCountWithoutLike(uint64_t count) { likeCountWithoutLike_ = count; }
  const OptionalString& socialSentenceWithLike() const { return socialSentenceWithLike_; }
  void setSocialSentenceWithLike(OptionalString s) { socialSentenceWithLike_ = std::move(s); }
  const OptionalString& socialSentenceWithoutLike() const { return socialSentenceWithoutLike_; }
  void setSocialSentenceWithoutLike(OptionalString s) { socialSentenceWithoutLike_ = std::move(s); }
  const OptionalString& unlikeToken() const { return unlikeToken_; }
  void setUnlikeToken(OptionalString token) { unlikeToken_ = std::move(token); }
  const OptionalString& verifiedObjectID() const { return verifiedObjectID_; }
  bool objectIsPage() const { return objectIsPage_; }
  const std::shared_ptr<PZSession>& session() const { return session_; }
  // 0 never refreshed, 1 refreshing, 2 refreshed.
  uint64_t state() const { return state_; }

  uint64_t likeCount() const { return objectIsLiked_ ? likeCountWithLike_ : likeCountWithoutLike_; }
  const OptionalString& socialSentence() const {
    return objectIsLiked_ ? socialSentenceWithLike_ : socialSentenceWithoutLike_;
  }

  // Refreshes unless a refresh is under way.
  void refresh() { refreshWithMode(1); }
  // Likes the object when not liked, else unlikes it; `soundEnabled` says
  // whether a new like pops.
  void toggleLikeWithSoundEnabled(bool soundEnabled);

  // Discardable content: "discarded" frees nothing, it only lets the cache
  // drop the controller.
  bool beginContentAccess();
  void endContentAccess();
  void discardContentIfPossible();
  bool isContentDiscarded() const { return contentDiscarded_; }
  uint64_t contentAccessCount() const { return contentAccessCount_; }

  // Keyed archiving.
  std::vector<std::string> archiveClassChain() const override { return {"PZLikeActionController"}; }
  void encodeWithArchiver(plat::KeyedArchiver::ObjectEncoder& encoder) const override;

  // 0: only when never refreshed; 1: unless refreshing; others: always.
  void refreshWithMode(uint64_t mode);
  // The apply operation: the new state, then sound, animated and deferred.
  void updateWithState(bool objectIsLiked, uint64_t likeCountWithLike, uint64_t likeCountWithoutLike,
                       const OptionalString& socialSentenceWithLike, const OptionalString& socialSentenceWithoutLike,
                       const OptionalString& unlikeToken, bool soundEnabled, bool animated, bool deferred);

  // Tests: whether an operation ("like", "refresh") holds the controller.
  static bool isExecutingForTesting(const std::string& objectID, const std::string& operation);
  // Tests: a new process's class-wide state (cache, executing table, the
  // dialog-disabled flag).
  static void resetForTesting();

 private:
  std::string ensureVerifiedObjectIDWithConnection(const std::shared_ptr<PZRequestConnection>& connection);
  void presentLikeDialogWithUpdateBlock(const PZLikeActionUpdateBlock& update);
  void publishLikeWithUpdateBlock(const PZLikeActionUpdateBlock& update);
  void publishUnlikeWithUpdateBlock(const PZLikeActionUpdateBlock& update);
  void fetchStateAfterToggle(const std::shared_ptr<PZRequestConnection>& connection, const std::string& id,
                             const PZLikeActionUpdateBlock& update);
  bool stateDiffers(bool objectIsLiked, uint64_t likeCountWithLike, uint64_t likeCountWithoutLike,
                    const OptionalString& socialSentenceWithLike, const OptionalString& socialSentenceWithoutLike,
                    const OptionalString& unlikeToken) const;
  void serialize();
  void setExecuting(bool executing, const std::string& operation);
  bool useOGLike() const;

  uint64_t contentAccessCount_ = 1;
  std::shared_ptr<PZSession> session_;
  uint64_t state_ = 0;
  bool objectIsLiked_ = false;
  bool contentDiscarded_ = false;
  bool objectIsPage_ = false;
  OptionalString objectID_;
  uint64_t likeCountWithLike_ = 0;
  uint64_t likeCountWithoutLike_ = 0;
  OptionalString socialSentenceWithLike_;
  OptionalString socialSentenceWithoutLike_;
  OptionalString unlikeToken_;
  OptionalString verifiedObjectID_;
};

// The in-memory controllers by object id. Emptied (with
// PZLikeActionControllerDidResetNotification) whenever the active session
// is set, unset, opened or closed.
class PZLikeActionControllerCache {
 public:
  PZLikeActionControllerCache();
  ~PZLikeActionControllerCache();
  PZLikeActionControllerCache(const PZLikeActionControllerCache&) = delete;
  PZLikeActionControllerCache& operator=(const PZLikeActionControllerCache&) = delete;

  PZLikeActionController::Ptr objectForKey(const std::string& key) const;
  void setObject(PZLikeActionController::Ptr controller, const std::string& key);
  void removeAllObjects();
  // What memory pressure does: drops the controllers whose content is not
  // in use.
  void evictDiscardableContent();
  size_t count() const { return cache_.size(); }

 private:
  std::map<std::string, PZLikeActionController::Ptr, std::less<>> cache_;
};
