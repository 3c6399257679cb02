#pragma once
// The notification centre: broadcasts within the process.
//
// Delivery is synchronous, on the posting thread, to the matching
// registrations in the order they were made. A registration names the
// notifications it wants (an empty name: all of them) and optionally the one
// object whose notifications it wants; objects and observers are compared by
// identity only and never dereferenced. A registration removed while a
// notification is being delivered is not called for it any more, even when it
// removed itself. Registering, removing and posting are safe from any thread;
// a removal does not wait for a delivery in progress on another thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/Notification.h"

namespace plat {

class NotificationCenter {
 public:
  using Handler = std::function<void(const Notification&)>;

  // Identifies a registration made with a block.
  class Token {
   public:
    Token() = default;
    explicit operator bool() const { return id_ != 0; }
    friend bool operator==(Token, Token) = default;

   private:
    friend class NotificationCenter;
    explicit Token(uint64_t id) : id_(id) {}
    uint64_t id_ = 0;
  };

  // The process's centre; it lives until the process ends.
  static NotificationCenter& defaultCenter();

  NotificationCenter();
  ~NotificationCenter();
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // Registers `observer` to have `handler` called for notifications named
  // `name` (empty: any name) from `object` (nullptr: any object).
  void addObserver(const void* observer, Handler handler, std::string name, const void* object = nullptr);
  // The same without an observer; the token removes it.
  Token addObserverForName(std::string name, const void* object, Handler handler);

  // Removes every registration of the observer.
  void removeObserver(const void* observer);
  // Removes the observer's registrations for this name (empty: any name) and
  // object (nullptr: any object).
  void removeObserver(const void* observer, std::string_view name, const void* object = nullptr);
  void removeObserver(Token token);

  void post(const Notification& notification);
  void post(std::string name, const void* object = nullptr, Value userInfo = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace plat
