/*
 * Parks one thread on a condition variable and later releases and joins it, with flags under a
 * shared mutex as the handshake; a stopped object can be started again.
 */
#include "crash_reporter/RPCrashParkedThread.h"

namespace rpcrash {

ParkedThread::~ParkedThread() { stop(); }

void* ParkedThread::run(void* self) {
  auto* parked = static_cast<ParkedThread*>(self);
  pthread_mutex_lock(&parked->mutex_);
  parked->running_ = true;
  pthread_cond_broadcast(&parked->condition_);
  while (!parked->released_) pthread_cond_wait(&parked->condition_, &parked->mutex_);
  pthread_mutex_unlock(&parked->mutex_);
  return nullptr;
}

bool ParkedThread::start() {
  if (started_) return true;
  pthread_mutex_lock(&mutex_);
  running_ = false;
  released_ = false;
  if (pthread_create(&thread_, nullptr, run, this) != 0) {
    pthread_mutex_unlock(&mutex_);
    return false;
  }
  // The mutex has been held since before the creation, so the new thread cannot announce itself
  // until the wait below lets go of it.
  started_ = true;
  while (!running_) pthread_cond_wait(&condition_, &mutex_);
  pthread_mutex_unlock(&mutex_);
  return true;
}

void ParkedThread::stop() {
  if (!started_) return;
  pthread_mutex_lock(&mutex_);
  released_ = true;
  pthread_cond_broadcast(&condition_);
  pthread_mutex_unlock(&mutex_);
  pthread_join(thread_, nullptr);
  started_ = false;
}

}  // namespace rpcrash
