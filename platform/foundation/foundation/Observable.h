#pragma once
// An observable property: a value whose observers hear of every change.
//
// Each observer gets the old and the new value after the change and, if it
// asks, before it as well (the property still holds the old value then).
// Every set() is a change, also one that stores an equal value; owners that
// want only real changes compare first. One thread owns a property and its
// observers.

#include <utility>

#include "foundation/ObserverList.h"

namespace plat {

template <class T>
class Observable {
 public:
  using Callback = std::function<void(const T& oldValue, const T& newValue)>;
  using Token = ObserverList::Token;

  Observable() = default;
  explicit Observable(T initial) : value_(std::move(initial)) {}

  const T& get() const { return value_; }

  void set(T value) {
    if (observers_.empty()) {
      value_ = std::move(value);
      return;
    }
    const auto snapshot = observers_.snapshot();
    ObserverList::notifyBefore(snapshot, &value_, &value);
    T old = std::exchange(value_, std::move(value));
    ObserverList::notifyAfter(snapshot, &old, &value_);
  }

  // `after` runs once the new value is stored, `before` (optional) just
  // before; either may be empty.
  Token observe(Callback after, Callback before = {}) {
    return observers_.add(typed(std::move(after)), typed(std::move(before)));
  }
  void removeObserver(Token token) { observers_.remove(token); }

 private:
  static ObserverList::Callback typed(Callback callback) {
    if (!callback) return {};
    return [callback = std::move(callback)](const void* oldValue, const void* newValue) {
      callback(*static_cast<const T*>(oldValue), *static_cast<const T*>(newValue));
    };
  }

  T value_{};
  ObserverList observers_;
};

}  // namespace plat
