/*
 * Stores callbacks as entries that the list shares with the snapshots taken of it. A change is
 * announced to its snapshot, first through notifyBefore and then through notifyAfter, so adding or
 * removing observers meanwhile does not disturb the iteration.
 */
#include "foundation/ObserverList.h"

#include <algorithm>

namespace plat {

struct ObserverList::Entry {
  Token token;
  Callback after;
  Callback before;
  bool removed = false;
};

ObserverList::ObserverList() = default;

ObserverList::~ObserverList() {
  // A change in progress keeps its snapshot; none of it may run any more.
  for (auto& entry : entries_) entry->removed = true;
}

ObserverList::Token ObserverList::add(Callback after, Callback before) {
  const Token token = nextToken_++;
  entries_.push_back(std::make_shared<Entry>(Entry{token, std::move(after), std::move(before)}));
  return token;
}

// An unknown token is ignored. The flag is needed besides the erase, because a snapshot still
// holds the entry.
void ObserverList::remove(Token token) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e->token == token; });
  if (it == entries_.end()) return;
  (*it)->removed = true;
  entries_.erase(it);
}

void ObserverList::notifyBefore(const Snapshot& snapshot, const void* oldValue, const void* newValue) {
  for (const auto& entry : snapshot) {
    // Read anew for each entry, since an earlier callback may have removed this one.
    if (!entry->removed && entry->before) entry->before(oldValue, newValue);
  }
}

void ObserverList::notifyAfter(const Snapshot& snapshot, const void* oldValue, const void* newValue) {
  for (const auto& entry : snapshot) {
    if (!entry->removed && entry->after) entry->after(oldValue, newValue);
  }
}

}  // namespace plat
