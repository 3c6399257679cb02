/*
 * Lends one parser and one writer to callers on different threads. Each entry point fetches the
 * shared codec, locks its mutex and holds the lock until the result is built; with a mutex per
 * codec, a parse and a write can overlap, but two parses cannot.
 */
#include "services/json/JSONString.h"

#include <mutex>

#include "services/json/QJJsonParser.h"
#include "services/json/QJJsonWriter.h"

namespace {

// The shared codecs keep an error trace between calls, so callers take
// turns.
template <class Codec>
struct Shared {
  std::mutex mutex;
  Codec codec;
};

Shared<QJJsonParser>& sharedParser() {
  // Never deleted, so calls made while static objects are destroyed at exit still find it. The
  // language makes the first initialization thread-safe.
  static auto* shared = new Shared<QJJsonParser>();
  return *shared;
}

Shared<QJJsonWriter>& sharedWriter() {
  static auto* shared = new Shared<QJJsonWriter>();
  return *shared;
}

}  // namespace

std::optional<plat::Value> JSONString::JSONValue() const {
  auto& shared = sharedParser();
  const std::lock_guard lock(shared.mutex);
  return shared.codec.objectWithString(rawString_);
}

std::optional<plat::Value> JSONString::JSONFragmentValue() const {
  auto& shared = sharedParser();
  const std::lock_guard lock(shared.mutex);
  return shared.codec.fragmentWithString(rawString_);
}

std::optional<std::string> JSONRepresentation(const plat::Value& value) {
  auto& shared = sharedWriter();
  const std::lock_guard lock(shared.mutex);
  return shared.codec.stringWithObject(value);
}

std::optional<std::string> JSONFragment(const plat::Value& value) {
  auto& shared = sharedWriter();
  const std::lock_guard lock(shared.mutex);
  return shared.codec.stringWithFragment(value);
}
