#pragma once
// Keeps the controller told of the audio session's route changes and of
// changes of input availability: it listens on the session from follow()
// until it is destroyed (or stops following) and hands every change to
// `changed` on the thread that raised it.

#include <functional>

#include "audio/AudioSession.h"

class AGSessionFollower {
 public:
  using Handler = std::function<void(const plat::AudioSessionChange& change)>;

  explicit AGSessionFollower(Handler changed) : changed_(std::move(changed)) {}
  ~AGSessionFollower() { stopFollowing(); }
  AGSessionFollower(const AGSessionFollower&) = delete;
  AGSessionFollower& operator=(const AGSessionFollower&) = delete;

  // Starts listening (a failure is logged); a second call changes nothing.
  void follow();
  void stopFollowing();

 private:
  static void listener(void* userData, const plat::AudioSessionChange& change);

  Handler changed_;
  bool following_ = false;
};
