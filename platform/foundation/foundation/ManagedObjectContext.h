#pragma once
// A context of the in-memory object store: it holds the objects inserted
// into it and answers fetches from them. Nothing is saved anywhere; a
// fetch sees every object inserted and not deleted.
//
// Two kinds, as callers must tell them apart: a confinement context is used
// directly on the one thread that owns it; a private-queue context owns a
// serial queue, and every use of it or its objects goes through
// performAndWait (from any thread other than that queue's).

#include <atomic>
#include <cstddef>
#include <thread>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/EntityDescription.h"
#include "foundation/Error.h"
#include "foundation/ManagedObject.h"
#include "foundation/Value.h"

namespace plat {

class DispatchQueue;

// An "and" of key == value comparisons on attributes ("%K == %@" each).
struct Predicate {
  std::vector<std::pair<std::string, Value>> equalities;

  static Predicate equal(std::string key, Value value);
  static Predicate andPredicate(const std::vector<Predicate>& predicates);
  bool evaluate(const ManagedObject& object) const;
  std::string description() const;
};

struct FetchRequest {
  std::string entityName;
  std::optional<Predicate> predicate;
  size_t fetchLimit = 0;  // 0: no limit
  bool returnsObjectsAsFaults = true;  // every object here is whole; kept for callers that set it
};

class ManagedObjectContext {
 public:
  enum class ConcurrencyType { Confinement = 0, PrivateQueue = 1 };

  ManagedObjectContext(std::shared_ptr<const ManagedObjectModel> model, ConcurrencyType type);
  ~ManagedObjectContext();
  ManagedObjectContext(const ManagedObjectContext&) = delete;
  ManagedObjectContext& operator=(const ManagedObjectContext&) = delete;

  ConcurrencyType concurrencyType() const noexcept { return type_; }
  const ManagedObjectModel& model() const noexcept { return *model_; }

  // Runs the block on the context's queue and waits; a confinement context,
  // or a block already running on the queue, runs it at once.
  void performAndWait(const std::function<void()>& block);

  // A new object of the entity, or nullptr for an entity the model lacks.
  ManagedObjectRef insertNewObject(std::string_view entityName);
  void deleteObject(const ManagedObjectRef& object);
  // In insertion order; nullopt with the reason for an unknown entity or a
  // predicate on a key that is no attribute.
  std::optional<std::vector<ManagedObjectRef>> executeFetchRequest(const FetchRequest& request, Error* error);
  size_t registeredObjectCount() const noexcept { return objects_.size(); }

 private:
  std::shared_ptr<const ManagedObjectModel> model_;
  ConcurrencyType type_;
  std::shared_ptr<DispatchQueue> queue_;  // private-queue contexts only
  // The thread running a block of performAndWait; read by callers on any
  // thread to tell a nested call (relaxed: a thread only ever finds its own id there).
  std::atomic<std::thread::id> performing_{};
  std::vector<ManagedObjectRef> objects_;
};

}  // namespace plat
