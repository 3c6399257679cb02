/*
 * Holds the inserted objects in one vector and answers fetches by walking it from front to back,
 * after checking the request against the model. An object points back at its context; deletion or
 * the end of the context clears that pointer, which is what makes isDeleted() true. Insert, delete
 * and fetch neither lock nor switch to the queue themselves, so on a private-queue context the
 * caller wraps them in performAndWait.
 */
#include "foundation/ManagedObjectContext.h"

#include <algorithm>

#include "foundation/DispatchQueue.h"

namespace plat {

namespace {

// Text for Predicate::description(). Quotes inside strings are not escaped, and reals get six
// decimals: 0.5 prints as 0.500000.
std::string valueText(const Value& value) {
  switch (value.type()) {
    case Value::Type::String:
      return "\"" + value.stringValue() + "\"";
    case Value::Type::Integer:
    case Value::Type::Bool:
      return std::to_string(value.integerValue());
    case Value::Type::Real:
      return std::to_string(value.realValue());
    case Value::Type::Null:
      return "nil";
    default:
      return std::string("<") + Value::typeName(value.type()) + ">";
  }
}

// Numbers are compared as reals, so an integer 2 matches a real 2.0.
bool sameValue(const Value& a, const Value& b) {
  if (a.isNumber() && b.isNumber()) return a.realValue() == b.realValue();
  return a == b;
}

}  // namespace

// The braces build, from the outside in, the Predicate, its vector and the one pair.
Predicate Predicate::equal(std::string key, Value value) { return Predicate{{{std::move(key), std::move(value)}}}; }

// With no predicates the result has no equalities and matches every object.
Predicate Predicate::andPredicate(const std::vector<Predicate>& predicates) {
  Predicate all;
  for (const Predicate& p : predicates) all.equalities.insert(all.equalities.end(), p.equalities.begin(), p.equalities.end());
  return all;
}

// valueForKey throws for a key that is no attribute of the object's entity, so keys must be
// checked beforehand, as executeFetchRequest does.
bool Predicate::evaluate(const ManagedObject& object) const {
  return std::all_of(equalities.begin(), equalities.end(),
                     [&](const auto& e) { return sameValue(object.valueForKey(e.first), e.second); });
}

std::string Predicate::description() const {
  std::string text;
  for (const auto& [key, value] : equalities) {
    if (!text.empty()) text += " AND ";
    text += key;
    text += " == ";
    text += valueText(value);
  }
  return text.empty() ? "TRUEPREDICATE" : text;
}

// A confinement context leaves queue_ null, which performAndWait takes as the sign to run blocks
// directly.
ManagedObjectContext::ManagedObjectContext(std::shared_ptr<const ManagedObjectModel> model, ConcurrencyType type)
    : model_(std::move(model)), type_(type) {
  if (type_ == ConcurrencyType::PrivateQueue) {
    queue_ = DispatchQueue::create("zelvo.store", DispatchQueue::Kind::Serial);
  }
}

ManagedObjectContext::~ManagedObjectContext() {
  // Callers may still hold these objects; clearing the pointer keeps them from reaching a
  // destroyed context.
  for (const ManagedObjectRef& object : objects_) object->context_ = nullptr;
}

void ManagedObjectContext::performAndWait(const std::function<void()>& block) {
  // A nested call must run inline: waiting on a serial queue from one of its own blocks would
  // deadlock.
  if (!queue_ || performing_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
    block();
    return;
  }
  queue_->sync([&] {
    performing_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    block();
    // Cleared before the queue moves on; an id left behind would let a later call from that thread
    // run its block outside the queue.
    performing_.store(std::thread::id(), std::memory_order_relaxed);
  });
}

ManagedObjectRef ManagedObjectContext::insertNewObject(std::string_view entityName) {
  const EntityDescription* entity = model_->entityNamed(entityName);
  if (!entity) return nullptr;
  // No validation happens here; required attributes start out unset.
  objects_.push_back(std::make_shared<ManagedObject>(*entity, this));
  return objects_.back();
}

// An object that is null, already deleted or held by another context is not found, and nothing
// happens. Relationships that point at the deleted object stay as they are and skip it when read.
void ManagedObjectContext::deleteObject(const ManagedObjectRef& object) {
  auto it = std::find(objects_.begin(), objects_.end(), object);
  if (it == objects_.end()) return;
  (*it)->context_ = nullptr;
  objects_.erase(it);
}

std::optional<std::vector<ManagedObjectRef>> ManagedObjectContext::executeFetchRequest(const FetchRequest& request,
                                                                                       Error* error) {
  auto fail = [&](int64_t code, std::string reason) -> std::optional<std::vector<ManagedObjectRef>> {
    if (error) *error = Error(kObjectStoreErrorDomain, code, Value::Dictionary{{kErrorFailureReasonKey, reason}});
    return std::nullopt;
  };
  const EntityDescription* entity = model_->entityNamed(request.entityName);
  if (!entity) return fail(kObjectStoreUnknownEntity, "no entity named " + request.entityName);
  if (request.predicate) {
    // Checked before the scan, so a bad key fails even when the store is empty, and evaluate()
    // cannot throw for it below.
    for (const auto& [key, value] : request.predicate->equalities) {
      const PropertyDescription* p = entity->propertyNamed(key);
      if (!p || p->kind != PropertyDescription::Kind::Attribute) {
        return fail(kObjectStoreBadPredicate, "keypath " + key + " not found in entity " + entity->name);
      }
    }
  }
  std::vector<ManagedObjectRef> found;
  for (const ManagedObjectRef& object : objects_) {
    // Comparing addresses is enough, because insertion and fetch both take the description from
    // the same model.
    if (&object->entity() != entity) continue;
    if (request.predicate && !request.predicate->evaluate(*object)) continue;
    found.push_back(object);
    if (request.fetchLimit && found.size() == request.fetchLimit) break;
  }
  return found;
}

}  // namespace plat
