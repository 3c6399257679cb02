#pragma once
// A doubly linked list that a signal handler walks without a lock while other
// threads may change it.
//
// Writers (append, prepend, remove) serialise on a spin lock and publish
// links with sequentially consistent compare-and-swap, so a value stored in a
// node is visible before the node is reachable. Readers mark themselves
// (markReading / unmarkReading), walk first() and next() and take no lock. A
// node removed while any reader is marked is kept on a free list instead of
// being freed, and the next append reuses it; a reader still standing on it
// then sees either its old value or the new one, never freed memory. Nodes
// are allocated only by writers; the reading side never allocates.
//
// Values are stored word by word in relaxed atomics: the release of the
// publishing compare-and-swap orders them, and a reused node's words may be
// read while being rewritten without a data race.
//
// The list has no destructor: the process-wide lists must outlive every
// static destructor that could still take a signal, so their owners call
// destroy() explicitly (see ZephraRPCrashSignalHandler.cpp).

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

namespace rpcrash {

template <typename T>
class AsyncList {
  static_assert(std::is_trivially_copyable_v<T>, "list values are copied word by word");
  static constexpr size_t kWords = (sizeof(T) + sizeof(uintptr_t) - 1) / sizeof(uintptr_t);

 public:
  class Node {
   public:
    T value() const noexcept {
      uintptr_t words[kWords];
      for (size_t i = 0; i < kWords; ++i) words[i] = words_[i].load(std::memory_order_relaxed);
      T result;
      std::memcpy(static_cast<void*>(&result), words, sizeof(T));
      return result;
    }

   private:
    friend class AsyncList;
    void store(const T& value) noexcept {
      uintptr_t words[kWords] = {};
      std::memcpy(words, static_cast<const void*>(&value), sizeof(T));
      for (size_t i = 0; i < kWords; ++i) words_[i].store(words[i], std::memory_order_relaxed);
    }
    std::atomic<uintptr_t> words_[kWords] = {};
    std::atomic<Node*> prev_{nullptr};
    std::atomic<Node*> next_{nullptr};
    // The free list's link, separate from next_ so that a reader standing on
    // a removed node still follows its old successor. Writers only.
    Node* nextFree_ = nullptr;
  };

  constexpr AsyncList() noexcept = default;
  AsyncList(const AsyncList&) = delete;
  AsyncList& operator=(const AsyncList&) = delete;

  // Writer side. False only when a node cannot be allocated.
  bool append(const T& value) {
    lock();
    Node* node = takeNode();
    if (node == nullptr) {
      unlock();
      return false;
    }
    node->store(value);
    node->prev_.store(nullptr);
    node->next_.store(nullptr);
    Node* tail = tail_.load();
    if (tail != nullptr) {
      Node* expected = nullptr;
      tail->next_.compare_exchange_strong(expected, node);
      node->prev_.store(tail);
      tail_.store(node);
    } else {
      tail_.store(node);
      Node* expected = nullptr;
      head_.compare_exchange_strong(expected, node);
    }
    unlock();
    return true;
  }

  bool prepend(const T& value) {
    lock();
    Node* node = takeNode();
    if (node == nullptr) {
      unlock();
      return false;
    }
    node->store(value);
    node->prev_.store(nullptr);
    node->next_.store(nullptr);
    Node* head = head_.load();
    if (head != nullptr) {
      node->next_.store(head);
      head->prev_.store(node);
      head_.compare_exchange_strong(head, node);
    } else {
      tail_.store(node);
      Node* expected = nullptr;
      head_.compare_exchange_strong(expected, node);
    }
    unlock();
    return true;
  }

  // Unlinks `node`; nothing happens when it is not in the list.
  void remove(Node* node) {
    lock();
    Node* previous = nullptr;
    Node* item = head_.load();
    while (item != nullptr && item != node) {
      previous = item;
      item = item->next_.load();
    }
    if (item == nullptr) {
      unlock();
      return;
    }
    Node* next = node->next_.load();
    Node* expected = node;
    if (previous == nullptr) {
      head_.compare_exchange_strong(expected, next);
    } else {
      previous->next_.compare_exchange_strong(expected, next);
    }
    if (next != nullptr) {
      next->prev_.store(previous);
    } else {
      tail_.store(previous);
    }
    // Sequentially consistent with a reader's mark: a reader that marked
    // after this load can no longer reach the node.
    if (readers_.load() >= 1) {
      node->nextFree_ = free_;
      free_ = node;
    } else {
      delete node;
    }
    unlock();
  }

  // Reader side: no lock, no allocation.
  void markReading() noexcept { readers_.fetch_add(1); }
  void unmarkReading() noexcept { readers_.fetch_sub(1); }
  Node* first() const noexcept { return head_.load(); }
  static Node* next(const Node* node) noexcept { return node->next_.load(); }

  int32_t readerCount() const noexcept { return readers_.load(); }

  // Frees every node, listed or free. No reader or writer may be active.
  void destroy() noexcept {
    Node* node = head_.exchange(nullptr);
    tail_.store(nullptr);
    while (node != nullptr) {
      Node* next = node->next_.load();
      delete node;
      node = next;
    }
    while (free_ != nullptr) {
      Node* next = free_->nextFree_;
      delete free_;
      free_ = next;
    }
  }

 private:
  void lock() noexcept {
    while (lock_.test_and_set(std::memory_order_acquire)) {
    }
  }
  void unlock() noexcept { lock_.clear(std::memory_order_release); }

  // Under the lock: a node from the free list, or a new one.
  Node* takeNode() noexcept {
    if (free_ != nullptr) {
      Node* node = free_;
      free_ = node->nextFree_;
      node->nextFree_ = nullptr;
      return node;
    }
    return new (std::nothrow) Node;
  }

  std::atomic_flag lock_;
  std::atomic<Node*> head_{nullptr};
  std::atomic<Node*> tail_{nullptr};
  std::atomic<int32_t> readers_{0};
  Node* free_ = nullptr;
};

// Marks `list` as being read for the lifetime of the guard.
template <typename List>
class AsyncReadGuard {
 public:
  explicit AsyncReadGuard(List& list) noexcept : list_(list) { list_.markReading(); }
  ~AsyncReadGuard() { list_.unmarkReading(); }
  AsyncReadGuard(const AsyncReadGuard&) = delete;
  AsyncReadGuard& operator=(const AsyncReadGuard&) = delete;

 private:
  List& list_;
};

}  // namespace rpcrash
